// A small program on the window layer, driven by automation scripts in the tests.
//   qrm-ui-demo          shows dialog 100, then a message box with the result
//   qrm-ui-demo sheet    shows the tabbed dialog 101 with pages 102 and 103
//   qrm-ui-demo loop     InitInstance returns TRUE; a timer posts the quit message
//   qrm-ui-demo quit     InitInstance returns FALSE at once
#include <cstdio>
#include <cstdlib>

#include "platform/ui/ui.h"

namespace {

// CDotEdit sends this to its parent and CDemoDlg maps it to OnNext, so both ends must use this one
// constant.
const UINT WM_DEMO_NEXT = WM_USER + 1;

// An edit field that takes over '.': it moves on instead of inserting.
class CDotEdit : public CEdit {
protected:
    void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) {
        if (nChar == '.') {
            // SendMessage returns only once the parent has handled the message, so the focus has
            // moved before the next key arrives. The return below skips CEdit::OnChar, and that
            // keeps the dot out of the text.
            GetParent()->SendMessage(WM_DEMO_NEXT);
            return;
        }
        CEdit::OnChar(nChar, nRepCnt, nFlags);
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CDotEdit, CEdit)
ON_WM_CHAR()
END_MESSAGE_MAP()

class CDemoDlg : public CDialog {
public:
    CDemoDlg() : CDialog(100) {}

protected:
    CDotEdit m_octet;
    CEdit m_number;
    CComboBox m_colour;
    CButton m_remember;
    CStatic m_status;
    CProgressCtrl m_progress;

    void DoDataExchange(CDataExchange* pDX) override {
        CDialog::DoDataExchange(pDX);
        DDX_Control(pDX, 1001, m_octet);
        DDX_Control(pDX, 1002, m_number);
        DDX_Control(pDX, 1004, m_colour);
        DDX_Control(pDX, 1005, m_remember);
        DDX_Control(pDX, 1009, m_status);
        DDX_Control(pDX, 1012, m_progress);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        m_octet.LimitText(3);
        m_colour.AddString(u"Red");
        m_colour.AddString(u"green");
        m_colour.AddString(u"Blue");
        m_progress.SetStep(25);
        return TRUE;
    }
    void OnOK() override {
        CString octet, number, colour;
        m_octet.GetWindowText(octet);
        m_number.GetWindowText(number);
        if (m_colour.GetCurSel() >= 0)
            m_colour.GetLBText(m_colour.GetCurSel(), colour);
        std::printf("octet=%s number=%s colour=%s remember=%d\n", qrm::ToUtf8(octet.str()).c_str(),
                    qrm::ToUtf8(number.str()).c_str(), qrm::ToUtf8(colour.str()).c_str(),
                    m_remember.GetCheck());
        std::fflush(stdout);
        CDialog::OnOK();
    }
    void OnColour() {
        CString colour, line;
        m_colour.GetLBText(m_colour.GetCurSel(), colour);
        line = CString(u"Status: ") + colour;
        m_status.SetWindowText(line);
        m_progress.StepIt();
    }
    void OnInfo() {
        MessageBoxW(m_hWnd, u"Info \"text\"", u"Information", MB_OK | MB_ICONINFORMATION);
    }
    LRESULT OnNext(WPARAM, LPARAM) {
        GetDlgItem(1002)->SetFocus();
        return 0;
    }
    // Says which control each Tab's release went to: a script checks where keys land.
    // Each WM_ACTIVATE as a letter (A active, I inactive) appended to $QRM_DEMO_ACTIVATIONS, so
    // that a test sees them while the dialog runs.
    void OnActivate(UINT nState, CWnd* pOther, BOOL bMinimized) {
        if (const char* log = std::getenv("QRM_DEMO_ACTIVATIONS")) {
            if (FILE* f = std::fopen(log, "a")) {
                std::fputc(nState == WA_INACTIVE ? 'I' : 'A', f);
                std::fclose(f);
            }
        }
        CDialog::OnActivate(nState, pOther, bMinimized);
    }
    BOOL PreTranslateMessage(MSG* pMsg) override {
        if (pMsg->message == WM_KEYUP && pMsg->wParam == VK_TAB) {
            std::printf("keyup %u at %d\n", static_cast<unsigned>(pMsg->wParam),
                        ::GetDlgCtrlID(pMsg->hwnd));
            std::fflush(stdout);
        }
        return CDialog::PreTranslateMessage(pMsg);
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CDemoDlg, CDialog)
ON_CBN_SELCHANGE(1004, &CDemoDlg::OnColour)
ON_BN_CLICKED(1010, &CDemoDlg::OnInfo)
ON_MESSAGE(WM_DEMO_NEXT, &CDemoDlg::OnNext)
ON_WM_ACTIVATE()
END_MESSAGE_MAP()

class CPage : public CDialog {
public:
    explicit CPage(UINT id) : CDialog(id) {}
};

class CSheetDlg : public CDialog {
public:
    CSheetDlg() : CDialog(101), m_first(102), m_second(103) {}

protected:
    CTabCtrl m_tab;
    CPage m_first, m_second;
    void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, 1020, m_tab); }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        CPage* pages[2] = {&m_first, &m_second};
        const WCHAR* names[2] = {u"First", u"Second"};
        CRect area;
        m_tab.GetClientRect(&area);
        // FALSE turns the tab control's own rectangle into the area left for page content. Both
        // pages get that same rectangle, so one must be hidden while the other shows.
        m_tab.AdjustRect(FALSE, &area);
        for (int i = 0; i < 2; ++i) {
            pages[i]->Create(pages[i] == &m_first ? 102 : 103, &m_tab);
            pages[i]->MoveWindow(&area);
            m_tab.InsertItem(i, names[i]);
        }
        m_first.ShowWindow(SW_SHOW);
        return TRUE;
    }
    // A nonzero result refuses the switch. The selection is still the old tab here and already the
    // new one in OnChange, so the same test picks the page to hide here and the page to show
    // there. On the first tab with 1021 checked the result is 1 and nothing is hidden.
    void OnChanging(NMHDR*, LRESULT* pResult) {
        // a checked "Lock" keeps the first page
        *pResult = m_tab.GetCurSel() == 0 && m_first.IsDlgButtonChecked(1021);
        if (!*pResult)
            (m_tab.GetCurSel() == 0 ? (CWnd&)m_first : (CWnd&)m_second).ShowWindow(SW_HIDE);
    }
    void OnChange(NMHDR*, LRESULT*) {
        (m_tab.GetCurSel() == 0 ? (CWnd&)m_first : (CWnd&)m_second).ShowWindow(SW_SHOW);
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CSheetDlg, CDialog)
ON_NOTIFY(TCN_SELCHANGING, 1020, &CSheetDlg::OnChanging)
ON_NOTIFY(TCN_SELCHANGE, 1020, &CSheetDlg::OnChange)
END_MESSAGE_MAP()

