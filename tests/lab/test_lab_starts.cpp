// Starts on a real subnet: Quorvane and Pellamar in lab hosts, with the network settings the
// kernel gives them, against qrm-lbsim servers on other hosts.
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "tests/lab/labstart.h"
#include "tests/manager/managertest.h"

namespace qrm::lab {
namespace {

using test::MessageBoxes;

std::string Scenario(const std::string& bestHost, const std::string& extra = "") {
    return R"({"groups": [{"name": "Sales", "protocols": 7, "best_host": ")" + bestHost + R"("}])" +
           extra + "}";
}

// A registry with the record only, no search settings: the broadcast on the host's subnet finds
// the server on another host, for the manager and for the wizard.
TEST(LabStarts, ADefaultRegistryFindsTheServerByTheSubnetBroadcast) {
    QRM_REQUIRE_LAB();
    Lab lab;
    auto& serverHost = lab.AddHost({.name = "server", .address = "198.18.0.10/24"});
    auto& clientHost = lab.AddHost({.name = "thin", .address = "198.18.0.50/24"});
    LbServer server(lab, serverHost, Scenario("198.18.0.77"));
    Terminal thin(lab, clientHost);
    thin.AddRecord(u"Sales");

    auto r = thin.RunManager("Sales");
    EXPECT_EQ(MessageBoxes(r.err).size(), 0u) << r.err;
    EXPECT_EQ(thin.ServerNames(), std::vector<std::string>{"198.18.0.77"});
    auto greetings = server.Requests("greeting", "198.18.0.50");
    ASSERT_EQ(greetings.size(), 1u);
    EXPECT_EQ(greetings[0]["to"], "198.18.0.255");
    EXPECT_EQ(server.Requests("besthost", "198.18.0.50").size(), 1u);

    Terminal fresh(lab, clientHost);
    auto w =
        fresh.RunWizard({"wait QRM Load Balancing Connection Wizard", "select 1001 Sales",
                         "click 1037", "click 1016", "click 1037", "type 1014 Lab", "click 1037",
                         "click 1037", "click 1037", "click 1037", "click 1037"});
    EXPECT_EQ(w.exitCode, 0) << w.err;
    std::optional<std::u16string> group;
    fresh.InRegistry([&] {
        group = test::GetString(HKEY_LOCAL_MACHINE, test::Below(test::kConnectionsKey, u"Lab"),
                                u"Load Balance Group");
    });
    EXPECT_EQ(group, u"Sales") << w.err;
    EXPECT_EQ(server.Requests("greeting", "198.18.0.50").size(), 2u);
    EXPECT_EQ(server.Requests("groups", "198.18.0.50").size(), 1u);
}

// Two servers answer the broadcast, one late: the first answer wins, the late one is drained
// (read and dropped, not taken as the best-host answer). A server whose greeting names a third
// host as the query server sends the best-host request there.
TEST(LabStarts, TheFirstAnswerWinsAndTheQueryServerItNamesIsAsked) {
    QRM_REQUIRE_LAB();
    Lab lab;
    auto& fastHost = lab.AddHost({.name = "fast", .address = "198.18.0.10/24"});
    auto& slowHost = lab.AddHost({.name = "slow", .address = "198.18.0.11/24"});
    auto& clientHost = lab.AddHost({.name = "thin", .address = "198.18.0.50/24"});
    Terminal thin(lab, clientHost);
    thin.AddRecord(u"Sales");
    {
        LbServer fast(lab, fastHost, Scenario("198.18.0.71"));
        LbServer slow(lab, slowHost, Scenario("198.18.0.72", R"(, "delay_ms": 1200)"));
        auto r = thin.RunManager("Sales");
        EXPECT_EQ(MessageBoxes(r.err).size(), 0u) << r.err;
        EXPECT_EQ(thin.ServerNames(), std::vector<std::string>{"198.18.0.71"});
        EXPECT_EQ(slow.Requests("greeting", "198.18.0.50").size(), 1u)
            << "the slow one answered too";
        EXPECT_EQ(slow.Requests("besthost").size(), 0u);
        EXPECT_EQ(fast.Requests("besthost", "198.18.0.50").size(), 1u);
    }
    {
        auto& queryHost = lab.AddHost({.name = "query", .address = "198.18.0.30/24"});
        LbServer greeter(lab, fastHost,
                         Scenario("198.18.0.71", R"(, "query_server": "198.18.0.30")"));
        LbServer query(lab, queryHost, Scenario("198.18.0.73"), false);
        auto r = thin.RunManager("Sales");
        EXPECT_EQ(MessageBoxes(r.err).size(), 0u) << r.err;
        EXPECT_EQ(thin.ServerNames(), (std::vector<std::string>{"198.18.0.71", "198.18.0.73"}));
        EXPECT_EQ(greeter.Requests("besthost").size(), 0u);
        EXPECT_EQ(query.Requests("greeting").size(), 0u) << "the query server was not greeted";
        EXPECT_EQ(query.Requests("besthost", "198.18.0.50").size(), 1u);
    }
}

// The address changes between two starts, as a renewed lease on another subnet would: the
// second start broadcasts on the new subnet and finds its server.
TEST(LabStarts, AnAddressChangedBetweenStartsMovesTheBroadcast) {
    QRM_REQUIRE_LAB();
    Lab lab;
    auto& oldHost = lab.AddHost({.name = "old", .address = "198.18.0.10/24"});
    auto& newHost = lab.AddHost({.name = "new", .address = "198.18.1.10/24"});
    auto& clientHost = lab.AddHost({.name = "thin", .address = "198.18.0.50/24"});
    LbServer oldServer(lab, oldHost, Scenario("198.18.0.71"));
    LbServer newServer(lab, newHost, Scenario("198.18.1.72"));
    Terminal thin(lab, clientHost);
    thin.AddRecord(u"Sales");

    thin.RunManager("Sales");
    lab.SetAddress(clientHost, "198.18.1.50/24");
    thin.RunManager("Sales");
    EXPECT_EQ(thin.ServerNames(), (std::vector<std::string>{"198.18.0.71", "198.18.1.72"}));
    auto greetings = newServer.Requests("greeting", "198.18.1.50");
    ASSERT_EQ(greetings.size(), 1u);
    EXPECT_EQ(greetings[0]["to"], "198.18.1.255");
    EXPECT_EQ(oldServer.Requests("greeting").size(), 1u) << "the old subnet heard the second start";
}

// Where the host's interface gives no subnet to broadcast on, the default search finds nothing:
// the start ends with the message, without a hang or a crash.
TEST(LabStarts, NoInterfaceAndPointToPointEndWithTheMessage) {
    QRM_REQUIRE_LAB();
    Lab lab;
    auto& serverHost = lab.AddHost({.name = "server", .address = "198.18.0.10/24"});
    auto& clientHost = lab.AddHost({.name = "thin", .address = "198.18.0.50/24"});
    LbServer server(lab, serverHost, Scenario("198.18.0.77"));
    Terminal thin(lab, clientHost);
    thin.AddRecord(u"Sales");

    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> setup;
    } cases[] = {
        {"the interface down", {{"link", "set", "eth0", "down"}}},
        {"a point-to-point link only",
         {{"link", "set", "eth0", "down"},
          {"tuntap", "add", "tun0", "mode", "tun"},
          {"addr", "add", "198.18.9.1", "peer", "198.18.9.2", "dev", "tun0"},
          {"link", "set", "tun0", "up"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& args : c.setup) {
            std::vector<std::string> argv = {"ip"};
            argv.insert(argv.end(), args.begin(), args.end());
            lab.Must(clientHost, argv);
        }
        auto r = thin.RunManager("Sales");
        auto boxes = MessageBoxes(r.err);
        ASSERT_EQ(boxes.size(), 1u) << r.err;
        EXPECT_NE(boxes[0].dump().find("No Terminal Server within 'Sales' was found"),
                  std::string::npos)
            << boxes[0].dump();
        EXPECT_EQ(thin.ClientStarts().size(), 0u);
    }
    EXPECT_EQ(server.Requests().size(), 0u);
}

} // namespace
} // namespace qrm::lab
