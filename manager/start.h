// The start switch: from the connection record to a running client and back to the end of the
// manager. StartConnectionThread runs on its own thread while the session window's loop runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/base/base.h"
#include "store/exit_status.h"

class CServerLocator;

// What the start worker takes from the application when the start is handed off, so that it
// reads neither the application nor the session window object afterwards: both go at the
// program's end, which need not wait for the worker. Shared by the session window and the worker.
struct START_CONTEXT {
    HWND hSessionWnd = nullptr; // receives WM_MANAGER_END
    CString strDescription;
    BOOL bRdp = FALSE, bIca = FALSE, bX = FALSE, bKiosk = FALSE;
    DWORD dwProtocol = 0;
    std::shared_ptr<CServerLocator> pLocator; // the application's, for the best-host worker
    // The program's exit status (store/exit_status.h), set by the worker before its end message;
    // a session that ends before the worker does counts as cancelled.
    std::atomic<int> nExitStatus{QRM_EXIT_CANCELLED};

    // The session ends (its window was closed, or the program ends): from then on the worker
    // shows nothing, starts nothing and calls on none of this program's windows; a pause in
    // progress ends at once.
    void End();
    BOOL Ending() const { return m_bEnding.load(); }
    // Waits dwMilliseconds unless the session ends first; FALSE when it ended.
    BOOL Pause(DWORD dwMilliseconds);
    // The session window's close reached a window of the client.
    void SetClientAsked() { m_bClientAsked.store(true); }
    BOOL ClientAsked() const { return m_bClientAsked.load(); }
    // The program's loops are over (or, for the X stop procedure, the client was asked and the
    // user-interface thread is blocked) and it waits dwMilliseconds more for the worker; ends the
    // session too. Nothing the worker calls waits for the user-interface thread from then on.
    void Leave(DWORD dwMilliseconds);
    // TRUE once Leave was called, with the milliseconds left of that wait.
    BOOL Leaving(DWORD& dwLeft) const;

private:
    std::atomic<bool> m_bEnding{false};
    std::atomic<bool> m_bClientAsked{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    std::optional<std::chrono::steady_clock::time_point> m_leaveBy; // under m_mutex
};

// For an X connection: TRUE when the start may go on, neither the local X server's window nor
// the configured X client window exists. Otherwise shows the X-server message (kiosk mode too).
BOOL CheckLocalXServer();

// Before a start of the connection: a client that SecondPID names and whose manager has ended
// (killed before it could clear the value) is ended, so that sessions of a connection never
// stack. An id that names no process, another program, or a client that a live manager still
// waits for is left alone (taken as ended).
void EndOrphanedSession(const CString& strDescription, DWORD dwProtocol);

// The start worker; pParam is a heap-held std::shared_ptr<START_CONTEXT>, taken over. Every way
// out posts WM_MANAGER_END to the session window (wParam: the failed call's code, or 0 after a
// session that ran).
DWORD StartConnectionThread(LPVOID pParam);

// RDPFILE / ICAFILE of the registration key, else "mstsc.exe" / "wficace".
CString GetRdpClientProgram();
CString GetIcaClientProgram();

// Removes the temporary ICA connection and the ICA client's file of the description; both
// results are ignored.
void DeleteIcaConnection(const CString& strDescription);

// TRUE when a wait dialog's end names a host to start: IDOK with a host other than 0. Whatever
// a dialog returns, host 0 is never written into a client's settings or started.
BOOL IsHostFound(INT_PTR nResult, DWORD dwHost);

// Waits for the started client to end; with fnWhileRunning, which is called every
// CLIENT_POLL_MS while the client runs, only until it returns FALSE. g_dwClientProcessId, which
// names the client while it runs, is 0 again afterwards.
constexpr DWORD CLIENT_POLL_MS = 100;
void WaitForClient(HANDLE hProcess, const std::function<BOOL()>& fnWhileRunning = nullptr);

// Writes SecondPID of the connection and the kernel debug line.
void SetSecondPID(const CString& strDescription, DWORD dwProcessId);

// The font path trimmed, with every white-space character (space, tab, CR, LF, VT, FF) removed:
// one word, which the X server takes as its font path only.
void CompactFontPath(const CString& strFontPath, CString& strResult);

// TRUE when the description, enclosed in quotation marks on a client's command line, comes back
// as exactly one argument equal to it (no quotation mark in it, no backslash before the closing
// one).
BOOL IsQuotableDescription(const CString& strDescription);
