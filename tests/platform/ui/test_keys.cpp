// The dialog manager's keys inside nested dialogs: one key is one message through the
// PreTranslateMessage chain, the innermost dialog moves the focus with Tab and arrows, and an
// open drop-down list keeps its keys.
#include <QComboBox>

#include "tests/platform/ui/recorder.h"
#include "tests/platform/ui/uitest.h"

namespace qrm::test {
namespace {

struct Seen {
    const CWnd* who;
    HWND hwnd;
    UINT message;
    WPARAM key;
    bool operator==(const Seen&) const = default;
};
std::vector<Seen> g_seen;

// Notes every key and left-button message its PreTranslateMessage sees, then behaves as Base.
template <class Base> class CLogged : public Base {
public:
    using Base::Base;
    BOOL PreTranslateMessage(MSG* pMsg) override {
        if (pMsg->message == WM_KEYDOWN || pMsg->message == WM_KEYUP)
            g_seen.push_back({this, pMsg->hwnd, pMsg->message, pMsg->wParam});
        if (pMsg->message == WM_LBUTTONDOWN || pMsg->message == WM_LBUTTONUP)
            g_seen.push_back({this, pMsg->hwnd, pMsg->message, 0});
        return Base::PreTranslateMessage(pMsg);
    }
};

// A sheet (dialog 101) with a page (102) inside its tab control, or a frame (105) with the page
// inside its placeholder static: the two ways pages are embedded.
class NestedTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        g_seen.clear();
    }
    void OpenSheet() {
        ASSERT_TRUE(m_sheet.Open());
        ASSERT_TRUE(m_tab.SubclassWindow(Item(m_sheet, 1020)));
        m_tab.InsertItem(0, u"Page");
        ASSERT_TRUE(m_page.Create(102, &m_tab));
        m_page.MoveWindow(2, 30, 300, 100);
        m_page.ShowWindow(SW_SHOW);
    }
    void OpenFrame() {
        ASSERT_TRUE(m_frame.Open());
        ASSERT_TRUE(m_placeholder.SubclassWindow(Item(m_frame, 1040)));
        ASSERT_TRUE(m_page.Create(102, &m_placeholder));
        m_page.ShowWindow(SW_SHOW);
    }
    static HWND Item(const CWnd& dlg, int id) { return ::GetDlgItem(dlg.m_hWnd, id); }
    // Each message once for the page, the tab control and the sheet, in that order.
    std::vector<Seen> ThroughTheSheet(HWND hwnd, std::initializer_list<UINT> messages,
                                      WPARAM key) const {
        std::vector<Seen> seen;
        for (UINT message : messages)
            for (const CWnd* who :
                 {(const CWnd*)&m_page, (const CWnd*)&m_tab, (const CWnd*)&m_sheet})
                seen.push_back({who, hwnd, message, key});
        return seen;
    }
    CLogged<CRecorderDlg> m_sheet{101}, m_frame{105};
    CLogged<CTabCtrl> m_tab;
    CLogged<CStatic> m_placeholder;
    CLogged<CDialog> m_page{102};
};

TEST_F(NestedTest, OneKeyIsOneMessageThroughTheChain) {
    OpenSheet();
    HWND edit = Item(m_page, 1022);
    g_seen.clear();
    PressKey(edit, Qt::Key_F5); // nobody handles F5
    EXPECT_EQ(g_seen, ThroughTheSheet(edit, {WM_KEYDOWN, WM_KEYUP}, VK_F5));
}

// A label ignores the press; the page and the tab control around it must not get it again as
// presses of their own (the sheet's tab control would take it for a click on a tab).
TEST_F(NestedTest, OnePressIsOneMessageThroughTheChain) {
    OpenSheet();
    HWND box = Item(m_page, 1021);
    CStatic label;
    ASSERT_TRUE(label.Create(u"Note", WS_CHILD | WS_VISIBLE, CRect(6, 80, 120, 92), &m_page, 1030));
    g_seen.clear();
    ClickControl(label.m_hWnd);
    EXPECT_EQ(g_seen, ThroughTheSheet(label.m_hWnd, {WM_LBUTTONDOWN, WM_LBUTTONUP}, 0))
        << "a press on a label";
    g_seen.clear();
    ClickControl(box);
    EXPECT_EQ(g_seen, ThroughTheSheet(box, {WM_LBUTTONDOWN, WM_LBUTTONUP}, 0))
        << "a press on a check box";
    EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED);
}

