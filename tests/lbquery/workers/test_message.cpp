// What the locator and the workers tell their windows through the window report: progress
// texts, the answering server, and exactly one result, with every output written before the
// result arrives.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "lbquery/besthost.h"
#include "lbquery/dialogs/windowreport.h"
#include "lbquery/gather.h"
#include "lbquery/locator.h"
#include "platform/ui/runtime.h"
#include "platform/ui/ui.h"
#include "store/record_names.h"
#include "tests/lbquery/workers/fixture.h"
#include "tests/platform/ui/uitest.h"

namespace qrm::test {
namespace {

// Runs the locator and the workers on a second thread and records what reaches a window on the
// test's own thread. The path is worker, window report, message queue, recorder window; RunWorker
// pumps that queue until the worker has ended and the awaited message is in. Tests then compare
// the recorded messages, their order and their codes. Where the order of writing matters, the
// onMessage callback samples the worker's output at the moment a message is handled, because a
// look after the run could not tell early writes from late ones.
struct Received {
    UINT message;
    WPARAM wParam;
    std::u16string text;  // wParam as text for the progress and responded messages
    std::u16string label; // lParam as text of WM_LB_QUERYING
    bool labelNull;
};

// A window that records the load-balance messages; onMessage runs while one is handled.
class CRecorderWnd : public CWnd {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Standard window messages, such as those sent during creation, need the base class's
        // handling; the rest is recorded and answered with 0.
        if (message < WM_USER)
            return CWnd::WindowProc(message, wParam, lParam);
        // The null label is noted separately because a null and an empty label both leave the
        // label text empty.
        Received r{message, wParam, {}, {}, lParam == 0};
        // wParam is a text pointer for these messages alone. WM_LB_HOST_DONE usually carries a
        // result code, and reading a code of 1 as a pointer would crash, so a test has to say when
        // it carries text.
        bool textMessage = message == WM_LB_QUERYING || message == WM_LB_RESPONDED ||
                           (message == WM_LB_HOST_DONE && m_bHostDoneIsText);
        // The text is copied while the message is handled, so later checks do not depend on how
        // long the sender keeps its buffer.
        if (textMessage && wParam != 0)
            r.text = reinterpret_cast<const WCHAR*>(wParam);
        if (message == WM_LB_QUERYING && lParam != 0)
            r.label = reinterpret_cast<const WCHAR*>(lParam);
        // Stored before the callback runs, so the callback finds the current message in the list
        // too.
        m_received.push_back(r);
        if (onMessage)
            onMessage(r);
        return 0;
    }
    std::vector<Received> m_received;
    std::function<void(const Received&)> onMessage;
    bool m_bHostDoneIsText = false; // the wizard's worker posts its status text under that number
};

class MessageTest : public QuickWorkersTest {
protected:
    void SetUp() override {
        ui::Initialize(); // again after the previous test's Shutdown: its posts reach no one else
        ui::ResetQuitForTests();
        ASSERT_TRUE(
            m_wnd.CreateEx(0, nullptr, u"recorder", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr));
    }
    void TearDown() override {
        // The window goes while the runtime is still up, the pump then handles what is still
        // queued, and the quit state is reset last for the next test.
        m_wnd.DestroyWindow();
        ui::Shutdown();
        Pump();
        ui::ResetQuitForTests();
    }
    // Runs body on a worker thread while this (the user-interface) thread handles messages.
    UINT RunWorker(const std::function<UINT()>& body, UINT doneMessage) {
        // Read by this thread while the worker runs, hence atomic. The plain result needs no such
        // care because it is read after the join.
        std::atomic<bool> finished{false};
        // No test expects 99, so it stands out if the body did not set a result.
        UINT result = 99;
        std::thread worker([&] {
            result = body();
            finished = true;
        });
        // Both conditions are needed: a progress message can arrive long before the worker ends,
        // and a posted message can still be queued after it has ended. The recorded list needs no
        // lock, since this thread alone fills and reads it.
        bool ok = PumpUntil(
            [&] {
                if (!finished)
                    return false;
                for (const auto& r : m_wnd.m_received)
                    if (r.message == doneMessage)
                        return true;
                return false;
            },
            std::chrono::seconds(60));
        // The worker uses this function's locals and the caller's request by reference, so it must
        // have ended before either goes away.
        worker.join();
        Pump(); // a second done message would arrive now
        // Does not stop the test, so the caller still gets the result and can show what did
        // arrive.
        EXPECT_TRUE(ok) << "no done message";
        return result;
    }
    std::vector<Received> Only(UINT message) const {
        std::vector<Received> out;
        for (const auto& r : m_wnd.m_received)
            if (r.message == message)
                out.push_back(r);
        return out;
    }

