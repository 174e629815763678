// CWinThread over the platform's threads, so its handle works with the platform's waits.
#include "platform/ui/ui.h"

CWinThread::~CWinThread() {
    if (m_hThread)
        CloseHandle(m_hThread);
}

DWORD CWinThread::Start(LPVOID self) {
    auto* thread = static_cast<CWinThread*>(self);
    UINT result = thread->m_pfnThreadProc(thread->m_pThreadParams);
    if (thread->m_bAutoDelete)
        delete thread;
    return result;
}

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority, UINT,
                           DWORD dwCreateFlags, LPVOID) {
    if (!pfnThreadProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* thread = new CWinThread;
    thread->m_pfnThreadProc = pfnThreadProc;
    thread->m_pThreadParams = pParam;
    // Started suspended so that the object is complete before the routine can end and delete it.
    thread->m_hThread = CreateThread(nullptr, 0, &CWinThread::Start, thread, CREATE_SUSPENDED,
                                     &thread->m_nThreadID);
    if (!thread->m_hThread) {
        delete thread;
        return nullptr;
    }
    thread->SetThreadPriority(nPriority);
    if (!(dwCreateFlags & CREATE_SUSPENDED))
        thread->ResumeThread();
    return thread;
}
