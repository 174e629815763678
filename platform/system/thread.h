// Threads, sleeping and time of the device.
#pragma once

#include "platform/base/types.h"
#include "platform/system/handles.h"
#include "platform/system/process.h"

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);

// The device's thread priorities (0 is the highest).
#define THREAD_PRIORITY_TIME_CRITICAL 0
#define THREAD_PRIORITY_HIGHEST 1
#define THREAD_PRIORITY_ABOVE_NORMAL 2
#define THREAD_PRIORITY_NORMAL 3
#define THREAD_PRIORITY_BELOW_NORMAL 4
#define THREAD_PRIORITY_LOWEST 5
#define THREAD_PRIORITY_ABOVE_IDLE 6
#define THREAD_PRIORITY_IDLE 7
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

// Starts lpStartAddress(lpParameter) on a new thread. dwCreationFlags: 0 or CREATE_SUSPENDED
// (the routine waits for ResumeThread); dwStackSize and the attributes have no effect. The
// handle is signalled when the routine returns; CloseHandle on a running thread lets it run on.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, DWORD dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId);

// STILL_ACTIVE while the routine runs, then its return value.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);

// Releases a thread created suspended; returns the previous suspend count (1, then 0), or
// 0xFFFFFFFF with ERROR_INVALID_HANDLE.
DWORD ResumeThread(HANDLE hThread);

// Priorities are kept per thread and reported back; the host scheduler is not changed.
BOOL SetThreadPriority(HANDLE hThread, int nPriority);
int GetThreadPriority(HANDLE hThread);

// Sleep(0) yields; Sleep(INFINITE) never returns.
void Sleep(DWORD dwMilliseconds);
// Milliseconds since the host started; wraps after about 49.7 days, as on the device.
DWORD GetTickCount();
DWORD GetCurrentThreadId();

// Ends the process with every thread in it at once, as the device does when a program's primary
// thread returns: no other thread gets to run into what the process's teardown destroys (static
// objects, the display connection). Output buffered by the C library is written first.
[[noreturn]] void ExitProcess(UINT uExitCode);

namespace qrm {
// Threads started by CreateThread whose routine has not yet returned.
unsigned RunningThreadCount();
} // namespace qrm
