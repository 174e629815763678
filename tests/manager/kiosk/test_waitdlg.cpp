// The kiosk wait window: caption, text and geometry from the settings and the real screen, the
// endless search that goes on once a server appears, and the end one second after the answer.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "manager/kiosk.h"
#include "manager/start.h"
#include "platform/base/textconv.h"
#include "platform/ui/internal.h"
#include "platform/ui/x11/x11desktop.h"
#include "store/record_names.h"
#include "tests/manager/kiosk/kiosktest.h"
#include "tests/tools/qrm-lbsim/lbsimtest.h"

namespace qrm::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string SalesScenario(const std::string& host) {
    return R"({"groups": [{"name": "Sales", "best_host": ")" + host +
           R"(", "program": "crm.exe", "working_directory": "C:\\crm"}]})";
}

int BestHostRequests(const LbSim& sim) {
    int n = 0;
    for (const auto& line : sim.LogLines())
        n += LogField(line, "kind") == "besthost" && LogField(line, "reply") == "answered";
    return n;
}

// The dialog run modally by a start worker, as the start path runs it.
class WaitDlgTest : public KioskTest {
protected:
    void StartDialog() {
        m_dlg.m_request.dwProtocol = 1;
        m_dlg.m_request.strGroup = u"Sales";
        m_worker = std::make_unique<StartWorker>([this] { m_result = m_dlg.DoModal(); });
        ASSERT_TRUE(WaitFor([this] {
            return ui::RunOnUi([this] {
                return m_dlg.m_hWnd != nullptr && !m_dlg.m_bFirstPaint && IsWindowVisible(m_dlg);
            });
        })) << "the wait window never painted";
    }
    // Waits for the end; the time from when `since` was first true to the end.
    std::optional<Clock::duration> WaitEnd(const std::function<bool()>& since,
                                           std::chrono::seconds timeout = 40s) {
        std::optional<Clock::time_point> seen;
        bool ended = WaitFor(
            [&] {
                if (!seen && since())
                    seen = Clock::now();
                return m_worker->Done();
            },
            timeout);
        m_worker->Finish(1s);
        if (!ended || !seen)
            return std::nullopt;
        return Clock::now() - *seen;
    }

    void KeepsWaiting();
    void FailedSearch();

    CCustomWaitDlg m_dlg;
    std::atomic<INT_PTR> m_result{-99};
    std::unique_ptr<StartWorker> m_worker;
};

struct TextCase {
    const char* name;
    std::optional<std::u16string> title;
    std::optional<std::vector<std::u16string>> message;
    std::u16string expectedTitle;
    std::u16string expectedText;
    int expectedLines;
};

class WaitDlgTexts : public WaitDlgTest, public ::testing::WithParamInterface<TextCase> {
protected:
    void Check(const TextCase& c);
};
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

// Pixels of the window that differ from its background, as rows of [first, last] columns.
struct Ink {
    int top = -1, bottom = -1, left = 1 << 20, right = -1;
    std::vector<std::pair<int, int>> bands; // text lines: [first row, last row]
};
Ink FindInk(const QImage& img) {
    Ink ink;
    const QRgb bg = img.pixel(2, 2);
    bool inBand = false;
    for (int y = 0; y < img.height(); ++y) {
        bool any = false;
        for (int x = 0; x < img.width(); ++x) {
            if (img.pixel(x, y) == bg)
                continue;
            any = true;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
        }
        if (any) {
            if (ink.top < 0)
                ink.top = y;
            ink.bottom = y;
            if (!inBand)
                ink.bands.push_back({y, y});
            ink.bands.back().second = y;
        }
        inBand = any;
    }
    return ink;
}

// Columns with ink between two rows.
std::pair<int, int> InkColumns(const QImage& img, int top, int bottom) {
    const QRgb bg = img.pixel(2, 2);
    int left = 1 << 20, right = -1;
    for (int y = top; y <= bottom; ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != bg) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return {left, right};
}

TEST_P(WaitDlgTexts, CaptionTextAndGeometryFollowTheSettingsAndTheScreen) {
    RunOffUi([this] { Check(GetParam()); });
}

