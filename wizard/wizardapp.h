// The wizard's application object: it holds the connection under construction, and one run
// happens inside InitInstance (gathering, the no-group counter, the client check, the frame).
#pragma once

#include "lbquery/gather.h"
#include "platform/ui/ui.h"
#include "store/exit_status.h"

class CConnectionWizard;

class CWizardApp : public CWinApp {
public:
    CWizardApp();
    BOOL InitInstance() override;
    int ExitInstance() override;

    // How the run ended (store/exit_status.h).
    int m_nExitStatus;

    CConnectionWizard* m_pFrame;
    CString m_strDescription;
    CString m_strApplication; // typed program, or "Desktop"
    CString m_strGroup;       // chosen group or published application
    BOOL m_bLowSpeed;
    BOOL m_bRunDesktop;
    CString m_strWorkingDir;
    BOOL m_bRdp;
    BOOL m_bIca;
    BOOL m_bX;
    // The locator and the gathered entries (m_lbState.m_pEntries, m_lbState.m_nEntries): the
    // shared gathering worker fills them through this one object.
    LB_APP_STATE m_lbState;
    BOOL m_bPublishedApp;
    CString m_strParentGroup;
    BOOL m_bNetworkConnection;
    BOOL m_b16Colors;
    BOOL m_bCompress;
    BOOL m_bSound;
    CString m_strSoundQuality; // empty when sound is off
    CString m_strGroupApp;     // program the servers configured for the chosen entry
    CString m_strGroupWorkDir;
    DWORD m_dwClients; // client programs found: PROTOCOL_RDP | PROTOCOL_ICA | PROTOCOL_X
    int m_nXColorDepth;
    CString m_strUserName;
    CString m_strPassword; // never asked for and never stored
    CString m_strDomain;

    // The client programs on this device, as bits.
    static DWORD FindClients();
};

CWizardApp* WizardApp();

// A string of the wizard's table.
CString LoadText(UINT nID);
