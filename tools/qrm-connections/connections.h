// The connections of the registry as the connections window and its command line see them: one
// entry per subkey of the connections key, checked for what running its registered command lines
// needs, and the command line an action runs.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace qrm::connections {

enum class Action { Connect, Properties, Delete, New, Servers };

// One connection key. Texts are UTF-8.
struct Connection {
    std::string name;        // the subkey name, which is also the description
    std::string description; // the Description value as stored
    DWORD protocol = 0;      // 1 RDP, 2 ICA, 4 X; 0 when missing
    std::string group;       // Load Balance Group
    bool publishedApp = false;
    std::string parentGroup;
    // A registered program and its argument value (nullopt: missing or not a text).
    struct Registered {
        std::optional<std::string> exe, args;
    };
    Registered start, properties, remove;
    DWORD secondPid = 0;  // SecondPID, 0 when missing
    bool running = false; // SecondPID names this connection's live session (SessionRuns)
    // Why the record cannot be started or edited as it stands (empty: it can). Delete checks
    // only its own values (see CommandFor), so a half-written record can still be removed.
    std::string problem;
};

// "RDP", "ICA", "X", or "" for any other code.
const char* ProtocolName(DWORD protocol);

// Every connection, sorted by name without regard to case. FALSE (reason in GetLastError) when
// the registry cannot be read; a missing connections key is an empty list.
BOOL ReadConnections(std::vector<Connection>& connections);

// The connection of that name (matched as the registry matches key names).
std::optional<Connection> FindConnection(const std::vector<Connection>& connections,
                                         const std::string& name);

// Whether secondPid is a live session of the connection: the client that a manager started for
// it ("Quorvane /s NAME", NAME matched as the registry matches key names), or that manager
// itself. A SecondPID left behind by a manager that was killed may meanwhile name any process.
bool SessionRuns(const std::string& name, DWORD secondPid);

// What an action runs: a program file and its arguments, passed without a shell.
struct Command {
    std::string program;
    std::vector<std::string> args;
};

// The command of an action, or the reason it is refused. The registered program must be the
// manager ("Quorvane.exe"), found as Quorvane in programDir; the registered arguments must be the
// action's switch, one space and the connection's name, and are passed as one argument, so the
// manager sees them exactly as stored. New runs Pellamar, Servers "Quorvane /c"; they need no
// connection. Connect and Properties also refuse a record with a problem.
struct CommandResult {
    std::optional<Command> command;
    std::string refusal;
};
CommandResult CommandFor(Action action, const Connection* connection,
                         const std::string& programDir);

// The folder of the running program (where the manager and the wizard are installed beside it).
std::string OwnProgramDir();

// A short label of an action for messages ("start", "edit", ...).
const char* ActionVerb(Action action);

// A text (a name from the command line or the registry) for one line of output: control
// characters would split the line or act on the terminal, and show as '?'.
std::string Printable(std::string text);

} // namespace qrm::connections
