// A dozen kiosks on one subnet while their server is down: each seeds its pauses from its own
// hardware address, so their greetings spread out instead of arriving together, and every one
// reaches its client once the server is back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "platform/registry/registry.h"
#include "tests/lab/labstart.h"
#include "tests/manager/managertest.h"

namespace qrm::lab {
namespace {

using namespace std::chrono_literals;

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Arrival times of the greetings each address sent, from a qrm-lab-udp log.
std::map<std::string, std::vector<long long>> Greetings(const std::string& log) {
    std::map<std::string, std::vector<long long>> at;
    std::istringstream in(log);
    long long ms;
    std::string from;
    int length;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        if (fields >> ms >> from >> length && length == 4)
            at[from].push_back(ms);
    }
    return at;
}

TEST(LabKiosk, ADozenKiosksSpreadTheirRetriesAndAllReachTheirClientOnceTheServerIsBack) {
    QRM_REQUIRE_LAB();
    constexpr int kKiosks = 12;
    Lab lab;
    auto& serverHost = lab.AddHost({.name = "server", .address = "198.18.0.10/24"});
    std::vector<std::unique_ptr<Terminal>> kiosks;
    for (int i = 1; i <= kKiosks; ++i) {
        auto& host = lab.AddHost({.name = "kiosk" + std::to_string(i),
                                  .address = "198.18.0." + std::to_string(100 + i) + "/24"});
        kiosks.push_back(std::make_unique<Terminal>(lab, host));
        kiosks.back()->AddRecord(u"Sales");
        kiosks.back()->InRegistry([] {
            test::SetDword(HKEY_LOCAL_MACHINE, test::kConnectionsKey, u"Kiosk", 1);
            test::SetDword(HKEY_LOCAL_MACHINE, test::kConnectionsKey, u"MaximumLBTimeout", 10);
        });
    }

    // The server is down; what reaches its port is only recorded.
    Process recorder = lab.Start(serverHost, {test::BinPath("qrm-lab-udp"), "log", "2683", "240"});
    ASSERT_TRUE(
        test::WaitFor([&] { return recorder.Out().find("ready") != std::string::npos; }, 20s));
    std::vector<Process> managers;
    std::map<std::string, long long> started;
    for (const auto& k : kiosks) {
        started[k->host().address] = NowMs();
        managers.push_back(k->StartManager("Sales", 1000));
    }
    // Each kiosk greets a first time and, unanswered, once more (pauses of 1 to 9 s).
    bool retried = test::WaitFor(
        [&] {
            auto g = Greetings(recorder.Out());
            return std::all_of(kiosks.begin(), kiosks.end(),
                               [&](const auto& k) { return g[k->host().address].size() >= 2; });
        },
        120s, 100ms);
    recorder.Stop(SIGTERM);
    auto greetings = Greetings(recorder.Out());
    ASSERT_TRUE(retried) << recorder.Out();

    std::vector<long long> firsts;
    std::printf(
        "kiosk            mac                first greeting  first retry (s after start)\n");
    for (const auto& k : kiosks) {
        const auto& at = greetings[k->host().address];
        long long t0 = started[k->host().address];
        firsts.push_back(at[0] - t0);
        std::printf("%-16s %s  %6.1f          %6.1f\n", k->host().address.c_str(),
                    k->host().mac.c_str(), (at[0] - t0) / 1000.0, (at[1] - t0) / 1000.0);
        // Two pauses of at least 1 s come before the first greeting; the retry waits out the
        // 5 s reply wait and one more pause.
        EXPECT_GE(at[0] - t0, 1900) << k->host().address;
        EXPECT_GE(at[1] - at[0], 5900) << k->host().address;
    }
    auto [lo, hi] = std::minmax_element(firsts.begin(), firsts.end());
    EXPECT_GE(*hi - *lo, 4000) << "the kiosks greeted in step: their seeds do not differ";

    LbServer server(
        lab, serverHost,
        R"({"groups": [{"name": "Sales", "protocols": 7, "best_host": "198.18.0.10"}]})");
    for (size_t i = 0; i < kiosks.size(); ++i) {
        SCOPED_TRACE(kiosks[i]->host().address);
        EXPECT_TRUE(test::WaitFor([&] { return !kiosks[i]->ServerNames().empty(); }, 120s, 100ms));
        EXPECT_EQ(kiosks[i]->ServerNames(), std::vector<std::string>{"198.18.0.10"});
        auto code = managers[i].Wait(60s);
        EXPECT_EQ(code, 0) << managers[i].Err();
        EXPECT_EQ(test::MessageBoxes(managers[i].Err()).size(), 0u);
    }
}

} // namespace
} // namespace qrm::lab
