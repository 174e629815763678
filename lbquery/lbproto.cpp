// Placeholder bodies so that dependents can link while the exchanges are being written.
#include "lbquery/lbproto.h"

#include <cstdlib>

LB_SESSION* LbOpenSession(const DWORD*, int, BOOL) {
    return nullptr;
}
void LbCloseSession(LB_SESSION* pSession) {
    free(pSession);
}
WORD LbGetServerVersion(const LB_SESSION* pSession) {
    return pSession->wServerVersion;
}
DWORD LbGetQueryServer(const LB_SESSION* pSession) {
    return pSession->dwQueryServer;
}
BOOL LbGetBestHost(LB_SESSION*, DWORD, LPCWSTR, LPCWSTR, DWORD, DWORD*, DWORD*, LPWSTR, LPWSTR) {
    return FALSE;
}
BOOL LbGetGroups(LB_SESSION*, LB_GROUP_RECORD** ppGroups, int* pnGroups) {
    *ppGroups = nullptr;
    *pnGroups = 0;
    return FALSE;
}
BOOL LbGetApplications(LB_SESSION*, LPCWSTR, LB_APP_RECORD** ppApps, int* pnApps) {
    *ppApps = nullptr;
    *pnApps = 0;
    return FALSE;
}
void LbFreeList(void* pList) {
    free(pList);
}
