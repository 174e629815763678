// Quorvane /c, offscreen: how long from the spawn to the Load Balance Servers dialog on the
// screen, and the manager's peak resident memory (VmHWM) while it shows. "Shown" is the moment
// the layer's picture of the first dialog (QRM_SCREENSHOT, taken when the dialog is first shown
// and painted) appears as a file; saving the small PNG is included in the time.
//
// Settings: a broadcast address and a three-server preferred list, so the dialog reads and
// parses everything it can when it opens.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "bench/support/benchsupport.h"
#include "platform/registry/registry.h"

namespace {

namespace fs = std::filesystem;
using namespace qrm::bench;
using Clock = std::chrono::steady_clock;

struct Setup {
    qrm::test::TempDir dir;
    std::string binDir = OwnBinDir(), picture;

    Setup() {
        picture = dir.file("shown.png");
        UsePrivateEnvironment(dir, binDir);
        setenv("QRM_SCREENSHOT", picture.c_str(), 1);
        unsetenv("QRM_UI_SCRIPT");

        SetDword(HKEY_LOCAL_MACHINE, kConnectionsKey, u"LocalSubnetBroadcast", 0);
        SetDword(HKEY_LOCAL_MACHINE, kConnectionsKey, u"UsePreferredServerList", 0);
        SetString(HKEY_LOCAL_MACHINE, kConnectionsKey, u"BroadcastAddress", u"192.168.40.255");
        SetMultiString(HKEY_LOCAL_MACHINE, kConnectionsKey, u"PreferredServers",
                       {u"192.168.40.12", u"lb-north.example", u"10.20.0.5"});
        RegFlushKey(HKEY_LOCAL_MACHINE);
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

pid_t SpawnManager() {
    return Spawn({TheSetup().binDir + "/Quorvane", "/c"});
}

// Polls until the picture exists; false after 30 s.
bool WaitForDialog() {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    std::error_code ec;
    while (!fs::exists(TheSetup().picture, ec)) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void BM_StartToDialogShown(benchmark::State& state) {
    Setup& setup = TheSetup();
    for (auto _ : state) {
        fs::remove(setup.picture);
        auto start = Clock::now();
        pid_t pid = SpawnManager();
        bool shown = WaitForDialog();
        auto elapsed = Clock::now() - start;
        Stop(pid);
        if (!shown) {
            state.SkipWithError("the dialog was never shown");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
}
BENCHMARK(BM_StartToDialogShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Peak resident memory once the dialog is up (a moment later, so the picture is written).
void BM_PeakMemory(benchmark::State& state) {
    Setup& setup = TheSetup();
    long peak = 0;
    for (auto _ : state) {
        fs::remove(setup.picture);
        pid_t pid = SpawnManager();
        if (!WaitForDialog()) {
            Stop(pid);
            state.SkipWithError("the dialog was never shown");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peak = std::max(peak, VmHwmKb(pid));
        Stop(pid);
    }
    state.counters["VmHWM_kB"] = static_cast<double>(peak);
}
BENCHMARK(BM_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
