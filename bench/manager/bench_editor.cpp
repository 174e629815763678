// Quorvane /e against a simulator that answers at once: the time from the spawn to the sheet on
// the screen (less the gathering dialog's fixed one-second final pause), the time of one Apply
// that writes every value, and the editor's peak resident memory (VmHWM) with the sheet open.
//
// The sheet is driven by an automation script whose "dump" lines on standard output mark the
// moments measured; the script's own steps (a zero-delay timer each) are inside the figures.
// The time to the sheet and the peak memory are set beside the bare dialog's
// (qrm-bench-bare-dialog), run in turn with the editor.
#include <benchmark/benchmark.h>
#include <signal.h>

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
        sim = StartSimulator(
            R"({"groups": [{"name": "Sales", "protocols": 7, "best_host": "192.0.2.10"}]})",
            server);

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
    Watched editor({TheSetup().binDir + "/Quorvane", "/e", "Bench"});
    Run run;
    while (run.marks.size() < kMarks) {
        double ms = editor.WaitFor("window\t");
        if (ms < 0)
            break;
        run.marks.push_back(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::milli>(ms)));
    }
    if (run.marks.size() == kMarks)
        run.peakKb = VmHwmKb(editor.pid());
    editor.End(SIGTERM);
    return run;
}

void BM_StartToSheet(benchmark::State& state) {
    TimeBesideBareDialog(state, "editor", [] {
        Run run = EditOnce();
        if (run.marks.size() < 1)
            Fail("the sheet never appeared");
        auto shown = run.marks[0] - kGatherFinalWait;
        if (shown.count() <= 0)
            Fail("the sheet appeared before the gathering dialog's final pause was over");
        return std::chrono::duration<double, std::milli>(shown).count();
    });
}
BENCHMARK(BM_StartToSheet)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_Apply(benchmark::State& state) {
    for (auto _ : state) {
        Run run = EditOnce();
        if (run.marks.size() < kMarks)
            Fail("the Apply never finished");
        // The Apply step less the same script steps without a save.
        auto apply = (run.marks[3] - run.marks[2]) - (run.marks[2] - run.marks[1]);
        state.SetIterationTime(std::chrono::duration<double>(apply).count());
    }
}
BENCHMARK(BM_Apply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PeakMemory(benchmark::State& state) {
    MemoryBesideBareDialog(
        state, "editor", [] { return EditOnce().peakKb; }, 200);
}
BENCHMARK(BM_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
