// Kernel object handles: a process-wide, thread-safe table of waitable objects.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/base/lasterror.h"
#include "platform/base/types.h"

// Closes a handle; a running thread or process goes on without it, and another thread's wait
// on the same object is not disturbed. A handle that is not open gives ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE hObject);

// WAIT_OBJECT_0 once the object is signalled (a thread or process has ended), WAIT_TIMEOUT
// after dwMilliseconds (INFINITE: no limit), WAIT_FAILED with ERROR_INVALID_HANDLE for a handle
// that is not open. Any number of threads may wait on one object.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

namespace qrm {

// An object that a handle stands for. Other platform parts may add kinds of their own.
class KernelObject {
public:
    virtual ~KernelObject() = default;
    // WAIT_OBJECT_0 when signalled within dwMilliseconds (INFINITE: no limit), else WAIT_TIMEOUT.
    virtual DWORD Wait(DWORD dwMilliseconds) = 0;
};

// A one-way "ended" state with a result, for objects that end once (threads, processes).
class EndSignal {
public:
    DWORD Wait(DWORD dwMilliseconds);
    void Set(DWORD result);
    // TRUE and the result once set.
    bool Get(DWORD& result) const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
    DWORD m_result = 0;
};

// Enters an object in the table; the handle stays valid until CloseHandle. Handle values are
// never reused, so a stale handle is reported as invalid rather than reaching another object.
// Null when the table cannot grow (ERROR_NOT_ENOUGH_MEMORY).
HANDLE RegisterObject(std::shared_ptr<KernelObject> object);

// The object behind an open handle, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<KernelObject> LookupObject(HANDLE handle);

// The same for one kind of object: a handle of another kind is an invalid handle too.
template <class T> std::shared_ptr<T> LookupObjectAs(HANDLE handle) {
    auto object = std::dynamic_pointer_cast<T>(LookupObject(handle));
    if (!object)
        SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

} // namespace qrm
