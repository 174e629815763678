/*
 * Measures the local host through short network probes and through files that logind and the
 * kernel keep. Both port probes share one helper that starts a non-blocking connection and then
 * wait for the outcome with their own time limit. The two session readers fill the same structure
 * from different sources, counting every match but naming a user once. Failures do not raise
 * errors: a probe turns false and a reader yields zero or an empty result.
 */
#include "server/lbagent/probe.h"

#include "server/xdmcp.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace lbfarm {

namespace {

// Returns a socket the caller must close, or -1. For TCP the connection may still be under way
// (EINPROGRESS), so a valid descriptor does not yet mean the port is open. For UDP, connecting
// limits what is received to datagrams from this peer.
int Connected(int type, uint32_t addrNet, uint16_t port) {
    int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = addrNet;
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

void AddUser(Sessions& s, const std::string& user) {
    if (!user.empty() && std::find(s.users.begin(), s.users.end(), user) == s.users.end())
        s.users.push_back(user);
}

} // namespace

bool TcpPortOpen(uint32_t addrNet, uint16_t port, int timeoutMs) {
    int fd = Connected(SOCK_STREAM, addrNet, port);
    if (fd < 0)
        return false;
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // A refused connection also makes the socket writable, so POLLOUT alone proves nothing;
    // SO_ERROR holds the actual outcome. A timeout makes poll return 0 and the port counts as
    // closed.
    bool ok = poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLOUT) &&
              getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    close(fd);
    return ok;
}

bool XdmcpWilling(uint32_t addrNet, uint16_t port, int timeoutMs) {
    int fd = Connected(SOCK_DGRAM, addrNet, port);
    if (fd < 0)
        return false;
    bool ok = false;
    // The query is sent once, so a lost datagram counts as not willing until the next probe.
    if (send(fd, kXdmcpQuery, sizeof kXdmcpQuery, 0) == static_cast<ssize_t>(sizeof kXdmcpQuery)) {
        pollfd p{fd, POLLIN, 0};
        uint8_t buf[1024];
        if (poll(&p, 1, timeoutMs) == 1) {
            ok = IsXdmcpWilling(buf, recv(fd, buf, sizeof buf, 0));
        }
    }
    close(fd);
    return ok;
}

Sessions LogindSessions(const std::string& dir) {
    Sessions s;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return s;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.' || name.find('.') != std::string::npos)
            continue; // ".", "..", and logind's files of other kinds ("N.ref")
        std::ifstream in(dir + "/" + name);
        std::map<std::string, std::string> kv;
        std::string line;
        // Splits at the first '=', so a value may itself contain one. The 200-line limit bounds
        // the work on an unexpected file.
        for (int n = 0; n < 200 && std::getline(in, line); ++n)
            if (auto eq = line.find('='); eq != std::string::npos)
                kv[line.substr(0, eq)] = line.substr(eq + 1);
        // A key the file lacks reads as an empty string here, so a session without REMOTE is
        // skipped.
        if (kv["REMOTE"] != "1" || kv["STATE"] == "closing")
            continue;
        ++s.count;
        AddUser(s, kv["USER"]);
    }
    closedir(d);
    return s;
}

// Counts connections, not people: one whose socket belongs to root or a service account raises
// count but adds no name, so count can exceed the number of users.
Sessions PortSessions(const std::vector<uint16_t>& ports, uint32_t addrNet,
                      const std::string& procNetTcp) {
    Sessions s;
    std::ifstream in(procNetTcp);
    std::string line;
    std::getline(in, line); // heading
    for (int n = 0; n < 1000000 && std::getline(in, line); ++n) {
        // "  0: 0100007F:0D3D 0100007F:A1B2 01 ... uid ..."
        std::istringstream f(line);
        std::string slot, local, remote, state, queues, timer, retr, uid;
        if (!(f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid))
            continue;
        if (state != "01") // established
            continue;
        auto colon = local.find(':');
        if (colon == std::string::npos)
            continue;
        // Both fields are hexadecimal: in "0100007F:0D3D" the port is 0x0D3D = 3389, and the
        // address, on a little-endian machine, is 127.0.0.1.
        unsigned long laddr = std::strtoul(local.substr(0, colon).c_str(), nullptr, 16);
        unsigned long lport = std::strtoul(local.substr(colon + 1).c_str(), nullptr, 16);
        if (std::find(ports.begin(), ports.end(), lport) == ports.end())
            continue;
        // The kernel prints the address as the 32-bit value in memory, i.e. network order.
        if (addrNet != 0 && static_cast<uint32_t>(laddr) != addrNet)
            continue;
        ++s.count;
        unsigned long u = std::strtoul(uid.c_str(), nullptr, 10);
        if (u >= 1000)
            if (passwd* pw = getpwuid(static_cast<uid_t>(u)))
                AddUser(s, pw->pw_name);
    }
    return s;
}

uint32_t LoadPerCpuMilli() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    // sysconf returns -1 on failure, and the floor of 1 also keeps the division valid.
    long cpus = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    // A load of 1.5 on 4 CPUs gives 375. The cap of 4e9 stays below the uint32_t limit, beyond
    // which the conversion would be undefined.
    return static_cast<uint32_t>(std::min(load / static_cast<double>(cpus) * 1000.0, 4e9));
}

uint32_t AvailableMiB() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    unsigned long long kb = 0;
    std::string unit;
    // Reads name, number and unit in threes, as in "MemAvailable: 8388608 kB", which gives 8192.
    // If the entry is not found the result is 0, the same as for no free memory.
    while (in >> key >> kb >> unit)
        if (key == "MemAvailable:")
            return static_cast<uint32_t>(std::min<unsigned long long>(kb / 1024, 0xFFFFFFFFu));
    return 0;
}

} // namespace lbfarm
