// A best-host exchange (named-server greeting, then the request) against qrm-lbsim on loopback
// while a socket on another loopback address floods the client's port with junk and with
// impostor replies, at rising rates: how long the exchange takes, how often it still gets the
// real answer, and what the flood costs the client's thread in CPU time. The server answers
// every request 250 ms late, so the flood is on while the client waits.
//
//   bench_flood [ROUNDS]     (default 5 a rate; the figures are medians)
//
// A round that loses its answer waits out the reply wait (5 s): past the rate at which the
// client drains its port, the socket's buffer overflows and the server's reply is lost with
// the junk.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/benchsupport.h"
#include "lbquery/lbproto.h"
#include "tests/hostile/flooder.h"
#include "tests/lbquery/wirebytes.h"
#include "tests/support/testsupport.h"
#include "tests/tools/qrm-lbsim/lbsimtest.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace qrm::test;

struct Round {
    bool ok = false;
    double wall = 0, cpu = 0;
    int sent = 0;
};

Round Exchange(const LbSim& sim, size_t nth, const std::string& net,
               const std::vector<Datagram>& flood, int perMs) {
    Flooder::Limits limits;
    limits.perMillisecond = perMs;
    limits.maxDatagrams = perMs * 4000;
    Flooder flooder(net + ".9", flood, limits);
    Round r;
    std::thread aim([&] { AimAtGreeting(sim, flooder, nth, std::chrono::seconds(20)); });
    std::thread client([&] {
        const auto start = Clock::now();
        const double cpu = ThreadCpuSeconds();
        const DWORD dwServer = inet_addr((net + ".2").c_str());
        LB_SESSION* pSession = LbOpenSession(&dwServer, 1, FALSE);
        DWORD dwHost = 0, dwNumber = 0;
        WCHAR szProgram[LB_BEST_HOST_TEXT_LEN], szDir[LB_BEST_HOST_TEXT_LEN];
        r.ok = pSession != nullptr &&
               LbGetBestHost(pSession, 0, u"Sales", u"alice", LB_PROTOCOL_RDP, &dwHost, &dwNumber,
                             szProgram, szDir) &&
               dwHost == inet_addr((net + ".10").c_str());
        r.cpu = ThreadCpuSeconds() - cpu;
        r.wall = std::chrono::duration<double>(Clock::now() - start).count();
        r.sent = flooder.Sent();
        LbCloseSession(pSession);
    });
    client.join();
    aim.join();
    flooder.Stop();
    return r;
}

} // namespace

int main(int argc, char** argv) {
    const int nRounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    setenv("QRM_BIN_DIR", QRM_BENCH_BIN_DIR, 0);
    const std::string net = UniqueLoopbackNet();
    std::unique_ptr<LbSim> sim = qrm::bench::StartSimulator(
        R"({"delay_ms": 250, "groups": [{"name": "Sales", "best_host": ")" + net + R"(.10"}]})",
        net + ".2");
    using namespace qrm::test::wire;
    std::vector<Datagram> flood = Junk(2683, 64);
    flood.push_back(GreetingReply(4, inet_addr((net + ".9").c_str()), 0));
    flood.push_back(BestHostReply(14, 0, inet_addr((net + ".66").c_str()), 1, U16(u"x.exe")));

    WSADATA data;
    WSAStartup(0x0101, &data);
    std::printf("%10s %8s %12s %14s %16s\n", "flood/s", "answers", "median s", "datagrams",
                "CPU us/datagram");
    size_t nth = 0;
    for (int perMs : {0, 4, 16, 64, 256}) {
        std::vector<double> wall, cpuPer;
        std::vector<int> sent;
        int ok = 0;
        for (int i = 0; i < nRounds; ++i) {
            Round r = Exchange(*sim, ++nth, net, perMs ? flood : std::vector<Datagram>{{}}, perMs);
            ok += r.ok;
            sent.push_back(r.sent);
            wall.push_back(r.wall);
            if (r.sent > 0)
                cpuPer.push_back(1e6 * r.cpu / r.sent);
        }
        std::sort(wall.begin(), wall.end());
        std::sort(cpuPer.begin(), cpuPer.end());
        std::sort(sent.begin(), sent.end());
        std::printf("%10d %5d/%-2d %12.3f %14d %16.1f\n", perMs * 1000, ok, nRounds,
                    wall[wall.size() / 2], sent[sent.size() / 2],
                    cpuPer.empty() ? 0.0 : cpuPer[cpuPer.size() / 2]);
    }
    WSACleanup();
    return 0;
}
