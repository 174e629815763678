// Harness of the start-switch tests: a private registry and device root, a simulator on this
// test's own loopback address found through the preferred-server search, the stand-in clients
// installed under the device's \windows folder, and runs of Quorvane against them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/base.h"
#include "tests/manager/managertest.h"
#include "tests/support/testsupport.h"
#include "tests/tools/qrm-lbsim/lbsimtest.h"

namespace qrm::test {

// The scenario the tests share: group Sales (program calc in \temp, host 127.0.2.10) with the
// published application Calculator, and group Plain without a program (host 127.0.2.30).
// Hosts are data only: nothing is ever sent to them.
extern const char kScenario[];

// "LB: SetSecondPID = ..." lines of a run with QRM_DEBUG=1, as the numbers they report.
std::vector<long> SecondPidLines(const std::string& err);

struct Record {
    DWORD protocol = 1;
    std::optional<std::u16string> group = u"Sales";
    std::optional<std::u16string> parent = u"";
    std::optional<DWORD> published = 0u;
};

// The connection key (and, for RDP, the RDP client key with UserName alice), in the registry
// file QRM_REGISTRY names.
void AddConnectionRecord(const std::u16string& description, const Record& record = {});

class StartTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Starts the simulator (kScenario unless given) on this test's server address.
    void StartSimulator(const std::string& scenario = kScenario);
    // Copies the stand-in under \windows\<name> (mstsc.exe, wficace.exe, xce.exe).
    void InstallClient(const std::string& name);
    // The connection key (and, for RDP, the RDP client key with UserName alice).
    void AddRecord(const std::u16string& description, const Record& record = {});

    std::vector<std::string> ManagerArgv(const std::string& description) const;
    // The environment of a manager run: stand-in log, its lifetime, debug output.
    std::map<std::string, std::string> ManagerEnv(int lifetimeMs = 0) const;
    RunResult RunManager(const std::string& description, int lifetimeMs = 0,
                         const std::map<std::string, std::string>& extraEnv = {});

    std::vector<nlohmann::json> StandinLines() const;
    // Best-host requests the simulator answered.
    std::vector<nlohmann::json> BestHostRequests() const;

    IsolatedEnv m_env;
    std::string m_server; // 127.N.M.2
    std::string m_standinLog;
    std::unique_ptr<LbSim> m_sim;
};

} // namespace qrm::test
