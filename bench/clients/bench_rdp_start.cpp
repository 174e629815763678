// A real RDP session on loopback: from starting "Quorvane /s Bench" (load-balance query to
// qrm-lbsim, the RDP bridge, FreeRDP) to the client window mapped and showing the remote
// picture, against xfreerdp started by hand with the same options on the same server; one run
// of each per iteration, so both see the same machine load. Also the peak resident memory
// (VmHWM) of the bridge and, beside it, of the manager that started it and of FreeRDP.
//
// Starts what it needs and stops it all: an Xvfb for the clients, FreeRDP's shadow server
// sharing a second Xvfb that shows one colour, and the simulator. Needs scripts/setup.sh's
// packages (Xvfb, freerdp2-x11, freerdp2-shadow-x11) and the programs in build/bin.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "bench/support/benchsupport.h"
#include "clients/common/findprogram.h"
#include "clients/rdp/rdpoptions.h"
#include "platform/base/textconv.h"
#include "platform/registry/registry.h"
#include "platform/ui/x11/x11desktop.h"
#include "tests/clients/rdpserver.h"
#include "tests/manager/managertest.h"
#include "tests/tools/qrm-lbsim/lbsimtest.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace qrm::test;

// The wait dialog's fixed pause before the client starts, in every manager start.
constexpr double kDialogFinalWaitMs = 1000;

struct Setup {
    TempDir dir;
    std::string binDir, server;
    std::unique_ptr<XvfbServer> clientDisplay; // $DISPLAY of every client
    std::unique_ptr<SharedDisplay> shared;
    std::unique_ptr<ShadowServer> shadow;
    std::unique_ptr<LbSim> sim;
    std::unique_ptr<qrm::x11::X11Desktop> desktop;
    std::vector<std::string> byHand; // xfreerdp as a user would start it

    Setup() {
        binDir = qrm::bench::OwnBinDir();
        // On the client Xvfb below, which sets $DISPLAY.
        qrm::bench::UsePrivateEnvironment(dir, binDir);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("HOME", dir.file("home").c_str(), 1); // FreeRDP's remembered certificate
        unsetenv("XDG_CONFIG_HOME");
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
        fs::create_directories(dir.file("home"));

        clientDisplay = std::make_unique<XvfbServer>();
        if (!clientDisplay->running())
            throw std::runtime_error("Xvfb did not start");
        shared = std::make_unique<SharedDisplay>();
        if (!shared->ok())
            throw std::runtime_error("the shared Xvfb did not start");
        server = UniqueLoopbackNet() + ".2";
        shadow = std::make_unique<ShadowServer>(server, shared->display(), dir.file("shadow"));
        if (!shadow->WaitListening())
            throw std::runtime_error("freerdp-shadow-cli is not listening on " + server);
        sim = qrm::bench::StartSimulator(
            R"({"groups": [{"name": "Sales", "best_host": ")" + server + R"("}]})", server);

        qrm::bench::UsePreferredServer(server);
        std::u16string record = Below(kConnectionsKey, u"Bench");
        SetString(HKEY_LOCAL_MACHINE, record, u"Description", u"Bench");
        SetString(HKEY_LOCAL_MACHINE, record, u"Load Balance Group", u"Sales");
        SetString(HKEY_LOCAL_MACHINE, record, u"Parent Group", u"");
        SetDword(HKEY_LOCAL_MACHINE, record, u"Protocol", 1);
        SetDword(HKEY_LOCAL_MACHINE, record, u"Published Application", 0);
        std::u16string client = Below(kRdpClientsKey, u"Bench");
        SetDword(HKEY_CURRENT_USER, client, u"Auto Connect", 1);
        SetString(HKEY_CURRENT_USER, client, u"UserName", u"");
        SetDword(HKEY_CURRENT_USER, client, u"StartFullScreen", 0);
        fs::create_directories(dir.file("device/windows"));
        fs::copy_file(binDir + "/mstsc", dir.file("device/windows/mstsc.exe"));

        // By hand: the program the bridge would pick, with the options it would give.
        qrm::rdp::RdpSettings settings;
        settings.description = u"By hand";
        settings.serverName = qrm::FromUtf8(server);
        settings.startFullScreen = 0u;
        byHand = qrm::rdp::BuildRdpCommand(settings).args;
        byHand.insert(byHand.begin(), qrm::bridge::FindProgram({"xfreerdp3", "xfreerdp"}));
        if (byHand[0].empty())
            throw std::runtime_error("xfreerdp is not installed");

        desktop = std::make_unique<qrm::x11::X11Desktop>(clientDisplay->display());
        if (!desktop->Connected())
            throw std::runtime_error("cannot open " + clientDisplay->display());
    }

