#include "store/description.h"

#include "platform/base/textconv.h"
#include "platform/registry/registry.h"
#include "store/record_names.h"

namespace {

// A description names a registry key and appears in command lines.
constexpr WCHAR FORBIDDEN_DESCRIPTION_CHARS[] = u"\\/:*?\"<>|,.[]()";

BOOL KeyExists(HKEY hRoot, const CString& strPath) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hRoot, strPath, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return FALSE;
    RegCloseKey(hKey);
    return TRUE;
}

} // namespace

DESCRIPTION_PROBLEM CheckDescription(const CString& strDescription) {
    const CString strForbidden(FORBIDDEN_DESCRIPTION_CHARS);
    for (int i = 0; i < strDescription.GetLength(); ++i) {
        WCHAR ch = strDescription[i];
        if (i == 0 && ch == u' ')
            return DESCRIPTION_LEADING_SPACE;
        if (strForbidden.Find(ch) >= 0)
            return DESCRIPTION_FORBIDDEN_CHAR;
        // Such a key looks like another connection's beside it and breaks exports of the tree.
        if (qrm::IsControlUnit(ch))
            return DESCRIPTION_CONTROL_CHAR;
    }
    return DESCRIPTION_OK;
}

BOOL ConnectionNameTaken(const CString& strDescription, DWORD dwProtocol) {
    if (KeyExists(HKEY_LOCAL_MACHINE, ConnectionKeyPath(strDescription)))
        return TRUE;
    if (dwProtocol == PROTOCOL_RDP)
        return KeyExists(HKEY_CURRENT_USER, RdpClientKeyPath(strDescription));
    if (dwProtocol == PROTOCOL_ICA)
        return KeyExists(HKEY_LOCAL_MACHINE, IcaConnectionKeyPath(strDescription));
    return FALSE;
}
