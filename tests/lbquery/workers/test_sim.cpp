// The workers against the project's load-balance server simulator (qrm-lbsim).
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>

#include "lbquery/besthost.h"
#include "lbquery/gather.h"
#include "lbquery/locator.h"
#include "store/record_names.h"
#include "tests/lbquery/workers/fixture.h"
#include "tests/tools/qrm-lbsim/lbsimtest.h"

namespace qrm::test {
namespace {

class SimulatorTest : public QuickWorkersTest {
protected:
    void SetUp() override { UsePreferred({WAddr(1)}); }
};

TEST_F(SimulatorTest, WizardGathersAnAnswerSpreadOverSeveralDatagrams) {
    LbSim sim(R"({"group_list": {"records_per_datagram": 1},
                  "groups": [{"name": "Sales", "protocols": 3,
                              "apps": [{"name": "Calc", "program": "calc.exe",
                                        "working_directory": "C:\\w"}]},
                             {"name": "Eng", "protocols": 4, "enabled": 0, "program": "xterm",
                              "working_directory": "/home"}]})",
              {Addr(1)});
    ASSERT_TRUE(sim.WaitReady());
    LB_APP_STATE state;
    LB_GATHER_REQUEST request{nullptr, LbShareState(&state)};
    ASSERT_EQ(LbWizardGatherThread(&request), 0u);
    ASSERT_EQ(state.m_nEntries, 3);
    const LB_ENTRY* e = state.m_pEntries;
    EXPECT_EQ(std::u16string(e[0].szName), u"Sales");
    EXPECT_EQ(e[0].nKind, LB_ENTRY_GROUP);
    EXPECT_EQ(std::u16string(e[1].szName), u"Calc");
    EXPECT_EQ(std::u16string(e[1].szParentGroup), u"Sales");
    EXPECT_EQ(std::u16string(e[1].szWorkDir), u"C:\\w");
    EXPECT_EQ(e[1].dwProtocols, 3u);
    EXPECT_EQ(std::u16string(e[2].szName), u"Eng");
    EXPECT_EQ(std::u16string(e[2].szProgram), u"xterm");
    EXPECT_EQ(e[2].dwEnabled, 0u);
    EXPECT_EQ(e[2].dwProtocols, 4u);
}

// The largest answer the protocol allows, 255 datagrams sent at once, arrives whole: the
// session's receive buffer holds it all while the worker parses.
TEST_F(SimulatorTest, TheLargestGroupListArrivesWhole) {
    std::string groups;
    for (int i = 0; i < 255 * 15; ++i)
        groups += std::string(i ? "," : "") + R"({"name": "G)" + std::to_string(i) + R"("})";
    LbSim sim(R"({"server_version": 1, "group_list": {"records_per_datagram": 15}, "groups": [)" +
                  groups + "]}",
              {Addr(1)});
    ASSERT_TRUE(sim.WaitReady());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        CServerLocator locator;
        ASSERT_TRUE(locator.Locate(nullptr));
        LB_SESSION* pSession = locator.m_pSession;
        LB_GROUP_RECORD* pGroups = nullptr;
        int nGroups = 0;
        ASSERT_TRUE(LbGetGroups(pSession, &pGroups, &nGroups));
        EXPECT_EQ(nGroups, 255 * 15);
        EXPECT_EQ(LbGetLostDatagrams(pSession), 0);
        LbFreeList(pGroups);
    }
}

// An answer that stays short of its announced datagrams is used as far as it came, and the
// gathering says how much was lost (the dialog shows it).
TEST_F(SimulatorTest, AnAnswerShortOfItsDatagramsIsReported) {
    LbSim sim(R"({"server_version": 1, "group_list": {"records_per_datagram": 1, "drop": [2]},
                  "groups": [{"name": "Sales"}, {"name": "Eng"}, {"name": "Studio"}]})",
              {Addr(1)});
    ASSERT_TRUE(sim.WaitReady());
    LB_APP_STATE state;
    LB_GATHER_REQUEST request{nullptr, LbShareState(&state)};
    ASSERT_EQ(LbWizardGatherThread(&request), 0u);
    ASSERT_EQ(state.m_nEntries, 2);
    EXPECT_EQ(std::u16string(state.m_pEntries[1].szName), u"Studio");
    EXPECT_EQ(LbGetLostDatagrams(state.m_locator.m_pSession), 1);
}

