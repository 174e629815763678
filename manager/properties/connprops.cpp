#include "manager/properties/connprops.h"

#include "manager/managerapp.h"
#include "manager/properties/editutil.h"
#include "manager/regfailure.h"
#include "manager/resource.h"
#include "platform/registry/registry.h"
#include "platform/registry/regtxn.h"
#include "store/description.h"
#include "store/record_names.h"
#include "store/regvalue.h"

namespace {

constexpr int MAX_DESCRIPTION_LENGTH = 32;
// How the message lists the characters a description may not hold.
constexpr WCHAR FORBIDDEN_DESCRIPTION_LIST[] = u"\n\n\t\t\\ / : * ? \" < > | , . [ ] ( )";
constexpr int AUTOLOGON_PAGE = 3;
constexpr int DESCRIPTION_PAGE = 0;

void OpenOrCreate(HKEY hRoot, const CString& strPath) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hRoot, strPath, 0, KEY_READ, &hKey) != ERROR_SUCCESS &&
        RegCreateKeyExW(hRoot, strPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr) !=
            ERROR_SUCCESS)
        return;
    RegCloseKey(hKey);
}

LONG SetString(HKEY hKey, LPCWSTR pszName, const CString& strValue) {
    return RegSetValueExW(hKey, pszName, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(strValue.GetString()),
                          static_cast<DWORD>((strValue.GetLength() + 1) * sizeof(WCHAR)));
}

LONG SetDword(HKEY hKey, LPCWSTR pszName, DWORD dwValue) {
    return RegSetValueExW(hKey, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue),
                          sizeof(dwValue));
}

void FlushRoot(HKEY hRoot, LPCWSTR pszPath) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hRoot, pszPath, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS)
        return;
    RegFlushKey(hKey);
    RegCloseKey(hKey);
}

// The first entry of the gathered list named strName exactly, or null.
const LB_ENTRY* FindEntry(const LB_APP_STATE& state, const CString& strName) {
    for (int i = 0; i < state.m_nEntries; ++i)
        if (strName == state.m_pEntries[i].szName)
            return &state.m_pEntries[i];
    return nullptr;
}

} // namespace

// Why a save stopped, and what the user is shown once everything it wrote is undone: the page
// shown before the message, the message, the page shown after it and the control focused.
struct CConnectionProperties::SaveStop {
    UINT nCaption = 0;
    CString strText;
    int nPageBefore = -1;
    int nPageAfter = -1;
    CEdit* pFocus = nullptr;
    BOOL bSelectAll = FALSE;

    void Message(UINT nText, UINT nCaptionID) {
        strText.LoadString(nText);
        nCaption = nCaptionID;
    }
    void WriteFailure(DWORD dwError) {
        CString strFormat;
        strFormat.LoadString(IDS_WRITE_FAILURE_TEXT);
        strText.Format(strFormat, static_cast<int>(dwError));
        nCaption = IDS_WRITE_FAILURE_CAPTION;
    }
};

BEGIN_MESSAGE_MAP(CConnectionProperties, CTabSheetDialog)
ON_BN_CLICKED(IDC_SHEET_APPLY, &CConnectionProperties::SaveConnection)
ON_NOTIFY(TCN_SELCHANGE, IDC_SHEET_TABS, &CConnectionProperties::OnTabChange)
END_MESSAGE_MAP()

CConnectionProperties::CConnectionProperties(int nStartPage, CWnd* pParentWnd)
    : CTabSheetDialog(IDD_CONNECTION_PROPERTIES, nStartPage, pParentWnd), m_bSaved(FALSE) {
    CManagerApp& app = *EditorApp();
    AddPage(&m_pageDescription);
    AddPage(&m_pageGroups);
    if (app.m_bRdp) {
        AddPage(&m_pageSpeed);
        AddPage(&m_pageAutologon);
        AddPage(&m_pageApplication);
    } else if (app.m_bIca) {
        AddPage(&m_pageNetwork);
        AddPage(&m_pageWindowColors);
        AddPage(&m_pagePerformance);
        AddPage(&m_pageApplication);
    } else if (app.m_bX) {
        AddPage(&m_pageColorDepth);
    }
}

