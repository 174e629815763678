// The editor of the preferred server list: the servers the search tries one after the other, in
// list order, and the automatic reordering switch. Servers are added by address (four octet
// fields) or by host name, moved up and down, removed one by one (button or Delete key) or all
// at once. The list box is the working copy; only OK stores it, Cancel stores nothing.
#pragma once

#include "serverprefs/octetedit.h"

// Sent by the server list box to the current preferred-servers dialog: remove the selection.
#define WM_SERVER_LIST_DELETE (WM_USER + 0xC9)

// The server list: the Delete key asks the dialog to remove the selected entry, then takes its
// usual course.
class CServerListBox : public CListBox {
protected:
    void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    DECLARE_MESSAGE_MAP()
};

class CPreferredServersDlg : public CDialog {
public:
    // Registers itself with the application object as the current preferred-servers dialog.
    explicit CPreferredServersDlg(CWnd* pParentWnd = nullptr);

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;

protected:
    CBitmapButton m_btnMoveUp;
    CBitmapButton m_btnMoveDown;
    CButton m_chkAutoReorder;
    CButton m_chkUseAddress;
    CEdit m_edtServerName;
    CServerListBox m_lstServers;
    CButton m_btnRemoveAll;
    CButton m_btnRemove;
    CStatic m_lblServer;
    COctetEdit m_edtOctet1;
    COctetEdit m_edtOctet2;
    COctetEdit m_edtOctet3;
    COctetEdit m_edtOctet4;

    void OnOK() override;
    void OnUseAddressClicked();
    void OnAdd();
    void OnMoveUp();
    void OnMoveDown();
    void OnRemove();
    void OnRemoveAll();
    void OnSelChange();
    LRESULT OnOctetNext(WPARAM wParam, LPARAM lParam);
    LRESULT OnServerListDelete(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    OCTET_FIELDS Octets();
    void ShowOctets(BOOL bShow);
    BOOL AddByAddress(CString& strServer);
    BOOL AddByName(CString& strServer);
    // Refuses a server the list already holds (letter case aside), its field selected.
    BOOL IsListed(const CString& strServer, CEdit* pField);
    void AfterAdding(int nAdded, int nSelected); // the new entry's index, the selection before
    // Exchanges entries nIndex and nIndex + 1 by refilling the list; the moved entry at
    // nSelect is selected.
    void SwapEntries(int nIndex, int nSelect);
};
