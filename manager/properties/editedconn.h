// The connection the properties editor ("/e") works on: loaded from the record before the sheet
// opens, shown and changed by the pages, written back by the sheet's save. RunConnectionEditor
// owns it for the length of its run; the pages reach it through EditedConnection().
#pragma once

#include "lbquery/gather.h"
#include "platform/base/cstring.h"
#include "store/exit_status.h"

class CConnectionProperties;

struct EDITED_CONNECTION {
    // Which connection: its name (a saved rename changes it) and protocol.
    CString m_strDescription;
    DWORD m_dwProtocol = 0;
    BOOL m_bRdp = FALSE, m_bIca = FALSE, m_bX = FALSE;

    // The group or published application: as stored, then as the Groups page selects it.
    CString m_strGroup;
    BOOL m_bStoredPublishedApp = FALSE; // "Published Application" as stored
    BOOL m_bPublishedApp = FALSE;       // the current selection is a published application
    // The application choice as stored; the Application page starts from it.
    BOOL m_bRunDesktop = FALSE;
    CString m_strApplication;
    CString m_strWorkingDir;

    // The protocols' values as stored, each page's starting point.
    BOOL m_bLowSpeed = FALSE;
    BOOL m_bAutoLogon = FALSE;
    CString m_strUserName;
    CString m_strDomain;
    CString m_strDesiredColor;
    CString m_strCompress;
    CString m_strClientAudio;
    CString m_strAudioBandwidth;
    int m_nXColorDepth = 0;

    // What the servers offer: the application's list, which its locator shares (not owned).
    LB_APP_STATE* m_pLbState = nullptr;
    // The open sheet; null before it exists and after it closed.
    CConnectionProperties* m_pPropertiesSheet = nullptr;
    // Why the editor ended without a save (store/exit_status.h); a page that ends it sets it.
    int m_nExitStatus = QRM_EXIT_CANCELLED;
};

// The connection being edited; only while RunConnectionEditor runs.
EDITED_CONNECTION& EditedConnection();
