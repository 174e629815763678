// The progress dialogs with their real workers against qrm-lbsim: texts over time, progress,
// end codes and outputs, placement, and what happens to keys and quits while a worker runs.
#include <gtest/gtest.h>

#include <QWidget>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lbquery/dialogs/progressdlg.h"
#include "lbquery/settings.h"
#include "platform/ui/resources.h"
#include "platform/ui/runtime.h"
#include "store/record_names.h"
#include "tests/lbquery/workers/fixture.h"
#include "tests/platform/ui/uitest.h"
#include "tests/tools/qrm-lbsim/lbsimtest.h"

namespace qrm::test {
namespace {

using namespace std::chrono_literals;

// Loads the dialog templates and strings that the dialogs are built from, once for the whole test
// program. A fatal failure here keeps gtest from running the tests at all, so a broken resource
// file shows up as one clear error and not as a failure in test after test.
class ResourceEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        for (const char* file : {"manager/res/progress.json", "manager/res/strings.json",
                                 "wizard/res/progress.json"}) {
            std::string error;
            ASSERT_TRUE(ui::LoadResourceFile(SourcePath(file), &error)) << error;
        }
        // Checked after the last file, when the loader has seen them all. The message is built on
        // failure alone, so front() is not reached while the list is empty.
        ASSERT_TRUE(ui::ResourceErrors().empty()) << ui::ResourceErrors().front();
    }
};
// Registration has to happen before RUN_ALL_TESTS, which the initialisation of this global
// ensures. gtest takes ownership of the environment, so it is not deleted here, and the pointer
// itself is not read again.
[[maybe_unused]] ::testing::Environment* const g_resources =
    ::testing::AddGlobalTestEnvironment(new ResourceEnvironment);

std::u16string ItemText(HWND hDlg, int nID) {
    return WindowText(GetDlgItem(hDlg, nID));
}
// Reads the control's own style bit. IsWindowVisible would also ask the parent, which is not yet
// on screen when OnInitDialog is recorded, and would report a shown control as hidden.
bool ItemShown(HWND hDlg, int nID) {
    return (GetWindowLongStyle(GetDlgItem(hDlg, nID)) & WS_VISIBLE) != 0;
}

// The dialog's state right after a message was handled (message 0: after OnInitDialog).
struct Snapshot {
    UINT message;
    WPARAM wParam;
    std::u16string server;
    bool serverShown;
    std::u16string status;
    int pos;
    CRect rect;
};

// A dialog that records its state after every message it handles; onSnapshot may act then.
// It ends itself after 60 s so that a test whose worker never reports cannot hang.
template <class Dlg> class CObserved : public Dlg {
public:
    using Dlg::Dlg;

    std::vector<Snapshot> m_snapshots;
    // Called from inside the message handling, after the snapshot was stored. The Snapshot
    // reference points into m_snapshots and holds until the next one is appended, so a handler
    // that triggers further messages should read what it needs first.
    std::function<void(CObserved&, const Snapshot&)> onSnapshot;
    bool m_bCancelSeen = false; // a WM_COMMAND IDCANCEL reached the dialog

    // The base class runs first so that the controls have their initial texts and place when
    // snapshot 0 is taken. Tests read that one as m_snapshots.at(0). The clock for the 60 s limit
    // starts here too.
    BOOL OnInitDialog() override {
        BOOL b = Dlg::OnInitDialog();
        m_start = std::chrono::steady_clock::now();
        Record(0, 0);
        return b;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Noted before the base class handles the command, so the flag tells that the key or
        // button arrived, whether or not the dialog acts on it.
        if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL)
            m_bCancelSeen = true;
        // The dialog handles the message before it is recorded: a snapshot of WM_LB_RESPONDED
        // therefore holds the text which that message produced, not the one before it.
        LRESULT r = Dlg::WindowProc(message, wParam, lParam);
        // Timers and the workers' own messages are the ones that change what the tests look at;
        // paint, focus and similar messages would just fill the list. The handler may have
        // destroyed the window, and then there are no controls left to read.
        if ((message == WM_TIMER || message >= WM_USER) && IsWindow(this->m_hWnd)) {
            Record(message, wParam);
            // Tested on timer messages because they keep coming while a worker is silent. The
            // result -7 differs from IDOK, IDCANCEL and the -1 of a quit, so a run that was cut
            // off cannot pass for a normal end.
            if (message == WM_TIMER && std::chrono::steady_clock::now() - m_start > 60s)
                this->EndDialog(-7);
        }
        return r;
    }

    // Returns copies in order of arrival, so the result can be read after the dialog and its
    // window are gone.
    std::vector<Snapshot> After(UINT message) const {
        std::vector<Snapshot> out;
        for (const Snapshot& s : m_snapshots)
            if (s.message == message)
                out.push_back(s);
        return out;
    }
    // Alive while the worker or this dialog holds the worker's request.
    std::weak_ptr<void> WorkerJob() const { return this->m_pJob; }
    // The server line as it stood after each WM_LB_QUERYING, which gives the sequence of servers
    // or broadcasts the worker announced. Repeats are kept, so comparing the whole vector also
    // checks the count.
    std::vector<std::u16string> ServerLines() const {
        std::vector<std::u16string> out;
        for (const Snapshot& s : After(WM_LB_QUERYING))
            out.push_back(s.server);
        return out;
    }

