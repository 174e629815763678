// What the agent looks at on its own host: the protocol ports, the sessions, load and memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lbfarm {

// True when a TCP connection to addr:port opens within timeoutMs.
bool TcpPortOpen(uint32_t addrNet, uint16_t port, int timeoutMs);
// True when an XDMCP Query to addr:port draws Willing within timeoutMs.
bool XdmcpWilling(uint32_t addrNet, uint16_t port, int timeoutMs);

struct Sessions {
    uint32_t count = 0;
    std::vector<std::string> users; // each holder once
};
// Remote sessions from systemd-logind's session files (REMOTE=1, not closing).
Sessions LogindSessions(const std::string& dir);
// Established connections to the given local TCP ports (of any address, or of addrNet), from
// the kernel's table; a user is named when the socket belongs to an ordinary user (uid 1000+).
Sessions PortSessions(const std::vector<uint16_t>& ports, uint32_t addrNet,
                      const std::string& procNetTcp = "/proc/net/tcp");

uint32_t LoadPerCpuMilli(); // one-minute load average per online CPU, thousandths
uint32_t AvailableMiB();    // MemAvailable

} // namespace lbfarm
