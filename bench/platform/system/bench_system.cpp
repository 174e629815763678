// Costs of the system layer's common paths: device path lookup (exact and by case in a large
// folder), a client start with its wait (through CreateProcessW, and a host program started as a
// bridge starts its client), and a thread start with its wait.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/system/spawn.h"
#include "platform/system/system.h"

namespace fs = std::filesystem;

namespace {

// A device root with a \windows folder of many entries, removed at the end.
class Root {
public:
    Root() {
        char tmpl[] = "/tmp/qrm-bench-system-XXXXXX";
        m_path = mkdtemp(tmpl);
        fs::create_directories(m_path + "/windows");
        for (int i = 0; i < 1000; ++i)
            std::ofstream(m_path + "/windows/entry" + std::to_string(i));
        std::ofstream(m_path + "/windows/mstsc.exe");
        setenv("QRM_DEVICE_ROOT", m_path.c_str(), 1);
    }
    ~Root() { fs::remove_all(m_path); }

private:
    std::string m_path;
};

Root& TheRoot() {
    static Root root;
    return root;
}

void BM_ResolveExactName(benchmark::State& state) {
    TheRoot();
    std::string host;
    for (auto _ : state)
        benchmark::DoNotOptimize(qrm::ResolveDevicePath(u"\\windows\\mstsc.exe", host));
}
BENCHMARK(BM_ResolveExactName);

void BM_ResolveByCaseIn1000Entries(benchmark::State& state) {
    TheRoot();
    std::string host;
    for (auto _ : state)
        benchmark::DoNotOptimize(qrm::ResolveDevicePath(u"\\WINDOWS\\MSTSC.EXE", host));
}
BENCHMARK(BM_ResolveByCaseIn1000Entries);

void BM_StartAndWaitForAProgram(benchmark::State& state) {
    const char16_t* program = access("/bin/true", X_OK) == 0 ? u"/bin/true" : u"/usr/bin/true";
    for (auto _ : state) {
        std::u16string args;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(program, args.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            nullptr, &pi)) {
            state.SkipWithError("start failed");
            break;
        }
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}
BENCHMARK(BM_StartAndWaitForAProgram)->Unit(benchmark::kMicrosecond);

// Arg 0: plain; 1: as a bridge starts its client (a group of its own, killed with its starter,
// no core file, standard input from /dev/null and a descriptor passed as 3).
void BM_SpawnAHostProgram(benchmark::State& state) {
    std::string program = access("/bin/true", X_OK) == 0 ? "/bin/true" : "/usr/bin/true";
    char* argv[] = {program.data(), nullptr};
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    qrm::SpawnOptions options;
    if (state.range(0)) {
        options.newGroup = options.killWithStarter = options.noCore = true;
        options.fds = {{null, 0}, {null, 3}};
    }
    for (auto _ : state) {
        pid_t pid = qrm::SpawnProgram(argv, options);
        if (pid < 0) {
            state.SkipWithError("start failed");
            break;
        }
        waitpid(pid, nullptr, 0);
    }
    close(null);
}
BENCHMARK(BM_SpawnAHostProgram)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_StartAndWaitForAThread(benchmark::State& state) {
    for (auto _ : state) {
        HANDLE h = CreateThread(
            nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
}
BENCHMARK(BM_StartAndWaitForAThread)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
