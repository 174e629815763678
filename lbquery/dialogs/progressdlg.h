// The "Please Wait..." dialogs that run a load-balance worker: a moving progress bar, the server
// being asked and the answer. How the dialog ends is the result: IDOK when the worker succeeded,
// IDCANCEL otherwise (also when the worker could not be started).
//
// A worker cannot be stopped, so the best-host and the manager's gathering dialogs have no cancel
// path: Escape, Enter and a close request are ignored; only the worker's done message ends them.
// A gathering is bounded (MaximumGatherTime), and the wizard's has a Cancel: either ends the
// dialog at once and leaves the worker to finish alone. The worker runs on its own copy of the
// request, and a gathering worker fills a state of its own (the results are adopted on the done
// message), so a dialog that ended early, or a quitting program, leaves it nothing freed to
// write into and nothing of the application's to change.
#pragma once

#include <memory>

#include "lbquery/besthost.h"
#include "lbquery/gather.h"
#include "lbquery/lbmessages.h"
#include "platform/base/base.h"
#include "platform/ui/ui.h"

// Dialog template ids.
#define IDD_GATHER_WAIT 144        // the manager's gathering
#define IDD_BEST_HOST_WAIT 145     // the manager's best host
#define IDD_WIZARD_GATHER_WAIT 139 // the wizard's gathering

// Control ids of the three templates.
#define IDC_WAIT_TEXT 1010     // 145 only: what is being resolved
#define IDC_WAIT_PROGRESS 1019 // progress bar
#define IDC_WAIT_SERVER 1024   // server line, hidden until the first query
#define IDC_WAIT_STATUS 1053   // status text

// Timers of the dialogs.
#define LB_WAIT_STEP_TIMER 2  // steps the progress bar
#define LB_WAIT_START_TIMER 3 // starts the worker once the dialog is on screen
#define LB_WAIT_BOUND_TIMER 4 // a gathering's time is up
#define LB_WAIT_STEP_MS 300
#define LB_WAIT_START_MS 1
#define LB_WAIT_PROGRESS_STEP 5
#define LB_WAIT_FINAL_MS 1000            // the final state stays on screen this long
#define LB_WAIT_FINAL_INCOMPLETE_MS 4000 // ... and longer when it says that answers were lost

// The longest a whole gathering may take, in seconds: the global REG_DWORD MaximumGatherTime of
// the connections key, 60 when missing, 0 or above 3600.
#define LB_GATHER_DEFAULT_SECONDS 60
#define LB_GATHER_MAX_SECONDS 3600
DWORD LbGatherBoundMs();

// What the three dialogs share: timers, progress, texts, the worker's start and the end.
class CLbWaitDlg : public CDialog {
public:
    ~CLbWaitDlg() override;

    BOOL OnInitDialog() override;
    void OnOK() override;     // ignored: see above
    void OnCancel() override; // ignored: see above

    CStatic m_ctlStatus;         // 1053
    CProgressCtrl m_ctlProgress; // 1019
    CStatic m_ctlServer;         // 1024
    UINT_PTR m_nStepTimer = LB_WAIT_STEP_TIMER;
    UINT_PTR m_nStartTimer = LB_WAIT_START_TIMER;
    HANDLE m_hThread = nullptr; // the running worker; null when none runs
    // The dialog ended before its worker did (time up, or cancelled): IDCANCEL.
    BOOL m_bAbandoned = FALSE;

protected:
    CLbWaitDlg(UINT nIDTemplate, CWnd* pParentWnd);

    void DoDataExchange(CDataExchange* pDX) override;
    // Starts the worker on its own thread; FALSE when it cannot be started.
    virtual BOOL StartWorker() = 0;
    // Runs pfnWorker on a copy of request shared by the thread and this dialog; CopyResults
    // brings the outputs back into the dialog's own fields when the done message arrives.
    template <typename Request> BOOL StartThread(UINT (*pfnWorker)(LPVOID), const Request& request);
    virtual void CopyResults(WPARAM /*code*/) {}
    // Ends the dialog with IDCANCEL now; the worker finishes alone and its messages go nowhere.
    void Abandon();
    // Sets the dialog's own texts before the timers start.
    virtual void InitTexts() {}

