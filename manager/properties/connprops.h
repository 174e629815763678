// The connection properties editor of "/e": the edited connection (editedconn.h) is loaded from
// the record, shown in the tabbed sheet of its protocol and written back by Apply and
// OK: the pages fill a connection record, which the store writes over the old one. A save is all
// or nothing: it runs in one registry transaction, so a stop part-way (an input check or a failed
// write) leaves the registry, the name included, as it was before the press.
#pragma once

#include "lbquery/gather.h"
#include "manager/properties/pages.h"
#include "manager/properties/tabsheet.h"
#include "store/connection_record.h"

class CConnectionProperties : public CTabSheetDialog {
public:
    // Adds the pages of the protocol of the application's connection, in tab order.
    CConnectionProperties(int nStartPage, CWnd* pParentWnd);

    CDescriptionPage m_pageDescription;
    CGroupsPage m_pageGroups;
    CApplicationPage m_pageApplication;
    CSpeedPage m_pageSpeed;
    CAutologonPage m_pageAutologon;
    CNetworkPage m_pageNetwork;
    CWindowColorsPage m_pageWindowColors;
    CPerformancePage m_pagePerformance;
    CColorDepthPage m_pageColorDepth;
    BOOL m_bSaved; // result of the last save

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void FocusPageFirstControl(int n) override;
    // Apply: check, rename when the name changed, write everything, flush.
    void SaveConnection();
    // Index of the Application page in this sheet; -1 for X.
    int ApplicationPageIndex() const;

protected:
    void OnTabChange(NMHDR* pNMHDR, LRESULT* pResult);
    DECLARE_MESSAGE_MAP()

private:
    struct SaveStop;
    // The input checks of the save in their order; each returns FALSE with *pStop filled when
    // the save must stop. Nothing is written before all have passed.
    BOOL CheckInput(const CString& strName, SaveStop* pStop);
    BOOL CheckName(const CString& strName, SaveStop* pStop);
    BOOL CheckApplication(SaveStop* pStop);
    BOOL CheckAutologon(SaveStop* pStop);
    // The record the pages show, under the name strName; the store writes it.
    CConnectionRecord BuildRecord(const CString& strName) const;
    void ShowStop(const SaveStop& stop);
};

// "/e": loads the connection, shows its sheet and returns the exit status (store/exit_status.h)
// when it closed, or at once after a load failure, which has shown its message. The gathered
// list is the application's (its locator is shared with it).
int RunConnectionEditor(const CString& strDescription, DWORD dwProtocol, LB_APP_STATE& lbState);
