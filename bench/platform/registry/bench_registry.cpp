// Registry throughput on a private file: writes and reads on an open key, and the
// open-query-close pattern the value accessors use for every access.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/registry/registry.h"

namespace {

constexpr const char16_t* kKey = u"Software\\Bench\\Connections\\Sales Desk";

// Points QRM_REGISTRY at a fresh file for the whole run and removes it at the end.
struct BenchFile {
    std::string dir;
    BenchFile() {
        char tmpl[] = "/tmp/qrm-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("QRM_REGISTRY", (dir + "/registry.db").c_str(), 1);
    }
    ~BenchFile() { std::filesystem::remove_all(dir); }
};

HKEY OpenBenchKey() {
    static BenchFile file;
    HKEY h = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    return h;
}

void BM_SetValue(benchmark::State& state) {
    HKEY h = OpenBenchKey();
    DWORD v = 0;
    for (auto _ : state) {
        ++v;
        if (RegSetValueExW(h, u"Protocol", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v) !=
            ERROR_SUCCESS)
            state.SkipWithError("RegSetValueExW failed");
    }
    state.SetItemsProcessed(state.iterations());
    RegCloseKey(h);
}
BENCHMARK(BM_SetValue);

void BM_QueryValue(benchmark::State& state) {
    HKEY h = OpenBenchKey();
    const char16_t text[] = u"10.0.0.1";
    RegSetValueExW(h, u"ServerName", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    BYTE buf[512];
    for (auto _ : state) {
        DWORD cb = sizeof buf, type = 0;
        if (RegQueryValueExW(h, u"ServerName", nullptr, &type, buf, &cb) != ERROR_SUCCESS)
            state.SkipWithError("RegQueryValueExW failed");
        benchmark::DoNotOptimize(buf);
    }
    state.SetItemsProcessed(state.iterations());
    RegCloseKey(h);
}
BENCHMARK(BM_QueryValue);

void BM_OpenQueryClose(benchmark::State& state) {
    HKEY setup = OpenBenchKey();
    DWORD one = 1;
    RegSetValueExW(setup, u"Kiosk", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), sizeof one);
    RegCloseKey(setup);
    for (auto _ : state) {
        HKEY h = nullptr;
        DWORD v = 0, cb = sizeof v;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &h) != ERROR_SUCCESS ||
            RegQueryValueExW(h, u"Kiosk", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb) !=
                ERROR_SUCCESS)
            state.SkipWithError("open or query failed");
        RegCloseKey(h);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenQueryClose);

} // namespace

BENCHMARK_MAIN();
