// A whole gathering against qrm-lbsim on loopback: 200 groups with 10 published applications
// each, gathered by the wizard's worker (registry settings, locator, group list, one application
// list per group), set against the sum of the round trips the gathering needs, each timed alone
// with a bare socket (a greeting, the group list, 200 application lists, every answer complete).
// The gathering should take at most 1.5 times that sum: more means it waits where it need not.
//
//   bench_gather [ROUNDS]     (default 10; the figures are the medians)
//
// A first gathering and round-trip sum run before the rounds and count apart: they pay for
// what a process does once (the registry opened, the simulator's first answers).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/support/benchsupport.h"
#include "lbquery/gather.h"
#include "lbquery/settings.h"
#include "tests/support/testsupport.h"
#include "tests/tools/qrm-lbsim/lbsimtest.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace qrm::test;

constexpr int kGroups = 200;
constexpr int kAppsPerGroup = 10;

char Digit(int n) {
    return static_cast<char>('0' + n);
}
std::string Number(int n) { // 3 digits
    return std::string{Digit(n / 100 % 10), Digit(n / 10 % 10), Digit(n % 10)};
}
std::string GroupName(int g) {
    return "Group " + Number(g);
}

std::string Scenario() {
    nlohmann::json groups = nlohmann::json::array();
    for (int g = 0; g < kGroups; ++g) {
        nlohmann::json apps = nlohmann::json::array();
        for (int a = 0; a < kAppsPerGroup; ++a)
            apps.push_back({{"name", "Ledger " + Number(g) + "-" + Number(a)},
                            {"program", "C:\\apps\\ledger" + Number(a) + ".exe"},
                            {"working_directory", "C:\\work\\" + Number(g)}});
        groups.push_back({{"name", GroupName(g)},
                          {"protocols", 7},
                          {"program", ""},
                          {"working_directory", ""},
                          {"apps", apps}});
    }
    return nlohmann::json{{"server_version", 4}, {"groups", groups}}.dump();
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One request and its whole answer (as many datagrams as its head announces); nullopt when an
// answer did not come.
std::optional<Clock::duration> RoundTrip(UdpClient& client, const std::string& server,
                                         const Bytes& request) {
    const auto start = Clock::now();
    client.Send(server, request);
    int nExpected = 1;
    for (int got = 0; got < nExpected; ++got) {
        auto reply = client.Receive(std::chrono::seconds(5));
        if (!reply)
            return std::nullopt;
        const Bytes& d = reply->data;
        if (d.size() >= 8 && d[0] != 2 && d[1] != 0) // a list datagram with records
            nExpected = d[5];
    }
    return Clock::now() - start;
}

std::optional<Clock::duration> RoundTripSum(const std::string& server) {
    UdpClient client;
    std::vector<Bytes> requests{GreetingRequest(), GroupListRequest()};
    for (int g = 0; g < kGroups; ++g)
        requests.push_back(AppListRequest(GroupName(g)));
    Clock::duration sum{};
    for (const auto& request : requests) {
        auto rt = RoundTrip(client, server, request);
        if (!rt)
            return std::nullopt;
        sum += *rt;
    }
    return sum;
}

std::optional<Clock::duration> Gathering(LB_APP_STATE& state) {
    LB_GATHER_REQUEST request;
    request.pState = LbShareState(&state);
    const auto start = Clock::now();
    UINT rc = LbWizardGatherThread(&request);
    const auto took = Clock::now() - start;
    if (rc != 0 || state.m_nEntries != kGroups * (1 + kAppsPerGroup))
        return std::nullopt;
    return took;
}

void WriteSettings(const std::string& server) {
    CRegDwordValue dword;
    const std::pair<LPCWSTR, DWORD> numbers[] = {{REGVAL_LOCAL_SUBNET_BROADCAST, 0},
                                                 {REGVAL_USE_PREFERRED_SERVER_LIST, 1},
                                                 {REGVAL_AUTO_REORDER, 0}};
    for (const auto& [name, value] : numbers) {
        LbBindValue(dword, REGKEY_CONNECTIONS, name);
        dword.m_dwValue = value;
        dword.Write();
    }
    CRegMultiStringValue servers;
    LbBindValue(servers, REGKEY_CONNECTIONS, REGVAL_PREFERRED_SERVERS);
    servers.m_arrValues.Add(CString(std::u16string(server.begin(), server.end()).c_str()));
    servers.Write();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int nRounds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    setenv("QRM_BIN_DIR", QRM_BENCH_BIN_DIR, 0);
    IsolatedEnv env;
    const std::string server = UniqueLoopbackNet() + ".2";
    std::unique_ptr<LbSim> sim =
        qrm::bench::StartSimulator(Scenario(), server, {"--log", "/dev/null"});
    WriteSettings(server);

    std::vector<double> gathering, sum, ratio;
    LB_APP_STATE state;
    double firstGathering = 0, firstSum = 0;
    for (int i = -1; i < nRounds; ++i) {
        auto g = Gathering(state);
        auto s = RoundTripSum(server);
        if (!g || !s) {
            std::fprintf(stderr, "round %d: %s failed\n", i + 1,
                         g ? "a round trip" : "the gathering");
            return 1;
        }
        if (i < 0) {
            firstGathering = Seconds(*g);
            firstSum = Seconds(*s);
            continue;
        }
        gathering.push_back(Seconds(*g));
        sum.push_back(Seconds(*s));
        ratio.push_back(Seconds(*g) / Seconds(*s));
    }
    std::printf("gathering of %d groups x %d applications (%d entries), %d round trips, "
                "median of %d rounds\n",
                kGroups, kAppsPerGroup, state.m_nEntries, kGroups + 2, nRounds);
    std::printf("gathering        %9.3f ms\n", 1e3 * Median(gathering));
    std::printf("round-trip sum   %9.3f ms\n", 1e3 * Median(sum));
    std::printf("ratio            %9.2f   (target: at most 1.50)\n", Median(ratio));
    std::printf("first gathering  %9.3f ms against %.3f ms (ratio %.2f)\n", 1e3 * firstGathering,
                1e3 * firstSum, firstGathering / firstSum);
    return 0;
}
