// What the three bridges share: their application shell and window (the real client, its end),
// the switch and connection name of their command line, message boxes from the string table, and
// the thread that follows the real client and reports to the bridge's window.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "clients/common/childproc.h"
#include "platform/ui/ui.h"

namespace qrm::bridge {

// Messages the client's thread posts to the bridge window.
#define WM_BRIDGE_PROMPT (WM_USER + 0x301)       // wParam: a Prompt
#define WM_BRIDGE_CLIENT_ENDED (WM_USER + 0x302) // wParam: the client's exit code

// A bridge that asks its client to end (SIGTERM) sets this timer; when it fires, the client's
// group is killed: a client that ignores the request must not keep the bridge, and with it the
// session, from ending.
#define IDT_BRIDGE_KILL_CLIENT 0x7e01

// Bridge exit codes of their own; other codes are the real client's.
enum BridgeExit : int {
    kExitUsage = 201,     // bad command line
    kExitSettings = 202,  // the settings cannot be read or name no server
    kExitNoClient = 203,  // the real client is missing or cannot start
    kExitCancelled = 204, // the user cancelled the logon
    kExitClosed = 205,    // the bridge's window was closed before the session ran
    // The RDP bridge's outcomes, from what FreeRDP printed rather than its exit code alone
    // (whose values overlap the 128 + signal of a bridge ended by a signal).
    kExitCertificate = 206,  // the server's certificate changed and was refused
    kExitEnded = 207,        // the running session was closed through the bridge (the manager)
    kExitLogon = 208,        // the server refused the user name or password
    kExitNoConnection = 209, // the connection could not be made (FreeRDP's code in the message)
    kExitDropped = 210,      // an established session dropped (the disconnected notice)
    // The ICA and X bridges pass their client's exit code on, but for these, which would read
    // as the bridge's own (128 + N is a bridge ended by signal N).
    kExitClientSignal = 211, // the client ended by a signal the bridge did not send (or 129-192)
    kExitClientCode = 212,   // the client ended with a code above 200
};

// "SWITCH DESCRIPTION" (the switch without regard to case, the description the rest of the
// line, quotes already removed): the description, or empty when the line has another shape.
std::u16string ConnectionOfCommandLine(const WCHAR* cmdLine, const char16_t* sw);

// A message box with the bridge's caption; text from the string table, formatted.
int BridgeMessage(UINT captionId, UINT textId, ...);

// SIGTERM to the client's group, and the timer after which it is killed.
void AskClientToEnd(CWnd& wnd, ClientProcess& client);
// For the bridge window's OnTimer: true when nIDEvent is that timer (the group is killed then).
bool OnKillClientTimer(CWnd& wnd, ClientProcess& client, UINT_PTR nIDEvent);

// Ends the session when the process that started the bridge (the manager, which waits for it)
// ends, however it ends: hWnd is closed as a close of the session does, and a bridge still
// there kClientEndGraceMs + 5 s later kills its client's group and ends. Without a parent link
// (the bridge started by hand) nothing is watched.
void EndWithParent(HWND hWnd);

// Labels every top-level window of the client process with the bridge's own process id: the
// manager finds the session's windows by the process it started (the bridge) to close and
// activate them. Returns how many windows carry the client's id now (0: none yet or no X).
int AdoptClientWindows(pid_t client);

// Prompts the client writes to its terminal and waits for an answer to.
enum class Prompt : WPARAM { User = 1, Domain, Password, CertificateTrust };

// Splits the client's terminal output into lines, remembers the last ones and finds prompts
// (an unfinished line that asks for an answer).
class OutputScanner {
public:
    // Feeds one piece of output; returns the prompt it completes, if any.
    std::optional<Prompt> Feed(const std::string& chunk);
    bool Saw(const char* marker) const { return m_seen.find(marker) != std::string::npos; }
    // The last connection error the client named (FreeRDP's "ERRCONNECT_..."), or empty.
    const std::string& LastError() const { return m_error; }
    const std::string& Seen() const { return m_seen; } // markers found so far, for diagnostics

private:
    std::string m_line;
    std::string m_seen;
    std::string m_error;
};

// Follows the client on a thread of its own: prompts and the end are posted to hWnd.
class ClientWatch {
public:
    ClientWatch(ClientProcess& process, HWND hWnd);
    ~ClientWatch(); // joins
    ClientWatch(const ClientWatch&) = delete;
    ClientWatch& operator=(const ClientWatch&) = delete;
    bool Saw(const char* marker) const;
    std::string LastError() const;

private:
    ClientProcess& m_process;
    HWND m_hWnd;
    OutputScanner m_scanner;
    mutable std::mutex m_mutex;
    std::thread m_thread;
};

// The bridge's own window: it holds the real client and the session's exit code. Each bridge
// adds its handlers (the client's end, WM_CLOSE, timers) in a message map of its own.
class CBridgeWnd : public CWnd {
public:
    ClientProcess m_client;
    std::unique_ptr<ClientWatch> m_pWatch;
    int m_nExitCode = 0;
    BOOL m_bClosing = FALSE;

    // Stops following the client and ends its group; a bridge that holds more (windows,
    // descriptors) lets them go here too. Called once the message loop has ended.
    virtual void EndSession();

    // What an ICA or X bridge ends with once its client has ended with clientCode (as
    // ExitCodeOf gives it): kExitEnded after a close through the bridge, whatever the client
    // made of it; kExitClientSignal or kExitClientCode for a code that would read as the
    // bridge's own; else the client's code. The client's code goes to the debug output.
    int OutcomeOfClient(int clientCode, const char16_t* bridge) const;

protected:
    // Follows the client that has just started: prompts and its end come to this window.
    void WatchClient() { m_pWatch = std::make_unique<ClientWatch>(m_client, m_hWnd); }
    // The client has ended and its end, posted by the watch, is still to be handled: a close
    // now leaves the outcome to it, which knows the client's code.
    bool ClientEndPending() const { return m_pWatch && !m_client.Running(); }
    // The first close asks the client to end, and kills its group if it has not after the grace.
    void CloseSessionOnce();
};

// The bridges' application: the end signals, then the bridge's own start (StartBridge); at the
// end the session is ended and the exit code is the window's, or the start's failure.
class CBridgeApp : public CWinApp {
public:
    using CWinApp::CWinApp;
    BOOL InitInstance() final;
    int ExitInstance() final;
    // No display is a client that cannot start, as the bridges' table of codes has it.
    int ExitCodeWithoutDisplay() const final { return kExitNoClient; }

protected:
    // Reads the settings, makes the window (MakeBridgeWindow, CreateBridgeWindow) and starts
    // what the bridge runs; FALSE through Fail when it cannot.
    virtual BOOL StartBridge() = 0;
    BOOL Fail(int code) {
        m_nExit = code;
        return FALSE;
    }
    template <class Wnd> Wnd* MakeBridgeWindow() {
        auto wnd = std::make_unique<Wnd>();
        Wnd* made = wnd.get();
        m_pBridge = std::move(wnd);
        return made;
    }
    // Creates the window made before as a popup of class cls, the main window; from now on the
    // manager's end closes it (EndWithParent). FALSE, with kExitNoClient, when it cannot.
    BOOL CreateBridgeWindow(LPCWSTR cls, LPCWSTR title, int cx, int cy);

private:
    std::unique_ptr<CBridgeWnd> m_pBridge;
    int m_nExit = 0;
};

} // namespace qrm::bridge
