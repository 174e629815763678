// Quorvane /e against a simulator that answers at once: the time from the spawn to the sheet on
// the screen (less the gathering dialog's fixed one-second final pause), the time of one Apply
// that writes every value, and the editor's peak resident memory (VmHWM) with the sheet open.
//
// The sheet is driven by an automation script whose "dump" lines on standard output mark the
// moments measured; the script's own steps (a zero-delay timer each) are inside the figures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/benchsupport.h"
#include "platform/registry/registry.h"
#include "tests/tools/qrm-lbsim/lbsimtest.h"

namespace {

using namespace qrm::bench;
using Clock = std::chrono::steady_clock;

constexpr auto kGatherFinalWait = std::chrono::milliseconds(1000);
constexpr size_t kMarks = 4;
constexpr char kTitle[] = "Load Balanced RDP Connection Properties";

struct Setup {
    qrm::test::TempDir dir;
    std::string binDir = OwnBinDir(), script;
    std::unique_ptr<qrm::test::LbSim> sim;

    Setup() {
        UsePrivateEnvironment(dir, binDir);
        setenv("QRM_UI_TIMEOUT", "2", 1);

        std::string server = qrm::test::UniqueLoopbackNet() + ".2";
        sim = std::make_unique<qrm::test::LbSim>(
            R"({"groups": [{"name": "Sales", "protocols": 7, "best_host": "192.0.2.10"}]})",
            std::vector<std::string>{server});
        if (!sim->WaitReady())
            throw std::runtime_error("qrm-lbsim did not start: " + sim->Errors());

        UsePreferredServer(server);
        std::u16string record = std::u16string(kConnectionsKey) + u"\\Bench";
        SetDword(HKEY_LOCAL_MACHINE, record, u"Protocol", 1);
        SetString(HKEY_LOCAL_MACHINE, record, u"Load Balance Group", u"Sales");
        SetDword(HKEY_CURRENT_USER, std::u16string(kRdpClientsKey) + u"\\Bench", u"Auto Connect",
                 1);
        RegFlushKey(HKEY_LOCAL_MACHINE);

        // dump 1: the sheet is shown; 2: a change made; 3: a click and a check without a save
        // (what the script itself costs); 4: Apply done. The last expect never holds: the sheet
        // stays open for the memory reading, then the script gives up and the program ends.
        script = dir.file("script.txt");
        qrm::test::WriteFile(script, std::string("wait ") + kTitle +
                                         "\ndump\ntab 2\nclick 1036\ndump\nclick 1036\n"
                                         "expect 1036 checked 0\ndump\nclick 1008\n"
                                         "expect 1008 enabled 0\ndump\nexpect 1036 checked 1\n");
        setenv("QRM_UI_SCRIPT", script.c_str(), 1);
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

struct Run {
    std::vector<Clock::duration> marks; // from the spawn to each dump
    long peakKb = -1;
};

// One editor run: the moments its dumps arrive, and its peak memory after the last.
Run EditOnce() {
    Setup& setup = TheSetup();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    auto start = Clock::now();
    pid_t pid = Spawn({setup.binDir + "/Quorvane", "/e", "Bench"}, {.outFd = out[1]});
    close(out[1]);
    Run run;
    std::string pending;
    auto deadline = start + std::chrono::seconds(30);
    while (run.marks.size() < kMarks && Clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(out[0], buf, sizeof(buf));
        if (n <= 0)
            break;
        pending.append(buf, static_cast<size_t>(n));
        for (size_t at; (at = pending.find("window\t")) != std::string::npos;) {
            run.marks.push_back(Clock::now() - start);
            pending.erase(0, at + 7);
        }
    }
    if (run.marks.size() == kMarks)
        run.peakKb = VmHwmKb(pid);
    close(out[0]);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return run;
}

void BM_StartToSheet(benchmark::State& state) {
    for (auto _ : state) {
        Run run = EditOnce();
        if (run.marks.size() < 1) {
            state.SkipWithError("the sheet never appeared");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(run.marks[0] - kGatherFinalWait).count());
    }
}
BENCHMARK(BM_StartToSheet)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Apply(benchmark::State& state) {
    for (auto _ : state) {
        Run run = EditOnce();
        if (run.marks.size() < kMarks) {
            state.SkipWithError("the Apply never finished");
            break;
        }
        // The Apply step less the same script steps without a save.
        auto apply = (run.marks[3] - run.marks[2]) - (run.marks[2] - run.marks[1]);
        state.SetIterationTime(std::chrono::duration<double>(apply).count());
    }
}
BENCHMARK(BM_Apply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PeakMemory(benchmark::State& state) {
    long peak = 0;
    for (auto _ : state) {
        Run run = EditOnce();
        if (run.peakKb < 0) {
            state.SkipWithError("no reading");
            break;
        }
        peak = std::max(peak, run.peakKb);
    }
    state.counters["VmHWM_kB"] = static_cast<double>(peak);
}
BENCHMARK(BM_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