private:
    // Reads the state from the live controls and not from members of the dialog, so the tests see
    // what a user would see. It needs the window to exist; the callers make sure of that.
    void Record(UINT message, WPARAM wParam) {
        HWND h = this->m_hWnd;
        Snapshot s{
            message,
            wParam,
            ItemText(h, IDC_WAIT_SERVER),
            ItemShown(h, IDC_WAIT_SERVER),
            ItemText(h, IDC_WAIT_STATUS),
            static_cast<int>(SendMessageW(GetDlgItem(h, IDC_WAIT_PROGRESS), PBM_GETPOS, 0, 0)),
            {}};
        // Screen coordinates, which is what the placement test compares with the screen size.
        GetWindowRect(h, &s.rect);
        m_snapshots.push_back(s);
        if (onSnapshot)
            onSnapshot(*this, m_snapshots.back());
    }
    std::chrono::steady_clock::time_point m_start;
};

// Saves a picture of the dialog once it shows its answer, into $QRM_DIALOG_PICTURES when set.
template <class Dlg> void PictureOnAnswer(CObserved<Dlg>& dlg, UINT answerMessage, int id) {
    // Without the variable, or with an empty one, onSnapshot stays untouched. With it, an
    // onSnapshot set earlier is replaced, so a test uses either this helper or a handler of its
    // own.
    const char* dir = std::getenv("QRM_DIALOG_PICTURES");
    if (dir == nullptr || *dir == 0)
        return;
    std::string path = std::string(dir) + "/dialog-" + std::to_string(id) + ".png";
    // The message number and the path are captured by value because the handler runs during
    // DoModal, long after this function has returned.
    dlg.onSnapshot = [answerMessage, path](auto& d, const Snapshot& s) {
        if (s.message == answerMessage) {
            EXPECT_TRUE(ui::SaveWindowPicture(WidgetOf(d.m_hWnd), path)) << path;
        }
    };
}

std::string Scenario(const std::string& name) {
    return ReadFile(SourcePath("tests/fixtures/scenarios/" + name));
}

std::u16string Responded(const std::u16string& address) {
    return address + u" responded.\nGathering group information...";
}

enum class Search { Subnet, BroadcastAddress, Preferred };

// Shared ground for the dialog tests: a test picks a search with UseSearch, starts a simulator
// that this search can reach, fills the request or uses m_state, and then runs the dialog. The
// registry settings have to be in place before DoModal, since the worker starts searching as soon
// as the dialog is up.
class ProgressDialogTest : public QuickWorkersTest {
protected:
    // The quit state outlives a single dialog. If one test's PostQuitMessage were still pending,
    // the next DoModal would end at once, so it is cleared before and after the test.
    void SetUp() override { ui::ResetQuitForTests(); }
    // Modal dialogs destroy their windows themselves; the harness shuts the layer down at exit.
    void TearDown() override {
        // Messages still queued from the test are handled first, so they do not turn up in the
        // next test's message loop.
        Pump();
        ui::ResetQuitForTests();
    }

    // Configures the search and starts a simulator reachable by it (unicast .1, broadcast .255).
    void UseSearch(Search search) {
        switch (search) {
        case Search::Subnet:
            SetAdapter();
            break;
        case Search::BroadcastAddress:
            // Both other sources are switched off so that the configured broadcast address is the
            // one that gets used; the expected server line in the BroadcastAddress case depends on
            // it.
            SetDword(REGKEY_CONNECTIONS, REGVAL_LOCAL_SUBNET_BROADCAST, 0);
            SetDword(REGKEY_CONNECTIONS, REGVAL_USE_PREFERRED_SERVER_LIST, 0);
            SetString(REGKEY_CONNECTIONS, REGVAL_BROADCAST_ADDRESS, WAddr(255));
            break;
        case Search::Preferred:
            UsePreferred({WAddr(1)});
            break;
        }
    }
    void StartSim(const std::string& scenario) {
        // One simulator listens on the unicast and on the broadcast address, so the same scenario
        // serves all three searches. Host 7, used elsewhere as a dead server, is left without a
        // listener.
        m_sim = std::make_unique<LbSim>(Scenario(scenario),
                                        std::vector<std::string>{Addr(1), Addr(255)});
        // The dialog must not start before the simulator listens: a greeting sent too early would
        // go unanswered and the test would see a search without a server.
        ASSERT_TRUE(m_sim->WaitReady());
    }

    void FillRequest(CBestHostWaitDlg& dlg, const std::u16string& group) {
        dlg.m_request.dwProtocol = 1;
        dlg.m_request.strGroup = group.c_str();
        std::copy(std::begin(u"alice"), std::end(u"alice"), dlg.m_request.szUserName);
        // The worker finds its servers through this locator. A request without one ends the dialog
        // at once with IDCANCEL, which the placement test makes use of.
        dlg.m_request.pLocator = LbShareLocator(&m_state);
    }

