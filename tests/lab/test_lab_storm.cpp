// A storm: ordinary starts from many hosts at the same moment against two servers whose links
// delay and lose datagrams. Every start reaches its client or says that no server was found;
// none hangs, none crashes. The suite runs a short form (4 starts on each of 10 hosts); the
// benchmark (bench/lab) runs 200 starts from 50 hosts.
#include <gtest/gtest.h>

#include "platform/base/textconv.h"
#include "tests/lab/labstart.h"
#include "tests/manager/managertest.h"

namespace qrm::lab {
namespace {

using namespace std::chrono_literals;

TEST(LabStorm, EveryStartReachesItsClientOrSaysSoUnderDelayAndLoss) {
    QRM_REQUIRE_LAB();
    constexpr int kHosts = 10, kStartsEach = 4;
    Lab lab;
    auto& one = lab.AddHost({.name = "lb1", .address = "198.18.0.10/24", .shaped = true});
    auto& two = lab.AddHost({.name = "lb2", .address = "198.18.0.11/24", .shaped = true});
    for (auto* h : {&one, &two})
        lab.SetLink(*h, {.delayMs = 50, .jitterMs = 10, .lossPercent = 2});
    LbServer first(
        lab, one, R"({"groups": [{"name": "Sales", "protocols": 7, "best_host": "198.18.0.71"}]})");
    LbServer second(
        lab, two, R"({"groups": [{"name": "Sales", "protocols": 7, "best_host": "198.18.0.72"}]})");

    std::vector<std::unique_ptr<Terminal>> terminals;
    for (int i = 1; i <= kHosts; ++i) {
        auto& host = lab.AddHost({.name = "thin" + std::to_string(i),
                                  .address = "198.18.0." + std::to_string(100 + i) + "/24"});
        terminals.push_back(std::make_unique<Terminal>(lab, host));
        for (int s = 1; s <= kStartsEach; ++s)
            terminals.back()->AddRecord(u"Storm" + qrm::FromUtf8(std::to_string(s)));
    }
    struct Start {
        const Terminal* terminal;
        std::string description;
        Process process;
    };
    std::vector<Start> starts;
    for (const auto& t : terminals)
        for (int s = 1; s <= kStartsEach; ++s) {
            std::string d = "Storm" + std::to_string(s);
            starts.push_back({t.get(), d, t->StartManager(d)});
        }

    int clients = 0, messages = 0;
    for (auto& s : starts) {
        SCOPED_TRACE(s.terminal->host().address + " " + s.description);
        auto code = s.process.Wait(180s);
        ASSERT_TRUE(code.has_value()) << "the start hangs";
        auto boxes = test::MessageBoxes(s.process.Err());
        bool client = false;
        for (const auto& line : s.terminal->ClientStarts())
            if (line.value("connection", "") == s.description) {
                client = true;
                std::string host = line["settings"].value("ServerName", "");
                EXPECT_TRUE(host == "198.18.0.71" || host == "198.18.0.72") << host;
            }
        if (client) {
            ++clients;
            EXPECT_EQ(*code, 0) << s.process.Err();
            EXPECT_EQ(boxes.size(), 0u) << s.process.Err();
        } else {
            ++messages;
            // No server answered (10), or one answered without a host (11).
            EXPECT_TRUE(*code == 10 || *code == 11) << *code << s.process.Err();
            ASSERT_EQ(boxes.size(), 1u) << s.process.Err();
            EXPECT_NE(boxes[0].dump().find("No Terminal Server within 'Sales' was found"),
                      std::string::npos)
                << boxes[0].dump();
        }
    }
    std::printf("%d starts: %d reached their client, %d said no server was found\n",
                clients + messages, clients, messages);
    // 2 % loss each way loses a start now and then, never most of them.
    EXPECT_GE(clients, kHosts * kStartsEach / 2);
}

} // namespace
} // namespace qrm::lab
