// The manager's application object: one run does one thing, chosen by the command line. It holds
// what every operation needs (the connection's name and protocol, the server list it gathers
// into) and hands each operation what that one needs: the editor keeps its own edited
// connection, the start its own data, the server settings dialog reads the registry itself.
#pragma once

#include <memory>

#include "lbquery/gather.h"
#include "manager/session.h"
#include "platform/ui/ui.h"
#include "store/exit_status.h"

class CManagerApp : public CWinApp {
public:
    CManagerApp();
    BOOL InitInstance() override;
    // The framework's end, after the start worker (if any) has had its chance to finish.
    int ExitInstance() override;

private:
    // The status of the deletion.
    int DeleteConnection();
    // Start switch: the X check, the session window and the start worker.
    BOOL StartSession();

    // The operation of this run.
    BOOL m_bDeleteOp;
    BOOL m_bEditOp;
    BOOL m_bStartOp;
    // The connection it is for: its name and its stored protocol (0 when the value is none of
    // the three, and then no flag is set).
    CString m_strDescription;
    DWORD m_dwProtocol;
    BOOL m_bRdp;
    BOOL m_bIca;
    BOOL m_bX;
    BOOL m_bKiosk;
    // The locator (it starts Winsock with the application) and the gathered list, held shared:
    // a worker still running when the program ends keeps what it uses. m_lbState is the state.
    std::shared_ptr<LB_APP_STATE> m_pLbState;
    LB_APP_STATE& m_lbState;
    // The start's hidden window; its loop is the program's life while a session runs.
    CSessionWnd m_wndSession;
    // The exit status (store/exit_status.h) of the operations that end in InitInstance.
    int m_nExitStatus = QRM_EXIT_FAILED;
};