    CRecorderWnd m_wnd;
};

TEST_F(MessageTest, PreferredSearchShowsEachEntryItProcessesWithoutALabel) {
    UsePreferred({std::u16string(256, u'a'), kUnresolvableHostW, WAddr(1)});
    LbPeer peer({Addr(1)}, PeerScript{});
    CServerLocator locator;
    auto pReport = LbReportToWindow(m_wnd.GetSafeHwnd(), LbReportKind::Gather);
    // The search by itself sends no done message, so the progress message serves as the one to
    // wait for.
    RunWorker([&] { return static_cast<UINT>(locator.Locate(pReport.get()) ? 0 : 1); },
              WM_LB_QUERYING);
    std::vector<Received> shown = Only(WM_LB_QUERYING);
    ASSERT_EQ(shown.size(), 2u); // the overlong entry is skipped unseen
    EXPECT_EQ(shown[0].text, kUnresolvableHostW);
    EXPECT_EQ(shown[1].text, WAddr(1));
    EXPECT_TRUE(shown[0].labelNull && shown[1].labelNull);
}

TEST_F(MessageTest, BroadcastSearchesShowTheirLabels) {
    SetAdapter();
    LbPeer peer({Addr(255)}, PeerScript{});
    auto pReport = LbReportToWindow(m_wnd.GetSafeHwnd(), LbReportKind::Gather);
    {
        CServerLocator locator;
        RunWorker([&] { return static_cast<UINT>(locator.Locate(pReport.get()) ? 0 : 1); },
                  WM_LB_QUERYING);
    }
    SetDword(REGKEY_CONNECTIONS, REGVAL_LOCAL_SUBNET_BROADCAST, 0);
    SetDword(REGKEY_CONNECTIONS, REGVAL_USE_PREFERRED_SERVER_LIST, 0);
    SetString(REGKEY_CONNECTIONS, REGVAL_BROADCAST_ADDRESS, WAddr(255));
    {
        CServerLocator locator;
        // The list still holds the first search's progress message, so this wait ends as soon as
        // the worker does; the pump after the join takes in whatever is left.
        RunWorker([&] { return static_cast<UINT>(locator.Locate(pReport.get()) ? 0 : 1); },
                  WM_LB_QUERYING);
    }
    std::vector<Received> shown = Only(WM_LB_QUERYING);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, u"");
    EXPECT_EQ(shown[0].label, u"Broadcasting on local subnet...");
    EXPECT_EQ(shown[1].text, WAddr(255));
    EXPECT_EQ(shown[1].label, u"Broadcast Address:  ");
    // The same peer served both searches, one greeting each.
    EXPECT_EQ(peer.Received(1), 2);
}

PeerScript OneGroup() {
    PeerScript s;
    s.groups = {{u"Office", u"", u"", 1, 1, {{u"Word", u"word.exe", u""}}}};
    return s;
}

