#include "manager/managerapp.h"

#include "manager/cmdline.h"
#include "manager/properties/connprops.h"
#include "manager/regfailure.h"
#include "manager/start.h"
#include "platform/registry/registry.h"
#include "platform/registry/regtxn.h"
#include "platform/system/system.h"
#include "serverprefs/loadbalancedlg.h"
#include "store/record_names.h"
#include "store/regvalue.h"

CManagerApp theApp;

CManagerApp::CManagerApp()
    : CWinApp(u"Quorvanes"), m_bDeleteOp(FALSE), m_bEditOp(FALSE), m_bStartOp(FALSE),
      m_dwProtocol(0), m_bRdp(FALSE), m_bIca(FALSE), m_bX(FALSE), m_bKiosk(FALSE),
      m_pLbState(std::make_shared<LB_APP_STATE>()), m_lbState(*m_pLbState) {}

BOOL CManagerApp::InitInstance() {
    ManagerCommandLine cmd = ParseManagerCommandLine(CString(m_lpCmdLine));
    if (cmd.operation == ManagerOperation::Invalid) {
        m_nExitStatus = QRM_EXIT_USAGE;
        return FALSE;
    }
    // A registry file that cannot be used is named once, with what to do, before any operation
    // meets it value by value.
    if (LONG rc = qrm::RegistryOpenFile(); !qrm::RegistryFileProblem(rc).empty()) {
        ShowRegistryFailure(static_cast<DWORD>(rc));
        m_nExitStatus = QRM_EXIT_REGISTRY;
        return FALSE;
    }
    switch (cmd.operation) {
    case ManagerOperation::Invalid:
        return FALSE;
    case ManagerOperation::ServerSettings: {
        CLoadBalanceServersDlg dlg;
        m_nExitStatus = dlg.DoModal() == IDOK ? QRM_EXIT_DONE : QRM_EXIT_CANCELLED;
        return FALSE;
    }
    case ManagerOperation::Edit:
        m_bEditOp = TRUE;
        break;
    case ManagerOperation::Start:
        m_bStartOp = TRUE;
        break;
    case ManagerOperation::Delete:
        m_bDeleteOp = TRUE;
        break;
    case ManagerOperation::None:
        break;
    }
    m_strDescription = cmd.strDescription;
    // An empty description names the connections key itself: deleting it would delete every
    // connection and the global settings. It ends as for a record that cannot be read, before
    // anything is read or written.
    if ((m_bEditOp || m_bStartOp || m_bDeleteOp) && m_strDescription.IsEmpty()) {
        ShowRegistryFailure(ERROR_FILE_NOT_FOUND);
        m_nExitStatus = QRM_EXIT_REGISTRY;
        return FALSE;
    }

    DWORD dwProtocol = 0;
    if (!ReadDword(HKEY_LOCAL_MACHINE, ConnectionKeyPath(m_strDescription), REGVAL_PROTOCOL,
                   &dwProtocol)) {
        ShowRegistryFailure(GetLastError());
        m_nExitStatus = QRM_EXIT_REGISTRY;
        return FALSE;
    }
    m_bRdp = dwProtocol == PROTOCOL_RDP;
    m_bIca = dwProtocol == PROTOCOL_ICA;
    m_bX = dwProtocol == PROTOCOL_X;
    if (m_bRdp || m_bIca || m_bX)
        m_dwProtocol = dwProtocol;

    DWORD dwKiosk = 0;
    m_bKiosk =
        ReadDword(HKEY_LOCAL_MACHINE, REGKEY_CONNECTIONS, REGVAL_KIOSK, &dwKiosk) && dwKiosk == 1;

    if (m_bEditOp) {
        m_nExitStatus = RunConnectionEditor(m_strDescription, m_dwProtocol, m_lbState);
        return FALSE;
    }
    if (m_bDeleteOp) {
        m_nExitStatus = DeleteConnection();
        return FALSE;
    }
    if (m_bStartOp)
        return StartSession();
    return FALSE;
}

int CManagerApp::ExitInstance() {
    // Closing the session window ends the loop while the worker may still wait for a client
    // that was just asked to close; it then clears SecondPID and ends. A client that ignores the
    // request does not hold the program longer than this.
    m_wndSession.AwaitStartThread(START_THREAD_EXIT_WAIT_MS);
    CWinApp::ExitInstance();
    return m_bStartOp && m_nExitStatus == QRM_EXIT_DONE ? m_wndSession.ExitStatus() : m_nExitStatus;
}

BOOL CManagerApp::StartSession() {
    m_pMainWnd = &m_wndSession;
    EndOrphanedSession(m_strDescription, m_dwProtocol);
    if (m_bX && !CheckLocalXServer())
        return FALSE;
    // The worker reads neither this object nor the window afterwards: both go at the program's
    // end, which need not wait for it.
    auto pStart = std::make_shared<START_CONTEXT>();
    pStart->strDescription = m_strDescription;
    pStart->bRdp = m_bRdp;
    pStart->bIca = m_bIca;
    pStart->bX = m_bX;
    pStart->bKiosk = m_bKiosk;
    pStart->dwProtocol = m_dwProtocol;
    pStart->pLocator = LbShareLocator(m_pLbState.get());
    if (!m_wndSession.CreateSessionWindow() || !m_wndSession.StartWorker(pStart))
        return FALSE;
    // From here the start worker says how the run ended.
    m_nExitStatus = QRM_EXIT_DONE;
    return TRUE;
}

int CManagerApp::DeleteConnection() {
    LONG rc = ERROR_SUCCESS, rcCommit = ERROR_SUCCESS;
    {
        // Both keys go in one change, so a delete cut off half-way leaves no orphaned client
        // key. The connection key's deletion stands whatever the client key's gives. Without
        // the transaction (its error) each deletion reports for itself.
        qrm::RegistryTransaction txn;
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, ConnectionKeyPath(m_strDescription));
        if (m_bRdp)
            rc = RegDeleteKeyW(HKEY_CURRENT_USER, RdpClientKeyPath(m_strDescription));
        // A commit that fails undoes both deletions, which must not pass as done.
        if (txn.status() == ERROR_SUCCESS && (rcCommit = txn.Commit()) != ERROR_SUCCESS)
            rc = rcCommit;
    }
    if (rc != ERROR_SUCCESS)
        ShowRegistryFailure(static_cast<DWORD>(rc));
    if (rcCommit == ERROR_SUCCESS && m_bIca) {
        DeleteFileW(IcaFilePath(m_strDescription));
    }
    return rc == ERROR_SUCCESS ? QRM_EXIT_DONE : QRM_EXIT_REGISTRY;
}
