// The real client a bridge runs: started in a process group of its own, killed by the kernel
// when the bridge dies (parent-death signal), and the whole group ended when the bridge ends, so
// the client never outlives the process the manager waits for.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace qrm::bridge {

// How long a client asked to end (SIGTERM to its group) has before its group is killed; the one
// grace of every bridge, whichever way the session ends.
inline constexpr int kClientEndGraceMs = 3000;

class ClientProcess {
public:
    ClientProcess() = default;
    ~ClientProcess(); // ends the group if it still runs
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    // Starts argv[0] (a path) without a shell. With a terminal, the client's standard input,
    // output and error are a pseudo-terminal without echo whose other side is Terminal():
    // prompts come out there and answers go in, never through the command line or the
    // environment. Without one, standard input is /dev/null and output and error are inherited.
    // keepFd, when not -1, reaches the client as its descriptor 3 (a server's -displayfd 3).
    // Must be called on a thread that lives as long as the client (the parent-death signal
    // follows the thread that started it). False with a reason in error.
    bool Start(const std::vector<std::string>& argv, bool withTerminal, std::string* error,
               int keepFd = -1);

    pid_t Pid() const { return m_pid; }
    int Terminal() const { return m_master; }
    bool Running() const { return m_pid > 0 && !m_ended; }

    // Writes all of text to the terminal; false when the client is gone.
    bool Write(const std::string& text);

    // Blocks, calling onOutput with what the client writes to its terminal, until the client
    // ends; returns its exit status (128 + signal when a signal ended it). Run it on one thread.
    // The ended client is reaped only by EndGroup.
    int WaitWithOutput(const std::function<void(const std::string&)>& onOutput);

    // Sends sig to every process of the client's group; nothing once EndGroup has reaped it.
    void Signal(int sig);

    // Ends every process of the client's group: SIGTERM, then SIGKILL after graceMs (at once
    // when the client itself has ended), then reaps the client. Later calls do nothing.
    void EndGroup(int graceMs = kClientEndGraceMs);

    // The group of the client started last, for a signal handler (0 when none runs).
    static pid_t CurrentGroup();

private:
    // 1 when the client has ended (left a zombie), 0 while it runs, -1 when already reaped.
    int ExitedWithoutReaping(int* waitStatus);

    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_master = -1;
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_reaped{false};
    std::atomic<int> m_status{-1};
};

// Makes SIGTERM, SIGINT and SIGHUP end the current client's group before the bridge ends with
// 128 + the signal.
void InstallEndSignals();

// An exit status as a shell reports it: the code, or 128 + the signal.
int ExitCodeOf(int waitStatus);

} // namespace qrm::bridge