    LB_APP_STATE m_state;
    // Held by pointer because a test starts it at a moment of its own choosing, may build it with
    // an inline scenario, or may replace it halfway.
    std::unique_ptr<LbSim> m_sim;
};

// ---- Texts over time

struct SearchCase {
    const char* name;
    Search search;
    // the server line, given this test's network
    std::function<std::u16string(const ProgressDialogTest&)> line;
};

// gtest finds this by argument-dependent lookup and prints the case's name; otherwise it would
// dump the bytes of the struct.
void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << c.name;
}

class SearchTextTest : public ProgressDialogTest, public ::testing::WithParamInterface<SearchCase> {
public:
    // Gives the line functions in the case list access to WAddr; they are plain lambdas and not
    // members of the fixture.
    std::u16string Wide(int host) const { return WAddr(host); }
};

TEST_P(SearchTextTest, BestHostDialogShowsTheSearchThenTheAnswerThenEndsWithTheHost) {
    UseSearch(GetParam().search);
    StartSim("progress-dialogs.json");
    CObserved<CBestHostWaitDlg> dlg;
    FillRequest(dlg, u"Sales");
    // One case out of three saves the picture. The file name is built from the dialog number
    // alone, so the others would overwrite the same file.
    if (GetParam().search == Search::Preferred)
        PictureOnAnswer(dlg, WM_LB_RESPONDED, IDD_BEST_HOST_WAIT);

    ASSERT_EQ(dlg.DoModal(), IDOK);

    const Snapshot& start = dlg.m_snapshots.at(0);
    EXPECT_EQ(start.server, u"Querying Server:");
    // The line has its template text from the start but stays hidden until the worker says whom it
    // asks; the WM_LB_QUERYING snapshot below is the first with it visible.
    EXPECT_FALSE(start.serverShown);
    EXPECT_EQ(start.status, u"Waiting for response...");

    const std::u16string line = GetParam().line(*this);
    EXPECT_EQ(dlg.ServerLines(), std::vector<std::u16string>{line});
    auto queried = dlg.After(WM_LB_QUERYING);
    ASSERT_EQ(queried.size(), 1u);
    EXPECT_TRUE(queried[0].serverShown);
    EXPECT_EQ(queried[0].status, u"Waiting for response...");

    auto answered = dlg.After(WM_LB_RESPONDED);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].status, Responded(WAddr(1)));
    EXPECT_EQ(answered[0].server, line); // the line stays

    // The outputs are read from the dialog's own request after DoModal, so this also checks that
    // the worker's results were copied back before the dialog ended.
    EXPECT_EQ(dlg.m_request.dwHost, PeerAddress("127.0.2.10"));
    EXPECT_EQ(std::u16string(dlg.m_request.szProgram), u"crm.exe");
    EXPECT_EQ(std::u16string(dlg.m_request.szWorkDir), u"C:\\crm");
    // Reads the request as the simulator logged it. This shows that group, user and protocol
    // really went over the network and did not just sit in m_request.
    auto request = m_sim->WaitForLine(
        [](const nlohmann::json& l) { return LogField(l, "kind") == "besthost"; });
    ASSERT_TRUE(request);
    EXPECT_EQ(LogField(*request, "group"), "Sales");
    EXPECT_EQ(LogField(*request, "user"), "alice");
    EXPECT_EQ(LogField(*request, "protocol"), 1);
}

