/*
 * Shows a modal wait dialog while a worker thread runs on its own copy of a request. OnInitDialog
 * starts two timers; the start timer's first tick calls StartWorker, which builds the report and
 * hands the request to StartThread. The worker's messages then update the texts until OnDone
 * copies the results and ends the dialog. Abandon is the early way out, for a gathering that ran
 * out of time or was cancelled. Dialog and thread each hold a share of the job, so either may
 * finish first.
 */
#include "lbquery/dialogs/progressdlg.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "lbquery/dialogs/windowreport.h"
#include "lbquery/lbclock.h"
#include "lbquery/settings.h"
#include "platform/system/debug.h"
#include "platform/system/handles.h"
#include "platform/system/thread.h"

// String table entries of the best-host dialog's text line.
#define IDS_BEST_HOST_IN_GROUP 53
#define IDS_BEST_HOST_FOR_APP 57

// Hides the request's type, so that one thread procedure and one m_pJob member serve both
// gathering and best-host requests.
struct CLbWaitDlg::CWorkerJob {
    virtual ~CWorkerJob() = default;
    virtual UINT Run() = 0;
};

template <typename Request> struct CLbWaitDlg::CRequestJob : CLbWaitDlg::CWorkerJob {
    CRequestJob(UINT (*pfn)(LPVOID), const Request& r) : pfnWorker(pfn), request(r) {}
    // The worker gets the address of the job's copy, so its outputs land there and not in the
    // dialog's m_request; CopyResults has to fetch them.
    UINT Run() override { return pfnWorker(&request); }
    UINT (*pfnWorker)(LPVOID);
    Request request;
};

// The thread's argument is a heap-held share of the job, taken over here.
DWORD CLbWaitDlg::RunWorkerJob(LPVOID pParam) {
    std::unique_ptr<std::shared_ptr<CWorkerJob>> pShare(
        static_cast<std::shared_ptr<CWorkerJob>*>(pParam));
    // This local share keeps the job alive until Run returns, even when the dialog has dropped its
    // own. The heap-held pointer is no longer needed and is freed before the long run starts.
    std::shared_ptr<CWorkerJob> pJob = std::move(*pShare);
    pShare.reset();
    return pJob->Run();
}

// A setting of 90 gives 90000 ms; 0 or 3601 falls back to 60 s, so 60000 ms. The cap also keeps
// the product within a DWORD: 3600 s is 3600000 ms.
DWORD LbGatherBoundMs() {
    DWORD dwSeconds = LbReadGlobalDword(REGVAL_MAXIMUM_GATHER_TIME, LB_GATHER_DEFAULT_SECONDS);
    if (dwSeconds == 0 || dwSeconds > LB_GATHER_MAX_SECONDS)
        dwSeconds = LB_GATHER_DEFAULT_SECONDS;
    return dwSeconds * 1000;
}

// ---- CLbWaitDlg

BEGIN_MESSAGE_MAP(CLbWaitDlg, CDialog)
ON_WM_TIMER()
ON_MESSAGE(WM_LB_QUERYING, &CLbWaitDlg::OnQuerying)
END_MESSAGE_MAP()

CLbWaitDlg::CLbWaitDlg(UINT nIDTemplate, CWnd* pParentWnd) : CDialog(nIDTemplate, pParentWnd) {}

CLbWaitDlg::~CLbWaitDlg() {
    // Closing the handle lets a worker that is still running finish on its own.
    if (m_hThread != nullptr)
        CloseHandle(m_hThread);
}

void CLbWaitDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_WAIT_STATUS, m_ctlStatus);
    DDX_Control(pDX, IDC_WAIT_PROGRESS, m_ctlProgress);
    DDX_Control(pDX, IDC_WAIT_SERVER, m_ctlServer);
}

BOOL CLbWaitDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    InitTexts();
    SetTimer(m_nStepTimer, LB_WAIT_STEP_MS);
    SetTimer(m_nStartTimer, LB_WAIT_START_MS);
    m_ctlProgress.SetStep(LB_WAIT_PROGRESS_STEP);
    return TRUE;
}

// The worker holds pointers into this dialog until its done message, so neither key may end it.
void CLbWaitDlg::OnOK() {}
void CLbWaitDlg::OnCancel() {}

