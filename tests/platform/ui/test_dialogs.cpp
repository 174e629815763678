// Dialogs: the dialog keys, modal dialogs and message boxes run for a worker, own windows on
// the desktop, and the program's life around InitInstance (black box).
#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <optional>
#include <thread>
#include <unistd.h>

#include "tests/platform/ui/recorder.h"
#include "tests/platform/ui/uitest.h"
#include "tests/support/testsupport.h"

namespace qrm::test {
namespace {

using DialogTest = UiTest;

// One row of the key table: the key goes to the control with id focus, and expected is the modal
// result that must follow.
struct KeyCase {
    const char* name;
    int focus; // control that has the focus
    int key;
    const char* text;
    // IDOK or IDCANCEL when the key ends the dialog, -7 when it leaves the dialog open.
    INT_PTR expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of KeyCase;
// without it a failing case is reported as raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class DialogKeyTest : public UiTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(DialogKeyTest, EnterPressesTheButtonEscapeCancels) {
    const KeyCase& c = GetParam();
    CRecorderDlg dlg(100);
    // The key is sent from the callback because the control handles exist only while the modal
    // dialog is up.
    INT_PTR r =
        DoModalWith(dlg, [&] { PressKey(::GetDlgItem(dlg.m_hWnd, c.focus), c.key, c.text); });
    EXPECT_EQ(r, c.expected);
}

// The focused button wins over the default one: Return in edit 1001 gives IDOK, but Return on
// control 2 gives IDCANCEL. The names become part of the test names, so they must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, DialogKeyTest,
    ::testing::Values(KeyCase{"enter_in_edit_is_ok", 1001, Qt::Key_Return, "\r", IDOK},
                      KeyCase{"enter_on_cancel_button", 2, Qt::Key_Return, "\r", IDCANCEL},
                      KeyCase{"escape_in_edit", 1001, Qt::Key_Escape, "\x1b", IDCANCEL},
                      KeyCase{"escape_in_combo", 1004, Qt::Key_Escape, "\x1b", IDCANCEL},
                      KeyCase{"space_presses_ok", 1, Qt::Key_Space, " ", IDOK},
                      KeyCase{"plain_key_ends_nothing", 1001, Qt::Key_X, "x", -7}),
    [](const auto& info) { return info.param.name; });

TEST_F(DialogTest, EnterFollowsTheDefaultStyleAndSkipsADisabledButton) {
    CRecorderDlg dlg(100);
    INT_PTR r = DoModalWith(dlg, [&] {
        HWND ok = ::GetDlgItem(dlg.m_hWnd, IDOK), info = ::GetDlgItem(dlg.m_hWnd, 1010);
        // Both styles change, so that 1010 is the one default button left; Enter must go by the
        // current styles and not by the id IDOK.
        SendMessageW(ok, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        SendMessageW(info, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        EnableWindow(info, FALSE);
        // With 1010 disabled, Enter must not fall back to OK either, which would end the dialog
        // here.
        PressKey(::GetDlgItem(dlg.m_hWnd, 1001), Qt::Key_Return, "\r");
        EXPECT_TRUE(IsWindow(dlg.m_hWnd)) << "a disabled default button does nothing";
        EnableWindow(info, TRUE);
        PressKey(::GetDlgItem(dlg.m_hWnd, 1001), Qt::Key_Return, "\r");
    });
    // Pressing 1010 does not end the dialog, so the result stays -7. The count of one shows that
    // only the second Enter, after the button was enabled again, clicked it.
    EXPECT_EQ(r, -7);
    EXPECT_EQ(dlg.Count(BN_CLICKED, 1010), 1);
}

TEST_F(DialogTest, SetDefIdMovesTheDefaultAndEnterFollowsIt) {
    CRecorderDlg dlg(100);
    INT_PTR r = DoModalWith(dlg, [&] {
        HWND ok = ::GetDlgItem(dlg.m_hWnd, IDOK), info = ::GetDlgItem(dlg.m_hWnd, 1010);
        // The low word holds the button id and the high word the DC_HASDEFID mark, so a bare
        // comparison with IDOK would fail.
        EXPECT_EQ(dlg.GetDefID(), (DWORD)MAKELONG(IDOK, DC_HASDEFID)) << "from the template";
        dlg.SetDefID(1010);
        EXPECT_EQ(dlg.GetDefID(), (DWORD)MAKELONG(1010, DC_HASDEFID));
        // The mask leaves only the button type, since other style bits share the same value.
        // SetDefID has to restyle both buttons, or two would look like the default.
        EXPECT_EQ(GetWindowLongStyle(info) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
        EXPECT_EQ(GetWindowLongStyle(ok) & BS_TYPEMASK, BS_PUSHBUTTON);
        PressKey(::GetDlgItem(dlg.m_hWnd, 1001), Qt::Key_Return, "\r");
        EXPECT_EQ(dlg.Count(BN_CLICKED, 1010), 1);
        EXPECT_TRUE(IsWindowVisible(dlg.m_hWnd)) << "Enter pressed 1010, not OK";
    });
    EXPECT_EQ(r, -7);
}

// A page inside a dialog handles Escape itself, as the tabbed sheets expect.
class CPageDlg : public CDialog {
public:
    CPageDlg() : CDialog(102) {}
    int m_nCancels = 0;
    // The base class is not called, as that would end the page; counting alone keeps it open and
    // shows who got the Escape.
    void OnCancel() override { ++m_nCancels; }
};

TEST_F(DialogTest, ChildPageGetsItsOwnDialogKeys) {
    CRecorderDlg sheet(101);
    CPageDlg page;
    INT_PTR r = DoModalWith(sheet, [&] {
        // A failed assertion leaves only this lambda, not the whole test, so the checks after
        // DoModalWith still run.
        ASSERT_TRUE(page.Create(102, &sheet));
        EXPECT_EQ(::GetParent(page.m_hWnd), sheet.m_hWnd);
        EXPECT_FALSE(page.IsWindowVisible()) << "pages are created hidden";
        page.ShowWindow(SW_SHOW);
        // The key starts in a control of the page, so the nearest dialog, the page, must take it;
        // if it went on to the sheet, the sheet would be cancelled and the result would not be -7.
        PressKey(::GetDlgItem(page.m_hWnd, 1022), Qt::Key_Escape, "\x1b");
        EXPECT_EQ(page.m_nCancels, 1);
        EXPECT_TRUE(IsWindow(sheet.m_hWnd));
    });
    EXPECT_EQ(r, -7);
    EXPECT_EQ(page.m_hWnd, nullptr) << "the page went with its sheet";
}

TEST_F(DialogTest, CloseBoxCancels) {
    CRecorderDlg dlg(100);
    // Closing the widget through Qt takes the path of the title bar's close box, which must end in
    // the same result as Escape.
    INT_PTR r = DoModalWith(dlg, [&] { WidgetOf(dlg)->close(); });
    EXPECT_EQ(r, IDCANCEL);
}

TEST_F(DialogTest, MissingTemplateFailsCleanly) {
    CRecorderDlg dlg(999);
    // A missing template shows as -1 from the modal call and as FALSE from the modeless one, so
    // callers have to test for different values.
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_FALSE(dlg.Create(999, nullptr));
}

TEST_F(DialogTest, ModalDialogFromAWorkerRunsOnTheUiThread) {
    CRecorderDlg dlg(100);
    // Written by the worker and read on the user-interface thread while both run, hence atomic.
    std::atomic<bool> done{false};
    bool waitedWhileShown = false;
    QThread* widgetThread = nullptr;
    // Set up before the worker starts, because DoModal returns only once this action has clicked
    // OK. The handle is tested first, as it is null until the dialog is created.
    ActWhen([&] { return dlg.m_hWnd && IsWindowVisible(dlg.m_hWnd); },
            [&] {
                widgetThread = WidgetOf(dlg)->thread();
                waitedWhileShown = !done;
                ClickControl(::GetDlgItem(dlg.m_hWnd, IDOK));
            });
    INT_PTR result = 0;
    RunWorker([&] {
        result = dlg.DoModal();
        done = true;
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(waitedWhileShown) << "the worker waits for the dialog";
    // Qt widgets must live in the application's thread, so DoModal has to hand the creation over
    // instead of doing it on the worker.
    EXPECT_EQ(widgetThread, qApp->thread());
    EXPECT_EQ(dlg.m_hWnd, nullptr);
}

TEST_F(DialogTest, MessageBoxFromAWorkerIsARealModalBox) {
    // No value is set for the variable here, so a real box appears; the value "stderr" would
    // answer without one.
    ScopedEnv mode("QRM_MESSAGEBOX", std::nullopt);
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    ActWhen(
        [] {
            // The cast yields null when there is no window or it is of another type, so the wait
            // simply goes on.
            auto* box = qobject_cast<QMessageBox*>(ui::ForemostWindow());
            return box && box->isVisible();
        },
        [&] {
            auto* box = qobject_cast<QMessageBox*>(ui::ForemostWindow());
            // Copied before the click, since the click ends the box and the checks run after it is
            // gone.
            title = box->windowTitle(), text = box->text(), icon = box->icon();
            // The button is found by the id stored in its property, so the test does not depend on
            // the label's wording or the button order.
            for (QAbstractButton* b : box->buttons())
                if (b->property("qrmId").toInt() == IDCANCEL)
                    b->click();
        });
    int result = 0;
    RunWorker([&] {
        result = MessageBoxW(nullptr, u"Text", u"Caption", MB_OKCANCEL | MB_ICONINFORMATION);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(title, "Caption");
    EXPECT_EQ(text, "Text");
    EXPECT_EQ(icon, QMessageBox::Information);
}

// A modal dialog or box without an owner that a worker runs leaves the program's other windows
// their input (a hidden main window must still take its close). One that the user-interface
// thread runs, opened from another window of the program (the editor's sheet, the wizard, the
// server settings), blocks the windows below it: they take no click while it is up.
TEST_F(DialogTest, AnOwnerlessModalWindowBlocksTheOthersUnlessAWorkerRunsIt) {
    ScopedEnv mode("QRM_MESSAGEBOX", std::nullopt);
    CRecorderDlg below(100);
    ASSERT_TRUE(below.Open());
    // A widget has no window handle until its native window exists, so the dialog must be opened
    // first.
    QWindow* belowWindow = WidgetOf(below)->windowHandle();
    ASSERT_NE(belowWindow, nullptr);
    for (bool fromWorker : {false, true}) {
        for (bool box : {false, true}) {
            SCOPED_TRACE(std::string(box ? "message box" : "dialog") +
                         (fromWorker ? " from a worker" : " from the user-interface thread"));
            CRecorderDlg dlg(100);
            // Stays empty if the action never ran, which a plain false could not tell apart from a
            // window that blocks nothing.
            std::optional<bool> blocked;
            // Gives the window under test once it is visible, or null until then. The return type
            // is spelled out because the branches yield different pointer types.
            auto shown = [&]() -> QWidget* {
                if (box) {
                    auto* b = qobject_cast<QMessageBox*>(ui::ForemostWindow());
                    return b && b->isVisible() ? b : nullptr;
                }
                return dlg.m_hWnd && IsWindowVisible(dlg.m_hWnd) ? WidgetOf(dlg) : nullptr;
            };
            ActWhen([&] { return shown() != nullptr; },
                    [&] {
                        QWindow* modal = QGuiApplication::modalWindow();
                        // Qt reports a modal window only while one blocks input. From the
                        // user-interface thread it is the new window, so this is true; from a
                        // worker it must be false.
                        blocked = modal != nullptr && modal != belowWindow;
                        if (!box) {
                            dlg.EndDialog(IDOK);
                            return;
                        }
                        // An MB_OK box has a single button, so clicking all of them is one click.
                        for (QAbstractButton* b : static_cast<QMessageBox*>(shown())->buttons())
                            b->click();
                    });
            auto run = [&] {
                if (box)
                    MessageBoxW(nullptr, u"Text", u"Caption", MB_OK | MB_ICONINFORMATION);
                else
                    dlg.DoModal();
            };
            if (fromWorker)
                RunWorker(run);
            else
                run();
            ASSERT_TRUE(blocked.has_value());
            EXPECT_EQ(*blocked, !fromWorker);
        }
    }
    below.DestroyWindow();
}

TEST_F(DialogTest, MessageBoxInStderrModeAnswersItsDefaultAtOnce) {
    ScopedEnv mode("QRM_MESSAGEBOX", "stderr");
    EXPECT_EQ(MessageBoxW(nullptr, u"a", u"b", MB_OK | MB_ICONINFORMATION), IDOK);
    EXPECT_EQ(MessageBoxW(nullptr, u"a", u"b", MB_YESNO | MB_DEFBUTTON2), IDNO);
    int fromWorker = 0;
    // join blocks this thread without running its events, so the call must answer without the
    // user-interface thread or the test would hang. The first button is the default, hence
    // IDRETRY.
    std::thread([&] { fromWorker = MessageBoxW(nullptr, u"a", u"b", MB_RETRYCANCEL); }).join();
    EXPECT_EQ(fromWorker, IDRETRY);
}

TEST_F(DialogTest, OwnWindowsAreFoundByClassAndTitle) {
    CWnd wnd;
    ASSERT_TRUE(
        wnd.CreateEx(0, u"QrmFindMe", u"Session", WS_POPUP, -10, -10, 1, 1, nullptr, nullptr));
    CWnd untitled;
    ASSERT_TRUE(untitled.CreateEx(0, u"QrmFindMe", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr));
    // A null class or title matches anything, while an empty title matches only an untitled
    // window. Case is ignored, but the whole title must match: "SESSION" finds the window and
    // "Sess" does not. Where both windows share the class, the one created first is expected.
    struct Case {
        const WCHAR* cls;
        const WCHAR* title;
        HWND expected;
    } cases[] = {
        {u"QrmFindMe", nullptr, wnd.m_hWnd}, {u"qrmfindme", u"SESSION", wnd.m_hWnd},
        {nullptr, u"Session", wnd.m_hWnd},   {u"QrmFindMe", u"", untitled.m_hWnd},
        {u"Other", nullptr, nullptr},        {nullptr, u"Sess", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindWindowW(c.cls, c.title), c.expected);
    // Kept apart from the object, because the old handle value is still needed after
    // DestroyWindow.
    HWND h = wnd.m_hWnd;
    DWORD pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(h, &pid), 0u);
    EXPECT_EQ(pid, static_cast<DWORD>(getpid()));
    std::vector<HWND> listed;
    // A lambda can serve as the callback only without captures, so the vector travels through the
    // LPARAM. Returning TRUE keeps the enumeration going.
    EnumWindows(
        [](HWND w, LPARAM l) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(l)->push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&listed));
    EXPECT_NE(std::find(listed.begin(), listed.end(), h), listed.end());
    HWND fromWorker = nullptr;
    RunWorker([&] { fromWorker = FindWindowW(nullptr, u"Session"); });
    EXPECT_EQ(fromWorker, h);
    wnd.DestroyWindow();
    EXPECT_EQ(FindWindowW(u"QrmFindMe", u"Session"), nullptr);
    // Set to a nonzero value first, so that the zero below proves the call wrote it for a dead
    // handle.
    pid = 1;
    EXPECT_EQ(GetWindowThreadProcessId(h, &pid), 0u);
    EXPECT_EQ(pid, 0u);
}

TEST_F(DialogTest, PositionsSizesAndTopmost) {
    CRecorderDlg dlg(100);
    ASSERT_TRUE(dlg.Open());
    RECT r;
    dlg.GetWindowRect(&r);
    int w = r.right - r.left, h = r.bottom - r.top;
    ASSERT_GT(w, 0);
    dlg.CenterWindow();
    dlg.GetWindowRect(&r);
    // The same integer division as in centring is needed: a 401 wide dialog on a 1920 wide screen
    // gives 1519 / 2 = 759.
    EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - w) / 2);
    EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - h) / 2);
    // No flag holds back the move, the resize or the stacking order, so one call must apply all
    // three and show the window.
    ASSERT_TRUE(dlg.SetWindowPos(&CWnd::wndTopMost, 5, 6, 200, 100, SWP_SHOWWINDOW));
    dlg.GetWindowRect(&r);
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.top, 6);
    EXPECT_EQ(r.right - r.left, 200);
    EXPECT_TRUE(WidgetOf(dlg)->windowFlags() & Qt::WindowStaysOnTopHint);
    // Changing window flags in Qt hides a widget, so it must have been shown again after becoming
    // topmost.
    EXPECT_TRUE(dlg.IsWindowVisible());
    EXPECT_EQ(GetDeviceCaps(nullptr, HORZRES), GetSystemMetrics(SM_CXSCREEN));
    EXPECT_GT(GetDeviceCaps(nullptr, BITSPIXEL), 0);
}

TEST_F(DialogTest, DrawTextMeasuresLines) {
    CRecorderDlg dlg(100);
    ASSERT_TRUE(dlg.Open());
    CClientDC dc(&dlg);
    // DT_CALCRECT draws nothing and resizes the rectangle to fit. The width of 1 does not limit
    // the first two, but with DT_WORDBREAK the 60 is the limit at which lines wrap.
    CRect one(0, 0, 1, 1), two(0, 0, 1, 1), wrapped(0, 0, 60, 1);
    dc.DrawText(CString(u"Connecting"), &one, DT_CALCRECT);
    dc.DrawText(CString(u"Connecting\nPlease wait\n"), &two, DT_CALCRECT);
    EXPECT_GT(one.Width(), 20);
    EXPECT_GT(two.Width(), one.Width());
    EXPECT_GE(two.Height(), 2 * one.Height());
    dc.DrawText(CString(u"word word word word word"), &wrapped, DT_CALCRECT | DT_WORDBREAK);
    EXPECT_LE(wrapped.Width(), 60);
    EXPECT_GT(wrapped.Height(), one.Height());
}

// ---- The program's life (black box)
TEST(ProgramTest, LoopRunsUntilQuitAndExitInstanceGivesTheCode) {
    // The demo runs as a separate process, so only its exit code and output can be checked; the
    // timeout keeps a loop that never quits from hanging the test.
    RunResult r = qrm::test::Run({BinPath("qrm-ui-demo"), "loop"},
                                 {.env = {}, .input = {}, .timeout = std::chrono::seconds(20)});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_EQ(r.out, "ExitInstance\n");
}

TEST(ProgramTest, CommandLineIsTheArgumentsJoinedByOneSpace) {
    TempDir dir;
    WriteFile(dir.file("s"), "wait Demo Settings\nkey 1001 Escape\n");
    // The second argument holds two spaces, which must survive: only the joins between arguments
    // are one space, and no quotes are added.
    RunResult r = qrm::test::Run({BinPath("qrm-ui-demo"), "/s", "Sales  Office", "x"},
                                 {.env = {{"QRM_UI_SCRIPT", dir.file("s")}},
                                  .input = {},
                                  .timeout = std::chrono::seconds(20)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("DoModal=2 cmdline=[/s Sales  Office x]\n"), std::string::npos) << r.out;
    // Type 64 is MB_ICONINFORMATION (0x40) with MB_OK, which is zero.
    EXPECT_NE(
        r.err.find(
            "{\"event\":\"messagebox\",\"caption\":\"Demo\",\"text\":\"Cancelled\",\"type\":64}\n"),
        std::string::npos)
        << r.err;
}

} // namespace
} // namespace qrm::test

namespace qrm::test {
namespace {

// A window that paints its text centred, as the kiosk wait window does, and notes activation.
class CPaintWnd : public CWnd {
public:
    int m_nPaints = 0;
    std::vector<UINT> m_activations;
    CRect m_textRect;

protected:
    void OnPaint() {
        // Constructing the paint DC also marks the area as painted; without that, Windows
        // semantics would ask for painting again and again.
        CPaintDC dc(this);
        CRect client;
        GetClientRect(&client);
        dc.SetBkMode(TRANSPARENT);
        CString text(u"Connecting to server. Please wait.");
        CRect size(0, 0, 1, 1);
        dc.DrawText(text, &size, DT_CALCRECT);
        // The size must be measured first. With a client 400 wide and text 220 wide, left is 90,
        // and right then becomes 310; right and bottom are filled in afterwards because they build
        // on left and top.
        m_textRect =
            CRect((client.Width() - size.Width()) / 2, (client.Height() - size.Height()) / 2, 0, 0);
        m_textRect.right = m_textRect.left + size.Width();
        m_textRect.bottom = m_textRect.top + size.Height();
        dc.DrawText(text, &m_textRect, DT_CENTER);
        ++m_nPaints;
    }
    void OnActivate(UINT nState, CWnd*, BOOL) { m_activations.push_back(nState); }
    DECLARE_MESSAGE_MAP()
};
// The handlers are not virtual overrides, so without these entries no message would reach them.
BEGIN_MESSAGE_MAP(CPaintWnd, CWnd)
ON_WM_PAINT()
ON_WM_ACTIVATE()
END_MESSAGE_MAP()

TEST_F(UiTest, PaintDrawsThroughThePaintDcAndActivationIsReported) {
    CPaintWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, nullptr, u"Connecting...", WS_POPUP | WS_CAPTION, 0, 0, 400, 120,
                             nullptr, nullptr));
    wnd.ShowWindow(SW_SHOW);
    wnd.SetForegroundWindow();
    // grab renders the widget at once, so OnPaint has run by the next line without waiting for a
    // paint event.
    QImage image = WidgetOf(wnd)->grab().toImage();
    EXPECT_GT(wnd.m_nPaints, 0);
    ASSERT_GT(wnd.m_textRect.Width(), 50);
    EXPECT_EQ(wnd.m_textRect.left, (400 - wnd.m_textRect.Width()) / 2);
    // some pixel inside the text differs from the background at the corner
    QRgb background = image.pixel(1, 1);
    bool drawn = false;
    // Both loops stop at the first differing pixel; one is enough to show that text reached the
    // image.
    for (int y = wnd.m_textRect.top; y < wnd.m_textRect.bottom && !drawn; ++y)
        for (int x = wnd.m_textRect.left; x < wnd.m_textRect.right && !drawn; ++x)
            drawn = image.pixel(x, y) != background;
    EXPECT_TRUE(drawn);
    // Activation comes through the event loop, so events must be pumped until it is noted.
    EXPECT_TRUE(PumpUntil([&] { return !wnd.m_activations.empty(); }));
    // The failed expectation above does not stop the test, and front on an empty vector is
    // undefined.
    if (!wnd.m_activations.empty()) {
        EXPECT_EQ(wnd.m_activations.front(), (UINT)WA_ACTIVE);
    }
}

} // namespace
} // namespace qrm::test
