// The pages of the connection properties sheet. Each shows what the load put into the
// application object when it initialises, reports user changes to the sheet with SetModified,
// and otherwise keeps its state in its controls, which the save reads.
#pragma once

#include "manager/properties/tabsheet.h"

// Page 0 of every sheet: the connection's name.
class CDescriptionPage : public CConnectionPage {
public:
    CDescriptionPage();
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    // The name box with its whole text selected and the caret in view, focused.
    void FocusName();

    CEdit m_editName; // 1011

protected:
    void OnNameChange();
    DECLARE_MESSAGE_MAP()
};

// Page 1 of every sheet: the group or published application, from what the servers offer now.
class CGroupsPage : public CConnectionPage {
public:
    CGroupsPage();
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    // Configured application and working directory of the first entry named strName.
    void LookupGroupApp(const CString& strName);

    CString m_strGroupApp;
    BOOL m_bAppsAvailable;
    CString m_strGroupWorkDir;
    CComboBox m_listGroups;      // 1001
    CStatic m_staticLabel;       // 1003
    CButton m_btnGroups;         // 1048
    CButton m_btnApps;           // 1049
    CStatic m_staticInstruction; // 1018

protected:
    void OnSelChange();
    void OnShowGroups();
    void OnShowApps();
    // Lists the offered entries of one kind, selects the first and applies the selection.
    void ShowKind(LONG nKind, UINT nInstruction, UINT nLabel, BOOL bPublished);
    void FillList(LONG nKind);
    // Selects the list item that is exactly strName (letter case counts); with bAdd, adds it
    // when there is none. FALSE when nothing was selected.
    BOOL SelectExactly(const CString& strName, BOOL bAdd = FALSE);
    // The editor cannot go on: the sheet never appears and the program ends.
    void EndEditor();
    DECLARE_MESSAGE_MAP()
};

// The last page of RDP and ICA: the desktop or an application, unless the group prescribes one.
class CApplicationPage : public CConnectionPage {
public:
    CApplicationPage();
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    // Re-lays the page after the Groups page's selection changed.
    void RefreshFromGroup();
    // TRUE when the selected group starts an application of its own (the note shows).
    BOOL InNoteMode() const;

    CStatic m_staticNote;         // 1026
    CStatic m_staticWorkDirLabel; // 1009
    CStatic m_staticHint3;        // 1008
    CStatic m_staticHint2;        // 1007
    CStatic m_staticHint1;        // 1006
    CEdit m_editWorkDir;          // 1038
    CEdit m_editProgram;          // 1037
    CButton m_btnProgram;         // 1030
    CButton m_btnDesktop;         // 1029

protected:
    void OnDesktop();
    void OnProgramChoice();
    void OnTextChange();
    void ShowNormalControls(BOOL bShow);
    DECLARE_MESSAGE_MAP()
};

class CSpeedPage : public CConnectionPage {
public:
    CSpeedPage();
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;

    CButton m_btnLowSpeed; // 1036

protected:
    void OnLowSpeed();
    DECLARE_MESSAGE_MAP()
};

class CAutologonPage : public CConnectionPage {
public:
    CAutologonPage();
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;

    CEdit m_editUserName; // 1043
    CEdit m_editPassword; // 1044, never enabled
    CButton m_btnEnable;  // 1042
    CEdit m_editDomain;   // 1045

protected:
    void OnEnable();
    void OnTextChange();
    DECLARE_MESSAGE_MAP()
};

class CNetworkPage : public CConnectionPage {
public:
    CNetworkPage();
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;

    CButton m_btnNetwork; // 1006
};

class CWindowColorsPage : public CConnectionPage {
public:
    CWindowColorsPage();
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;

    CButton m_btn16;  // 1009
    CButton m_btn256; // 1010

protected:
    void OnColorClicked();
    DECLARE_MESSAGE_MAP()
};

class CPerformancePage : public CConnectionPage {
public:
    CPerformancePage();
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;

    CStatic m_staticQuality; // 1015
    CComboBox m_listQuality; // 1014
    CButton m_btnSound;      // 1013
    CButton m_btnCompress;   // 1011

protected:
    void OnSound();
    void OnChanged();
    DECLARE_MESSAGE_MAP()
};

class CColorDepthPage : public CConnectionPage {
public:
    CColorDepthPage();
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    // The depth of the selected item, or 8 when nothing is selected.
    DWORD SelectedDepth() const;

    CComboBox m_listDepth; // 1012

protected:
    void OnSelChange();
    DECLARE_MESSAGE_MAP()
};