int CConnectionProperties::ApplicationPageIndex() const {
    for (int i = 0; i < GetPageCount(); ++i)
        if (GetPage(i) == &m_pageApplication)
            return i;
    return -1;
}

void CConnectionProperties::DoDataExchange(CDataExchange* pDX) {
    CTabSheetDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_SHEET_TABS, m_tabCtrl);
}

BOOL CConnectionProperties::OnInitDialog() {
    CTabSheetDialog::OnInitDialog();
    CManagerApp& app = *EditorApp();
    CString strTitle;
    strTitle.LoadString(app.m_bRdp   ? IDS_RDP_PROPERTIES_TITLE
                        : app.m_bIca ? IDS_ICA_PROPERTIES_TITLE
                                     : IDS_X_PROPERTIES_TITLE);
    SetWindowText(strTitle);
    m_pageDescription.FocusName();
    return FALSE; // the focus is set
}

void CConnectionProperties::OnTabChange(NMHDR* pNMHDR, LRESULT* pResult) {
    CTabSheetDialog::OnSelChange(pNMHDR, pResult);
    FocusPageFirstControl(m_tabCtrl.GetCurSel());
}

void CConnectionProperties::FocusPageFirstControl(int n) {
    CTabPage* pPage = GetPage(n);
    if (pPage == &m_pageDescription) {
        m_pageDescription.FocusName();
    } else if (pPage == &m_pageGroups) {
        m_pageGroups.m_listGroups.SetFocus();
    } else if (pPage == &m_pageSpeed) {
        m_pageSpeed.m_btnLowSpeed.SetFocus();
    } else if (pPage == &m_pageAutologon) {
        m_pageAutologon.m_btnEnable.SetFocus();
    } else if (pPage == &m_pageNetwork) {
        m_pageNetwork.m_btnNetwork.SetFocus();
    } else if (pPage == &m_pageWindowColors) {
        if (m_pageWindowColors.m_btn16.GetCheck() == BST_CHECKED)
            m_pageWindowColors.m_btn16.SetFocus();
        else
            m_pageWindowColors.m_btn256.SetFocus();
    } else if (pPage == &m_pagePerformance) {
        m_pagePerformance.m_btnCompress.SetFocus();
    } else if (pPage == &m_pageColorDepth) {
        m_pageColorDepth.m_listDepth.SetFocus();
    } else if (pPage == &m_pageApplication && m_pageGroups.m_strGroupApp.IsEmpty()) {
        if (m_pageApplication.m_btnDesktop.GetCheck() == BST_CHECKED)
            m_pageApplication.m_btnDesktop.SetFocus();
        else
            FocusWholeText(m_pageApplication.m_editProgram);
    }
}

void CConnectionProperties::OnOK() {
    SaveConnection();
    if (m_bSaved)
        CTabSheetDialog::OnOK();
}

void CConnectionProperties::OnCancel() {
    CTabSheetDialog::OnCancel();
}

// ---- The save

void CConnectionProperties::SaveConnection() {
    CManagerApp& app = *EditorApp();
    const CString strDescriptionBefore = app.m_strDescription;
    SaveStop stop;
    BOOL bDone = FALSE;
    {
        // Everything the save writes, the rename included, stands or falls together.
        qrm::RegistryTransaction txn;
        if (txn.status() != ERROR_SUCCESS) {
            stop.WriteFailure(static_cast<DWORD>(txn.status()));
        } else if (SaveSteps(&stop)) {
            LONG rc = txn.Commit();
            bDone = rc == ERROR_SUCCESS;
            if (!bDone)
                stop.WriteFailure(static_cast<DWORD>(rc));
        } else {
            txn.Rollback();
        }
    }
    if (!bDone) {
        app.m_strDescription = strDescriptionBefore;
        m_bSaved = FALSE;
        ShowStop(stop);
        return;
    }
    Flush();
    OnApply();
    m_bSaved = TRUE;
}

