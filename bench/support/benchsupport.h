// Helpers of the end-to-end benchmarks: each runs the real programs from build/bin in a private
// registry and device root, and times or measures them from outside.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/base.h"

namespace benchmark {
class State;
}

#include "tests/support/testsupport.h"
#include "tests/tools/qrm-lbsim/lbsimtest.h"

namespace qrm::bench {

inline constexpr char16_t kConnectionsKey[] =
    u"Software\\Microsoft\\WBT\\Clients\\Registration\\QRMLB\\Connections";
inline constexpr char16_t kRdpClientsKey[] = u"Software\\Microsoft\\Terminal Server Client";

// The folder of the running benchmark (build/bin), where the programs it starts are.
std::string OwnBinDir();

// A precondition of the benchmark does not hold: says which on standard error and ends the
// benchmark with exit code 1 (static objects, such as a simulator, are still cleaned up).
[[noreturn]] void Fail(const std::string& why);

// A file of the source tree: below $QRM_SOURCE_DIR when set, else below the tree the benchmark
// was built from, whatever the working directory. Fails when it is not there.
std::string SourceFile(const std::string& relative);

// The median of some figures (0 for none).
double Median(std::vector<double> values);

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

// A started program whose standard output the benchmark reads, to time the moments it reports.
class Watched {
public:
    explicit Watched(const std::vector<std::string>& argv);
    ~Watched(); // kills and reaps what is still running
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

    pid_t pid() const { return m_pid; }
    // Milliseconds from the start to the next time marker appears in the output (each
    // appearance counts once); -1 when the output ends or timeout passes first.
    double WaitFor(const std::string& marker,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Waits for the program's end (SIGKILL after timeout) and polls its peak memory meanwhile:
    // the last VmHWM read before it went, in kB.
    long PeakUntilExit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Sends sig and reaps.
    void End(int sig);

private:
    pid_t m_pid = -1;
    int m_out = -1;
    bool m_reaped = false;
    std::string m_pending;
    std::chrono::steady_clock::time_point m_start;
};

// The bare dialog (qrm-bench-bare-dialog): one run from its start to its first frame, and its
// peak memory while it stays holdMs. Fails when it does not show.
struct BareRun {
    double shownMs = -1;
    long peakKb = -1;
};
BareRun RunBareDialog(int holdMs = 0);

// One iteration per run of ours (run() gives its milliseconds, the manual time) beside one of
// the bare dialog, in turn first and second so that neither always meets a warmer machine.
// Counters: NAME_median_ms, bare_median_ms and their ratio.
void TimeBesideBareDialog(benchmark::State& state, const std::string& name,
                          const std::function<double()>& run);
// The same for peak memory: run() gives ours in kB; the bare dialog stays bareHoldMs.
// Counters: NAME_VmHWM_kB, bare_VmHWM_kB (medians) and their ratio.
void MemoryBesideBareDialog(benchmark::State& state, const std::string& name,
                            const std::function<long()>& run, int bareHoldMs);

// A figure of /proc/PID/status in kB ("VmHWM:", "VmRSS:"); -1 when it cannot be read.
long ProcStatusKb(pid_t pid, const char* field);
// The process's peak resident memory (VmHWM) in kB; -1 when it cannot be read.
long VmHwmKb(pid_t pid);

// What a child used, read when it is reaped: its wait status, peak resident memory and CPU time.
struct ChildUsage {
    int status = 0;
    long peakKb = -1;
    double cpuMs = 0;
};
// Waits for the child and reaps it.
ChildUsage WaitWithUsage(pid_t pid);

// qrm-lbsim answering with the scenario on server (--bind, with extraArgs), ready. Fails when it
// does not start.
std::unique_ptr<qrm::test::LbSim> StartSimulator(const std::string& scenario,
                                                 const std::string& server,
                                                 const std::vector<std::string>& extraArgs = {});

// Registry values (the key is created when missing). Throws when the key cannot be made.
void SetDword(HKEY root, const std::u16string& key, const char16_t* name, DWORD value);
void SetString(HKEY root, const std::u16string& key, const char16_t* name,
               const std::u16string& value);
void SetMultiString(HKEY root, const std::u16string& key, const char16_t* name,
                    const std::vector<std::u16string>& values);

// The server search asks only this server, and no broadcast.
void UsePreferredServer(const std::string& server);

} // namespace qrm::bench
