// Kiosk retry pauses: 1,000 draws per bound T and hardware address, as the loop draws them
// (seeded once per process from the address, then one rand() per pause). Prints the figures,
// then times the rule itself.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lbquery/kiosk.h"

namespace {

constexpr int kDraws = 1000;
const WCHAR* const kAddresses[] = {u"00E0A1B2C3D4", u"0050BA7F1E22"};

std::vector<DWORD> Draw(DWORD dwTimeout, const WCHAR* pszAddress) {
    srand(LbHardwareAddressSeed(pszAddress));
    std::vector<DWORD> pauses;
    for (int i = 0; i < kDraws; ++i)
        pauses.push_back(LbKioskPauseMs(dwTimeout, rand()));
    return pauses;
}

// Returns false when a figure breaks the rule (a pause outside 1 to T - 1 seconds, or two
// addresses drawing the same sequence).
bool PrintFigures() {
    bool ok = true;
    std::printf("%-4s %-14s %8s %8s %9s %9s\n", "T", "address", "min s", "max s", "mean s",
                "in range");
    for (DWORD t : {3u, 45u}) {
        std::vector<DWORD> sequences[2];
        for (int a = 0; a < 2; ++a) {
            sequences[a] = Draw(t, kAddresses[a]);
            DWORD lo = ~0u, hi = 0;
            double sum = 0;
            int inRange = 0;
            for (DWORD ms : sequences[a]) {
                lo = ms < lo ? ms : lo;
                hi = ms > hi ? ms : hi;
                sum += ms;
                inRange += ms >= 1000 && ms <= (t - 1) * 1000 && ms % 1000 == 0;
            }
            char address[13];
            for (int i = 0; i < 13; ++i)
                address[i] = static_cast<char>(kAddresses[a][i]);
            std::printf("%-4u %-14s %8.0f %8.0f %9.2f %5d/%d\n", t, address, lo / 1000.0,
                        hi / 1000.0, sum / kDraws / 1000.0, inRange, kDraws);
            ok = ok && inRange == kDraws;
        }
        int differ = 0;
        for (int i = 0; i < kDraws; ++i)
            differ += sequences[0][i] != sequences[1][i];
        std::printf("T=%u: the two sequences differ at %d of %d draws\n", t, differ, kDraws);
        ok = ok && differ > 0;
    }
    return ok;
}

void BM_KioskPause(benchmark::State& state) {
    srand(LbHardwareAddressSeed(kAddresses[0]));
    const DWORD t = static_cast<DWORD>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(LbKioskPauseMs(t, rand()));
}
BENCHMARK(BM_KioskPause)->Arg(3)->Arg(45);

void BM_HardwareAddressSeed(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(LbHardwareAddressSeed(kAddresses[1]));
}
BENCHMARK(BM_HardwareAddressSeed);

} // namespace

int main(int argc, char** argv) {
    if (!PrintFigures()) {
        std::fprintf(stderr, "kiosk pauses break their rule\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
