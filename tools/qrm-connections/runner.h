// Running the commands of the connections program: a child started without a shell, waited for
// while stop signals are passed on to it, and the kiosk loop that starts a connection again each
// time it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "tools/qrm-connections/connections.h"

namespace qrm::connections {

// Starts the command with this process's environment and standard streams (no other descriptor),
// as the leader of a new process group. Returns the pid, or -1 with errno set.
pid_t Spawn(const Command& command);

// "Quorvane ended with exit status 0", "Quorvane was ended by signal 15" (status as waitpid gives
// it; program is the file that ran).
std::string DescribeEnd(const std::string& program, int status);

// Stop signals (SIGTERM, SIGINT, SIGHUP) and SIGCHLD are taken with sigtimedwait by the calling
// thread, so none is lost between a check and a wait. Call before any child starts.
void BlockSignals();

struct ChildEnd {
    bool stopped = false; // a stop signal arrived (it was passed on to the child)
    int status = 0;       // as waitpid gives it
};

// Waits for the child; a stop signal is passed on to the child's process group as SIGTERM,
// followed by SIGKILL when the child does not end within killAfter. Needs BlockSignals.
ChildEnd WaitChild(pid_t pid, std::chrono::milliseconds killAfter = std::chrono::seconds(5));

// The waits of the kiosk loop. After a session that ran for at least `stable` the next start
// follows after `first`; each quicker end doubles the wait, up to `longest`.
struct KioskBackoff {
    std::chrono::milliseconds first{1000}, longest{30000}, stable{60000};
    std::chrono::milliseconds next = first;

    // The wait before the next start, after a session (or a failed attempt) that lasted `ran`.
    std::chrono::milliseconds After(std::chrono::milliseconds ran);
};

// Starts the connection, waits for its end, waits the back-off and starts it again, until a stop
// signal arrives (then the running session is ended and 0 returned). A connection that is missing
// or broken is tried again after the back-off too: an administrator may mend it meanwhile.
int RunKiosk(const std::string& name, KioskBackoff backoff, const std::string& programDir);

// The first run of a user: when the device root does not exist yet, runs "qrm-device init" from
// programDir if it is there. Returns a line for the user ("" when there was nothing to do).
std::string EnsureDeviceSetUp(const std::string& programDir);

} // namespace qrm::connections