// The last argument turns each case's name into the suffix of its test name. gtest accepts
// letters, digits and underscores there and wants the names to be unique, so new cases have to
// keep to that.
INSTANTIATE_TEST_SUITE_P(
    Searches, SearchTextTest,
    ::testing::Values(SearchCase{"Subnet", Search::Subnet,
                                 [](const ProgressDialogTest&) {
                                     return std::u16string(u"Broadcasting on local subnet...");
                                 }},
                      SearchCase{"BroadcastAddress", Search::BroadcastAddress,
                                 [](const ProgressDialogTest& t) {
                                     // The cast down is valid because the one caller, the
                                     // SearchTextTest body, passes itself. A different fixture
                                     // must not call these line functions.
                                     return u"Broadcast Address:  " +
                                            static_cast<const SearchTextTest&>(t).Wide(255);
                                 }},
                      SearchCase{"Preferred", Search::Preferred,
                                 [](const ProgressDialogTest& t) {
                                     return u"Querying Server:  " +
                                            static_cast<const SearchTextTest&>(t).Wide(1);
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgressDialogTest, PreferredServersAreShownInTurnUntilOneAnswers) {
    // Nothing listens at host 7, so its wait has to run out before host 1 is asked. The order of
    // the two lines shows that the list is worked through from the front.
    UsePreferred({WAddr(7), WAddr(1)});
    StartSim("progress-dialogs.json");
    CObserved<CBestHostWaitDlg> dlg;
    FillRequest(dlg, u"Sales");
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.ServerLines(), (std::vector<std::u16string>{u"Querying Server:  " + WAddr(7),
                                                              u"Querying Server:  " + WAddr(1)}));
}

// ---- The text line of dialog 145 and its place

struct TextCase {
    const char* name;
    BOOL bPublished;
    const char16_t* group;
    const char16_t* app;
    const char16_t* text;
    // What DoModal returns for the case. It depends on whether a host comes back for the group,
    // not on the text, but it is checked so that the search is known to have run to its end.
    INT_PTR result;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class BestHostTextTest : public ProgressDialogTest,
                         public ::testing::WithParamInterface<TextCase> {};

TEST_P(BestHostTextTest, TextLineNamesTheGroupOrThePublishedApplication) {
    UseSearch(Search::Preferred);
    StartSim("progress-dialogs.json");
    CObserved<CBestHostWaitDlg> dlg;
    FillRequest(dlg, GetParam().group);
    dlg.m_bPublished = GetParam().bPublished;
    dlg.m_strAppName = GetParam().app;
    std::u16string text;
    // The text is taken at snapshot 0 because the control no longer exists once DoModal has
    // returned.
    dlg.onSnapshot = [&](auto& d, const Snapshot& s) {
        if (s.message == 0)
            text = ItemText(d.m_hWnd, IDC_WAIT_TEXT);
    };
    EXPECT_EQ(dlg.DoModal(), GetParam().result);
    EXPECT_EQ(text, GetParam().text);
}

// In the published case the group field carries the application's name as well. The percent case
// guards the way the sentence is put together: the name has to go in as an argument, since used as
// a format string its "%s" would ask for a value that nobody passes.
INSTANTIATE_TEST_SUITE_P(
    Texts, BestHostTextTest,
    ::testing::Values(
        TextCase{"Group", FALSE, u"Sales", u"",
                 u"The Load Balance Terminal Server Manager is currently determining the best "
                 u"host in group 'Sales'. This may take a few moments.",
                 IDOK},
        // The request still names the group; the text shows the application.
        TextCase{"PublishedApplication", TRUE, u"Calculator", u"Calculator",
                 u"The Load Balance Terminal Server Manager is currently determining the best "
                 u"host for the published application 'Calculator'. This may take a few "
                 u"moments.",
                 IDOK},
        // A name with a format character is shown as it is.
        TextCase{"PercentInName", FALSE, u"100%s", u"",
                 u"The Load Balance Terminal Server Manager is currently determining the best "
                 u"host in group '100%s'. This may take a few moments.",
                 IDCANCEL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgressDialogTest, BestHostDialogIsCentredWhileGatheringDialogKeepsItsPlace) {
    const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    ASSERT_GT(cx, 0);

    CObserved<CBestHostWaitDlg> best; // no locator: the worker ends at once, without a host
    ASSERT_EQ(best.DoModal(), IDCANCEL);
    // Snapshot 0 is taken right after OnInitDialog, so the centring has to be finished by then and
    // may not come as a later, visible jump.
    CRect r = best.m_snapshots.at(0).rect;
    ASSERT_FALSE(r.IsRectEmpty());
    // Integer division as in the dialog: on a screen 1024 wide, a dialog 301 wide belongs at (1024
    // - 301) / 2 = 361, with the half pixel dropped.
    EXPECT_EQ(r.left, (cx - r.Width()) / 2);
    EXPECT_EQ(r.top, (cy - r.Height()) / 2);

    CObserved<CGatherWaitDlg> gather(nullptr); // no state: ends at once
    ASSERT_EQ(gather.DoModal(), IDCANCEL);
    CRect g = gather.m_snapshots.at(0).rect;
    EXPECT_EQ(g.left, 0);
    EXPECT_EQ(g.top, 0);
    EXPECT_EQ(g.Width(), r.Width()); // same template size
}

// ---- End codes

TEST_F(ProgressDialogTest, HostZeroEndsBestHostDialogWithCancelAndNoOutputs) {
    UseSearch(Search::Preferred);
    StartSim("progress-dialogs.json");
    CObserved<CBestHostWaitDlg> dlg;
    // The server knows this group and answers, but has no host to give. The answer is therefore
    // shown as usual, and only the end differs: host 0 counts as no result and becomes IDCANCEL.
    FillRequest(dlg, u"Drained");
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.m_request.dwHost, 0u);
    EXPECT_EQ(dlg.After(WM_LB_RESPONDED).at(0).status, Responded(WAddr(1)));
    EXPECT_EQ(dlg.After(WM_LB_HOST_DONE).size(), 1u);
}

TEST_F(ProgressDialogTest, PublishedApplicationResolvesToItsHostAndProgram) {
    UseSearch(Search::Preferred);
    StartSim("progress-dialogs.json");
    CObserved<CBestHostWaitDlg> dlg;
    // For a published application the request's group field holds the application's name;
    // m_bPublished and m_strAppName affect the text of the dialog.
    FillRequest(dlg, u"Calculator");
    dlg.m_bPublished = TRUE;
    dlg.m_strAppName = u"Calculator";
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_request.dwHost, PeerAddress("127.0.2.11"));
    EXPECT_EQ(std::u16string(dlg.m_request.szProgram), u"calc.exe");
    EXPECT_EQ(std::u16string(dlg.m_request.szWorkDir), u"C:\\tools");
}

// No server: the greeting waits its full time while the bar keeps moving, then IDCANCEL.
TEST_F(ProgressDialogTest, NoServerEndsWithCancelAfterTheWaitWhileTheBarKeepsMoving) {
    ScopedLbClock real(nullptr); // the bar steps on its own clock through the real wait
    UseSearch(Search::Preferred); // nothing listens at .1
    CObserved<CBestHostWaitDlg> dlg;
    FillRequest(dlg, u"Sales");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // A lower bound alone: it shows that the reply wait was not cut short, while a slow machine
    // may take longer without failing the test.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 5s);

    EXPECT_EQ(dlg.ServerLines(), std::vector<std::u16string>{u"Querying Server:  " + WAddr(1)});
    EXPECT_TRUE(dlg.After(WM_LB_RESPONDED).empty());
    EXPECT_EQ(dlg.m_snapshots.back().status, u"Waiting for response...");

    // Every step moves the bar by 5 (past 100 it would start over).
    auto steps = dlg.After(WM_TIMER);
    std::vector<int> positions;
    for (const Snapshot& s : steps)
        if (s.wParam == LB_WAIT_STEP_TIMER)
            positions.push_back(s.pos);
    // A bar that stood still during the wait would leave too few steps. The count is kept below
    // what the wait allows, so a few late timers do no harm.
    ASSERT_GE(positions.size(), 15u);
    EXPECT_EQ(positions[0], 5);
    for (size_t i = 1; i < positions.size(); ++i) {
        // The bar wraps only beyond 100. From 95 the step gives 100, which is not above 100 and
        // stays; from 100 it gives 105, which becomes 5. Hence it runs 5, 10, up to 100 and then 5
        // again, and does not show 0.
        int expected =
            positions[i - 1] + 5 > 100 ? positions[i - 1] + 5 - 100 : positions[i - 1] + 5;
        EXPECT_EQ(positions[i], expected) << "step " << i;
    }
    // The done message steps once more.
    auto done = dlg.After(WM_LB_HOST_DONE);
    ASSERT_EQ(done.size(), 1u);
    int last = positions.back();
    EXPECT_EQ(done[0].pos, last + 5 > 100 ? last + 5 - 100 : last + 5);
}

// ---- Gathering

TEST_F(ProgressDialogTest, GatheringDialogEndsWithOkAndTheProtocolsGroups) {
    UseSearch(Search::Subnet);
    StartSim("progress-dialogs.json");
    // The manager's gathering keeps the groups that offer this protocol, so it has to be set
    // before the dialog runs. The wizard's gathering does not filter by it.
    m_state.m_dwProtocol = 1;
    CObserved<CGatherWaitDlg> dlg(&m_state);
    PictureOnAnswer(dlg, WM_LB_RESPONDED, IDD_GATHER_WAIT);
    ASSERT_EQ(dlg.DoModal(), IDOK);

    EXPECT_EQ(dlg.ServerLines(), std::vector<std::u16string>{u"Broadcasting on local subnet..."});
    auto answered = dlg.After(WM_LB_RESPONDED);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].status, Responded(WAddr(1)));
    // Engineering offers X only; Drained is RDP.
    ASSERT_EQ(m_state.m_nEntries, 3);
    EXPECT_EQ(std::u16string(m_state.m_pEntries[0].szName), u"Sales");
    EXPECT_EQ(std::u16string(m_state.m_pEntries[1].szName), u"Calculator");
    EXPECT_EQ(std::u16string(m_state.m_pEntries[2].szName), u"Drained");
}

TEST_F(ProgressDialogTest, RunGatherDialogTellsWhetherAnythingWasGathered) {
    UseSearch(Search::Preferred);
    StartSim("progress-dialogs.json");
    m_state.m_dwProtocol = 4;
    ASSERT_TRUE(RunGatherDialog(&m_state));
    ASSERT_EQ(m_state.m_nEntries, 1);
    EXPECT_EQ(std::u16string(m_state.m_pEntries[0].szName), u"Engineering");

    // The old simulator has to go first. StartSim builds the new one before the assignment would
    // release the old, and both would then want the same two addresses.
    m_sim.reset();
    StartSim("no-groups.json");
    EXPECT_FALSE(RunGatherDialog(&m_state));
    // The list from the first run held one group. An empty answer has to clear it, or the caller
    // would offer groups that no server named this time.
    EXPECT_EQ(m_state.m_nEntries, 0);
}

TEST_F(ProgressDialogTest, WizardDialogShowsTheAnswerUnderItsOwnNumberAndGathersEveryGroup) {
    UseSearch(Search::Preferred);
    StartSim("progress-dialogs.json");
    CObserved<CWizardGatherWaitDlg> dlg(&m_state);
    ASSERT_EQ(dlg.DoModal(), IDOK);
    // The wizard's dialog receives the server's answer under the number that means the end in the
    // best-host dialog. Code shared by the two must not treat that number as the end in both.
    auto answered = dlg.After(WM_LB_HOST_DONE);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].status, Responded(WAddr(1)));
    EXPECT_EQ(answered[0].server, u"Querying Server:  " + WAddr(1));
    EXPECT_EQ(m_state.m_nEntries, 4); // no protocol filter in the wizard
}

