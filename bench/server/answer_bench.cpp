// What qrm-lbd spends on one answer, in one thread (so the rates are per core): the strict parse
// of a request, a best-host answer over a group of 10 hosts, and the list of 100 groups.
//
//   bench_lbd_answers [--benchmark_filter=...]
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <csignal>

#include "server/lbd/server.h"
#include "tests/tools/qrm-lbsim/lbsimtest.h"

namespace lbfarm {
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_reload = 0;
} // namespace lbfarm

namespace {

using namespace lbfarm;

uint32_t Host(int i) {
    return htonl(0xC6120000u + 10 + static_cast<uint32_t>(i)); // 198.18.0.10 + i
}

FarmConfig Config() {
    FarmConfig cfg;
    cfg.server.allowOwnSubnets = false;
    cfg.server.pendingSeconds = 60;
    for (int g = 0; g < 100; ++g) {
        GroupConf gc;
        gc.name = "Group " + std::to_string(1000 + g).substr(1);
        gc.protocols = 1;
        gc.program = "/usr/bin/desk" + std::to_string(g);
        gc.workingDirectory = "/srv/work";
        if (g == 0)
            for (int h = 0; h < 10; ++h)
                gc.hosts.push_back({"h", Host(h), 1, Check::Agent});
        cfg.groups.push_back(gc);
    }
    return cfg;
}

// Every host reports once; the answers' pending sessions are cleared as the agents' reports
// would clear them, so the cost stays that of a steady farm.
void Report(Server& s, uint64_t& seq) {
    for (int h = 0; h < 10; ++h) {
        lbfarm::Report r;
        r.periodSeconds = 5;
        r.sequence = WallMicros() + ++seq;
        r.hostNet = Host(h);
        r.protocols = 1;
        r.sessions = static_cast<uint32_t>(h);
        r.availableMiB = 8192;
        r.users = {"anna", "bo", "carl"};
        s.farm().Accept(r, Clock::now(), WallMicros());
        s.farm().Hosts().at(Host(h)).pending.clear();
    }
}

void BM_ParseBestHostRequest(benchmark::State& state) {
    qrm::test::Bytes d = qrm::test::BestHostRequest(13, "Group 000", "anna", 1);
    for (auto _ : state) {
        auto r = lbreply::DecodeRequest(d.data(), d.size(), lbreply::Parse::Strict);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseBestHostRequest);

void BM_BestHostAnswer(benchmark::State& state) {
    Server s("-", Config(), Key(kKeyBytes, 1));
    uint64_t seq = 0;
    Report(s, seq);
    qrm::test::Bytes d = qrm::test::BestHostRequest(13, "Group 000", "dora", 1);
    lbreply::Request r =
        *lbreply::DecodeRequest(d.data(), d.size(), lbreply::Parse::Strict).request;
    int n = 0;
    for (auto _ : state) {
        auto replies = s.Answer(r, Host(99), Host(98), 0, Clock::now());
        benchmark::DoNotOptimize(replies);
        if (++n % 1000 == 0) {
            state.PauseTiming();
            Report(s, seq);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BestHostAnswer);

void BM_GroupListOf100(benchmark::State& state) {
    Server s("-", Config(), Key(kKeyBytes, 1));
    lbreply::Request r;
    r.kind = lbreply::Kind::GroupList;
    r.type = 7;
    size_t datagrams = 0;
    for (auto _ : state) {
        auto replies = s.Answer(r, Host(99), Host(98), 0, Clock::now());
        datagrams = replies.size();
        benchmark::DoNotOptimize(replies);
    }
    state.counters["datagrams"] = static_cast<double>(datagrams);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GroupListOf100);

} // namespace

BENCHMARK_MAIN();