struct TabCase {
    const char* name;
    bool frame;  // the page sits in the frame's placeholder, else in the sheet's tab control
    bool inPage; // the control that has the focus is the page's, else the outer dialog's
    int from;
    int key; // Qt key; Backtab comes with Shift
    bool inPageAfter;
    int to;
};
void PrintTo(const TabCase& c, std::ostream* os) {
    *os << c.name;
}

class TabKeyTest : public NestedTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(TabKeyTest, InnermostDialogMovesTheFocus) {
    const TabCase& c = GetParam();
    if (c.frame)
        OpenFrame();
    else
        OpenSheet();
    const CWnd& outer = c.frame ? (const CWnd&)m_frame : (const CWnd&)m_sheet;
    HWND from = Item(c.inPage ? (const CWnd&)m_page : outer, c.from);
    HWND to = Item(c.inPageAfter ? (const CWnd&)m_page : outer, c.to);
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    PressKey(from, c.key, c.key == Qt::Key_Backtab ? "" : "\t",
             c.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    EXPECT_EQ(GetFocus(), to);
}

INSTANTIATE_TEST_SUITE_P(
    Nested, TabKeyTest,
    ::testing::Values(
        TabCase{"sheet_page_tab_wraps_in_page", false, true, 1022, Qt::Key_Tab, true, 1021},
        TabCase{"sheet_page_backtab", false, true, 1021, Qt::Key_Backtab, true, 1022},
        TabCase{"sheet_button_to_button", false, false, 1, Qt::Key_Tab, false, 2},
        TabCase{"sheet_last_button_to_tab_control", false, false, 2, Qt::Key_Tab, false, 1020},
        TabCase{"sheet_tab_control_back_to_last", false, false, 1020, Qt::Key_Backtab, false, 2},
        TabCase{"sheet_arrow_between_buttons", false, false, 1, Qt::Key_Right, false, 2},
        TabCase{"frame_page_tab_stays_in_page", true, true, 1022, Qt::Key_Tab, true, 1021},
        TabCase{"frame_page_backtab", true, true, 1021, Qt::Key_Backtab, true, 1022}),
    [](const auto& info) { return info.param.name; });

using DialogManagerTest = UiTest;

TEST_F(DialogManagerTest, TabSelectsTheWholeTextOfTheEditItReaches) {
    CRecorderDlg dlg(100);
    ASSERT_TRUE(dlg.Open());
    HWND octet = ::GetDlgItem(dlg.m_hWnd, 1001), number = ::GetDlgItem(dlg.m_hWnd, 1002);
    SetWindowTextW(number, u"1234");
    PressKey(octet, Qt::Key_Tab, "\t");
    ASSERT_EQ(GetFocus(), number);
    EXPECT_EQ(SendMessageW(number, EM_GETSEL, 0, 0), MAKELRESULT(0, 4));
    EXPECT_EQ(WindowText(number), u"1234") << "Tab typed nothing";
}

TEST_F(DialogManagerTest, OpenListKeepsEnterAndEscape) {
    CRecorderDlg dlg(100);
    INT_PTR r = DoModalWith(dlg, [&] {
        HWND combo = ::GetDlgItem(dlg.m_hWnd, 1004);
        for (const char16_t* s : {u"one", u"two"})
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        PressKey(combo, Qt::Key_F4);
        ASSERT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
        PressFocusedKey(Qt::Key_Escape, "\x1b");
        EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0)) << "Escape closed the list";
        EXPECT_TRUE(IsWindowVisible(dlg.m_hWnd)) << "and did not cancel the dialog";
        SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
        ASSERT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
        PressFocusedKey(Qt::Key_Down);
        PressFocusedKey(Qt::Key_Return, "\r");
        EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0)) << "Enter picked";
        EXPECT_TRUE(IsWindowVisible(dlg.m_hWnd)) << "and did not press OK";
        EXPECT_GE(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
        EXPECT_GE(dlg.Count(CBN_SELCHANGE, 1004), 1);
        PressKey(combo, Qt::Key_Escape, "\x1b"); // closed again: the dialog's key
    });
    EXPECT_EQ(r, IDCANCEL);
}

} // namespace
} // namespace qrm::test