template <typename Request>
BOOL CLbWaitDlg::StartThread(UINT (*pfnWorker)(LPVOID), const Request& request) {
    auto pJob = std::make_shared<CRequestJob<Request>>(pfnWorker, request);
    // CreateThread passes a single raw pointer, so the thread's share travels in a heap object.
    // Once the thread exists RunWorkerJob owns that object; it is deleted here only when the
    // thread could not be created.
    auto* pShare = new std::shared_ptr<CWorkerJob>(pJob);
    m_hThread = CreateThread(nullptr, 0, RunWorkerJob, pShare, 0, nullptr);
    if (m_hThread == nullptr) {
        delete pShare;
        return FALSE;
    }
    m_pJob = pJob;
    return TRUE;
}

void CLbWaitDlg::OnTimer(UINT_PTR nIDEvent) {
    // Only a gathering sets this timer. Abandon has already ended the dialog on this path, so the
    // base handler is skipped.
    if (nIDEvent == LB_WAIT_BOUND_TIMER) {
        NKDbgPrintfW(u"LB: the gathering took longer than %u s and was ended",
                     static_cast<unsigned>(LbGatherBoundMs() / 1000));
        if (auto* pGather = dynamic_cast<CLbGatherWaitDlg*>(this))
            pGather->m_bTimedOut = TRUE;
        Abandon();
        return;
    }
    if (nIDEvent == m_nStepTimer) {
        m_ctlProgress.StepIt();
    } else if (nIDEvent == m_nStartTimer) {
        // A window timer repeats until it is killed, and the worker must start once. The m_hThread
        // test below also stops a tick that comes while a worker is running from starting a second
        // one.
        KillTimer(m_nStartTimer);
        if (m_hThread == nullptr && !StartWorker()) {
            // No done message will ever come: end now, as for a search that found nothing.
            KillTimer(m_nStepTimer);
            EndDialog(IDCANCEL);
            return;
        }
    }
    CDialog::OnTimer(nIDEvent);
}

LRESULT CLbWaitDlg::OnQuerying(WPARAM wParam, LPARAM lParam) {
    if (m_hWnd == nullptr || !IsWindow(m_hWnd))
        return 0;
    const auto* pszServer = reinterpret_cast<const WCHAR*>(wParam);
    const auto* pszLabel = reinterpret_cast<const WCHAR*>(lParam);
    // A null or empty label falls back to the standard wording; a null server leaves the label
    // alone on the line.
    CString strLine = pszLabel != nullptr && pszLabel[0] != 0 ? pszLabel : u"Querying Server:  ";
    if (pszServer != nullptr)
        strLine += pszServer;
    m_ctlServer.SetWindowText(strLine);
    m_ctlServer.ShowWindow(SW_SHOW);
    m_ctlServer.UpdateWindow();
    return 0;
}

LRESULT CLbWaitDlg::OnResponded(WPARAM wParam, LPARAM) {
    if (m_hWnd == nullptr || !IsWindow(m_hWnd))
        return 0;
    CString strStatus;
    if (const auto* pszResult = reinterpret_cast<const WCHAR*>(wParam))
        strStatus = pszResult;
    strStatus += u"\nGathering group information...";
    m_ctlStatus.SetWindowText(strStatus);
    m_ctlStatus.ShowWindow(SW_SHOW);
    m_ctlStatus.UpdateWindow();
    return 0;
}

LRESULT CLbWaitDlg::OnIncomplete(WPARAM wParam, LPARAM) {
    if (m_hWnd == nullptr || !IsWindow(m_hWnd))
        return 0;
    // OnDone reads this flag to hold the final state longer, giving the user time to read the
    // warning.
    m_bIncomplete = TRUE;
    CString strStatus;
    strStatus.Format(u"Part of the answer was lost on the network (%d datagrams).\nThe list may "
                     u"be incomplete.",
                     static_cast<int>(wParam));
    m_ctlStatus.SetWindowText(strStatus);
    m_ctlStatus.ShowWindow(SW_SHOW);
    m_ctlStatus.UpdateWindow();
    NKDbgPrintfW(u"LB: %d datagrams of the servers' answers did not arrive",
                 static_cast<int>(wParam));
    return 0;
}

