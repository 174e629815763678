// The connection record as its two writers fill it (the wizard at Finish, the properties editor
// at Apply and OK), and the operations that store it: the store is the one place that knows which
// values a record holds.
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

// Stores the edited record over the existing connection strOldDescription: when the description
// changed, first deletes the old name's connection key (and RDP client key) and makes the new
// name's empty; then writes every value as WriteNewConnectionRecord does, into the existing keys,
// and removes what the record's choices no longer need (autologon off: AutoLogon, UserName,
// Password, Domain; the desktop: Desktop and WorkingDir, or for ICA InitialProgram and
// WorkDirectory; always Desktop Size ID). The RDP client key is not made here: a missing one
// fails with ERROR_FILE_NOT_FOUND. AudioBandwidthLimit is the quality's code whether or not sound
// is on, as the editor shows it. Returns ERROR_SUCCESS or the first failure's code; what was
// written before it stays, so callers run it in a transaction (WriteAllOrNothing). Refused
// before anything is touched: an old or new description that is empty or holds a backslash
// (ERROR_INVALID_NAME) and a protocol other than the three (ERROR_INVALID_PARAMETER).
// Does not flush.
DWORD UpdateConnectionRecord(const CString& strOldDescription, const CConnectionRecord& record);

// Makes every registry write so far durable (RegFlushKey on HKEY_LOCAL_MACHINE, then on
// HKEY_CURRENT_USER). Returns the first failure's code or ERROR_SUCCESS.
DWORD FlushConnectionStore();
