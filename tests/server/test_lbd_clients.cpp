// Our own programs against qrm-lbd: the wizard gathers from it and writes a connection, the
// manager starts that connection on the host qrm-lbd chose, and a room of starts is spread.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "platform/base/textconv.h"
#include "platform/registry/registry.h"
#include "tests/server/lbdtest.h"
#include "tests/wizard/wizardtest.h"

namespace qrm::test {
namespace {

using nlohmann::json;

class WithLbd : public WizardTest {
protected:
    void SetUp() override {
        WizardTest::SetUp();
        m_farm = std::make_unique<FarmFiles>(m_server.substr(0, m_server.rfind('.')));
        m_farm->WriteServerConfig("", R"(
[[group]]
name = "Sales"
protocols = ["rdp", "ica"]
program = "ledger.exe"
working_directory = "/work"
  [[group.host]]
  address = "@.10"
  check = "connect"
  [[group.host]]
  address = "@.11"
  check = "connect"
[[group]]
name = "Archive"
enabled = false
[[application]]
name = "Ledger Desk"
program = "ledger.exe /desk"
group = "Sales"
)");
        m_lbd = m_farm->StartServer();
    }
    std::vector<json> Run(const std::string& description) {
        std::string log = m_env.root() + "/standin.log";
        std::remove(log.c_str());
        RunOptions options;
        options.env = {{"QRM_MESSAGEBOX", "stderr"},
                       {"QT_QPA_PLATFORM", "offscreen"},
                       {"QRM_STANDIN_LOG", log},
                       {"QRM_STANDIN_LIFETIME_MS", "0"},
                       {"DISPLAY", ""}};
        RunResult m = qrm::test::Run({BinPath("Quorvane"), "/s", description}, options);
        EXPECT_EQ(m.exitCode, 0) << m.err;
        EXPECT_TRUE(MessageBoxes(m.err).empty()) << m.err;
        std::vector<json> lines;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            lines.push_back(json::parse(line, nullptr, false));
        return lines;
    }
    std::unique_ptr<FarmFiles> m_farm;
    std::unique_ptr<Child> m_lbd;
};

TEST_F(WithLbd, TheWizardsConnectionStartsOnTheChosenHostAndStartsAreShared) {
    PortListener rdp10(m_farm->At("@.10"), 3389), rdp11(m_farm->At("@.11"), 3389);
    InstallAllClients();
    ASSERT_TRUE(WaitFor(
        [&] {
            return m_farm->StatusRow("@.10")[1] == "up" && m_farm->StatusRow("@.11")[1] == "up";
        },
        std::chrono::seconds(20)))
        << m_farm->Status().out;
    std::vector<std::string> script = ChooseLines("Sales", 1016, "Go Rdp");
    script.insert(script.end(), {"click 1037", "click 1037", "click 1037", "click 1037"});
    RunResult w = RunWizard(script);
    ASSERT_TRUE(MessageBoxes(w.err).empty()) << w.err;
    RegValues record = ConnectionValues("Go Rdp");
    ASSERT_FALSE(record.empty()) << w.err;
    EXPECT_EQ(record["Load Balance Group"], Sz("Sales"));

    std::map<std::string, int> where;
    for (int i = 0; i < 4; ++i) {
        std::vector<json> lines = Run("Go Rdp");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["role"], "rdp");
        EXPECT_EQ(lines[0]["settings"]["AlternateShell"], "ledger.exe");
        EXPECT_EQ(lines[0]["settings"]["WorkingDir"], "/work");
        ++where[lines[0]["settings"]["ServerName"].get<std::string>()];
    }
    EXPECT_EQ(where,
              (std::map<std::string, int>{{m_farm->At("@.10"), 2}, {m_farm->At("@.11"), 2}}));
}

TEST_F(WithLbd, TheWizardListsWhatTheServerOffers) {
    InstallAllClients();
    RunResult w = RunWizard({"wait QRM Load Balancing Connection Wizard", "expect 1001 text Sales",
                             "click 1040", "expect 1001 text Ledger Desk", "click 2"});
    EXPECT_EQ(w.exitCode, 13) << "cancelled: " << w.err;
}

} // namespace
} // namespace qrm::test
