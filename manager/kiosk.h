// Kiosk mode: the custom wait window, the connecting dialog and the session watch. None of
// these shows a message box; a kiosk terminal has nobody to answer one.
#pragma once

#include <atomic>
#include <memory>

#include "lbquery/besthost.h"
#include "lbquery/lbmessages.h"
#include "platform/base/base.h"
#include "platform/ui/ui.h"

#define IDD_CUSTOM_WAIT 131
#define IDD_CONNECTING 410
#define IDC_CONNECTING_TEXT 662

// The RDP client's window titles the kiosk windows look for.
#define KIOSK_CONNECTING_TITLE u"Connecting"
#define KIOSK_DISCONNECTED_TITLE u"Terminal Server Client Disconnected"

// "HOST - Terminal Server Client (DESC)": the RDP client's main window.
CString KioskClientWindowTitle(const CString& strHost, const CString& strDescription);

// The kiosk best-host wait: a caption and a centred message, sized on its first paint, ending
// one second after the best-host worker's answer (IDOK: host found, IDCANCEL: none). Like the
// progress dialogs it has no other end: Enter, Escape and the close box do nothing.
class CCustomWaitDlg : public CDialog {
public:
    CCustomWaitDlg();
    ~CCustomWaitDlg() override;

    // Filled by the start worker before DoModal (the dialog sets pReport and bKiosk itself);
    // the out fields are valid after DoModal returned IDOK.
    LB_HOST_REQUEST m_request;
    CString m_strAppName; // the published application when m_bPublished, else empty
    BOOL m_bPublished = FALSE;

    BOOL m_bFirstPaint = TRUE;
    // The best-host worker's thread while it runs (the platform has no thread object class).
    HANDLE m_pWorkerThread = nullptr;

    BOOL OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override {}

    // The title and message the window shows: the global CustomWaitTitle / CustomWaitMessage,
    // else the built-in texts.
    static CString ReadTitle();
    static CString ReadMessage();

protected:
    // The worker's own copy of the request: it outlives the dialog if the program ends while
    // the kiosk loop still searches.
    std::shared_ptr<LB_HOST_REQUEST> m_pJob;
    void OnPaint();
    LRESULT OnHostDone(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()
};

// Shown while the RDP client comes up: centred, topmost, disabled. Its thread hides the
// client's "Connecting" window and brings the client window forward, then ends the dialog
// (after at most about 20 seconds).
class CConnectingDlg : public CDialog {
public:
    CConnectingDlg();
    ~CConnectingDlg() override;

    HANDLE m_pThread = nullptr; // the window-watch thread while it runs
    CString m_strDescription;
    CString m_strHost; // dotted decimal
    CStatic m_wndText;

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;

protected:
    LRESULT OnConnectingDone(WPARAM wParam, LPARAM lParam);
    void OnSetFocus(CWnd* pOldWnd);
    // Input and moves are taken without default processing.
    void OnMove(int, int) {}
    void OnKeyDown(UINT, UINT, UINT) {}
    void OnKeyUp(UINT, UINT, UINT) {}
    void OnLButtonDown(UINT, CPoint) {}
    void OnLButtonUp(UINT, CPoint) {}
    void OnLButtonDblClk(UINT, CPoint) {}
    void OnMouseMove(UINT, CPoint) {}
    DECLARE_MESSAGE_MAP()
};

// Shared by the two watch threads; the last one to finish releases it.
struct SessionWatch {
    DWORD dwHost = 0;          // network order
    HANDLE hProcess = nullptr; // the client; not owned (the start worker closes it)
    BOOL bRdp = FALSE;         // only an RDP client reports a disconnection
    std::atomic<LONG> nRefs{0};
};

// Starts PingWatchThread and DisconnectWatchThread on one new SessionWatch. FALSE when a
// thread cannot start (the record is then released by whoever holds it). phThreads, when
// given, receives both thread handles (ping, disconnect) for the caller to wait on and close.
BOOL StartSessionWatch(DWORD dwHost, HANDLE hProcess, BOOL bRdp, HANDLE* phThreads = nullptr);

// Each ends the client (TerminateProcess, code 0) when its condition is met: the host no
// longer answers the greeting / the RDP client shows its disconnected window. Each also ends,
// without terminating anything, once the client has ended by itself.
UINT PingWatchThread(LPVOID pParam);
UINT DisconnectWatchThread(LPVOID pParam);

// Drops one reference; the last one frees the record.
void SessionWatchRelease(SessionWatch* pWatch);
// How many records have been freed in this process (tests: exactly once per watch).
LONG SessionWatchReleasedCount();