TEST_F(ProgressDialogTest, WizardDialogEndsWithCancelWhenNoGroupIsOffered) {
    UseSearch(Search::Preferred);
    StartSim("no-groups.json");
    CObserved<CWizardGatherWaitDlg> dlg(&m_state);
    // A server did answer, so the status shows it, yet an empty list is no success. The reason
    // travels in the wParam of the closing message.
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.After(WM_LB_HOST_DONE).at(0).status, Responded(WAddr(1)));
    auto done = dlg.After(WM_LB_GATHER_DONE);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].wParam, static_cast<WPARAM>(LB_GATHER_NO_GROUPS));
}

// An answer that stayed short of its announced datagrams: the list is used as far as it came,
// and the status says that it may be incomplete before the dialog ends.
TEST_F(ProgressDialogTest, ALostPartOfTheAnswerIsShownBeforeTheEnd) {
    UseSearch(Search::Preferred);
    // Four groups at one record per datagram make four datagrams, of which two are dropped. That
    // leaves two entries for the list and the "2 datagrams" in the status text, and two entries
    // are enough for IDOK.
    m_sim = std::make_unique<LbSim>(
        R"({"group_list": {"records_per_datagram": 1, "drop": [1, 3]},
            "groups": [{"name": "Sales"}, {"name": "Eng"}, {"name": "Studio"}, {"name": "Print"}]})",
        std::vector<std::string>{Addr(1)});
    ASSERT_TRUE(m_sim->WaitReady());
    CObserved<CWizardGatherWaitDlg> dlg(&m_state);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    auto lost = dlg.After(WM_LB_INCOMPLETE);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].status, u"Part of the answer was lost on the network (2 datagrams).\nThe "
                              u"list may be incomplete.");
    auto done = dlg.After(WM_LB_GATHER_DONE);
    ASSERT_EQ(done.size(), 1u);
    // The closing message must leave the warning in place; overwriting it would take it away
    // before the user could read it.
    EXPECT_EQ(done[0].status, lost[0].status);
    EXPECT_EQ(m_state.m_nEntries, 2);
}