class CDemoWnd : public CWnd {
protected:
    void OnTimer(UINT_PTR) {
        // A timer repeats until it is killed, so this limits it to one tick. The 5 is the exit
        // code that the quit message carries.
        KillTimer(7);
        PostQuitMessage(5);
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CDemoWnd, CWnd)
ON_WM_TIMER()
END_MESSAGE_MAP()

class CDemoApp : public CWinApp {
public:
    BOOL InitInstance() override {
        CString cmd(m_lpCmdLine);
        if (cmd == u"quit")
            return FALSE;         // start-up alone, for the benchmark
        if (cmd == u"pictures") { // start-up and the first pictures, for the benchmark
            CDialog pictures;
            pictures.Create(104, nullptr);
            return FALSE;
        }
        if (cmd == u"loop") {
            m_wnd.CreateEx(0, u"QrmDemoWindow", u"Demo Window", WS_POPUP, -10, -10, 1, 1, nullptr,
                           nullptr);
            m_wnd.ShowWindow(SW_SHOW);
            m_wnd.SetTimer(7, 10);
            m_pMainWnd = &m_wnd;
            return TRUE;
        }
        INT_PTR result;
        if (cmd == u"sheet") {
            CSheetDlg dlg;
            result = dlg.DoModal();
        } else {
            CDemoDlg dlg;
            result = dlg.DoModal();
        }
        std::printf("DoModal=%d cmdline=[%s]\n", static_cast<int>(result),
                    qrm::ToUtf8(m_lpCmdLine).c_str());
        std::fflush(stdout);
        MessageBoxW(nullptr, result == IDOK ? u"Saved" : u"Cancelled", u"Demo",
                    MB_OK | MB_ICONINFORMATION);
        return FALSE;
    }
    int ExitInstance() override {
        std::printf("ExitInstance\n");
        std::fflush(stdout);
        return CWinApp::ExitInstance();
    }
    CDemoWnd m_wnd;
};

CDemoApp theApp;

} // namespace
