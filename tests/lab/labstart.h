// Thin clients and load-balance servers on lab hosts: each terminal has its own registry file
// and device root with the stand-in clients, and runs Quorvane or Pellamar with the kernel's
// network settings of its host; each server is a qrm-lbsim bound to its host's address and
// subnet broadcast address.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/lab/lab.h"
#include "tests/manager/starttest.h"
#include "tests/support/testsupport.h"

namespace qrm::lab {

// "198.18.A.255" of a host's /24 (or wider) subnet.
std::string BroadcastOf(const Host& host);

class Terminal {
public:
    Terminal(Lab& lab, Host& host);
    Host& host() const { return m_host; }
    const std::string& registry() const { return m_registry; }

    // The test process's own registry calls (qrm::test::SetDword and the like) go to this
    // terminal's file during f.
    void InRegistry(const std::function<void()>& f) const;
    // A connection record (RDP with group Sales unless told) and the RDP stand-in as mstsc.exe.
    void AddRecord(const std::u16string& description, const test::Record& record = {}) const;

    std::map<std::string, std::string> Env(int clientLifetimeMs = 0) const;
    Process StartManager(const std::string& description, int clientLifetimeMs = 0,
                         const std::map<std::string, std::string>& extraEnv = {}) const;
    // Quorvane /s to its end; a crash, a sanitizer report or a hang fails the test.
    test::RunResult RunManager(const std::string& description, int clientLifetimeMs = 0) const;
    test::RunResult RunWizard(const std::vector<std::string>& script) const;

    // The stand-in clients' start lines, and the ServerName each was given ("" when none).
    std::vector<nlohmann::json> ClientStarts() const;
    std::vector<std::string> ServerNames() const;

private:
    Lab& m_lab;
    Host& m_host;
    std::shared_ptr<test::TempDir> m_dir;
    std::string m_registry, m_deviceRoot, m_standinLog;
};

// qrm-lbsim on a host, answering with the scenario; stopped with SIGTERM when it goes.
class LbServer {
public:
    // broadcast: also bound to the subnet's broadcast address (it hears broadcast greetings).
    LbServer(Lab& lab, Host& host, const std::string& scenarioJson, bool broadcast = true);
    ~LbServer();
    std::vector<nlohmann::json> Requests() const; // the request lines of its log
    // Requests of one kind ("greeting", "besthost", "grouplist") from one address ("" any).
    std::vector<nlohmann::json> Requests(const std::string& kind,
                                         const std::string& from = "") const;
    const Host& host() const { return m_host; }

private:
    Host& m_host;
    std::shared_ptr<test::TempDir> m_dir;
    std::unique_ptr<Process> m_process;
};

} // namespace qrm::lab