    void OnTimer(UINT_PTR nIDEvent);
    LRESULT OnQuerying(WPARAM wParam, LPARAM lParam);
    LRESULT OnResponded(WPARAM wParam, LPARAM lParam);
    LRESULT OnDone(WPARAM wParam, LPARAM lParam);
    // Some of the servers' answers were lost: the status says so, and the end waits longer.
    LRESULT OnIncomplete(WPARAM wParam, LPARAM lParam);
    BOOL m_bIncomplete = FALSE;
    DECLARE_MESSAGE_MAP()

    struct CWorkerJob;
    template <typename Request> struct CRequestJob;
    static DWORD RunWorkerJob(LPVOID pParam);
    std::shared_ptr<CWorkerJob> m_pJob;
};

// What the two gathering dialogs share: the request and the worker's start.
class CLbGatherWaitDlg : public CLbWaitDlg {
public:
    LB_GATHER_REQUEST m_request; // its state is the worker's own, not the application's
    BOOL m_bTimedOut = FALSE;    // ended by MaximumGatherTime
    // A server answered the worker's search (whatever the gathering then found); FALSE too when
    // the dialog ended without the worker's result.
    BOOL m_bServerAnswered = FALSE;

protected:
    CLbGatherWaitDlg(UINT nIDTemplate, UINT (*pfnWorker)(LPVOID), LB_APP_STATE* pState,
                     CWnd* pParentWnd);
    BOOL StartWorker() override;
    // A finished gathering's list replaces the application's; after a failure the manager's
    // list is empty and the wizard's stays as it was.
    void CopyResults(WPARAM code) override;

private:
    UINT (*m_pfnWorker)(LPVOID);
    LB_APP_STATE* m_pAppState;
    BOOL m_bWizard;
};

// Dialog 144: the manager's gathering. On IDOK the entries are in *pState.
class CGatherWaitDlg : public CLbGatherWaitDlg {
public:
    // pState: the application object's load-balance state (its locator and list).
    explicit CGatherWaitDlg(LB_APP_STATE* pState, CWnd* pParentWnd = nullptr);

protected:
    DECLARE_MESSAGE_MAP()
};

// Dialog 139: the wizard's gathering. Its worker reports the answering server under
// WM_LB_HOST_DONE's number, so that number shows the status here. Its Cancel (and Escape) ends
// the gathering at once.
class CWizardGatherWaitDlg : public CLbGatherWaitDlg {
public:
    explicit CWizardGatherWaitDlg(LB_APP_STATE* pState, CWnd* pParentWnd = nullptr);
    void OnCancel() override;

    BOOL m_bCancelled = FALSE; // the user ended it

protected:
    DECLARE_MESSAGE_MAP()
};

// Dialog 145: the manager's best host, ordinary mode. The caller fills m_request's dwProtocol,
// strGroup, szUserName and pLocator (the application's locator) plus m_strAppName and
// m_bPublished; after IDOK it reads dwHost, szProgram and szWorkDir.
class CBestHostWaitDlg : public CLbWaitDlg {
public:
    explicit CBestHostWaitDlg(CWnd* pParentWnd = nullptr);

    CStatic m_ctlText; // 1010
    LB_HOST_REQUEST m_request;
    CString m_strAppName; // the published application's name; empty when there is none
    BOOL m_bPublished;    // the connection names a published application

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    void InitTexts() override;
    BOOL StartWorker() override;
    void CopyResults(WPARAM code) override;
    DECLARE_MESSAGE_MAP()
};

// Runs dialog 144 modally without a parent; TRUE exactly when it ended with IDOK, the gathered
// entries then being in *pState.
BOOL RunGatherDialog(LB_APP_STATE* pState, BOOL* pbServerAnswered = nullptr);