TEST_F(MessageTest, ManagerGatheringReportsTheServerThenDoneOnce) {
    LbPeer peer({Addr(1)}, OneGroup());
    UsePreferred({WAddr(1)});
    LB_APP_STATE state;
    state.m_dwProtocol = 1;
    // The state lives on this test's stack; that works because RunWorker joins the worker before
    // it returns.
    LB_GATHER_REQUEST request{LbReportToWindow(m_wnd.GetSafeHwnd(), LbReportKind::Gather),
                              LbShareState(&state)};
    // Stays at -1 if the done message does not come, which no real entry count could be mistaken
    // for.
    int entriesAtDone = -1;
    m_wnd.onMessage = [&](const Received& r) {
        if (r.message == WM_LB_GATHER_DONE)
            entriesAtDone = state.m_nEntries;
    };
    EXPECT_EQ(RunWorker([&] { return LbGatherThread(&request); }, WM_LB_GATHER_DONE), 0u);
    ASSERT_EQ(m_wnd.m_received.size(), 3u);
    EXPECT_EQ(m_wnd.m_received[0].message, static_cast<UINT>(WM_LB_QUERYING));
    EXPECT_EQ(m_wnd.m_received[1].message, static_cast<UINT>(WM_LB_RESPONDED));
    EXPECT_EQ(m_wnd.m_received[1].text, U16(Addr(1) + " responded."));
    EXPECT_EQ(m_wnd.m_received[2].message, static_cast<UINT>(WM_LB_GATHER_DONE));
    EXPECT_EQ(m_wnd.m_received[2].wParam, 0u);
    // The group and its one application make two entries, and both were counted before the done
    // message was handled.
    EXPECT_EQ(entriesAtDone, 2);
}

TEST_F(MessageTest, WizardGatheringPostsItsStatusUnderTheHostDoneNumber) {
    LbPeer peer({Addr(1)}, OneGroup());
    UsePreferred({WAddr(1)});
    // Has to be set before the worker starts, or the status text would be recorded as a bare
    // number.
    m_wnd.m_bHostDoneIsText = true;
    LB_APP_STATE state;
    LB_GATHER_REQUEST request{LbReportToWindow(m_wnd.GetSafeHwnd(), LbReportKind::WizardGather),
                              LbShareState(&state)};
    EXPECT_EQ(RunWorker([&] { return LbWizardGatherThread(&request); }, WM_LB_GATHER_DONE), 0u);
    EXPECT_TRUE(Only(WM_LB_RESPONDED).empty());
    ASSERT_EQ(Only(WM_LB_HOST_DONE).size(), 1u);
    EXPECT_EQ(Only(WM_LB_HOST_DONE)[0].text, U16(Addr(1) + " responded."));
    ASSERT_EQ(Only(WM_LB_GATHER_DONE).size(), 1u);
    EXPECT_EQ(Only(WM_LB_GATHER_DONE)[0].wParam, 0u);
}

// NoServer starts no peer, ListFails has the peer refuse the group list, and NoGroups lets it
// answer with a script that holds no groups.
enum class Fault { NoServer, ListFails, NoGroups };
struct CodeCase {
    const char* name;
    bool wizard;
    Fault fault;
    WPARAM code;
};
void PrintTo(const CodeCase& c, std::ostream* os) {
    *os << c.name;
}

class GatherCodes : public MessageTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(GatherCodes, EachFailureHasItsCode) {
    const CodeCase& c = GetParam();
    UsePreferred({WAddr(1)});
    PeerScript script;
    script.failGroupList = c.fault == Fault::ListFails;
    std::unique_ptr<LbPeer> peer;
    if (c.fault != Fault::NoServer)
        peer = std::make_unique<LbPeer>(std::vector{Addr(1)}, script);
    LB_APP_STATE state;
    LB_GATHER_REQUEST request{
        LbReportToWindow(m_wnd.GetSafeHwnd(),
                         c.wizard ? LbReportKind::WizardGather : LbReportKind::Gather),
        LbShareState(&state)};
    UINT result = RunWorker(
        [&] { return c.wizard ? LbWizardGatherThread(&request) : LbGatherThread(&request); },
        WM_LB_GATHER_DONE);
    // The thread's own result is 1 for each fault; what went wrong is told by the code in the
    // message.
    EXPECT_EQ(result, 1u);
    std::vector<Received> done = Only(WM_LB_GATHER_DONE);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].wParam, c.code);
}

