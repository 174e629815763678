// Exchanges on a hostile network: while a best-host exchange and a gathering run against
// qrm-lbsim, a socket on another loopback address floods the client's port with junk and with
// well-formed replies that name other hosts, groups and query servers. The client must still
// take the real server's answers, within the reply waits, without burning CPU on the flood.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "lbquery/gather.h"
#include "lbquery/lbproto.h"
#include "lbquery/settings.h"
#include "tests/hostile/flooder.h"
#include "tests/lbquery/wirebytes.h"
#include "tests/lbquery/workers/fixture.h"
#include "tests/tools/qrm-lbsim/lbsimtest.h"

namespace qrm::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every reply is held back this long, so the flood is on before each answer arrives.
constexpr int kDelayMs = 250;
// The largest CPU time one flood datagram may cost the client. Reading and dropping one takes
// microseconds; a client that spins while it waits costs its whole wait instead.
constexpr double kCpuPerDatagram = 100e-6;
constexpr double kCpuBase = 0.3; // the exchanges themselves, the registry, the sanitizers

DWORD Net(const std::string& dotted) {
    return inet_addr(dotted.c_str());
}

// What one exchange cost: its wall time and the CPU time of its thread.
struct Cost {
    double wall = 0, cpu = 0;
};

// Runs body on a thread of its own (bounded by RunToEnd) and measures it.
Cost Measure(const std::function<void()>& body) {
    Cost cost;
    RunToEnd([&] {
        const auto start = Clock::now();
        const double cpu = ThreadCpuSeconds();
        body();
        cost.cpu = ThreadCpuSeconds() - cpu;
        cost.wall = std::chrono::duration<double>(Clock::now() - start).count();
    });
    return cost;
}

class HostileNetwork : public WorkersTest {
protected:
    // Well-formed replies of every kind, as a server other than the real one would send them.
    std::vector<Datagram> Impostor(bool withGreeting) const {
        using namespace wire;
        std::vector<Datagram> out;
        if (withGreeting)
            out.push_back(GreetingReply(4, Net(Addr(9)), 0));
        out.push_back(BestHostReply(14, 0, Net(Addr(66)), 1, U16(u"intruder.exe") + U16(u"\\x")));
        out.push_back(
            ListDatagram(8, 1, 4, 1, GroupRecord(4, Group{1, 7, 0, 0, u"Intruder", u"", u""})));
        out.push_back(ListDatagram(24, 1, 4, 1, AppRecord(4, u"Intruder", u"x.exe", u"\\x")));
        return out;
    }
    std::vector<Datagram> Flood(bool withGreeting) const {
        std::vector<Datagram> out = Junk(2683, 64);
        // Interleaved, so each kind comes often.
        std::vector<Datagram> impostor = Impostor(withGreeting);
        for (size_t i = 0; i < impostor.size(); ++i)
            out.insert(out.begin() + static_cast<long>(i * 8), impostor[i]);
        return out;
    }

    // Once the simulator has logged the client's greeting, aims the flood at its port.
    void AimWhenGreeted(const LbSim& sim, Flooder& flooder) {
        EXPECT_TRUE(AimAtGreeting(sim, flooder, 1, 20s)) << sim.Output();
    }

    void Report(const char* what, const Cost& cost, const Flooder& flooder) {
        std::printf("%s: %.3f s, CPU %.3f s, flood %d datagrams at %.0f/s, %.1f us CPU each\n",
                    what, cost.wall, cost.cpu, flooder.Sent(), flooder.Rate(),
                    flooder.Sent() > 0 ? 1e6 * cost.cpu / flooder.Sent() : 0.0);
        RecordProperty("seconds", std::to_string(cost.wall));
        RecordProperty("cpu_seconds", std::to_string(cost.cpu));
        RecordProperty("flood_datagrams", flooder.Sent());
        RecordProperty("flood_rate", std::to_string(flooder.Rate()));
        EXPECT_LT(cost.cpu, kCpuBase + kCpuPerDatagram * flooder.Sent());
    }
};