// The application may let go of its load-balance state while a worker is inside an exchange
// (the program ends during the wait): the worker's share keeps the locator, its session and the
// list until it is done. The simulator answers late, so each exchange is under way when the
// owner lets go.
TEST_F(SimulatorTest, WorkersKeepTheStateTheirOwnerLetGo) {
    ScopedLbClock real(nullptr); // the answers come late, within the real reply wait
    LbSim sim(R"({"delay_ms": 700, "groups": [{"name": "Sales", "protocols": 1, "best_host": ")" +
                  Addr(41) + R"("}]})",
              {Addr(1)});
    ASSERT_TRUE(sim.WaitReady());
    auto awaitRequest = [&sim](const char* kind) {
        return sim
            .WaitForLine([kind](const nlohmann::json& l) { return LogField(l, "kind") == kind; },
                         std::chrono::seconds(20))
            .has_value();
    };

    auto pOwner = std::make_shared<LB_APP_STATE>();
    LB_HOST_REQUEST host;
    host.dwProtocol = 1;
    host.strGroup = u"Sales";
    host.pLocator = LbShareLocator(pOwner.get());
    std::thread bestHost([&host] { LbBestHostThread(&host); });
    const bool bAsked = awaitRequest("besthost");
    pOwner.reset();
    bestHost.join();
    ASSERT_TRUE(bAsked);
    EXPECT_EQ(host.dwHost, PeerAddress(Addr(41)));

    pOwner = std::make_shared<LB_APP_STATE>();
    pOwner->m_dwProtocol = 1;
    LB_GATHER_REQUEST gather{nullptr, LbShareState(pOwner.get())};
    std::thread gathering([&gather] { LbGatherThread(&gather); });
    const bool bListed = awaitRequest("groups");
    pOwner.reset();
    gathering.join();
    ASSERT_TRUE(bListed);
    ASSERT_EQ(gather.pState->m_nEntries, 1);
    EXPECT_EQ(std::u16string(gather.pState->m_pEntries[0].szName), u"Sales");
}

std::function<void()>* g_onPause = nullptr;
void OnPause(DWORD) {
    if (g_onPause)
        (*g_onPause)();
}

TEST_F(SimulatorTest, KioskLoopRetriesUntilTheSimulatorStarts) {
    SetDword(REGKEY_CONNECTIONS, REGVAL_MAXIMUM_LB_TIMEOUT, 1);
    const std::string scenario = R"({"groups": [{"name": "Sales", "best_host": ")" + Addr(40) +
                                 R"(", "program": "crm.exe"}]})";
    std::unique_ptr<LbSim> sim;
    int pauses = 0;
    std::function<void()> onPause = [&] {
        if (++pauses == 3) { // the first attempt has failed by now
            sim = std::make_unique<LbSim>(scenario, std::vector<std::string>{Addr(1)});
            sim->WaitReady();
        }
    };
    g_onPause = &onPause;
    LbSetKioskSleepHook(OnPause);

    LB_HOST_REQUEST request;
    request.bKiosk = TRUE;
    request.dwProtocol = 1;
    request.strGroup = u"Sales";
    UINT result = 99;
    RunToEnd([&] { result = LbBestHostThread(&request); });
    LbSetKioskSleepHook(nullptr);
    g_onPause = nullptr;
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(pauses, 3);
    EXPECT_EQ(request.dwHost, PeerAddress(Addr(40)));
    EXPECT_EQ(std::u16string(request.szProgram), u"crm.exe");
    auto line =
        sim->WaitForLine([](const nlohmann::json& l) { return LogField(l, "kind") == "besthost"; });
    ASSERT_TRUE(line);
    EXPECT_EQ(LogField(*line, "user"), ""); // the lone NUL, not "no user name"
}

} // namespace
} // namespace qrm::test