// The manager's worker reports 1 for the three faults alike, while the wizard's tells them apart:
// 1 for no server, 2 for a failed list, 3 for an empty one.
INSTANTIATE_TEST_SUITE_P(Faults, GatherCodes,
                         ::testing::Values(CodeCase{"ManagerNoServer", false, Fault::NoServer, 1},
                                           CodeCase{"ManagerListFails", false, Fault::ListFails, 1},
                                           CodeCase{"ManagerNoGroups", false, Fault::NoGroups, 1},
                                           CodeCase{"WizardNoServer", true, Fault::NoServer, 1},
                                           CodeCase{"WizardListFails", true, Fault::ListFails, 2},
                                           CodeCase{"WizardNoGroups", true, Fault::NoGroups, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

class BestHostMessages : public MessageTest {
protected:
    void SetUp() override {
        // Comes first because the report below is made from the window's handle.
        MessageTest::SetUp();
        UsePreferred({WAddr(1)});
        m_request.pReport = LbReportToWindow(m_wnd.GetSafeHwnd(), LbReportKind::BestHost);
        m_request.dwProtocol = 1;
        m_request.strGroup = u"Office";
        m_request.pLocator = std::make_shared<CServerLocator>();
    }
    LB_HOST_REQUEST m_request;
};

TEST_F(BestHostMessages, OrdinaryModeShowsTheServerBeforeAskingAndPostsOneResult) {
    PeerScript script;
    script.bestHost = Addr(20);
    script.program = u"word.exe";
    script.workDir = u"C:\\docs";
    LbPeer peer({Addr(1)}, script);
    int askedBeforeResponded = -1;
    DWORD hostAtDone = 0;
    std::u16string programAtDone, dirAtDone;
    m_wnd.onMessage = [&](const Received& r) {
        // Counts the best-host requests the peer has had so far. Zero at this point means the
        // server was shown before it was asked; the initial -1 would mean that nothing was shown.
        if (r.message == WM_LB_RESPONDED)
            askedBeforeResponded = peer.Received(13);
        if (r.message == WM_LB_HOST_DONE) {
            // Copied here and not after the run, so that an output written after the result
            // message would be caught.
            hostAtDone = m_request.dwHost;
            programAtDone = m_request.szProgram;
            dirAtDone = m_request.szWorkDir;
        }
    };
    EXPECT_EQ(RunWorker([&] { return LbBestHostThread(&m_request); }, WM_LB_HOST_DONE), 0u);
    EXPECT_EQ(askedBeforeResponded, 0);
    ASSERT_EQ(Only(WM_LB_RESPONDED).size(), 1u);
    EXPECT_EQ(Only(WM_LB_RESPONDED)[0].text, U16(Addr(1) + " responded."));
    std::vector<Received> done = Only(WM_LB_HOST_DONE);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].wParam, 0u);
    EXPECT_EQ(hostAtDone, PeerAddress(Addr(20)));
    EXPECT_EQ(programAtDone, u"word.exe");
    EXPECT_EQ(dirAtDone, u"C:\\docs");
}

TEST_F(BestHostMessages, OrdinaryModeReportsNoHostAsOne) {
    LbPeer peer({Addr(1)}, PeerScript{}); // names host 0
    EXPECT_EQ(RunWorker([&] { return LbBestHostThread(&m_request); }, WM_LB_HOST_DONE), 1u);
    std::vector<Received> done = Only(WM_LB_HOST_DONE);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].wParam, 1u);
}

// Takes the place of the kiosk loop's sleep and returns at once, whatever pause is asked for.
void NoPause(DWORD) {}

TEST_F(BestHostMessages, KioskModeSendsNoProgress) {
    PeerScript script;
    script.bestHost = Addr(21);
    LbPeer peer({Addr(1)}, script);
    m_request.bKiosk = TRUE;
    // Kiosk mode is run without a shared locator, unlike the ordinary mode, and still has to find
    // the server.
    m_request.pLocator = nullptr;
    LbSetKioskSleepHook(NoPause);
    UINT result = RunWorker([&] { return LbBestHostThread(&m_request); }, WM_LB_HOST_DONE);
    // The hook outlives the test, so it is removed before the first assertion that could return
    // early and leave it set for later tests.
    LbSetKioskSleepHook(nullptr);
    EXPECT_EQ(result, 0u);
    // A server did answer, yet the result is the sole message: neither the search text nor the
    // responded text is sent.
    ASSERT_EQ(m_wnd.m_received.size(), 1u);
    EXPECT_EQ(m_wnd.m_received[0].message, static_cast<UINT>(WM_LB_HOST_DONE));
    EXPECT_EQ(m_wnd.m_received[0].wParam, 0u);
    EXPECT_EQ(m_request.dwHost, PeerAddress(Addr(21)));
}

} // namespace
} // namespace qrm::test
