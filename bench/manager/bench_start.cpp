// Quorvane /s against a simulator that answers at once (preferred-server search, one named
// server): how long from the spawn to the client's start, without the wait dialog's fixed
// one-second final pause, and the manager's peak resident memory (VmHWM) while the session runs;
// each beside the bare dialog (qrm-bench-bare-dialog), run in turn with it so that both see the
// same load: the ratios of the medians are the figures. The start is timed to the moment the
// stand-in has logged, which includes the stand-in's own start (exec, X connection, registry
// read); the bare dialog starts no child, so the same work is the start less the stand-in
// started alone with the same command line, in the same turn (ratio_without_client_start).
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

#include <nlohmann/json.hpp>

#include "bench/support/benchsupport.h"
#include "platform/registry/registry.h"
#include "tests/tools/qrm-lbsim/lbsimtest.h"

namespace {

namespace fs = std::filesystem;
using namespace qrm::bench;
using Clock = std::chrono::steady_clock;

constexpr auto kDialogFinalWait = std::chrono::milliseconds(1000);
constexpr char kBestHost[] = "127.0.2.10";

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
        sim = StartSimulator(std::string(R"({"groups": [{"name": "Sales", "best_host": ")") +
                                 kBestHost + R"("}]})",
                             server);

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

// The client's start must be the one the simulator chose: a start without the query (or with a
// stale host) would be timed as if it were one.
void CheckClientGotBestHost() {
    std::string line = qrm::test::ReadFile(TheSetup().log);
    nlohmann::json parsed = nlohmann::json::parse(line.substr(0, line.find('\n')), nullptr, false);
    const nlohmann::json* host = parsed.is_object() && parsed.contains("settings") &&
                                         parsed["settings"].is_object() &&
                                         parsed["settings"].contains("ServerName")
                                     ? &parsed["settings"]["ServerName"]
                                     : nullptr;
    if (!host || *host != kBestHost)
        Fail("the client did not start with the simulator's best host: " + line);
}

// The stand-in started directly with the command line the manager gave it (from its log line),
// timed as the manager's start is: from the spawn to its log line.
double StandinAloneMs(const std::vector<std::string>& argv) {
    fs::remove(TheSetup().log);
    auto start = Clock::now();
    pid_t pid = Spawn(argv);
    if (!WaitForClient()) {
        Stop(pid);
        Fail("the stand-in started alone never logged");
    }
    auto elapsed = Clock::now() - start;
    waitpid(pid, nullptr, 0);
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

std::vector<std::string> LoggedArgv() {
    std::string line = qrm::test::ReadFile(TheSetup().log);
    nlohmann::json parsed = nlohmann::json::parse(line.substr(0, line.find('\n')), nullptr, false);
    if (!parsed.is_object() || !parsed.contains("argv") || !parsed["argv"].is_array() ||
        parsed["argv"].empty())
        Fail("the stand-in logged no command line: " + line);
    std::vector<std::string> argv = parsed["argv"].get<std::vector<std::string>>();
    argv[0] = TheSetup().dir.file("device/windows/mstsc.exe");
    return argv;
}

void BM_StartToClient(benchmark::State& state) {
    Setup& setup = TheSetup();
    bool checked = false;
    std::vector<std::string> clientArgv;
    std::vector<double> withoutClient;
    TimeBesideBareDialog(state, "quorvane", [&] {
        fs::remove(setup.log);
        auto start = Clock::now();
        pid_t pid = SpawnManager(0);
        if (!WaitForClient()) {
            Stop(pid);
            Fail("the client never started");
        }
        auto elapsed = Clock::now() - start - kDialogFinalWait;
        if (elapsed.count() <= 0)
            Fail("the client started before the wait dialog's final pause was over");
        if (!checked) {
            CheckClientGotBestHost();
            clientArgv = LoggedArgv();
        }
        checked = true;
        waitpid(pid, nullptr, 0);
        const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
        withoutClient.push_back(ms - StandinAloneMs(clientArgv));
        return ms;
    });
    state.counters["without_client_start_median_ms"] = Median(withoutClient);
    state.counters["ratio_without_client_start"] =
        Median(withoutClient) / state.counters["bare_median_ms"];
}
BENCHMARK(BM_StartToClient)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// Peak resident memory of the manager: the last VmHWM read before the process goes, while the
// client (alive half a second) keeps the session running; the bare dialog's while it stays as
// long.
void BM_PeakMemory(benchmark::State& state) {
    Setup& setup = TheSetup();
    MemoryBesideBareDialog(
        state, "quorvane",
        [&] {
            fs::remove(setup.log);
            pid_t pid = SpawnManager(500);
            if (!WaitForClient()) {
                Stop(pid);
                Fail("the client never started");
            }
            long peak = -1;
            for (int status = 0; waitpid(pid, &status, WNOHANG) == 0;) {
                peak = std::max(peak, VmHwmKb(pid));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return peak;
        },
        500);
}
BENCHMARK(BM_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