void CLbWaitDlg::Abandon() {
    KillTimer(m_nStepTimer);
    KillTimer(m_nStartTimer);
    KillTimer(LB_WAIT_BOUND_TIMER);
    // A done message may still arrive after this; the flag makes OnDone ignore it, so no results
    // are copied and the dialog is not ended a second time.
    m_bAbandoned = TRUE;
    m_pJob.reset(); // the worker holds its own share
    if (m_hThread != nullptr) {
        // Closing the handle does not stop the thread; it only gives up this dialog's reference to
        // it.
        CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
    EndDialog(IDCANCEL);
}

LRESULT CLbWaitDlg::OnDone(WPARAM wParam, LPARAM) {
    if (m_bAbandoned)
        return 0;
    m_ctlProgress.StepIt();
    // Painted at once, because the Sleep below keeps this thread from handling messages, paint
    // messages included.
    m_ctlProgress.UpdateWindow();
    // The final state stays on the screen for a moment.
    const std::chrono::milliseconds hold(m_bIncomplete ? LB_WAIT_FINAL_INCOMPLETE_MS
                                                       : LB_WAIT_FINAL_MS);
    Sleep(static_cast<DWORD>(LbSpan(hold).count()));
    KillTimer(m_nStepTimer);
    KillTimer(m_nStartTimer);
    KillTimer(LB_WAIT_BOUND_TIMER);
    // The worker wrote every output before it posted this message.
    if (m_pJob)
        CopyResults(wParam);
    // Code 0 is success. CopyResults has run by now for failure codes as well, so each override
    // must cope with both outcomes.
    EndDialog(wParam == 0 ? IDOK : IDCANCEL);
    // The worker has posted its last message and ends on its own.
    m_pJob.reset();
    if (m_hThread != nullptr) {
        CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
    return 0;
}

// ---- The gathering dialogs

CLbGatherWaitDlg::CLbGatherWaitDlg(UINT nIDTemplate, UINT (*pfnWorker)(LPVOID),
                                   LB_APP_STATE* pState, CWnd* pParentWnd)
    : CLbWaitDlg(nIDTemplate, pParentWnd), m_pfnWorker(pfnWorker), m_pAppState(pState),
      m_bWizard(pfnWorker == LbWizardGatherThread) {}

// Any FALSE from here makes OnTimer end the dialog with IDCANCEL. The report needs m_hWnd, so it
// is built here, when the window exists, and not in the constructor. Only the protocol is taken
// over from the application's state.
BOOL CLbGatherWaitDlg::StartWorker() {
    if (m_pAppState == nullptr)
        return FALSE;
    // The worker's own locator and list: one that outlives the dialog touches nothing else.
    m_request.pState = std::make_shared<LB_APP_STATE>();
    m_request.pState->m_dwProtocol = m_pAppState->m_dwProtocol;
    m_request.pReport =
        LbReportToWindow(m_hWnd, m_bWizard ? LbReportKind::WizardGather : LbReportKind::Gather);
    if (!StartThread(m_pfnWorker, m_request))
        return FALSE;
    // Set only after the thread has started, so the time limit covers the worker's run and not the
    // dialog's setup.
    SetTimer(LB_WAIT_BOUND_TIMER, LbGatherBoundMs());
    return TRUE;
}

void CLbGatherWaitDlg::CopyResults(WPARAM code) {
    // The cast holds because StartWorker passed an LB_GATHER_REQUEST to StartThread. Copying the
    // request copied only the shared pointer, so this is the very state the worker filled.
    LB_APP_STATE& done = *static_cast<CRequestJob<LB_GATHER_REQUEST>&>(*m_pJob).request.pState;
    // The wizard's worker says so in its code; the manager's leaves its session open.
    m_bServerAnswered =
        m_bWizard ? code != LB_GATHER_NO_SERVER : done.m_locator.m_pSession != nullptr;
    if (code != LB_GATHER_OK) {
        // Only the count is cleared; the old block stays in m_pEntries until the next successful
        // gathering frees it.
        if (!m_bWizard)
            m_pAppState->m_nEntries = 0;
        return;
    }
    // The list changes owner without being copied: the old block is freed, the new pointer is
    // taken, and the worker's state is emptied so that the block has one owner.
    free(m_pAppState->m_pEntries);
    m_pAppState->m_pEntries = done.m_pEntries;
    m_pAppState->m_nEntries = done.m_nEntries;
    done.m_pEntries = nullptr;
    done.m_nEntries = 0;
}

// The done and answer messages are mapped per dialog, not in the base class, because
// WM_LB_HOST_DONE ends the best-host dialog but only shows a status in the wizard's.
BEGIN_MESSAGE_MAP(CGatherWaitDlg, CLbGatherWaitDlg)
ON_MESSAGE(WM_LB_GATHER_DONE, &CGatherWaitDlg::OnDone)
ON_MESSAGE(WM_LB_INCOMPLETE, &CGatherWaitDlg::OnIncomplete)
ON_MESSAGE(WM_LB_RESPONDED, &CGatherWaitDlg::OnResponded)
END_MESSAGE_MAP()

CGatherWaitDlg::CGatherWaitDlg(LB_APP_STATE* pState, CWnd* pParentWnd)
    : CLbGatherWaitDlg(IDD_GATHER_WAIT, LbGatherThread, pState, pParentWnd) {}

BOOL RunGatherDialog(LB_APP_STATE* pState, BOOL* pbServerAnswered) {
    CGatherWaitDlg dlg(pState, nullptr);
    const BOOL bGathered = dlg.DoModal() == IDOK;
    // Lets the caller tell a failed gathering that did reach a server from one where none
    // answered; both return FALSE.
    if (pbServerAnswered)
        *pbServerAnswered = dlg.m_bServerAnswered;
    return bGathered;
}

// The wizard's worker posts the answering server's text under WM_LB_HOST_DONE's number.
BEGIN_MESSAGE_MAP(CWizardGatherWaitDlg, CLbGatherWaitDlg)
ON_MESSAGE(WM_LB_GATHER_DONE, &CWizardGatherWaitDlg::OnDone)
ON_MESSAGE(WM_LB_INCOMPLETE, &CWizardGatherWaitDlg::OnIncomplete)
ON_MESSAGE(WM_LB_HOST_DONE, &CWizardGatherWaitDlg::OnResponded)
END_MESSAGE_MAP()

CWizardGatherWaitDlg::CWizardGatherWaitDlg(LB_APP_STATE* pState, CWnd* pParentWnd)
    : CLbGatherWaitDlg(IDD_WIZARD_GATHER_WAIT, LbWizardGatherThread, pState, pParentWnd) {}

void CWizardGatherWaitDlg::OnCancel() {
    m_bCancelled = TRUE;
    Abandon();
}

// ---- CBestHostWaitDlg

BEGIN_MESSAGE_MAP(CBestHostWaitDlg, CLbWaitDlg)
ON_MESSAGE(WM_LB_HOST_DONE, &CBestHostWaitDlg::OnDone)
ON_MESSAGE(WM_LB_RESPONDED, &CBestHostWaitDlg::OnResponded)
END_MESSAGE_MAP()

CBestHostWaitDlg::CBestHostWaitDlg(CWnd* pParentWnd)
    : CLbWaitDlg(IDD_BEST_HOST_WAIT, pParentWnd), m_bPublished(FALSE) {
    m_request.szProgram[0] = 0;
    m_request.szWorkDir[0] = 0;
}

void CBestHostWaitDlg::DoDataExchange(CDataExchange* pDX) {
    CLbWaitDlg::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_WAIT_TEXT, m_ctlText);
}

void CBestHostWaitDlg::InitTexts() {
    CString strFormat, strText;
    if (m_bPublished) {
        strFormat.LoadString(IDS_BEST_HOST_FOR_APP);
        strText.Format(strFormat, m_strAppName.GetString());
    } else {
        strFormat.LoadString(IDS_BEST_HOST_IN_GROUP);
        strText.Format(strFormat, m_request.strGroup.GetString());
    }
    m_ctlText.SetWindowText(strText);

    CRect rect;
    GetWindowRect(rect);
    // Centres the dialog on the screen: a width of 480 on an 800 pixel screen gives x = 160.
    const int x = (GetSystemMetrics(SM_CXSCREEN) - rect.Width()) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - rect.Height()) / 2;
    MoveWindow(x, y, rect.Width(), rect.Height());
}

// No bound timer is set here, so this dialog waits for as long as the worker takes.
BOOL CBestHostWaitDlg::StartWorker() {
    m_request.pReport = LbReportToWindow(m_hWnd, LbReportKind::BestHost);
    return StartThread(LbBestHostThread, m_request);
}

// After a failure dwHost still has the value it had when the request was copied, since the worker
// sets it only on success.
void CBestHostWaitDlg::CopyResults(WPARAM) {
    const auto& done = static_cast<CRequestJob<LB_HOST_REQUEST>&>(*m_pJob).request;
    m_request.dwHost = done.dwHost;
    std::copy(std::begin(done.szProgram), std::end(done.szProgram), m_request.szProgram);
    std::copy(std::begin(done.szWorkDir), std::end(done.szWorkDir), m_request.szWorkDir);
}
