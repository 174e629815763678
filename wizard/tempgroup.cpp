#include "wizard/tempgroup.h"

#include <cstdlib>

#include "lbquery/textcopy.h"
#include "platform/registry/registry.h"
#include "store/record_names.h"
#include "wizard/resource.h"
#include "wizard/wizardapp.h"

namespace {

LONG QueryDword(HKEY hKey, LPCWSTR pszName, DWORD* pdwValue) {
    DWORD cb = sizeof(DWORD);
    return RegQueryValueExW(hKey, pszName, nullptr, nullptr, reinterpret_cast<LPBYTE>(pdwValue),
                            &cb);
}

LONG SetDword(HKEY hKey, LPCWSTR pszName, DWORD dwValue) {
    return RegSetValueExW(hKey, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue),
                          sizeof(dwValue));
}

void Tell(UINT nCaption, UINT nText) {
    MessageBoxW(nullptr, LoadText(nText), LoadText(nCaption), MB_OK | MB_ICONINFORMATION);
}

// Why nothing was gathered: no server answered, or none offered a group.
void TellNothingGathered(BOOL bServerAnswered) {
    if (!bServerAnswered)
        Tell(IDS_NO_SERVER_CAPTION, IDS_NO_SERVER_TEXT);
    else
        Tell(IDS_NO_GROUPS_CAPTION, IDS_NO_GROUPS_TEXT);
}

} // namespace

void ResetNoGroupCounter() {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, REGKEY_REGISTRATION, 0, KEY_ALL_ACCESS, &hKey) !=
        ERROR_SUCCESS)
        return;
    SetDword(hKey, REGVAL_REFERENCE_COUNT, 0);
    RegCloseKey(hKey);
}

BOOL CountGatheringFailure(LB_APP_STATE* pState, BOOL bServerAnswered) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, REGKEY_REGISTRATION, 0, KEY_ALL_ACCESS, &hKey) !=
        ERROR_SUCCESS) {
        TellNothingGathered(bServerAnswered);
        return FALSE;
    }
    DWORD dwMax = 0;
    if (QueryDword(hKey, REGVAL_MAX_REFERENCE_COUNT, &dwMax) != ERROR_SUCCESS) {
        dwMax = DEFAULT_MAX_REFERENCE_COUNT;
        SetDword(hKey, REGVAL_MAX_REFERENCE_COUNT, dwMax);
    }
    DWORD dwCount = 0;
    if (QueryDword(hKey, REGVAL_REFERENCE_COUNT, &dwCount) != ERROR_SUCCESS) {
        // The first failure on this device only creates the counter.
        SetDword(hKey, REGVAL_REFERENCE_COUNT, 0);
        RegCloseKey(hKey);
        TellNothingGathered(bServerAnswered);
        return FALSE;
    }
    dwCount += 1;
    if (dwCount != dwMax) {
        Tell(IDS_NO_GROUPS_CAPTION, IDS_NO_GROUPS_TEXT);
        SetDword(hKey, REGVAL_REFERENCE_COUNT, dwCount);
        RegCloseKey(hKey);
        return FALSE;
    }
    Tell(IDS_TEMP_GROUP_CAPTION, IDS_TEMP_GROUP_TEXT);
    SetDword(hKey, REGVAL_REFERENCE_COUNT, 0);
    RegCloseKey(hKey);

    auto* pEntry = static_cast<LB_ENTRY*>(calloc(1, sizeof(LB_ENTRY)));
    if (!pEntry) {
        // Nothing to offer after all: end as when no group was found.
        Tell(IDS_NO_GROUPS_CAPTION, IDS_NO_GROUPS_TEXT);
        return FALSE;
    }
    LbCopyText(pEntry->szName, TEMP_GROUP_NAME);
    LbCopyText(pEntry->szProgram, TEMP_GROUP_PROGRAM);
    pEntry->dwEnabled = 1;
    pEntry->dwProtocols = PROTOCOL_RDP;
    pEntry->nKind = LB_ENTRY_GROUP;
    free(pState->m_pEntries);
    pState->m_pEntries = pEntry;
    pState->m_nEntries = 1;
    return TRUE;
}
