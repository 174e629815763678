#include "wizard/tempgroup.h"

#include <cstdlib>

#include "lbquery/textcopy.h"
#include "platform/registry/registry.h"
#include "store/record_names.h"
#include "store/regvalue.h"
#include "wizard/resource.h"
#include "wizard/wizardapp.h"

namespace {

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
    CKeyHandle hKey;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, REGKEY_REGISTRATION, 0, KEY_ALL_ACCESS, hKey.Out()) !=
        ERROR_SUCCESS)
        return;
    SetDword(hKey, REGVAL_REFERENCE_COUNT, 0);
}

// The counter's step after a gathering that found nothing: TRUE when it has reached the maximum
// (and starts again), so that the temporary group is offered. Says why nothing is offered.
static BOOL CountUpToTheMaximum(BOOL bServerAnswered) {
    CKeyHandle hKey;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, REGKEY_REGISTRATION, 0, KEY_ALL_ACCESS, hKey.Out()) !=
        ERROR_SUCCESS) {
        TellNothingGathered(bServerAnswered);
        return FALSE;
    }
    // Stored data too short for a number leaves the default, not a 0 that is never reached.
    DWORD dwMax = DEFAULT_MAX_REFERENCE_COUNT;
    if (!ReadDword(hKey, REGVAL_MAX_REFERENCE_COUNT, &dwMax)) {
        dwMax = DEFAULT_MAX_REFERENCE_COUNT;
        SetDword(hKey, REGVAL_MAX_REFERENCE_COUNT, dwMax);
    }
    DWORD dwCount = 0;
    if (!ReadDword(hKey, REGVAL_REFERENCE_COUNT, &dwCount)) {
        // The first failure on this device only creates the counter.
        SetDword(hKey, REGVAL_REFERENCE_COUNT, 0);
        TellNothingGathered(bServerAnswered);
        return FALSE;
    }
    dwCount += 1;
    if (dwCount != dwMax) {
        Tell(IDS_NO_GROUPS_CAPTION, IDS_NO_GROUPS_TEXT);
        SetDword(hKey, REGVAL_REFERENCE_COUNT, dwCount);
        return FALSE;
    }
    Tell(IDS_TEMP_GROUP_CAPTION, IDS_TEMP_GROUP_TEXT);
    SetDword(hKey, REGVAL_REFERENCE_COUNT, 0);
    return TRUE;
}

BOOL CountGatheringFailure(LB_APP_STATE* pState, BOOL bServerAnswered) {
    if (!CountUpToTheMaximum(bServerAnswered))
        return FALSE;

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
