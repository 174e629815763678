// Helpers of the end-to-end benchmarks: each runs the real programs from build/bin in a private
// registry and device root, and times or measures them from outside.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/base/base.h"
#include "tests/support/testsupport.h"

namespace qrm::bench {

inline constexpr char16_t kConnectionsKey[] =
    u"Software\\Microsoft\\WBT\\Clients\\Registration\\QRMLB\\Connections";
inline constexpr char16_t kRdpClientsKey[] = u"Software\\Microsoft\\Terminal Server Client";

// The folder of the running benchmark (build/bin), where the programs it starts are.
std::string OwnBinDir();

// The registry, device root and data home below dir; offscreen, message boxes on standard error,
// no display; QRM_BIN_DIR names binDir for the test helpers that start programs.
void UsePrivateEnvironment(const qrm::test::TempDir& dir, const std::string& binDir);

// Where a started program's standard streams go. Standard output goes to outFd when given,
// else to outFile (created) when given, else to /dev/null; standard error always to /dev/null.
struct SpawnIo {
    std::string outFile{};
    int outFd = -1; // closed in the child only
    // Standard input from /dev/null rather than the benchmark's own (a program that may read
    // it, such as xfreerdp /from-stdin, must not wait on the terminal).
    bool nullInput = false;
};

// Starts argv[0] (no shell) with the current environment. Throws when it cannot be started.
pid_t Spawn(const std::vector<std::string>& argv, const SpawnIo& io = {});

// Kills and reaps.
void Stop(pid_t pid);

// The process's peak resident memory (VmHWM) in kB; -1 when it cannot be read.
long VmHwmKb(pid_t pid);

// Registry values (the key is created when missing). Throws when the key cannot be made.
void SetDword(HKEY root, const std::u16string& key, const char16_t* name, DWORD value);
void SetString(HKEY root, const std::u16string& key, const char16_t* name,
               const std::u16string& value);
void SetMultiString(HKEY root, const std::u16string& key, const char16_t* name,
                    const std::vector<std::u16string>& values);

// The server search asks only this server, and no broadcast.
void UsePreferredServer(const std::string& server);

} // namespace qrm::bench