// ---- Keys, a worker that cannot start, a program that quits

TEST_F(ProgressDialogTest, EscapeAndEnterDoNotEndTheDialogWhileItsWorkerRuns) {
    ScopedLbClock real(nullptr); // the answer comes late, within the real reply wait
    UseSearch(Search::Preferred);
    // The greeting is answered late, so the keys arrive while the worker waits.
    m_sim = std::make_unique<LbSim>(
        R"({"delay_ms": 1500, "groups": [{"name": "Sales", "best_host": "127.0.2.10"}]})",
        std::vector<std::string>{Addr(1)});
    ASSERT_TRUE(m_sim->WaitReady());
    CObserved<CBestHostWaitDlg> dlg;
    FillRequest(dlg, u"Sales");
    bool pressed = false;
    dlg.onSnapshot = [&](auto& d, const Snapshot& s) {
        // Waits for a step timer with the worker thread present, so the keys fall into the time
        // when the dialog has to ignore them. The flag keeps later timer messages from pressing
        // them again.
        if (!pressed && s.message == WM_TIMER && s.wParam == LB_WAIT_STEP_TIMER &&
            d.m_hThread != nullptr) {
            pressed = true;
            PressKey(d.m_hWnd, Qt::Key_Escape);
            PressKey(d.m_hWnd, Qt::Key_Return, QStringLiteral("\r"));
        }
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // Without this check the test would also pass if no key had ever been sent.
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(dlg.m_bCancelSeen); // the key reached the dialog, which kept running
    EXPECT_EQ(dlg.m_request.dwHost, PeerAddress("127.0.2.10"));
}

// The wizard's gathering has a Cancel: Escape or the button ends it at once, whatever the worker
// waits for; the application's list stays as it was, also after the worker has finished alone.
TEST_F(ProgressDialogTest, WizardGatheringEndsAtOnceOnCancelAndLeavesTheListAlone) {
    ScopedLbClock real(nullptr); // the answer comes late, within the real reply wait
    UseSearch(Search::Preferred);
    m_sim = std::make_unique<LbSim>(
        R"({"delay_ms": 1500, "groups": [{"name": "Sales", "best_host": "127.0.2.10"}]})",
        std::vector<std::string>{Addr(1)});
    ASSERT_TRUE(m_sim->WaitReady());
    for (bool button : {false, true}) {
        SCOPED_TRACE(button ? "the Cancel button" : "Escape");
        // Declared before the dialog so that it outlives it and can still tell, after DoModal,
        // whether the worker is running.
        std::weak_ptr<void> job;
        std::chrono::steady_clock::time_point pressedAt;
        CObserved<CWizardGatherWaitDlg> dlg(&m_state);
        dlg.onSnapshot = [&](auto& d, const Snapshot& s) {
            // An empty weak_ptr counts as expired, so the first WM_LB_QUERYING gets through. From
            // then on job refers to the live request, and a further one does not cancel a second
            // time.
            if (s.message != WM_LB_QUERYING || !job.expired())
                return;
            job = d.WorkerJob();
            pressedAt = std::chrono::steady_clock::now();
            if (button)
                ClickControl(GetDlgItem(d.m_hWnd, IDCANCEL));
            else
                PressKey(d.m_hWnd, Qt::Key_Escape);
        };
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        // The simulator holds its answer back for 1500 ms, so an end within 900 ms shows that the
        // dialog did not wait for the worker.
        EXPECT_LT(std::chrono::steady_clock::now() - pressedAt, 900ms); // no final wait
        EXPECT_TRUE(dlg.m_bCancelled);
        EXPECT_FALSE(dlg.m_bTimedOut);
        ASSERT_FALSE(job.expired()) << "the worker was still waiting";
        // The worker is allowed to finish before the list is checked, because a late write to
        // m_state is just what must not happen. It also keeps the first round's worker out of the
        // second.
        EXPECT_TRUE(WaitFor([&] { return job.expired(); }, 20s));
        EXPECT_EQ(m_state.m_nEntries, 0);
        EXPECT_EQ(m_state.m_pEntries, nullptr);
    }
}

// MaximumGatherTime bounds the whole gathering: servers that answer the greeting but never the
// application lists would cost the greeting's wait once per group.
TEST_F(ProgressDialogTest, GatheringEndsWhenItsTimeIsUp) {
    ScopedLbClock real(nullptr); // the unanswered lists must outlast the bound
    UseSearch(Search::Preferred);
    m_sim = std::make_unique<LbSim>(
        R"({"server_version": 4, "silent": ["apps"], "groups": [
            {"name": "Sales", "best_host": "127.0.2.10"}, {"name": "Ledger", "best_host": "127.0.2.11"},
            {"name": "Studio", "best_host": "127.0.2.12"}]})",
        std::vector<std::string>{Addr(1)});
    ASSERT_TRUE(m_sim->WaitReady());
    // The value is in seconds. With 2, the bound falls well before the wait for even one of the
    // three silent application lists is over, so the time limit is what ends the dialog.
    SetDword(REGKEY_CONNECTIONS, REGVAL_MAXIMUM_GATHER_TIME, 2);
    m_state.m_dwProtocol = 1; // the manager lists only the connection's protocol
    for (bool wizard : {false, true}) {
        SCOPED_TRACE(wizard ? "wizard" : "manager");
        std::unique_ptr<CLbGatherWaitDlg> dlg;
        if (wizard)
            dlg = std::make_unique<CWizardGatherWaitDlg>(&m_state);
        else
            dlg = std::make_unique<CGatherWaitDlg>(&m_state);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(dlg->DoModal(), IDCANCEL);
        const auto took = std::chrono::steady_clock::now() - started;
        // The window from 1.5 to 5 s separates the three possible ends: at once, at the bound of 2
        // s, and after an unanswered list.
        EXPECT_GE(took, 1500ms); // the timer may be a little early
        EXPECT_LT(took, 5s); // one unanswered application list alone waits longer
        EXPECT_TRUE(dlg->m_bTimedOut);
        // Groups were already known from the first answer, but a gathering that was cut off hands
        // over nothing.
        EXPECT_EQ(m_state.m_nEntries, 0);
    }
}