BOOL CConnectionProperties::SaveSteps(SaveStop* pStop) {
    CManagerApp& app = *EditorApp();
    CString strName;
    m_pageDescription.m_editName.GetWindowText(strName);
    const BOOL bRenamed = strName != app.m_strDescription;
    if (bRenamed && !CheckName(strName, pStop))
        return FALSE;
    if (!CheckApplication(pStop))
        return FALSE;
    if (bRenamed)
        Rename(strName);
    if (!WriteRegistration(pStop))
        return FALSE;
    if (app.m_bRdp)
        return WriteRdpValues(pStop);
    if (app.m_bIca)
        return WriteIcaValues(pStop);
    if (app.m_bX)
        return WriteXValue(pStop);
    return TRUE;
}

BOOL CConnectionProperties::CheckName(const CString& strName, SaveStop* pStop) {
    CManagerApp& app = *EditorApp();
    if (strName.IsEmpty()) {
        pStop->Message(IDS_NO_DESCRIPTION_TEXT, IDS_DESCRIPTION_CAPTION);
        return FALSE;
    }
    // The remaining checks show the name on page 0, selected and focused.
    auto refuse = [&](UINT nText, UINT nCaption) {
        pStop->Message(nText, nCaption);
        pStop->nPageAfter = DESCRIPTION_PAGE;
        pStop->pFocus = &m_pageDescription.m_editName;
        pStop->bSelectAll = TRUE;
        return FALSE;
    };
    if (strName.GetLength() > MAX_DESCRIPTION_LENGTH)
        return refuse(IDS_DESCRIPTION_TOO_LONG_TEXT, IDS_DESCRIPTION_CAPTION);
    switch (CheckDescription(strName)) {
    case DESCRIPTION_LEADING_SPACE:
        return refuse(IDS_DESCRIPTION_LEADING_SPACE_TEXT, IDS_DESCRIPTION_CAPTION);
    case DESCRIPTION_FORBIDDEN_CHAR:
        refuse(IDS_DESCRIPTION_BAD_CHARACTER_TEXT, IDS_DESCRIPTION_CAPTION);
        pStop->strText += FORBIDDEN_DESCRIPTION_LIST;
        return FALSE;
    case DESCRIPTION_CONTROL_CHAR:
        return refuse(IDS_DESCRIPTION_CONTROL_CHAR_TEXT, IDS_DESCRIPTION_CAPTION);
    default:
        break;
    }
    // Every protocol keeps its record under the connection key: an RDP rename onto another
    // protocol's connection would reuse that key and overwrite the connection.
    DWORD dwProtocol = app.m_bRdp ? PROTOCOL_RDP : app.m_bIca ? PROTOCOL_ICA : PROTOCOL_X;
    BOOL bTaken = ConnectionNameTaken(strName, dwProtocol);
    if (bTaken)
        return refuse(IDS_CONNECTION_EXISTS_TEXT, IDS_CONNECTION_EXISTS_CAPTION);
    return TRUE;
}

BOOL CConnectionProperties::CheckApplication(SaveStop* pStop) {
    CManagerApp& app = *EditorApp();
    if (!(app.m_bRdp || app.m_bIca) || !m_pageGroups.m_strGroupApp.IsEmpty() ||
        m_pageApplication.m_btnProgram.GetCheck() != BST_CHECKED)
        return TRUE;
    if (m_pageApplication.m_editProgram.GetWindowTextLength() > 0)
        return TRUE;
    pStop->Message(IDS_NO_APPLICATION_TEXT, IDS_INVALID_APPLICATION_CAPTION);
    pStop->nPageAfter = ApplicationPageIndex();
    pStop->pFocus = &m_pageApplication.m_editProgram;
    return FALSE;
}

void CConnectionProperties::Rename(const CString& strNew) {
    CManagerApp& app = *EditorApp();
    const CString strOld = app.m_strDescription;
    app.m_strDescription = strNew;
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, ConnectionKeyPath(strOld));
    OpenOrCreate(HKEY_LOCAL_MACHINE, ConnectionKeyPath(strNew));
    if (app.m_bRdp) {
        RegDeleteKeyW(HKEY_CURRENT_USER, RdpClientKeyPath(strOld));
        OpenOrCreate(HKEY_CURRENT_USER, RdpClientKeyPath(strNew));
    }
}

