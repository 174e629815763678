// The manager's application object: one run does one thing, chosen by the command line.
#pragma once

#include <memory>

#include "lbquery/gather.h"
#include "manager/session.h"
#include "platform/ui/ui.h"
#include "store/exit_status.h"

class CConnectionProperties;

class CManagerApp : public CWinApp {
public:
    CManagerApp();
    BOOL InitInstance() override;
    // The framework's end, after the start worker (if any) has had its chance to finish.
    int ExitInstance() override;

    DWORD m_dwProtocol;
    BOOL m_bDeleteOp;
    BOOL m_bEditOp;
    BOOL m_bStartOp;
    CString m_strDescription;
    // The edited connection ("/e"), part 1: the group or published application and the
    // application choice.
    CString m_strGroup;
    BOOL m_bRunDesktop;
    CString m_strApplication;
    CString m_strWorkingDir;
    BOOL m_bRdp;
    BOOL m_bIca;
    BOOL m_bX;
    // The locator (it starts Winsock with the application) and the gathered list, held shared:
    // a worker still running when the program ends keeps what it uses. m_lbState is the state.
    std::shared_ptr<LB_APP_STATE> m_pLbState;
    LB_APP_STATE& m_lbState;
    // The edited connection, part 2: "Published Application" as stored, and whether the current
    // selection is one (set by the Groups page).
    BOOL m_bStoredPublishedApp;
    BOOL m_bPublishedApp;
    CSessionWnd m_wndSession;
    // The edited connection, part 3: the open sheet and the protocols' values.
    CConnectionProperties* m_pPropertiesSheet;
    BOOL m_bLowSpeed;
    BOOL m_bAutoLogon;
    CString m_strUserName;
    CString m_strDomain;
    CString m_strDesiredColor;
    CString m_strCompress;
    CString m_strClientAudio;
    CString m_strAudioBandwidth;
    int m_nXColorDepth;
    BOOL m_bKiosk;
    // The exit status (store/exit_status.h) of the operations that end in InitInstance.
    int m_nExitStatus = QRM_EXIT_FAILED;

private:
    // The status of the deletion.
    int DeleteConnection();
    // Start switch: the X check, the session window and the start worker.
    BOOL StartSession();
};
