// Pellamar against a simulator that answers at once (preferred-server search, one named server):
// how long from the spawn to the group page shown, without the gathering dialog's fixed
// one-second final pause, and the wizard's peak resident memory (VmHWM) with the frame up.
//
// The group page counts as shown when the script's "dump" after "wait" for the frame has
// written the frame's controls. Needs Pellamar, qrm-lbsim and qrm-standin-client in build/bin.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "bench/support/benchsupport.h"
#include "platform/registry/registry.h"
#include "tests/tools/qrm-lbsim/lbsimtest.h"

namespace {

namespace fs = std::filesystem;
using namespace qrm::bench;
using Clock = std::chrono::steady_clock;

constexpr auto kDialogFinalWait = std::chrono::milliseconds(1000);

struct Setup {
    qrm::test::TempDir dir;
    std::string binDir = OwnBinDir(), out, script;
    std::unique_ptr<qrm::test::LbSim> sim;

    Setup() {
        UsePrivateEnvironment(dir, binDir);

        std::string server = qrm::test::UniqueLoopbackNet() + ".2";
        sim = std::make_unique<qrm::test::LbSim>(
            qrm::test::ReadFile(qrm::test::SourcePath("tests/fixtures/scenarios/wizard.json")),
            std::vector<std::string>{server});
        if (!sim->WaitReady())
            throw std::runtime_error("qrm-lbsim did not start: " + sim->Errors());
        UsePreferredServer(server);
        RegFlushKey(HKEY_LOCAL_MACHINE);

        fs::create_directories(dir.file("device/windows"));
        for (const char* name : {"mstsc.exe", "wficace.exe", "xce.exe"})
            fs::copy_file(binDir + "/qrm-standin-client", dir.file("device/windows/") + name);
        out = dir.file("wizard.out");
        script = dir.file("wizard.script");
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

// Runs the wizard: it shows the group page and dumps it, then cancels at once or, with holdMs,
// keeps the frame up until a wait that cannot succeed gives up and ends the program.
pid_t SpawnWizard(int holdMs) {
    Setup& s = TheSetup();
    std::string script = "wait QRM Load Balancing Connection Wizard\ndump\n";
    script += holdMs > 0 ? "wait Nothing\n" : "click 2\n";
    qrm::test::WriteFile(s.script, script);
    setenv("QRM_UI_SCRIPT", s.script.c_str(), 1);
    setenv("QRM_UI_TIMEOUT", std::to_string(holdMs / 1000.0).c_str(), 1);
    fs::remove(s.out);
    return Spawn({s.binDir + "/Pellamar"}, {.outFile = s.out});
}

bool GroupPageShown() {
    std::ifstream in(TheSetup().out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("\n2\tButton\t\"Cancel\"") != std::string::npos;
}

bool WaitForGroupPage(pid_t pid) {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!GroupPageShown()) {
        if (Clock::now() > deadline || waitpid(pid, nullptr, WNOHANG) == pid)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Starts the wizard and waits for its group page; on failure marks the benchmark and reaps it.
bool StartToGroupPage(benchmark::State& state, int holdMs, pid_t* pid) {
    *pid = SpawnWizard(holdMs);
    if (WaitForGroupPage(*pid))
        return true;
    state.SkipWithError("the group page never showed");
    Stop(*pid);
    return false;
}

void BM_StartToGroupPage(benchmark::State& state) {
    for (auto _ : state) {
        auto start = Clock::now();
        pid_t pid = -1;
        if (!StartToGroupPage(state, 0, &pid))
            break;
        auto elapsed = Clock::now() - start - kDialogFinalWait;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        waitpid(pid, nullptr, 0);
    }
}
BENCHMARK(BM_StartToGroupPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Peak resident memory: the last VmHWM read while the frame with its eleven pages is up.
void BM_PeakMemory(benchmark::State& state) {
    long peak = 0;
    for (auto _ : state) {
        pid_t pid = -1;
        if (!StartToGroupPage(state, 2000, &pid))
            break;
        for (int status = 0; waitpid(pid, &status, WNOHANG) == 0;) {
            peak = std::max(peak, VmHwmKb(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    state.counters["VmHWM_kB"] = static_cast<double>(peak);
}
BENCHMARK(BM_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