void WaitDlgTexts::Check(const TextCase& c) {
    if (c.title)
        SetString(REGKEY_CONNECTIONS, REGVAL_CUSTOM_WAIT_TITLE, *c.title);
    if (c.message)
        SetMultiString(REGKEY_CONNECTIONS, REGVAL_CUSTOM_WAIT_MESSAGE, *c.message);
    StartDialog();

    CString caption;
    m_dlg.GetWindowText(caption);
    EXPECT_EQ(std::u16string(caption.GetString()), c.expectedTitle);

    // The formula, with the texts measured in the window's own font and the screen's metrics.
    CRect rcTitle(0, 0, 1, 1), rcText(0, 0, 1, 1);
    {
        CClientDC dc(&m_dlg);
        dc.DrawText(CString(c.expectedTitle.c_str()), &rcTitle, DT_CALCRECT);
        dc.DrawText(CString(c.expectedText.c_str()), &rcText, DT_CALCRECT);
    }
    const int W = rcText.Width(), H = rcText.Height(), T = rcTitle.Width();
    const int messageWidth = W + 2 * GetSystemMetrics(SM_CXDLGFRAME) + 30;
    const int cx = std::max(messageWidth, T + 30);
    const int cy = H + 2 * GetSystemMetrics(SM_CYDLGFRAME) + 30 + GetSystemMetrics(SM_CYCAPTION);
    const int x = (GetSystemMetrics(SM_CXSCREEN) - messageWidth) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - cy) / 2;
    ASSERT_GT(GetSystemMetrics(SM_CXSCREEN), 0);
    ASSERT_GT(W, 0);

    CRect rc;
    m_dlg.GetWindowRect(&rc);
    EXPECT_EQ(rc.left, x);
    EXPECT_EQ(rc.top, y);
    EXPECT_EQ(rc.Width(), cx);
    EXPECT_EQ(rc.Height(), cy);

    // What the X server itself reports for the window, found by its caption.
    x11::X11Desktop desktop(XDisplay());
    std::optional<x11::Geometry> geometry;
    x11::WindowId xid = 0;
    EXPECT_TRUE(WaitFor([&] {
        xid = desktop.Find(nullptr, qrm::ToUtf8(c.expectedTitle).c_str());
        geometry = xid ? desktop.GetGeometry(xid) : std::nullopt;
        return geometry && geometry->x == x && geometry->y == y && geometry->width == cx &&
               geometry->height == cy;
    })) << "X geometry "
        << (geometry ? geometry->x : -1) << "," << (geometry ? geometry->y : -1) << " "
        << (geometry ? geometry->width : -1) << "x" << (geometry ? geometry->height : -1)
        << ", expected " << x << "," << y << " " << cx << "x" << cy;

    // The painted text: centred in the client area, one band of ink per line, each centred.
    std::this_thread::sleep_for(300ms); // let the repaint reach the screen
    QImage shot =
        ui::RunOnUi([] { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); });
    CRect client;
    m_dlg.GetClientRect(&client);
    m_dlg.ClientToScreen(&client);
    QImage img = shot.copy(client.left, client.top, client.Width(), client.Height());
    const std::string shots = std::string(getenv("QRM_TEST_BIN_DIR") ?: "/tmp") + "/kiosk_wait_";
    shot.save(QString::fromStdString(shots + c.name + "_screen.png"));
    img.save(QString::fromStdString(shots + c.name + ".png"));
    Ink ink = FindInk(img);
    ASSERT_GE(ink.right, 0) << "no text drawn";
    ASSERT_EQ(static_cast<int>(ink.bands.size()), c.expectedLines);
    const double centreX = client.Width() / 2.0;
    EXPECT_NEAR((ink.left + ink.right + 1) / 2.0, centreX, 2.0);
    for (auto [top, bottom] : ink.bands) {
        auto [left, right] = InkColumns(img, top, bottom);
        EXPECT_NEAR((left + right + 1) / 2.0, centreX, 2.0) << "line at row " << top;
    }
    // Each line feed ends a line, so a text ending in one has an empty last line below the ink.
    if (c.expectedText.back() != u'\n') {
        EXPECT_NEAR((ink.top + ink.bottom + 1) / 2.0, client.Height() / 2.0, 3.0);
    }

    // The search goes on in kiosk mode until a server appears; then the window ends with IDOK
    // one second after the answer and the host is handed back.
    LbSim sim(SalesScenario(Addr(40)), {Addr(1)});
    ASSERT_TRUE(sim.WaitReady());
    auto afterAnswer = WaitEnd([&] { return BestHostRequests(sim) > 0; });
    ASSERT_TRUE(afterAnswer) << "the wait window did not end after the answer";
    EXPECT_GE(*afterAnswer, 900ms);
    EXPECT_LT(*afterAnswer, 4s);
    EXPECT_EQ(m_result, IDOK);
    EXPECT_EQ(m_dlg.m_request.dwHost, PeerAddress(Addr(40)));
    EXPECT_EQ(std::u16string(m_dlg.m_request.szProgram), u"crm.exe");
    EXPECT_EQ(std::u16string(m_dlg.m_request.szWorkDir), u"C:\\crm");
    EXPECT_FALSE(IsWindow(m_dlg.m_hWnd));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, WaitDlgTexts,
    ::testing::Values(
        TextCase{"default", std::nullopt, std::nullopt, u"Connecting...",
                 u"Connecting to server. Please wait.", 1},
        TextCase{"custom", u"Welcome terminal",
                 std::vector<std::u16string>{u"Welcome", u"Please wait"}, u"Welcome terminal",
                 u"Welcome\nPlease wait\n", 2},
        // A title wider than the message widens the window; its place follows the message.
        TextCase{"widetitle", u"A very long kiosk caption that is far wider than its message",
                 std::vector<std::u16string>{u"Wait"},
                 u"A very long kiosk caption that is far wider than its message", u"Wait\n", 1},
        // An empty title or message falls back to the built-in texts.
        TextCase{"empty", u"", std::vector<std::u16string>{}, u"Connecting...",
                 u"Connecting to server. Please wait.", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WaitDlgTest, KeepsWaitingWhileNoServerAnswers) {
    RunOffUi([this] { KeepsWaiting(); });
}
void WaitDlgTest::KeepsWaiting() {
    ScopedLbClock quick(TenthLbClock()); // the mute server's greetings get no answer to wait for
    StartDialog();
    {
        // A server that hears the greetings but never answers: the kiosk loop tries again.
        LbSim mute(R"({"silent": ["greeting"]})", {Addr(1)});
        ASSERT_TRUE(mute.WaitReady());
        auto greetings = [&] {
            int n = 0;
            for (const auto& line : mute.LogLines())
                n += LogField(line, "kind") == "greeting";
            return n;
        };
        EXPECT_TRUE(WaitFor([&] { return greetings() >= 2; }, 30s));
        // Enter, Escape and the close box end nothing: only the worker's answer does.
        for (auto [message, wParam] : {std::pair<UINT, WPARAM>{WM_COMMAND, IDOK},
                                       {WM_COMMAND, IDCANCEL},
                                       {WM_CLOSE, 0}})
            SendMessageW(m_dlg.m_hWnd, message, wParam, 0);
        EXPECT_FALSE(WaitFor([&] { return m_worker->Done(); }, 1s));
        EXPECT_TRUE(IsWindow(m_dlg.m_hWnd));
    }
    LbSim sim(SalesScenario(Addr(41)), {Addr(1)});
    ASSERT_TRUE(sim.WaitReady());
    ASSERT_TRUE(WaitEnd([&] { return BestHostRequests(sim) > 0; }));
    EXPECT_EQ(m_result, IDOK);
    EXPECT_EQ(m_dlg.m_request.dwHost, PeerAddress(Addr(41)));
}

TEST_F(WaitDlgTest, AFailedSearchEndsWithCancelOneSecondLater) {
    RunOffUi([this] { FailedSearch(); });
}
void WaitDlgTest::FailedSearch() {
    StartDialog();
    PostMessageW(m_dlg.m_hWnd, WM_LB_HOST_DONE, 1, 0);
    auto afterAnswer = WaitEnd([] { return true; });
    ASSERT_TRUE(afterAnswer);
    EXPECT_GE(*afterAnswer, 1s);
    EXPECT_LT(*afterAnswer, 4s);
    EXPECT_EQ(m_result, IDCANCEL);
    EXPECT_EQ(m_dlg.m_request.dwHost, 0u);

    // The kiosk worker still searches after its window has gone; its late answer to the gone
    // window is dropped and it ends (with ASan: without touching the dialog).
    LbSim sim(SalesScenario(Addr(42)), {Addr(1)});
    ASSERT_TRUE(sim.WaitReady());
    EXPECT_TRUE(WaitFor([&] { return BestHostRequests(sim) > 0; }, 30s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(m_dlg.m_request.dwHost, 0u);
}

// A start takes a host only from a dialog that ended with IDOK and names one; host 0 is
// never started, whatever the dialog returned.
TEST(WaitAnswer, OnlyIdokWithAHostStartsOne) {
    const DWORD dwHost = PeerAddress("127.0.2.10");
    const struct {
        INT_PTR nResult;
        DWORD dwHost;
        BOOL bStarts;
    } cases[] = {
        {IDOK, dwHost, TRUE},   {IDOK, 0, FALSE},      {IDCANCEL, dwHost, FALSE},
        {IDCANCEL, 0, FALSE},   {-1, dwHost, FALSE},   {0, dwHost, FALSE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsHostFound(c.nResult, c.dwHost), c.bStarts)
            << "result " << c.nResult << ", host " << c.dwHost;
}

} // namespace
} // namespace qrm::test
