// The manager's application object: one run does one thing, chosen by the command line.
#pragma once

#include "platform/ui/ui.h"

class CManagerApp : public CWinApp {
public:
    CManagerApp();
    BOOL InitInstance() override;

    DWORD m_dwProtocol;
    BOOL m_bDeleteOp;
    BOOL m_bEditOp;
    BOOL m_bStartOp;
    CString m_strDescription;
    BOOL m_bRdp;
    BOOL m_bIca;
    BOOL m_bX;
    BOOL m_bKiosk;

private:
    void DeleteConnection();
};

// Shows the registry-failure message with the platform's error number.
void ShowRegistryFailure(DWORD dwError);
