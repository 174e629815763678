// qrm-lbagent: reports this terminal host to every configured load-balance server each period
// (docs/man/qrm-lbagent.1.scd).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/report.h"

namespace lbfarm {

enum class SessionSource { Auto, Logind, Ports };

struct AgentConfig {
    std::vector<uint32_t> servers; // network order
    uint16_t reportPort = kReportPort;
    uint32_t address = 0; // 0: the address this host sends from toward the first server
    unsigned period = 5;
    std::string keyFile = "/etc/qrm/lbagent.key";
    uint16_t rdpPort = 3389, icaPort = 0, xdmcpPort = 0; // 0: not offered
    SessionSource sessions = SessionSource::Auto;
    std::string logindDir = "/run/systemd/sessions";
    std::string stateDir = "/var/lib/qrm-lbagent";
};

std::optional<AgentConfig> LoadAgentConfig(const std::string& path,
                                           std::vector<std::string>& errors);

// The report of this moment (sequence left 0).
Report Observe(const AgentConfig& cfg, uint32_t address);
std::string DrainFlagPath(const AgentConfig& cfg);

} // namespace lbfarm
