// A generic wizard: a modal frame that shows one child page at a time in a placeholder, and the
// page base with its memory of where the user came from, so Back retraces the way taken.
#pragma once

#include "platform/base/arrays.h"
#include "platform/ui/ui.h"

class CWizardPage;

// Posted by the frame to itself once it is up: the pages after the first are made then.
#define WM_WIZARD_MAKE_PAGES (WM_USER + 0x7C)

class CWizardDialog : public CDialog {
public:
    CWizardDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);

    // Adds a page; its index is its identity in all routing.
    void AddPage(CWizardPage* pPage);
    CWizardPage* GetPage(int n) const;
    int GetPageCount() const { return static_cast<int>(m_arrPages.GetSize()); }

    // Shows page n in place of the current one.
    void ShowPage(int n);
    // Makes the pages not made yet, in their order. The frame shows with its first page alone
    // and makes the others just after, so the person sees it sooner; anything that leaves the
    // first page calls this first.
    void MakePages();

    // Every page's Next> and <Back (and the frame's own hidden ones) end up here.
    virtual void OnNext() = 0;
    virtual void OnBack() = 0;
    // The last page's Finish.
    virtual void OnFinish() = 0;

    // Kept by the frame's template: the pages carry their own buttons, so these stay hidden.
    CStatic m_ctlPlaceholder; // 1093
    CButton m_btnNext;        // 1078
    CButton m_btnBack;        // 1077
    CButton m_btnCancel;      // IDCANCEL
    int m_nCurPage;
    CPtrArray m_arrPages;
    BOOL m_bPagesMade = FALSE;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void MakePage(CWizardPage* pPage);
    // After ShowPage made page n the current one.
    virtual void OnPageShown(int n) { (void)n; }
    void OnFrameNext() { OnNext(); }
    void OnFrameBack() { OnBack(); }
    LRESULT OnMakePages(WPARAM, LPARAM) {
        MakePages();
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

class CWizardPage : public CDialog {
public:
    explicit CWizardPage(UINT nIDTemplate);

    UINT m_nTemplateID;
    CWizardDialog* m_pWizard;
    int m_nPrevPage;

    // The finish hook: nothing, except on a finish page.
    virtual void OnWizardFinish() {}
    // Back to the page this one was last reached from.
    virtual void GoBack();
    // Forward to page n, remembering the current page as its predecessor.
    virtual void GoToPage(int n);
    virtual BOOL OnPageActivate() { return TRUE; }
    virtual BOOL OnPageDeactivate() { return TRUE; }
    virtual BOOL OnPageQueryLeave() { return TRUE; }

    // Checks this page's input and stores it in the application object; FALSE keeps the page
    // (a message was shown and the offending control focused).
    virtual BOOL StoreValues() { return TRUE; }
    // Focuses the page's first input, as after Next> or Back.
    virtual void FocusFirstInput() {}

protected:
    // Enter presses the page's default button; Cancel and Escape end the whole wizard.
    void OnOK() override {}
    void OnCancel() override;
    void OnPageNext();
    void OnPageBack();
    // A message box owned by the frame, information icon, from the string table.
    void Tell(UINT nCaption, const CString& strText);
    // Focus to a control; an edit control gets its whole text selected.
    void FocusControl(CWnd& ctl);
    DECLARE_MESSAGE_MAP()
};
