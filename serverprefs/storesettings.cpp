#include "serverprefs/storesettings.h"

#include "lbquery/settings.h"
#include "serverprefs/resource.h"

namespace {

DWORD WriteDword(LPCWSTR pszName, DWORD dwValue) {
    CRegDwordValue value;
    LbBindValue(value, REGKEY_CONNECTIONS, pszName);
    value.m_dwValue = dwValue;
    return value.Write() ? ERROR_SUCCESS : LastWriteError();
}

} // namespace

DWORD StoreSearchSettings(const CString& strAddress, BOOL bBroadcast, BOOL bPreferred) {
    return WriteAllOrNothing([&]() -> DWORD {
        CRegStringValue address;
        LbBindValue(address, REGKEY_CONNECTIONS, REGVAL_BROADCAST_ADDRESS);
        address.m_strValue = strAddress;
        if (!address.Write())
            return LastWriteError();
        DWORD dw = WriteDword(REGVAL_LOCAL_SUBNET_BROADCAST, bBroadcast ? 1 : 0);
        return dw != ERROR_SUCCESS
                   ? dw
                   : WriteDword(REGVAL_USE_PREFERRED_SERVER_LIST, bPreferred ? 1 : 0);
    });
}

DWORD StorePreferredServers(const CStringArray& arrServers, BOOL bAutoReorder) {
    return WriteAllOrNothing([&]() -> DWORD {
        HKEY hKey = nullptr;
        LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, REGKEY_CONNECTIONS, 0, KEY_ALL_ACCESS, &hKey);
        if (rc == ERROR_SUCCESS) {
            rc = RegDeleteValueW(hKey, REGVAL_PREFERRED_SERVERS);
            RegCloseKey(hKey);
        }
        // No key or no value: nothing to delete.
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
            return static_cast<DWORD>(rc);
        if (arrServers.GetSize() == 0)
            return static_cast<DWORD>(ERROR_SUCCESS);
        CRegMultiStringValue servers;
        LbBindValue(servers, REGKEY_CONNECTIONS, REGVAL_PREFERRED_SERVERS);
        servers.m_arrValues.Append(arrServers);
        if (!servers.Write())
            return LastWriteError();
        return WriteDword(REGVAL_AUTO_REORDER, bAutoReorder ? 1 : 0);
    });
}

void ShowStoreFailure(CWnd* pDlg, DWORD dwError) {
    CString strCaption, strText, strCode;
    strCaption.LoadString(IDS_REGISTRY_FAILURE_CAPTION);
    strText.LoadString(IDS_REGISTRY_FAILURE_TEXT);
    strCode.Format(u" = %d", static_cast<int>(dwError));
    strText += strCode;
    pDlg->MessageBox(strText, strCaption, MB_OK | MB_ICONINFORMATION);
}
