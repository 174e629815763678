// A new connection record: what the wizard has gathered when the user presses Finish, and the one
// operation that stores it.
#pragma once

#include "platform/base/cstring.h"

struct CConnectionRecord {
    CString m_strDescription; // the connection key's name; 1 to 32 characters, no backslash
    DWORD m_dwProtocol = 0;   // PROTOCOL_RDP, PROTOCOL_ICA or PROTOCOL_X
    CString m_strGroup;       // load-balance group or published application
    BOOL m_bPublishedApp = FALSE;
    CString m_strParentGroup; // group a published application was listed under; else empty

    // What the servers configured for the chosen entry; a non-empty program overrides the user's
    // choice below.
    CString m_strGroupApp;
    CString m_strGroupWorkDir;
    // The user's application choice: the desktop, or a typed program and working directory.
    BOOL m_bRunDesktop = TRUE;
    CString m_strApplication;
    CString m_strWorkingDir;

    // RDP
    BOOL m_bLowSpeed = FALSE;
    BOOL m_bAutoLogon = FALSE; // the autologon box as it is at Finish
    CString m_strUserName;
    CString m_strDomain;

    // ICA
    BOOL m_b16Colors = TRUE;
    BOOL m_bCompress = TRUE;
    BOOL m_bSound = FALSE;
    CString m_strSoundQuality; // "High", "Medium" or "Low"; anything else stores "-1"

    // X
    DWORD m_dwXColorDepth = 8; // 8, 16 or 32
};

// Stores the record: first deletes any connection key (and, for RDP, RDP client key) of the same
// description, then writes every value in its fixed order. Returns ERROR_SUCCESS, or the code of
// the first call that failed; what was written before a failure stays (nothing is rolled back).
// Refused before anything is touched: a description that is empty or holds a backslash
// (ERROR_INVALID_NAME; it would address, and first delete, another key) and a protocol other than
// the three (ERROR_INVALID_PARAMETER).
// Does not flush: on success call FlushConnectionStore().
DWORD WriteNewConnectionRecord(const CConnectionRecord& record);

// Makes every registry write so far durable (RegFlushKey on HKEY_LOCAL_MACHINE, then on
// HKEY_CURRENT_USER). Returns the first failure's code or ERROR_SUCCESS.
DWORD FlushConnectionStore();