BOOL CConnectionProperties::WriteRegistration(SaveStop* pStop) {
    CManagerApp& app = *EditorApp();
    const CString strKey = ConnectionKeyPath(app.m_strDescription);
    const CString strGroupText = SelectedText(m_pageGroups.m_listGroups);
    struct {
        LPCWSTR pszName;
        CString strValue;
    } strings[] = {
        {REGVAL_DESCRIPTION, app.m_strDescription},
        {REGVAL_START_EXE, MANAGER_EXE},
        {REGVAL_START_CMD_LINE_ARGS, StartCmdLineArgs(app.m_strDescription)},
        {REGVAL_PROPERTIES_EXE, MANAGER_EXE},
        {REGVAL_PROPERTIES_CMD_LINE_ARGS, PropertiesCmdLineArgs(app.m_strDescription)},
        {REGVAL_DELETE_EXE, MANAGER_EXE},
        {REGVAL_DELETE_CMD_LINE_ARGS, DeleteCmdLineArgs(app.m_strDescription)},
        {REGVAL_LOAD_BALANCE_GROUP, strGroupText},
    };
    for (const auto& s : strings) {
        CRegStringValue value;
        value.m_hRoot = HKEY_LOCAL_MACHINE;
        value.m_strSubKey = strKey;
        value.m_pszValueName = s.pszName;
        value.m_strValue = s.strValue;
        if (!value.Write()) {
            pStop->WriteFailure(GetLastError());
            return FALSE;
        }
    }
    CRegDwordValue protocol;
    protocol.m_hRoot = HKEY_LOCAL_MACHINE;
    protocol.m_strSubKey = strKey;
    protocol.m_pszValueName = REGVAL_PROTOCOL;
    protocol.m_dwValue = app.m_bRdp ? PROTOCOL_RDP : app.m_bIca ? PROTOCOL_ICA : PROTOCOL_X;
    if (!protocol.Write()) {
        pStop->WriteFailure(GetLastError());
        return FALSE;
    }

    const LB_ENTRY* pEntry = FindEntry(app.m_lbState, app.m_strGroup);
    CRegDwordValue published;
    published.m_hRoot = HKEY_LOCAL_MACHINE;
    published.m_strSubKey = strKey;
    published.m_pszValueName = REGVAL_PUBLISHED_APPLICATION;
    published.m_dwValue = pEntry && pEntry->nKind == LB_ENTRY_APPLICATION ? 1 : 0;
    published.Write();
    CRegStringValue parent;
    parent.m_hRoot = HKEY_LOCAL_MACHINE;
    parent.m_strSubKey = strKey;
    parent.m_pszValueName = REGVAL_PARENT_GROUP;
    parent.m_strValue = pEntry ? CString(pEntry->szParentGroup) : CString();
    parent.Write();
    return TRUE;
}

BOOL CConnectionProperties::ChosenApplication(CString* pProgram, CString* pWorkDir) const {
    if (!m_pageGroups.m_strGroupApp.IsEmpty()) {
        *pProgram = m_pageGroups.m_strGroupApp;
        *pWorkDir = m_pageGroups.m_strGroupWorkDir;
        return TRUE;
    }
    if (m_pageApplication.m_btnDesktop.GetCheck() == BST_CHECKED)
        return FALSE;
    m_pageApplication.m_editProgram.GetWindowText(*pProgram);
    m_pageApplication.m_editWorkDir.GetWindowText(*pWorkDir);
    return TRUE;
}

