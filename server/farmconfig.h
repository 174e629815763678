// qrm-lbd's configuration: one TOML file (docs/man/qrm-lbd.toml.5.scd describes every key).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lbfarm {

struct Subnet {
    uint32_t net = 0;  // host order
    uint32_t mask = 0; // host order
    bool Contains(uint32_t addrNet) const;
    std::string Text() const;
};

// How the server learns whether a host is up: from its agent's reports, or by connecting to its
// protocol ports (a host without an agent).
enum class Check { Agent, Connect };

struct HostRef {
    std::string name;  // as written
    uint32_t addr = 0; // network order
    unsigned weight = 1;
    Check check = Check::Agent;
};

struct GroupConf {
    std::string name;
    bool enabled = true;
    uint32_t protocols = 1;
    std::string program, workingDirectory;
    std::vector<HostRef> hosts;
};

struct AppConf {
    std::string name, program, workingDirectory, group;
};

struct ServerConf {
    uint16_t version = 4;
    std::optional<uint32_t> queryServer; // none: the address the request arrived on
    uint32_t extraWait = 0;
    std::vector<uint32_t> listen{0}; // network order; 0: every address
    uint16_t port = 2683;
    uint16_t reportPort = 2684;
    std::vector<Subnet> allow; // empty with allowOwnSubnets: the subnets of our interfaces
    bool allowOwnSubnets = true;
    double rate = 20;  // replies a second per source address
    double burst = 40; // bucket size
    std::string keyFile;
    unsigned pendingSeconds = 60;
    unsigned minFreeMiB = 128;
    unsigned maxSkewSeconds = 60;
    unsigned checkSeconds = 5; // health checks of hosts without an agent
    uint16_t rdpPort = 3389, icaPort = 1494, xdmcpPort = 177;
    std::string statusSocket = "/run/qrm-lbd/status.sock";
    std::string metrics; // "address:port" on loopback; empty: no metrics
    bool debug = false;
};

struct FarmConfig {
    ServerConf server;
    std::vector<GroupConf> groups;
    std::vector<AppConf> apps;
};

// Parses and checks the file; every problem goes into errors as "PATH:LINE: text" (the whole
// file is checked, not only up to the first problem). Nothing when there is any error.
std::optional<FarmConfig> LoadFarmConfig(const std::string& path, std::vector<std::string>& errors);
std::optional<FarmConfig> ParseFarmConfig(const std::string& text, const std::string& path,
                                          std::vector<std::string>& errors);

// "rdp", "ica", "x" to the protocol bit; 0 when unknown.
uint32_t ProtocolBit(const std::string& name);
std::string ProtocolNames(uint32_t bits);
// Case-insensitive key for group and application names.
std::string NameKey(const std::string& utf8);
// Strict "a.b.c.d/n" (or an address alone, /32).
std::optional<Subnet> ParseSubnet(const std::string& text);
// The subnets of this machine's IPv4 interfaces.
std::vector<Subnet> OwnSubnets();

} // namespace lbfarm
