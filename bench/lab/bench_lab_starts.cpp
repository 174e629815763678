// Starts on the network lab's subnet (needs root; see tests/lab/lab.h), timed from the spawn of
// Quorvane /s to the start of its (stand-in) client:
//   1. the default search (broadcast on the subnet, then the 2 s drain of late answers) beside
//      the same start with one preferred server, in turn, QRM_LAB_BENCH_RUNS times each
//      (default 10): the medians and their difference;
//   2. a storm: QRM_LAB_STORM_HOSTS hosts (default 50) start QRM_LAB_STORM_EACH connections
//      each (default 4) at the same moment against two servers whose links delay 50 ms (10 ms
//      jitter) and lose 2 % each way: how many reached their client, the median and slowest
//      time to the client, and the slowest start to its end.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "platform/base/textconv.h"
#include "platform/registry/registry.h"
#include "tests/lab/labstart.h"
#include "tests/manager/managertest.h"

namespace {

using namespace qrm::lab;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int EnvInt(const char* name, int fallback) {
    const char* v = getenv(name);
    return v && atoi(v) > 0 ? atoi(v) : fallback;
}

double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const char kScenario1[] =
    R"({"groups": [{"name": "Sales", "protocols": 7, "best_host": "198.18.0.71"}]})";
const char kScenario2[] =
    R"({"groups": [{"name": "Sales", "protocols": 7, "best_host": "198.18.0.72"}]})";

// Seconds from the spawn to the client's start line, or a negative value when the start ended
// without a client (or ran past 120 s).
double TimeOneStart(const Terminal& t, const std::string& description) {
    size_t before = t.ClientStarts().size();
    auto start = Clock::now();
    Process p = t.StartManager(description);
    bool started = qrm::test::WaitFor(
        [&] { return t.ClientStarts().size() > before || !p.Running(); }, 120s, 1ms);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    started = started && t.ClientStarts().size() > before;
    p.Wait(60s);
    return started ? seconds : -1;
}

void DefaultBesidePreferred(int runs) {
    Lab lab;
    auto& serverHost = lab.AddHost({.name = "server", .address = "198.18.0.10/24"});
    auto& thinHost = lab.AddHost({.name = "thin", .address = "198.18.0.50/24"});
    LbServer server(lab, serverHost, kScenario1);
    Terminal broadcast(lab, thinHost), preferred(lab, thinHost);
    broadcast.AddRecord(u"Sales");
    preferred.AddRecord(u"Sales");
    preferred.InRegistry([] {
        qrm::test::SetDword(HKEY_LOCAL_MACHINE, qrm::test::kConnectionsKey, u"LocalSubnetBroadcast",
                            0);
        qrm::test::SetDword(HKEY_LOCAL_MACHINE, qrm::test::kConnectionsKey,
                            u"UsePreferredServerList", 1);
        qrm::test::SetMultiString(HKEY_LOCAL_MACHINE, qrm::test::kConnectionsKey,
                                  u"PreferredServers", {u"198.18.0.10"});
    });
    std::vector<double> b, p;
    for (int i = 0; i < runs; ++i) {
        b.push_back(TimeOneStart(broadcast, "Sales"));
        p.push_back(TimeOneStart(preferred, "Sales"));
    }
    if (std::count_if(b.begin(), b.end(), [](double s) { return s < 0; }) ||
        std::count_if(p.begin(), p.end(), [](double s) { return s < 0; })) {
        std::fprintf(stderr, "bench_lab_starts: a start on the plain subnet reached no client\n");
        exit(1);
    }
    std::printf("exec to client, %d runs each (median):\n", runs);
    std::printf("  default search (subnet broadcast)  %.3f s\n", Median(b));
    std::printf("  one preferred server               %.3f s\n", Median(p));
    std::printf(
        "  difference                         %.3f s (the broadcast's drain of late answers)\n",
        Median(b) - Median(p));
}

void Storm(int hosts, int each) {
    Lab lab;
    auto& one = lab.AddHost({.name = "lb1", .address = "198.18.0.10/24", .shaped = true});
    auto& two = lab.AddHost({.name = "lb2", .address = "198.18.0.11/24", .shaped = true});
    for (auto* h : {&one, &two})
        lab.SetLink(*h, {.delayMs = 50, .jitterMs = 10, .lossPercent = 2});
    LbServer first(lab, one, kScenario1), second(lab, two, kScenario2);
    std::vector<std::unique_ptr<Terminal>> terminals;
    for (int i = 1; i <= hosts; ++i) {
        auto& host = lab.AddHost({.name = "thin" + std::to_string(i),
                                  .address = "198.18.0." + std::to_string(100 + i) + "/24"});
        terminals.push_back(std::make_unique<Terminal>(lab, host));
        for (int s = 1; s <= each; ++s)
            terminals.back()->AddRecord(u"Storm" + qrm::FromUtf8(std::to_string(s)));
    }

    struct Start {
        const Terminal* terminal;
        std::string description;
        Process process;
        double toClient = -1, toEnd = -1;
        int code = -1;
    };
    std::vector<Start> starts;
    auto t0 = Clock::now();
    for (const auto& t : terminals)
        for (int s = 1; s <= each; ++s) {
            std::string d = "Storm" + std::to_string(s);
            starts.push_back({t.get(), d, t->StartManager(d)});
        }
    auto deadline = t0 + 600s;
    size_t open = starts.size();
    while (open > 0 && Clock::now() < deadline) {
        double now = std::chrono::duration<double>(Clock::now() - t0).count();
        std::map<const Terminal*, std::vector<nlohmann::json>> lines;
        for (auto& s : starts) {
            if (s.toClient < 0) {
                auto& l = lines[s.terminal];
                if (l.empty())
                    l = s.terminal->ClientStarts();
                for (const auto& line : l)
                    if (line.value("connection", "") == s.description)
                        s.toClient = now;
            }
            if (s.toEnd < 0)
                if (auto code = s.process.Wait(0ms)) {
                    s.toEnd = now;
                    s.code = *code;
                    --open;
                }
        }
        std::this_thread::sleep_for(10ms);
    }
    std::vector<double> toClient;
    double slowestEnd = 0;
    int crashed = 0, hung = 0;
    for (const auto& s : starts) {
        if (s.toClient >= 0)
            toClient.push_back(s.toClient);
        if (s.toEnd < 0)
            ++hung;
        else if (s.code != 0)
            ++crashed;
        slowestEnd = std::max(slowestEnd, s.toEnd);
    }
    std::printf("storm: %zu starts from %d hosts at once, two servers behind 50 ms delay and 2 %% "
                "loss:\n",
                starts.size(), hosts);
    std::printf("  reached their client   %zu (the others said no server was found)\n",
                toClient.size());
    std::printf("  to the client: median  %.3f s, slowest %.3f s\n", Median(toClient),
                toClient.empty() ? 0 : *std::max_element(toClient.begin(), toClient.end()));
    std::printf("  slowest start to end   %.3f s; ended with a code other than 0: %d; still "
                "running after 600 s: %d\n",
                slowestEnd, crashed, hung);
    if (crashed || hung)
        exit(1);
}

} // namespace

int main() {
    if (auto why = Unavailable()) {
        std::fprintf(stderr, "bench_lab_starts: the network lab cannot run here: %s\n",
                     why->c_str());
        return 1;
    }
    DefaultBesidePreferred(EnvInt("QRM_LAB_BENCH_RUNS", 10));
    Storm(EnvInt("QRM_LAB_STORM_HOSTS", 50), EnvInt("QRM_LAB_STORM_EACH", 4));
    return 0;
}