// Values from 1 to 3600 seconds are taken and converted, so 300 gives 300000 ms. Zero, 3601 and
// above, and a missing value give the default of 60000 ms. The largest DWORD is in the table
// because multiplying it by 1000 would not fit in 32 bits.
TEST(ProgressBound, MaximumGatherTimeFallsBackToItsDefault) {
    IsolatedEnv env;
    const struct {
        std::optional<DWORD> stored;
        DWORD ms;
    } cases[] = {{std::nullopt, 60000}, {0, 60000},    {1, 1000},          {300, 300000},
                 {3600, 3600000},       {3601, 60000}, {0xFFFFFFFF, 60000}};
    for (const auto& c : cases) {
        // Removes what the previous case stored, so that the missing case really finds no value,
        // wherever it stands in the table.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, REGKEY_CONNECTIONS);
        if (c.stored)
            SetDword(REGKEY_CONNECTIONS, REGVAL_MAXIMUM_GATHER_TIME, *c.stored);
        EXPECT_EQ(LbGatherBoundMs(), c.ms) << (c.stored ? std::to_string(*c.stored) : "missing");
    }
}

TEST_F(ProgressDialogTest, DialogWhoseWorkerCannotStartEndsWithCancelAtOnce) {
    for (UINT id : {IDD_GATHER_WAIT, IDD_WIZARD_GATHER_WAIT}) {
        SCOPED_TRACE(id);
        std::unique_ptr<CLbWaitDlg> dlg;
        if (id == IDD_GATHER_WAIT)
            dlg = std::make_unique<CGatherWaitDlg>(nullptr);
        else
            dlg = std::make_unique<CWizardGatherWaitDlg>(nullptr);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(dlg->DoModal(), IDCANCEL);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms); // no final wait either
        // No thread was started, so nothing can report to this dialog later; it has to end by
        // itself, without a worker's closing message.
        EXPECT_EQ(dlg->m_hThread, nullptr);
    }
}