    std::string Title(const std::string& description) const {
        return server + " - Terminal Server Client (" + description + ")";
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

// xfreerdp reads what its options lack from standard input (/from-stdin).
pid_t Spawn(const std::vector<std::string>& argv) {
    return qrm::bench::Spawn(argv, {.nullInput = true});
}

// The window titled so, once mapped with the shared display's colour at its corners and middle
// (the picture is encoded lossily: each channel may be off a little); 0 after 60 s.
qrm::x11::WindowId WaitForPicture(const std::string& title) {
    Setup& s = TheSetup();
    auto near = [](uint32_t a, uint32_t b) {
        for (int shift : {0, 8, 16}) {
            int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
            if (d < -12 || d > 12)
                return false;
        }
        return true;
    };
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        if (qrm::x11::WindowId w = s.desktop->Find(nullptr, title.c_str())) {
            auto g = s.desktop->GetGeometry(w);
            bool shown = g && g->width >= 20 && g->height >= 20;
            if (shown)
                for (auto [x, y] : {std::pair{5, 5},
                                    {g->width / 2, g->height / 2},
                                    {g->width - 6, g->height - 6}}) {
                    auto pixel = PixelAt(s.clientDisplay->display(), w, x, y);
                    shown = shown && pixel && near(*pixel, kSharedColour);
                }
            if (shown)
                return w;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

bool WaitGone(pid_t pid) {
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!ProcessGone(pid) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ProcessGone(pid);
}

struct ManagerRun {
    double ms = -1;
    long bridgeKb = -1, freerdpKb = -1, managerKb = -1;
    // What makes the run worthless: a session window there before the start (an earlier
    // session still runs, so the time measured is not this start's), or a session that
    // outlived its close.
    std::string fault;
};

// Quorvane /s Bench to the picture; then the session window's close ends it all.
ManagerRun RunManager() {
    Setup& s = TheSetup();
    ManagerRun run;
    if (s.desktop->Find(nullptr, s.Title("Bench").c_str())) {
        run.fault = "the session window of an earlier run was there before the start";
        return run;
    }
    auto start = Clock::now();
    pid_t manager = Spawn({s.binDir + "/Quorvane", "/s", "Bench"});
    qrm::x11::WindowId window = WaitForPicture(s.Title("Bench"));
    if (window)
        run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::vector<pid_t> bridges = ChildrenOf(manager);
    pid_t bridge = bridges.size() == 1 ? bridges[0] : -1;
    std::vector<pid_t> clients = bridge > 0 ? ChildrenOf(bridge) : std::vector<pid_t>{};
    if (bridge > 0 && clients.size() == 1) {
        run.bridgeKb = qrm::bench::VmHwmKb(bridge);
        run.freerdpKb = qrm::bench::VmHwmKb(clients[0]);
        run.managerKb = qrm::bench::VmHwmKb(manager);
    }
    if (qrm::x11::WindowId session = s.desktop->Find(nullptr, "QRMLBWindow"))
        s.desktop->Close(session);
    auto deadline = Clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (waitpid(manager, &status, WNOHANG) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(manager, &status, WNOHANG) == 0) {
        kill(manager, SIGKILL);
        waitpid(manager, &status, 0);
    }
    bool gone = true;
    for (pid_t pid : clients)
        gone = WaitGone(pid) && gone;
    if (bridge > 0)
        gone = WaitGone(bridge) && gone;
    if (!gone)
        run.fault = "the bridge or FreeRDP still ran 20 s after the session was closed";
    return run;
}

// xfreerdp by hand to the picture; then it is ended.
double RunByHand() {
    Setup& s = TheSetup();
    auto start = Clock::now();
    pid_t pid = Spawn(s.byHand);
    double ms = -1;
    if (WaitForPicture(s.Title("By hand")))
        ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return ms;
}

void BM_StartToRemotePicture(benchmark::State& state) {
    // FreeRDP remembers the server's certificate on the first connection: not measured.
    if (RunByHand() < 0) {
        state.SkipWithError("xfreerdp never showed the remote picture");
        return;
    }
    double managerSum = 0, byHandSum = 0;
    std::vector<double> managerRuns, byHandRuns;
    long bridgePeak = 0, freerdpPeak = 0, managerPeak = 0;
    int runs = 0;
    for (auto _ : state) {
        ManagerRun m = RunManager();
        if (!m.fault.empty()) {
            state.SkipWithError(("run " + std::to_string(runs + 1) + ": " + m.fault).c_str());
            break;
        }
        double byHand = RunByHand();
        if (m.ms < 0 || byHand < 0) {
            state.SkipWithError("no remote picture");
            break;
        }
        state.SetIterationTime(m.ms / 1000);
        std::printf("run %d: Quorvane /s %.0f ms, xfreerdp by hand %.0f ms, ratio %.2f\n", runs + 1,
                    m.ms, byHand, m.ms / byHand);
        managerSum += m.ms;
        byHandSum += byHand;
        managerRuns.push_back(m.ms);
        byHandRuns.push_back(byHand);
        bridgePeak = std::max(bridgePeak, m.bridgeKb);
        freerdpPeak = std::max(freerdpPeak, m.freerdpKb);
        managerPeak = std::max(managerPeak, m.managerKb);
        ++runs;
    }
    if (!runs)
        return;
    state.counters["quorvane_ms"] = managerSum / runs;
    state.counters["xfreerdp_ms"] = byHandSum / runs;
    state.counters["ratio"] = managerSum / byHandSum;
    // The shadow server's first full frame comes now sooner, now about a second later, for
    // both sides alike: the medians are steadier than the means.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    state.counters["quorvane_median_ms"] = median(managerRuns);
    state.counters["xfreerdp_median_ms"] = median(byHandRuns);
    // Without the wait dialog's fixed pause, what the manager and bridge add themselves.
    state.counters["ratio_less_pause"] = (managerSum - runs * kDialogFinalWaitMs) / byHandSum;
    state.counters["bridge_VmHWM_kB"] = static_cast<double>(bridgePeak);
    state.counters["freerdp_VmHWM_kB"] = static_cast<double>(freerdpPeak);
    state.counters["manager_VmHWM_kB"] = static_cast<double>(managerPeak);
    if (managerPeak > 0)
        state.counters["bridge_to_manager"] = static_cast<double>(bridgePeak) / managerPeak;
}
BENCHMARK(BM_StartToRemotePicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
