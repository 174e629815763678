// Quorvane /s against a simulator that answers at once (preferred-server search, one named
// server): how long from the spawn to the client's start, without the wait dialog's fixed
// one-second final pause, and the manager's peak resident memory (VmHWM) while the session runs.
//
// Needs qrm-standin-client beside the programs (build/bin).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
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

// One registry, device root, simulator and stand-in for the whole program.
struct Setup {
    qrm::test::TempDir dir;
    std::string binDir = OwnBinDir(), log;
    std::unique_ptr<qrm::test::LbSim> sim;

    Setup() {
        UsePrivateEnvironment(dir, binDir);
        log = dir.file("standin.log");
        setenv("QRM_STANDIN_LOG", log.c_str(), 1);

        std::string server = qrm::test::UniqueLoopbackNet() + ".2";
        sim = std::make_unique<qrm::test::LbSim>(
            R"({"groups": [{"name": "Sales", "best_host": "127.0.2.10"}]})",
            std::vector<std::string>{server});
        if (!sim->WaitReady())
            throw std::runtime_error("qrm-lbsim did not start: " + sim->Errors());

        UsePreferredServer(server);
        std::u16string record = std::u16string(kConnectionsKey) + u"\\Bench";
        SetDword(HKEY_LOCAL_MACHINE, record, u"Protocol", 1);
        SetString(HKEY_LOCAL_MACHINE, record, u"Load Balance Group", u"Sales");
        SetString(HKEY_LOCAL_MACHINE, record, u"Parent Group", u"");
        SetDword(HKEY_LOCAL_MACHINE, record, u"Published Application", 0);
        SetDword(HKEY_CURRENT_USER, std::u16string(kRdpClientsKey) + u"\\Bench", u"Auto Connect",
                 1);
        RegFlushKey(HKEY_LOCAL_MACHINE);

        fs::create_directories(dir.file("device/windows"));
        fs::copy_file(binDir + "/qrm-standin-client", dir.file("device/windows/mstsc.exe"));
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

pid_t SpawnManager(int lifetimeMs) {
    setenv("QRM_STANDIN_LIFETIME_MS", std::to_string(lifetimeMs).c_str(), 1);
    return Spawn({TheSetup().binDir + "/Quorvane", "/s", "Bench"});
}

bool ClientStarted() {
    std::error_code ec;
    return fs::file_size(TheSetup().log, ec) > 0 && !ec;
}

// Polls until the stand-in has logged its start; false after 30 s.
bool WaitForClient() {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!ClientStarted()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void BM_StartToClient(benchmark::State& state) {
    Setup& setup = TheSetup();
    for (auto _ : state) {
        fs::remove(setup.log);
        auto start = Clock::now();
        pid_t pid = SpawnManager(0);
        if (!WaitForClient()) {
            state.SkipWithError("the client never started");
            Stop(pid);
            break;
        }
        auto elapsed = Clock::now() - start - kDialogFinalWait;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        waitpid(pid, nullptr, 0);
    }
}
BENCHMARK(BM_StartToClient)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Peak resident memory of the manager: the last VmHWM read before the process goes, while the
// client (alive half a second) keeps the session running.
void BM_PeakMemory(benchmark::State& state) {
    Setup& setup = TheSetup();
    long peak = 0;
    for (auto _ : state) {
        fs::remove(setup.log);
        pid_t pid = SpawnManager(500);
        if (!WaitForClient()) {
            state.SkipWithError("the client never started");
            Stop(pid);
            break;
        }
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