// The program quits while the worker waits for a silent server: the dialog object goes at once,
// the worker ends later on its own and touches nothing that went with it.
TEST_F(ProgressDialogTest, QuitWhileTheWorkerRunsLeavesTheWorkerSafe) {
    UseSearch(Search::Preferred); // nothing listens
    std::weak_ptr<void> job;
    {
        CObserved<CBestHostWaitDlg> dlg;
        FillRequest(dlg, u"Sales");
        // WM_LB_QUERYING is the moment when the worker is known to run and is about to wait for
        // its answer. Quitting then ends the modal loop with -1 while the worker carries on.
        dlg.onSnapshot = [&](auto& d, const Snapshot& s) {
            if (s.message == WM_LB_QUERYING) {
                job = d.WorkerJob();
                PostQuitMessage(0);
            }
        };
        EXPECT_EQ(dlg.DoModal(), -1);
    }
    // The dialog was destroyed at the closing brace above, so the worker is the only holder left.
    // This is why the request is shared and not a plain member that the worker points to.
    ASSERT_FALSE(job.expired()); // the worker still holds its request
    EXPECT_TRUE(WaitFor([&] { return job.expired(); }, 20s));
}

// ---- Templates

TEST(ProgressTemplates, AreSmallCaptionedWindowsWithTheirControls) {
    const std::u16string kGatherManager =
        u"The Load Balance Terminal Server Manager is currently gathering load balance "
        u"information from the network. This may take a few moments.";
    const std::u16string kGatherWizard =
        u"The Load Balance Terminal Server Wizard is currently gathering load balance "
        u"information from the network. This may take a few moments.";
    struct Case {
        UINT id;
        std::u16string fixedText; // empty: dialog 145 has the text line 1010 instead
    };
    for (const Case& c : {Case{IDD_GATHER_WAIT, kGatherManager}, Case{IDD_BEST_HOST_WAIT, u""},
                          Case{IDD_WIZARD_GATHER_WAIT, kGatherWizard}}) {
        SCOPED_TRACE(c.id);
        const ui::DialogTemplate* t = ui::FindDialogTemplate(c.id);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->caption, u"Please Wait...");
        EXPECT_EQ(t->cx, 186);
        // The wizard's has a Cancel below the status.
        EXPECT_EQ(t->cy, c.id == IDD_WIZARD_GATHER_WAIT ? 121 : 103);
        EXPECT_EQ(t->fontName, "MS Sans Serif");
        EXPECT_EQ(t->fontSize, 10);
        // Without a system menu the caption has no close button, so the manager's dialogs offer no
        // way to be closed by mouse while their worker runs.
        EXPECT_EQ(t->style & WS_SYSMENU, 0u);
        EXPECT_NE(t->style & WS_CAPTION, 0u);
        std::vector<int> ids;
        bool fixedFound = false, statusLabel = false;
        for (const ui::ControlTemplate& ctl : t->controls) {
            // Cancel is allowed in the wizard's template alone. The continue leaves it out of the
            // collected numbers, so the expected list below is the same for both gathering
            // dialogs.
            if (ctl.windowClass == u"Button") {
                EXPECT_EQ(c.id, IDD_WIZARD_GATHER_WAIT);
                EXPECT_EQ(ctl.id, IDCANCEL);
                EXPECT_EQ(ctl.text, u"Cancel");
                continue;
            }
            EXPECT_LE(ctl.x + ctl.cx, t->cx);
            EXPECT_LE(ctl.y + ctl.cy, t->cy);
            // Both values mark static controls that no code addresses: -1 is the usual number for
            // them, and 0xffff is the same value kept in 16 bits.
            if (ctl.id != -1 && ctl.id != 0xffff)
                ids.push_back(ctl.id);
            fixedFound |= !c.fixedText.empty() && ctl.text == c.fixedText;
            statusLabel |= ctl.text == u"Status:";
            if (ctl.id == IDC_WAIT_SERVER) {
                EXPECT_EQ(ctl.text, u"Querying Server:");
                EXPECT_EQ(ctl.style & WS_VISIBLE, 0u);
            }
            if (ctl.id == IDC_WAIT_STATUS) {
                EXPECT_EQ(ctl.text, u"Waiting for response...");
            }
        }
        std::sort(ids.begin(), ids.end());
        std::vector<int> expected{IDC_WAIT_PROGRESS, IDC_WAIT_SERVER, IDC_WAIT_STATUS};
        // The text line's number is the lowest, so it goes in front; the comparison is with a
        // sorted list, and expected has to be in ascending order too.
        if (c.id == IDD_BEST_HOST_WAIT)
            expected.insert(expected.begin(), IDC_WAIT_TEXT);
        EXPECT_EQ(ids, expected);
        // Works in both directions: the gathering dialogs must contain their sentence, while for
        // dialog 145 the flag stays false because its case has no fixed text to look for.
        EXPECT_EQ(fixedFound, !c.fixedText.empty());
        EXPECT_TRUE(statusLabel);
    }
}

} // namespace
} // namespace qrm::test