BOOL CConnectionProperties::WriteRdpValues(SaveStop* pStop) {
    CManagerApp& app = *EditorApp();
    HKEY hKey = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, RdpClientKeyPath(app.m_strDescription), 0,
                            KEY_ALL_ACCESS, &hKey);
    if (rc != ERROR_SUCCESS) {
        pStop->WriteFailure(static_cast<DWORD>(rc));
        return FALSE;
    }
    SetString(hKey, REGVAL_SERVER_NAME, CString());
    SetDword(hKey, REGVAL_AUTO_CONNECT, 1);
    if (m_pageAutologon.m_btnEnable.GetCheck() == BST_CHECKED) {
        rc = SetDword(hKey, REGVAL_AUTO_LOGON, 1);
        if (rc != ERROR_SUCCESS) {
            pStop->WriteFailure(static_cast<DWORD>(rc));
            RegCloseKey(hKey);
            return FALSE;
        }
        CString strUser, strDomain;
        m_pageAutologon.m_editUserName.GetWindowText(strUser);
        if (strUser.IsEmpty()) {
            pStop->nPageBefore = AUTOLOGON_PAGE;
            pStop->Message(IDS_NO_USERNAME_TEXT, IDS_NO_USERNAME_CAPTION);
            pStop->pFocus = &m_pageAutologon.m_editUserName;
            RegCloseKey(hKey);
            return FALSE;
        }
        SetString(hKey, REGVAL_USER_NAME, strUser);
        m_pageAutologon.m_editDomain.GetWindowText(strDomain);
        if (strDomain.IsEmpty()) {
            pStop->nPageBefore = AUTOLOGON_PAGE;
            pStop->Message(IDS_NO_DOMAIN_TEXT, IDS_NO_DOMAIN_CAPTION);
            pStop->pFocus = &m_pageAutologon.m_editDomain;
            RegCloseKey(hKey);
            return FALSE;
        }
        SetString(hKey, REGVAL_DOMAIN, strDomain);
    } else {
        RegDeleteValueW(hKey, REGVAL_AUTO_LOGON);
        RegDeleteValueW(hKey, REGVAL_USER_NAME);
        RegDeleteValueW(hKey, REGVAL_PASSWORD);
        RegDeleteValueW(hKey, REGVAL_DOMAIN);
    }
    RegDeleteValueW(hKey, REGVAL_DESKTOP_SIZE_ID);
    SetDword(hKey, REGVAL_START_FULL_SCREEN, 1);
    SetDword(hKey, REGVAL_KEYBOARD_HOOK_MODE, 0);
    if (m_pageSpeed.m_btnLowSpeed.GetCheck() == BST_CHECKED)
        SetDword(hKey, REGVAL_RDP_COMPRESS, 1);
    else
        RegDeleteValueW(hKey, REGVAL_RDP_COMPRESS);

    CString strProgram, strWorkDir;
    if (ChosenApplication(&strProgram, &strWorkDir)) {
        SetDword(hKey, REGVAL_DESKTOP, RDP_DESKTOP_PROGRAM);
        SetString(hKey, REGVAL_ALTERNATE_SHELL, strProgram);
        SetString(hKey, REGVAL_WORKING_DIR, strWorkDir);
    } else {
        SetString(hKey, REGVAL_ALTERNATE_SHELL, CString());
        RegDeleteValueW(hKey, REGVAL_WORKING_DIR);
        RegDeleteValueW(hKey, REGVAL_DESKTOP);
    }
    RegCloseKey(hKey);
    return TRUE;
}

