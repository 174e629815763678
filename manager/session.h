// The hidden session window: the manager's main window while a started connection runs. Its
// message loop is the program's life; closing it ends the session, activating it brings the
// client forward.
#pragma once

#include <atomic>
#include <memory>

#include "lbquery/lbmessages.h"
#include "manager/start.h"
#include "platform/base/base.h"
#include "platform/ui/ui.h"

#define SESSION_WINDOW_TITLE u"QRMLBWindow"
// Window class of the device's local X server.
#define LOCAL_X_SERVER_CLASS u"QRM-CEX-Server"

// How long the end of a session waits for the start worker, whose client was asked to close.
constexpr DWORD START_THREAD_EXIT_WAIT_MS = 5000;

// The started client's process id (0 while none runs) and its window last found: each written
// by one thread and read by another without a lock, so atomic (relaxed) rather than plain.
extern std::atomic<DWORD> g_dwClientProcessId;
extern std::atomic<HWND> g_hClientWnd;

// The first top-level window of the process, or NULL (always for process id 0).
HWND FindProcessWindow(DWORD dwProcessId);
// Stores in g_hClientWnd the first top-level window of the client process, or NULL.
void FindClientWindow();

class CSessionWnd : public CWnd {
public:
    CSessionWnd();
    ~CSessionWnd() override;

    // Holds the start worker's thread handle (not auto-deleted): NULL before the start and after
    // the stop procedure.
    CWinThread* m_pStartThread;

    // Creates the window (hidden in practice: 1 x 1 at -10, -10).
    BOOL CreateSessionWindow();
    // Stops a running start first, shows the window and starts StartConnectionThread with the
    // start's data, which the application filled (hSessionWnd is set here).
    BOOL StartWorker(std::shared_ptr<START_CONTEXT> pStart);
    // X: closes the local X server's window and waits for the start worker, but only once the
    // worker is past its dialogs (it may otherwise be waiting for this thread), and no longer
    // than the program's end would. Then forgets the thread.
    void Stop();
    // At the program's end: ends the session for the start worker and gives it up to
    // dwMilliseconds to finish (its client was asked to close, or is asked now by the worker).
    // The worker no longer needs this thread then: its dialogs have ended with the loops and it
    // calls on none of this program's windows.
    void AwaitStartThread(DWORD dwMilliseconds);
    // How the start ended (store/exit_status.h); QRM_EXIT_FAILED when none was handed off.
    int ExitStatus() const { return m_pStart ? m_pStart->nExitStatus.load() : QRM_EXIT_FAILED; }

protected:
    LRESULT OnManagerEnd(WPARAM wParam, LPARAM lParam);
    void OnClose();
    void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);
    DECLARE_MESSAGE_MAP()

private:
    // The running start is for an X connection (then its window is the local X server's).
    BOOL IsX() const { return m_pStart && m_pStart->bX; }
    // The thread object the stop procedure let go of: its worker is still waited for at the end.
    CWinThread* m_pStoppedThread;
    // The running start's own data, shared with its worker.
    std::shared_ptr<START_CONTEXT> m_pStart;
};