TEST_F(HostileNetwork, BestHostFromANamedServerTakesOnlyItsAnswer) {
    const std::string scenario = R"({"delay_ms": )" + std::to_string(kDelayMs) +
                                 R"(, "groups": [{"name": "Sales",
            "program": "calc.exe", "working_directory": "\\temp", "best_host": ")" +
                                 Addr(10) + R"("}]})";
    LbSim sim(scenario, {Addr(2)});
    ASSERT_TRUE(sim.WaitReady()) << sim.Errors();
    Flooder flooder(Addr(9), Flood(true), {});
    ASSERT_TRUE(flooder.ok());

    WSADATA data;
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    LB_SESSION* pSession = nullptr;
    BOOL bFound = FALSE;
    DWORD dwHost = 0, dwNumber = 0;
    WCHAR szProgram[LB_BEST_HOST_TEXT_LEN] = {}, szDir[LB_BEST_HOST_TEXT_LEN] = {};
    int sentBeforeAnswer = 0;
    std::thread aim([&] { AimWhenGreeted(sim, flooder); });
    Cost cost = Measure([&] {
        const DWORD dwServer = Net(Addr(2));
        pSession = LbOpenSession(&dwServer, 1, FALSE);
        if (pSession != nullptr)
            bFound = LbGetBestHost(pSession, 0, u"Sales", u"alice", LB_PROTOCOL_RDP, &dwHost,
                                   &dwNumber, szProgram, szDir);
        sentBeforeAnswer = flooder.Sent();
    });
    aim.join();
    flooder.Stop();

    ASSERT_NE(pSession, nullptr) << "the greeting failed under the flood";
    EXPECT_EQ(LbGetQueryServer(pSession), Net(Addr(2)));
    LbCloseSession(pSession);
    WSACleanup();
    EXPECT_TRUE(bFound);
    EXPECT_EQ(dwHost, Net(Addr(10)));
    EXPECT_EQ(std::u16string(szProgram), u"calc.exe");
    EXPECT_EQ(std::u16string(szDir), u"\\temp");
    // Each of the two exchanges within its reply wait of 5 seconds.
    EXPECT_LT(cost.wall, 10.0);
    // Otherwise the flood began too late to be in the way.
    EXPECT_GE(sentBeforeAnswer, 100);
    Report("best host", cost, flooder);
}

// The wizard's worker through a broadcast address: its greeting may be answered by anyone, so
// only junk is in the flood until the session is open; then the impostor's lists too.
TEST_F(HostileNetwork, GatheringThroughABroadcastAddressGathersTheServersLists) {
    std::string groups;
    for (int g = 0; g < 4; ++g) {
        std::string apps;
        for (int a = 0; a < 3; ++a)
            apps += std::string(a ? "," : "") + R"({"name": "App )" + std::to_string(g) + "." +
                    std::to_string(a) + R"(", "program": "app.exe"})";
        groups += std::string(g ? "," : "") + R"({"name": "Group )" + std::to_string(g) +
                  R"(", "protocols": 7, "apps": [)" + apps + "]}";
    }
    LbSim sim(R"({"delay_ms": )" + std::to_string(kDelayMs) + R"(, "groups": [)" + groups + "]}",
              {Addr(2), Addr(255)});
    ASSERT_TRUE(sim.WaitReady()) << sim.Errors();
    SetDword(REGKEY_CONNECTIONS, REGVAL_LOCAL_SUBNET_BROADCAST, 0);
    SetDword(REGKEY_CONNECTIONS, REGVAL_USE_PREFERRED_SERVER_LIST, 0);
    SetString(REGKEY_CONNECTIONS, REGVAL_BROADCAST_ADDRESS, WAddr(255));
    Flooder flooder(Addr(9), Flood(false), {});
    ASSERT_TRUE(flooder.ok());

    LB_APP_STATE state;
    LB_GATHER_REQUEST request;
    request.pState = LbShareState(&state);
    UINT rc = 1;
    std::thread aim([&] { AimWhenGreeted(sim, flooder); });
    Cost cost = Measure([&] { rc = LbWizardGatherThread(&request); });
    aim.join();
    flooder.Stop();

    ASSERT_EQ(rc, 0u) << "the gathering failed under the flood";
    EXPECT_EQ(LbGetQueryServer(state.m_locator.m_pSession), Net(Addr(2)));
    std::vector<std::u16string> names;
    for (int i = 0; i < state.m_nEntries; ++i)
        names.push_back(state.m_pEntries[i].szName);
    std::vector<std::u16string> want;
    for (int g = 0; g < 4; ++g) {
        want.push_back(U16("Group " + std::to_string(g)));
        for (int a = 0; a < 3; ++a)
            want.push_back(U16("App " + std::to_string(g) + "." + std::to_string(a)));
    }
    EXPECT_EQ(names, want);
    // Six exchanges (greeting, group list, four application lists) and the greeting's drain,
    // each within its wait.
    EXPECT_LT(cost.wall, 6 * 5.0 + 2.0);
    Report("gathering", cost, flooder);
}

} // namespace
} // namespace qrm::test