BOOL CConnectionProperties::WriteIcaValues(SaveStop* pStop) {
    CManagerApp& app = *EditorApp();
    HKEY hKey = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, ConnectionKeyPath(app.m_strDescription), 0,
                            KEY_ALL_ACCESS, &hKey);
    if (rc != ERROR_SUCCESS) {
        pStop->WriteFailure(static_cast<DWORD>(rc));
        return FALSE;
    }
    // No selection gives "-1", as does any text other than the three qualities.
    const CString strQuality = SelectedText(m_pagePerformance.m_listQuality);
    struct {
        LPCWSTR pszName;
        CString strValue;
    } values[] = {
        {REGVAL_ADDRESS, CString()},
        {REGVAL_TAPI_DEVICE, ICA_OFF},
        {REGVAL_DESIRED_COLOR,
         m_pageWindowColors.m_btn16.GetCheck() == BST_CHECKED ? ICA_COLOR_16 : ICA_COLOR_256},
        {REGVAL_ICA_COMPRESS,
         m_pagePerformance.m_btnCompress.GetCheck() == BST_CHECKED ? ICA_ON : ICA_OFF},
        {REGVAL_PERSISTENT_CACHE_ENABLED, ICA_OFF},
        {REGVAL_CLIENT_AUDIO,
         m_pagePerformance.m_btnSound.GetCheck() == BST_CHECKED ? ICA_ON : ICA_OFF},
        {REGVAL_AUDIO_BANDWIDTH_LIMIT, AudioBandwidthLimitOf(strQuality)},
        {REGVAL_SCREEN_PERCENT, ICA_SCREEN_PERCENT},
        {REGVAL_TRANSPORT_DRIVER, ICA_TRANSPORT_DRIVER},
        {REGVAL_WIN_STATION_DRIVER, ICA_WIN_STATION_DRIVER},
    };
    for (const auto& v : values) {
        rc = SetString(hKey, v.pszName, v.strValue);
        if (rc != ERROR_SUCCESS) {
            pStop->WriteFailure(static_cast<DWORD>(rc));
            RegCloseKey(hKey);
            return FALSE;
        }
    }
    CString strProgram, strWorkDir;
    if (ChosenApplication(&strProgram, &strWorkDir)) {
        SetString(hKey, REGVAL_INITIAL_PROGRAM, strProgram);
        SetString(hKey, REGVAL_WORK_DIRECTORY, strWorkDir);
    } else {
        RegDeleteValueW(hKey, REGVAL_INITIAL_PROGRAM);
        RegDeleteValueW(hKey, REGVAL_WORK_DIRECTORY);
    }
    RegCloseKey(hKey);
    return TRUE;
}

BOOL CConnectionProperties::WriteXValue(SaveStop* pStop) {
    CManagerApp& app = *EditorApp();
    app.m_nXColorDepth = static_cast<int>(m_pageColorDepth.SelectedDepth());
    CRegDwordValue depth;
    depth.m_hRoot = HKEY_LOCAL_MACHINE;
    depth.m_strSubKey = ConnectionKeyPath(app.m_strDescription);
    depth.m_pszValueName = REGVAL_X_COLOR_DEPTH;
    depth.m_dwValue = static_cast<DWORD>(app.m_nXColorDepth);
    if (!depth.Write()) {
        pStop->WriteFailure(GetLastError());
        return FALSE;
    }
    return TRUE;
}

void CConnectionProperties::Flush() {
    CWaitCursor wait;
    if (EditorApp()->m_bRdp)
        FlushRoot(HKEY_CURRENT_USER, REGKEY_RDP_CLIENTS);
    FlushRoot(HKEY_LOCAL_MACHINE, REGKEY_CONNECTIONS);
    wait.Restore();
}

void CConnectionProperties::ShowStop(const SaveStop& stop) {
    if (stop.nPageBefore >= 0)
        SelectPage(stop.nPageBefore);
    CString strCaption;
    strCaption.LoadString(stop.nCaption);
    MessageBox(stop.strText, strCaption, MB_OK | MB_ICONINFORMATION);
    if (stop.nPageAfter >= 0)
        SelectPage(stop.nPageAfter);
    if (stop.pFocus) {
        if (stop.bSelectAll)
            FocusWholeText(*stop.pFocus);
        else
            stop.pFocus->SetFocus();
    }
}

// ---- Loading and running the editor

