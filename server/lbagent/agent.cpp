/*
 * Turns the agent's TOML file into a checked AgentConfig and gathers one report of the host's
 * state. Loading collects problems in the caller's error list and gives back a configuration only
 * if it added none. Observing keeps nothing between calls: it tests the drain flag file, probes
 * the ports, picks one source of sessions, then reads load and memory. The flag's path is formed
 * in one place, so the code that sets it and the code that tests it agree.
 */
#include "server/lbagent/agent.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "server/lbagent/probe.h"
#include "server/tomlcheck.h"

namespace lbfarm {

std::optional<AgentConfig> LoadAgentConfig(const std::string& path,
                                           std::vector<std::string>& errors) {
    // Only errors added from here on count, so entries already in the caller's list do not make a
    // good file fail.
    size_t before = errors.size();
    std::optional<std::string> text = ReadConfigFile(path, errors);
    if (!text)
        return std::nullopt;
    std::optional<toml::table> root = ParseToml(*text, path, errors);
    if (!root)
        return std::nullopt;
    Checker c(path, errors);
    AgentConfig a;
    const std::string w = "agent";
    c.OnlyKeys(*root, w,
               {"servers", "report_port", "address", "period", "key_file", "rdp_port", "ica_port",
                "xdmcp_port", "sessions", "logind_dir", "state_dir"});
    for (auto& [name, node] : c.Strings(*root, "servers", w))
        if (auto addr = c.Resolve(name, node, w + ".servers"))
            a.servers.push_back(*addr);
    // Also reached when servers are listed but none resolves. Run reads servers[0] unchecked, so
    // an empty list must not get past here.
    if (a.servers.empty())
        c.Error(root->get("servers") ? root->get("servers") : nullptr,
                w + ".servers: names no server to report to");
    a.reportPort = static_cast<uint16_t>(c.Number(*root, "report_port", w, 1, 65535, kReportPort));
    std::string addr = c.Text(*root, "address", w, 255);
    if (!addr.empty())
        if (auto r = c.Resolve(addr, root->get("address"), w + ".address"))
            a.address = *r;
    a.period = static_cast<unsigned>(c.Number(*root, "period", w, 1, 3600, 5));
    a.keyFile = c.Text(*root, "key_file", w, 4096, a.keyFile);
    // Unlike report_port, these ports may be 0, which switches the probe of that protocol off.
    a.rdpPort = static_cast<uint16_t>(c.Number(*root, "rdp_port", w, 0, 65535, 3389));
    a.icaPort = static_cast<uint16_t>(c.Number(*root, "ica_port", w, 0, 65535, 0));
    a.xdmcpPort = static_cast<uint16_t>(c.Number(*root, "xdmcp_port", w, 0, 65535, 0));
    std::string sessions = c.Text(*root, "sessions", w, 16, "auto");
    if (sessions == "logind")
        a.sessions = SessionSource::Logind;
    else if (sessions == "ports")
        a.sessions = SessionSource::Ports;
    else if (sessions != "auto")
        c.Error(root->get("sessions"), w + ".sessions: must be \"auto\", \"logind\" or \"ports\"");
    a.logindDir = c.Text(*root, "logind_dir", w, 4096, a.logindDir);
    a.stateDir = c.Text(*root, "state_dir", w, 4096, a.stateDir);
    if (errors.size() != before)
        return std::nullopt;
    return a;
}

std::string DrainFlagPath(const AgentConfig& cfg) {
    return cfg.stateDir + "/drained";
}

// Can block for about three seconds, since up to three probes run one after another with a second
// each. The protocol bits add up: RDP and XDMCP answering without ICA gives 1 | 4 = 5.
Report Observe(const AgentConfig& cfg, uint32_t address) {
    Report r;
    r.periodSeconds = static_cast<uint16_t>(cfg.period);
    r.hostNet = address;
    struct stat st {};
    // The file's existence is the whole flag; its content is not read.
    r.drained = stat(DrainFlagPath(cfg).c_str(), &st) == 0;
    const int timeoutMs = 1000;
    if (cfg.rdpPort && TcpPortOpen(address, cfg.rdpPort, timeoutMs))
        r.protocols |= 1;
    if (cfg.icaPort && TcpPortOpen(address, cfg.icaPort, timeoutMs))
        r.protocols |= 2;
    if (cfg.xdmcpPort && XdmcpWilling(address, cfg.xdmcpPort, timeoutMs))
        r.protocols |= 4;
    // logind runs where systemd is the init system; its remote sessions cover every protocol.
    bool logind =
        cfg.sessions == SessionSource::Logind ||
        (cfg.sessions == SessionSource::Auto && access("/run/systemd/system", F_OK) == 0 &&
         access(cfg.logindDir.c_str(), F_OK) == 0);
    Sessions s;
    if (logind) {
        s = LogindSessions(cfg.logindDir);
    } else {
        // The table searched here lists TCP sockets, so the XDMCP port, which is UDP, is not among
        // them.
        std::vector<uint16_t> ports;
        for (uint16_t p : {cfg.rdpPort, cfg.icaPort})
            if (p)
                ports.push_back(p);
        s = PortSessions(ports, address);
    }
    r.sessions = s.count;
    r.users = s.users;
    KeepUsersThatFit(r);
    r.loadPerCpuMilli = LoadPerCpuMilli();
    r.availableMiB = AvailableMiB();
    return r;
}

} // namespace lbfarm
