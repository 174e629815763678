// The generic tabbed dialog of the properties editor: a tab control whose pages are modeless
// child dialogs placed inside it, OK / Cancel / Apply below, and the keyboard rules that carry
// Tab from the last button to the tabs and from the tabs into the current page.
#pragma once

#include "platform/base/arrays.h"
#include "platform/base/base.h"
#include "platform/ui/ui.h"

class CTabSheetDialog;

// One page: a child dialog on its own template with the string id of its tab caption.
class CTabPage : public CDialog {
public:
    CTabPage(UINT nTemplateID, UINT nCaptionID);
    // The sheet's keys first (changing pages, Tab out of the page), then the page's own.
    BOOL PreTranslateMessage(MSG* pMsg) override;

    UINT m_nCaptionID;
    UINT m_nTemplateID;
    CTabSheetDialog* m_pSheet = nullptr; // set by AddPage
};

// The tab control of a sheet: a Tab pressed on it while armed enters the current page; a click
// on a tab arms it.
class CSheetTabCtrl : public CTabCtrl {
public:
    BOOL PreTranslateMessage(MSG* pMsg) override;

    CTabSheetDialog* m_pSheet = nullptr;

protected:
    void OnLButtonDown(UINT nFlags, CPoint point);
    DECLARE_MESSAGE_MAP()
};

class CTabSheetDialog : public CDialog {
public:
    CTabSheetDialog(UINT nIDTemplate, int nStartPage, CWnd* pParentWnd);

    void AddPage(CTabPage* pPage);
    // Makes page n current without moving the focus (the caller does).
    void SelectPage(int n);
    // Enables (TRUE) or disables (FALSE) Apply.
    void SetModified(BOOL bModified);
    // After a successful save: Apply off, OK the default button and focused.
    void OnApply();
    // The page shown now (the tab control's selection).
    CTabPage* CurrentPage() const;
    CTabPage* GetPage(int n) const;
    int GetPageCount() const { return static_cast<int>(m_arrPages.GetSize()); }
    // Moves the focus to the first control of page n; the base has no table of its own.
    virtual void FocusPageFirstControl(int n);
    // Keys that act across the sheet wherever the focus is: Ctrl+Tab and Ctrl+PgDn show the next
    // page, Ctrl+Shift+Tab and Ctrl+PgUp the previous one (wrapping). TRUE when the message was
    // one of them and is consumed.
    BOOL ChangePageKey(const MSG* pMsg);
    // Tab from the page's last control goes on to the buttons, Shift+Tab from its first control
    // back to the tabs, so Tab and Shift+Tab cycle buttons, tabs and page both ways. TRUE when
    // the key left the page.
    BOOL LeavePageKey(CTabPage* pPage, const MSG* pMsg);
    // Shift+Tab from the tabs: the last button.
    void FocusLastButton();

    CSheetTabCtrl m_tabCtrl; // 1009
    int m_nStartPage;
    int m_nCurPage;
    CButton m_btnOK;     // IDOK
    CButton m_btnCancel; // IDCANCEL
    CButton m_btnApply;  // 1008
    CPtrArray m_arrPages;
    // The keyboard rules' state: a Tab seen on the tab control, a Tab seen on the last button.
    BOOL m_bTabArmed;
    BOOL m_bLastButtonArmed;

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

protected:
    void OnSelChanging(NMHDR* pNMHDR, LRESULT* pResult);
    void OnSelChange(NMHDR* pNMHDR, LRESULT* pResult);
    // Puts page n in front of the tab control, shown and enabled.
    void ShowPage(int n);
    void HidePage(int n);
    // The button becomes the default push button, the other two plain ones.
    void MakeDefaultButton(CButton& button);
    // Shows page n as a click on its tab would, with the same notifications.
    void ChangeToPage(int n);
    DECLARE_MESSAGE_MAP()
};

// Base of the connection pages: Escape inside a page cancels the whole sheet, Enter presses the
// sheet's default button.
class CConnectionPage : public CTabPage {
public:
    using CTabPage::CTabPage;
    void OnOK() override;
    void OnCancel() override;
};
