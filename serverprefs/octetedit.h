// One octet of an IPv4 address entry: four of these fields stand in a row, and typing moves on
// from one to the next by itself (at ".", after the third digit, instead of a fourth). Used by
// the Load Balance Servers and the Preferred Load Balanced Servers dialogs.
#pragma once

#include "platform/ui/ui.h"

// Sent by an octet field to its owner: move the focus to the next octet field. wParam is TRUE
// when the field moves on by itself (a full octet), FALSE for a typed ".".
#define WM_OCTET_NEXT (WM_USER + 0xC8)

class COctetEdit : public CEdit {
public:
    // The dialog that receives WM_OCTET_NEXT; set by the dialog when it initialises.
    CWnd* m_pOwner = nullptr;
    // The focus came here by the previous field's own advance (a full octet), and nothing was
    // typed since: a "." now is swallowed, unless the text was changed meanwhile (a paste).
    BOOL m_bAfterAdvance = FALSE;

protected:
    void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
    void OnKillFocus(CWnd* pNewWnd);
    DECLARE_MESSAGE_MAP()

private:
    void MoveOn(BOOL bAutomatic = FALSE);
};

// The four octet fields of one address entry, left to right.
struct OCTET_FIELDS {
    COctetEdit* pFields[4];
};

// The dialogs' WM_OCTET_NEXT: from the focused octet field to the next (after the fourth, the
// first), its whole text selected. Nothing happens when no octet field has the focus.
// bAutomatic: wParam of WM_OCTET_NEXT.
void MoveToNextOctet(const OCTET_FIELDS& fields, BOOL bAutomatic);

// The address text of the four fields, "a.b.c.d"; a number from 0 to 255 in decimal without
// leading zeros ("010" gives "10", "000" gives "0"), anything else as typed. With bCheck each field
// must be a decimal number from 0 to 255: the first that is not gets its message (owned by pDlg),
// is focused, and FALSE is returned.
BOOL ReadOctetAddress(CWnd* pDlg, const OCTET_FIELDS& fields, BOOL bCheck, CString& strAddress);

// TRUE when the text parses as a dotted IPv4 address; 255.255.255.255 does not (the parser
// gives the all-ones value for every failure).
BOOL IsDottedAddress(const CString& strAddress);

// The invalid-address message, then the first field's text selected and focused.
void RefuseAddress(CWnd* pDlg, const OCTET_FIELDS& fields);

// A message box of these dialogs: owned by the dialog, information icon, OK button.
void ShowServerPrefsMessage(CWnd* pDlg, UINT nIDText, UINT nIDCaption);