int RunConnectionEditor() {
    CManagerApp& app = *EditorApp();
    const CString strKey = ConnectionKeyPath(app.m_strDescription);

    CRegStringValue group;
    group.m_hRoot = HKEY_LOCAL_MACHINE;
    group.m_strSubKey = strKey;
    group.m_pszValueName = REGVAL_LOAD_BALANCE_GROUP;
    if (!group.Read()) {
        ShowRegistryFailure(GetLastError());
        return QRM_EXIT_REGISTRY;
    }
    app.m_strGroup = group.m_strValue;
    CRegDwordValue published;
    published.m_hRoot = HKEY_LOCAL_MACHINE;
    published.m_strSubKey = strKey;
    published.m_pszValueName = REGVAL_PUBLISHED_APPLICATION;
    app.m_bStoredPublishedApp = published.Read() && published.m_dwValue == 1;

    if (app.m_bRdp) {
        HKEY hKey = nullptr;
        LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, RdpClientKeyPath(app.m_strDescription), 0,
                                KEY_READ, &hKey);
        if (rc != ERROR_SUCCESS) {
            ShowOpenKeyFailure(rc);
            return QRM_EXIT_REGISTRY;
        }
        DWORD dwValue = 0;
        app.m_bLowSpeed = ReadDword(hKey, REGVAL_RDP_COMPRESS, &dwValue) && dwValue == 1;
        app.m_bAutoLogon = ReadDword(hKey, REGVAL_AUTO_LOGON, &dwValue) && dwValue == 1;
        if (app.m_bAutoLogon) {
            ReadString(hKey, REGVAL_USER_NAME, &app.m_strUserName);
            ReadString(hKey, REGVAL_DOMAIN, &app.m_strDomain);
        }
        if (ReadDword(hKey, REGVAL_DESKTOP, &dwValue) && dwValue == RDP_DESKTOP_PROGRAM) {
            app.m_bRunDesktop = FALSE;
            ReadString(hKey, REGVAL_ALTERNATE_SHELL, &app.m_strApplication);
            ReadString(hKey, REGVAL_WORKING_DIR, &app.m_strWorkingDir);
        } else {
            app.m_bRunDesktop = TRUE;
        }
        RegCloseKey(hKey);
    } else if (app.m_bIca) {
        HKEY hKey = nullptr;
        LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, strKey, 0, KEY_READ, &hKey);
        if (rc != ERROR_SUCCESS) {
            ShowOpenKeyFailure(rc);
            return QRM_EXIT_REGISTRY;
        }
        app.m_strDesiredColor = DEFAULT_DESIRED_COLOR;
        app.m_strCompress = DEFAULT_ICA_COMPRESS;
        app.m_strClientAudio = DEFAULT_CLIENT_AUDIO;
        app.m_strAudioBandwidth = DEFAULT_AUDIO_BANDWIDTH_LIMIT;
        ReadString(hKey, REGVAL_DESIRED_COLOR, &app.m_strDesiredColor);
        ReadString(hKey, REGVAL_ICA_COMPRESS, &app.m_strCompress);
        ReadString(hKey, REGVAL_CLIENT_AUDIO, &app.m_strClientAudio);
        ReadString(hKey, REGVAL_AUDIO_BANDWIDTH_LIMIT, &app.m_strAudioBandwidth);
        CString strProgram;
        app.m_bRunDesktop =
            !ReadString(hKey, REGVAL_INITIAL_PROGRAM, &strProgram) || strProgram.IsEmpty();
        if (!app.m_bRunDesktop)
            app.m_strApplication = strProgram;
        ReadString(hKey, REGVAL_WORK_DIRECTORY, &app.m_strWorkingDir);
        RegCloseKey(hKey);
    } else if (app.m_bX) {
        CRegDwordValue depth;
        depth.m_hRoot = HKEY_LOCAL_MACHINE;
        depth.m_strSubKey = strKey;
        depth.m_pszValueName = REGVAL_X_COLOR_DEPTH;
        depth.m_dwValue = DEFAULT_X_COLOR_DEPTH;
        depth.Read();
        app.m_nXColorDepth = static_cast<int>(depth.m_dwValue);
    }
    if (!(app.m_bRdp || app.m_bIca || app.m_bX))
        return QRM_EXIT_FAILED;

    // A page that ends the editor (nothing gathered, the group gone) says why in m_nExitStatus.
    app.m_nExitStatus = QRM_EXIT_CANCELLED;
    CConnectionProperties sheet(0, nullptr);
    app.m_pPropertiesSheet = &sheet;
    app.m_pMainWnd = &sheet;
    sheet.DoModal();
    app.m_pMainWnd = nullptr;
    app.m_pPropertiesSheet = nullptr;
    // Saved by OK, or by an Apply before the close.
    return sheet.m_bSaved ? QRM_EXIT_DONE : app.m_nExitStatus;
}
