// The process-wide record of the running client and the small decisions around it, in a unit of
// their own: they use nothing of the application object, so tests can link them alone.
#include <atomic>

#include "manager/session.h"
#include "manager/start.h"
#include "platform/system/system.h"

std::atomic<DWORD> g_dwClientProcessId{0};
std::atomic<HWND> g_hClientWnd{nullptr};

BOOL IsHostFound(INT_PTR nResult, DWORD dwHost) {
    return nResult == IDOK && dwHost != 0;
}

void WaitForClient(HANDLE hProcess, const std::function<BOOL()>& fnWhileRunning) {
    if (!fnWhileRunning)
        WaitForSingleObject(hProcess, INFINITE);
    else
        while (WaitForSingleObject(hProcess, CLIENT_POLL_MS) == WAIT_TIMEOUT && fnWhileRunning()) {
        }
    g_dwClientProcessId.store(0, std::memory_order_relaxed);
}
