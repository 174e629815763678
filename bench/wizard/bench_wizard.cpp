// Pellamar against a simulator that answers at once (preferred-server search, one named server):
// how long from the spawn to the group page shown, without the gathering dialog's fixed
// one-second final pause, and the wizard's peak resident memory (VmHWM) with the frame up.
//
// The group page counts as shown when the script's "dump" after "wait" for the frame has
// written the frame's controls. Both figures are set beside the bare dialog's
// (qrm-bench-bare-dialog). Needs Pellamar, qrm-lbsim and qrm-standin-client in build/bin; runs
// from any directory.
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/benchsupport.h"
#include "platform/registry/registry.h"
#include "tests/tools/qrm-lbsim/lbsimtest.h"

namespace {

namespace fs = std::filesystem;
using namespace qrm::bench;

constexpr auto kDialogFinalWait = std::chrono::milliseconds(1000);

struct Setup {
    qrm::test::TempDir dir;
    std::string binDir = OwnBinDir(), script;
    std::unique_ptr<qrm::test::LbSim> sim;

    Setup() {
        UsePrivateEnvironment(dir, binDir);
        for (const char* program : {"Pellamar", "qrm-lbsim", "qrm-standin-client"})
            if (!fs::is_regular_file(binDir + "/" + program))
                Fail("no " + binDir + "/" + program + " (build every target of the tree)");

        std::string scenario =
            qrm::test::ReadFile(SourceFile("tests/fixtures/scenarios/wizard.json"));
        std::string server = qrm::test::UniqueLoopbackNet() + ".2";
        sim = StartSimulator(scenario, server);
        UsePreferredServer(server);
        RegFlushKey(HKEY_LOCAL_MACHINE);

        fs::create_directories(dir.file("device/windows"));
        for (const char* name : {"mstsc.exe", "wficace.exe", "xce.exe"})
            fs::copy_file(binDir + "/qrm-standin-client", dir.file("device/windows/") + name);
        script = dir.file("wizard.script");
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

// The group page's dump reaches its Cancel button.
constexpr char kGroupPageMark[] = "\n2\tButton\t\"Cancel\"";

// Runs the wizard: it shows the group page and dumps it, then cancels at once or, with holdMs,
// keeps the frame up until a wait that cannot succeed gives up and ends the program.
std::unique_ptr<Watched> SpawnWizard(int holdMs) {
    Setup& s = TheSetup();
    std::string script = "wait QRM Load Balancing Connection Wizard\ndump\n";
    script += holdMs > 0 ? "wait Nothing\n" : "click 2\n";
    qrm::test::WriteFile(s.script, script);
    setenv("QRM_UI_SCRIPT", s.script.c_str(), 1);
    setenv("QRM_UI_TIMEOUT", std::to_string(holdMs / 1000.0).c_str(), 1);
    return std::make_unique<Watched>(std::vector<std::string>{s.binDir + "/Pellamar"});
}

// Milliseconds from the start to the group page; fails when it never shows.
double StartToGroupPage(Watched& wizard) {
    double ms = wizard.WaitFor(kGroupPageMark);
    if (ms < 0)
        Fail("the wizard never showed its group page");
    return ms;
}

void BM_StartToGroupPage(benchmark::State& state) {
    TimeBesideBareDialog(state, "wizard", [] {
        auto wizard = SpawnWizard(0);
        double ms = StartToGroupPage(*wizard) - kDialogFinalWait.count();
        if (ms <= 0)
            Fail("the group page showed before the gathering dialog's final pause was over");
        wizard->PeakUntilExit();
        return ms;
    });
}
BENCHMARK(BM_StartToGroupPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// Peak resident memory: the last VmHWM read while the frame with its eleven pages is up.
void BM_PeakMemory(benchmark::State& state) {
    MemoryBesideBareDialog(
        state, "wizard",
        [] {
            auto wizard = SpawnWizard(1000);
            StartToGroupPage(*wizard);
            return wizard->PeakUntilExit();
        },
        500);
}
BENCHMARK(BM_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
