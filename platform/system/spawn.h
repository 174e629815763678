// Starting a host program: the one place that forks. CreateProcessW starts the device's programs
// with it; the bridges, the connections program and the tools start host programs with it.
#pragma once

#include <sys/types.h>

#include <vector>

namespace qrm {

// A descriptor of this process that the child gets as number `as` (as == fd: at its own number).
struct PassedFd {
    int fd;
    int as;
};

struct SpawnOptions {
    // The program: an open descriptor of it (run by that descriptor, so what was checked is what
    // runs), else the path argv[0] (as it is, never looked up in $PATH).
    int exe = -1;
    int folder = -1;              // an open descriptor of the working folder; -1: this one
    char* const* envp = nullptr;  // nullptr: this process's environment
    bool newGroup = false;        // the child leads a process group of its own
    bool killWithStarter = false; // SIGKILL when the starting thread ends
    bool noCore = false;          // no core file (see below)
    std::vector<PassedFd> fds;    // besides 0, 1 and 2, the only descriptors the child gets
};

// Starts a program without a shell, with every signal at its default and none blocked. The
// child gets standard input, output and error (unless fds replaces them) and what fds names;
// everything else closes at exec. A target in fds must not be a descriptor that fds keeps at its
// own number, nor exe. A program that cannot start is reported here, not by a child that exits
// at once: returns the child's id, or -1 with errno (the start's own error, as exec saw it).
pid_t SpawnProgram(char* const argv[], const SpawnOptions& options);

} // namespace qrm
