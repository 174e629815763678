/*
 * Runs one event loop that answers UDP requests for groups, applications and the best host, and
 * keeps the farm's view of its hosts current. Open must succeed before Run. Each round of Run
 * handles a stop or reload, lets Tick expire and start probes, then waits and hands each ready
 * socket to its handler. Agent reports and probe results both flow into m_farm, and Answer chooses
 * hosts from it. The handlers run one after another and share m_farm, m_cfg and m_probes without
 * locks, so a slow handler delays all the others.
 */
#include "server/lbd/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <sstream>

#include "server/datagram.h"
#include "server/lbd/metrics.h"
#include "server/xdmcp.h"

namespace lbfarm {

// Run tests both flags once per round. The type is volatile sig_atomic_t because that is what a
// signal handler may portably write.
extern volatile sig_atomic_t g_stop;
extern volatile sig_atomic_t g_reload;

namespace {

// Bounds the memory of the limiter: with this many buckets held, a new source gets in only if
// others can be forgotten.
constexpr size_t kMaxSources = 65536;
constexpr size_t kLastAnswers = 20;

// Returns a bound non-blocking socket, or -1 with the reason in error. The address is in network
// byte order and the port in host order. With pktinfo the kernel hands over the destination
// address along with each datagram, which QueryServerFor needs.
int UdpSocket(uint32_t addr, uint16_t port, bool pktinfo, std::string& error) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = addr;
    // The chain stops at the first call that fails, so errno still belongs to that call when the
    // message is built.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
        (pktinfo && setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0) ||
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        error = "cannot bind " + lbreply::DottedAddress(addr) + ":" + std::to_string(port) + ": " +
                std::strerror(errno);
        // Closed only after the message is built, since close may change errno.
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// Goes through whole milliseconds and prints one decimal: 12345 ms becomes "12.3s".
std::string Age(Clock::duration d) {
    auto s = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1fs", static_cast<double>(s) / 1000.0);
    return buf;
}

} // namespace

// Refills the bucket for the time since the last call, then takes cost if it is there. With rate 5
// and burst 20, a bucket left at 3 tokens holds min(20, 3 + 10) = 13 two seconds later, and 12
// after a request of cost 1. A new source starts with a full burst.
bool RateLimiter::Take(uint32_t source, double cost, Clock::time_point now) {
    auto it = m_buckets.find(source);
    if (it == m_buckets.end()) {
        if (m_buckets.size() >= kMaxSources) {
            // Forget the sources whose buckets have filled again: they lose nothing.
            std::erase_if(m_buckets, [&](const auto& kv) {
                // The refill is worked out without storing it. A source in debt stays below the
                // burst until it has paid, so it cannot lose its debt by being forgotten here.
                double t = kv.second.tokens +
                           m_rate * std::chrono::duration<double>(now - kv.second.last).count();
                return t >= m_burst;
            });
            // Every bucket left is still in use, so the new source is refused; sources that
            // already have a bucket go on as before.
            if (m_buckets.size() >= kMaxSources)
                return false;
        }
        it = m_buckets.emplace(source, Bucket{m_burst, now}).first;
    }
    Bucket& b = it->second;
    b.tokens =
        std::min(m_burst, b.tokens + m_rate * std::chrono::duration<double>(now - b.last).count());
    // Moves on even when the request is then refused: the elapsed time has been credited above and
    // must not be counted twice.
    b.last = now;
    if (b.tokens < cost)
        return false;
    b.tokens -= cost;
    return true;
}

// Neither refills nor tests the balance, so tokens may go below zero. A bucket with 1 token
// charged 2 stands at -1, and Take refuses its source until the refill brings it back up to the
// cost asked. A source without a bucket is ignored.
void RateLimiter::Charge(uint32_t source, double cost) {
    if (auto it = m_buckets.find(source); it != m_buckets.end())
        it->second.tokens -= cost;
}

// The limiter reads m_cfg and not cfg, which has been moved from by then. This relies on m_cfg
// being declared before m_limiter in the class, since members are initialised in declaration
// order.
Server::Server(std::string configPath, FarmConfig cfg, Key key)
    : m_configPath(std::move(configPath)), m_cfg(std::move(cfg)), m_key(std::move(key)),
      m_limiter(m_cfg.server.rate, m_cfg.server.burst) {
    m_farm.Configure(m_cfg);
    m_allow = m_cfg.server.allowOwnSubnets ? OwnSubnets() : m_cfg.server.allow;
    ifaddrs* list = nullptr;
    // Collects the broadcast addresses of the interfaces once; Reload does not refresh them. If
    // the call fails the list stays empty and IsBroadcast has only its fixed tests left.
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i; i = i->ifa_next)
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
                (i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr)
                m_ownBroadcasts.push_back(
                    reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr);
        freeifaddrs(list);
    }
}

// Probes and listeners go first, then the status socket. Its path is removed only if a socket was
// opened, and it is still the path used at the start because Reload keeps the old one.
Server::~Server() {
    for (Listener& l : m_listeners) {
        if (l.requestFd >= 0)
            close(l.requestFd);
        if (l.reportFd >= 0)
            close(l.reportFd);
    }
    for (Probe& p : m_probes)
        close(p.fd);
    if (m_statusFd >= 0) {
        close(m_statusFd);
        unlink(m_cfg.server.statusSocket.c_str());
    }
}

// Opens the listeners, then the status socket, then the metrics. On failure, what has already been
// stored in members stays open for the destructor to close.
bool Server::Open(std::string& error) {
    for (uint32_t a : m_cfg.server.listen) {
        Listener l;
        l.addr = a;
        l.requestFd = UdpSocket(a, m_cfg.server.port, true, error);
        if (l.requestFd < 0)
            return false;
        // A broadcast address takes requests only; agents report to the server's own addresses.
        if (!IsBroadcast(a)) {
            l.reportFd = UdpSocket(a, m_cfg.server.reportPort, false, error);
            if (l.reportFd < 0) {
                // This listener is not in m_listeners yet, so the destructor would not find its
                // request socket.
                close(l.requestFd);
                return false;
            }
        }
        m_listeners.push_back(l);
    }
    const std::string& path = m_cfg.server.statusSocket;
    if (!path.empty()) {
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        // A path as long as sun_path is refused too, because the terminating zero needs a byte.
        // The structure starts zeroed, so the copy below needs no terminator of its own.
        if (path.size() >= sizeof un.sun_path) {
            error = "status socket path too long: " + path;
            return false;
        }
        std::memcpy(un.sun_path, path.data(), path.size());
        // A socket left by a server that died is replaced; a live one makes this start fail.
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Connecting succeeds only if some process is listening; a file left behind by a dead one
        // refuses the connection.
        if (probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0) {
            close(probe);
            error = "another qrm-lbd answers on " + path;
            return false;
        }
        if (probe >= 0)
            close(probe);
        // Binding fails on a path that exists, so the stale file has to go first.
        unlink(path.c_str());
        m_statusFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Binding creates the file with the permissions the mask leaves, here 0600, so there is no
        // moment at which others could open it. The mask belongs to the whole process and is put
        // back straight after.
        mode_t old = umask(0177);
        bool ok = m_statusFd >= 0 &&
                  bind(m_statusFd, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0 &&
                  listen(m_statusFd, 8) == 0;
        umask(old);
        if (!ok) {
            error = "cannot open the status socket " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!m_cfg.server.metrics.empty()) {
        // The constructor reports a failed bind by throwing; it is turned into the same false and
        // message as the other failures here.
        try {
            m_metrics = std::make_unique<Metrics>(m_cfg.server.metrics);
        } catch (const std::exception& e) {
            error = "cannot serve metrics on " + m_cfg.server.metrics + ": " + e.what();
            return false;
        }
        m_metrics->Configure(m_farm);
    }
    return true;
}

void Server::Log(const std::string& line) {
    std::fprintf(stderr, "qrm-lbd: %s\n", line.c_str());
    std::fflush(stderr);
}

void Server::Debug(const std::string& line) {
    if (m_cfg.server.debug)
        Log(line);
}

bool Server::IsBroadcast(uint32_t net) const {
    if (net == 0xFFFFFFFFu || (ntohl(net) & 0xFF) == 0xFF)
        return true;
    return std::find(m_ownBroadcasts.begin(), m_ownBroadcasts.end(), net) != m_ownBroadcasts.end();
}

// An empty list allows nobody.
bool Server::Allowed(uint32_t fromNet) const {
    return std::any_of(m_allow.begin(), m_allow.end(),
                       [&](const Subnet& s) { return s.Contains(fromNet); });
}

uint32_t Server::QueryServerFor(uint32_t destNet, uint32_t localNet) const {
    if (m_cfg.server.queryServer)
        return *m_cfg.server.queryServer;
    if (destNet != 0 && !IsBroadcast(destNet))
        return destNet;
    if (localNet != 0 && !IsBroadcast(localNet))
        return localNet;
    for (const Listener& l : m_listeners)
        if (l.addr != 0 && !IsBroadcast(l.addr))
            return l.addr;
    return 0;
}

// Builds the datagrams without sending them; ReceiveRequests does that and charges for them.
// Encoding errors collect in err and are logged at the end, and whatever is in out is still
// returned.
std::vector<lbreply::Bytes> Server::Answer(const lbreply::Request& r, uint32_t fromNet,
                                           uint32_t destNet, uint32_t localNet,
                                           Clock::time_point now) {
    using namespace lbreply;
    const ServerConf& s = m_cfg.server;
    std::vector<Bytes> out;
    AnswerRecord rec{std::chrono::system_clock::now(),
                     fromNet,
                     KindName(r.kind),
                     r.group,
                     r.user,
                     "",
                     r.protocol,
                     0};
    std::string err;
    switch (r.kind) {
    case Kind::Greeting:
        out.push_back(GreetingReply(s.version, QueryServerFor(destNet, localNet), s.extraWait));
        break;
    case Kind::GroupList: {
        AnswerShape shape;
        shape.versions = {s.version};
        out = ListAnswer(
            m_cfg.groups.size(),
            [&](size_t i, uint16_t v) {
                // A disabled group is listed as well, with 0 in its first field, so indexes run
                // over all configured groups.
                const GroupConf& g = m_cfg.groups[i];
                return EncodeGroupRecord(
                    {g.enabled ? 1u : 0u, g.protocols, 0, 0, g.name, g.program, g.workingDirectory},
                    v);
            },
            shape, err);
        break;
    }
    case Kind::AppList: {
        std::vector<const AppConf*> apps;
        // Version 1 servers publish no applications; such clients do not ask.
        for (const AppConf& a : m_cfg.apps)
            if (NameKey(a.group) == NameKey(r.group))
                apps.push_back(&a);
        AnswerShape shape;
        shape.replyType = 24;
        shape.versions = {s.version};
        out = ListAnswer(
            apps.size(),
            [&](size_t i, uint16_t v) {
                return EncodeAppRecord({apps[i]->name, apps[i]->program, apps[i]->workingDirectory},
                                       v);
            },
            shape, err);
        break;
    }
    case Kind::BestHost:
    case Kind::BestHostV1: {
        Choice c;
        if (r.hasGroup)
            c = m_farm.Choose(r.group, r.protocol, r.hasUser ? r.user : "", now);
        else
            c.why = "no group named";
        // A reply is built even when no host was chosen; hostNet then goes out as it stands in the
        // choice.
        BestHostAnswer a{c.hostNet, 0, c.program, c.workingDirectory};
        Bytes reply = BestHostReply(r.type, s.version, a, err);
        if (!reply.empty())
            out.push_back(std::move(reply));
        // The record and the counter follow the choice, not the reply: they are updated even if
        // encoding failed and nothing is sent.
        rec.hostNet = c.hostNet;
        rec.why = c.why;
        if (m_metrics)
            m_metrics->Answered(c.hostNet != 0);
        Debug("answer from=" + DottedAddress(fromNet) + " kind=" + KindName(r.kind) + " name=\"" +
              Printable(r.group) + "\" user=\"" + Printable(r.user) + "\" protocol=" +
              std::to_string(r.protocol) + " host=" + DottedAddress(c.hostNet) + " why=" + c.why);
        break;
    }
    }
    // The best-host kinds have logged their own, fuller line above.
    if (r.kind != Kind::BestHost && r.kind != Kind::BestHostV1)
        Debug(std::string("answer from=") + DottedAddress(fromNet) + " kind=" + KindName(r.kind) +
              (r.kind == Kind::AppList ? " group=\"" + Printable(r.group) + "\"" : "") +
              " datagrams=" + std::to_string(out.size()));
    if (!err.empty())
        Log("cannot answer " + std::string(KindName(r.kind)) + ": " + err);
    // Greetings are not recorded, so they cannot push the more telling answers out of the short
    // list. The 21st record drops the oldest.
    if (r.kind != Kind::Greeting) {
        m_lastAnswers.push_back(std::move(rec));
        if (m_lastAnswers.size() > kLastAnswers)
            m_lastAnswers.pop_front();
    }
    return out;
}

// Each datagram passes the subnet test, then decoding, then the limiter. One that fails either of
// the first two never reaches Take, so it creates no bucket for its source.
void Server::ReceiveRequests(Listener& l) {
    // Bounded, so a flood on one address cannot hold off the others, the reports or a stop.
    for (int n = 0; n < 64; ++n) {
        uint8_t buf[lbreply::kMaxDatagram + 1];
        lbreply::ReceivedDatagram got;
        if (!lbreply::ReceiveDatagram(l.requestFd, buf, sizeof buf, 0, l.addr, got))
            return;
        Clock::time_point now = Clock::now();
        uint32_t src = got.from.sin_addr.s_addr;
        if (!Allowed(src)) {
            if (m_metrics)
                m_metrics->Dropped("subnet");
            continue;
        }
        // A datagram longer than 512 bytes arrives cut to 513 and is refused as too long.
        auto d = lbreply::DecodeRequest(buf, got.length, lbreply::Parse::Strict);
        if (!d.request) {
            Debug("dropped from=" + lbreply::DottedAddress(src) + ": " + d.error);
            if (m_metrics)
                m_metrics->Dropped("unparsed");
            continue;
        }
        // Counted before the limiter, so a request dropped for its rate shows up both here and
        // under "rate".
        if (m_metrics)
            m_metrics->Request(lbreply::KindName(d.request->kind));
        // One token for the request, so even requests whose answer is lost are paced.
        if (!m_limiter.Take(src, 1, now)) {
            if (m_metrics)
                m_metrics->Dropped("rate");
            continue;
        }
        // The destination and local addresses come from the packet information asked for when the
        // socket was opened.
        std::vector<lbreply::Bytes> replies = Answer(*d.request, src, got.dest, got.local, now);
        // The datagrams beyond the first cost a token each.
        if (replies.size() > 1)
            m_limiter.Charge(src, static_cast<double>(replies.size() - 1));
        for (const lbreply::Bytes& r : replies)
            (void)sendto(l.requestFd, r.data(), r.size(), 0,
                         reinterpret_cast<sockaddr*>(&got.from), sizeof got.from);
    }
}

// Passes each report through DecodeReport with the key and hands what decodes to the farm. The
// bound on the loop has the same purpose as in ReceiveRequests; what is left over is still
// readable in the next round.
void Server::ReceiveReports(Listener& l) {
    for (int n = 0; n < 256; ++n) {
        // The spare byte makes an oversized report arrive longer than kMaxReport instead of being
        // cut to a length that looks valid.
        uint8_t buf[kMaxReport + 1];
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        ssize_t got =
            recvfrom(l.reportFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
        if (got < 0)
            return;
        DecodedReport d = DecodeReport(buf, static_cast<size_t>(got), m_key);
        std::string result;
        if (!d.report) {
            result = "refused";
            Debug("report from " + lbreply::DottedAddress(from.sin_addr.s_addr) +
                  " refused: " + d.error);
        } else {
            // Accept gets both the steady clock and the wall clock. It may still refuse a report
            // that decoded well, and the metrics then count its own result name.
            ReportResult r = m_farm.Accept(*d.report, Clock::now(), WallMicros());
            result = ReportResultName(r);
            if (r != ReportResult::Accepted)
                Debug("report for " + lbreply::DottedAddress(d.report->hostNet) +
                      " refused: " + result);
        }
        if (m_metrics)
            m_metrics->Report(result);
    }
}

// Builds one row per host, then the recent answers, oldest first. Figures that only an agent can
// supply show as "-" for connect-checked hosts and for agents that have not reported yet.
std::string Server::StatusText(Clock::time_point now) {
    std::ostringstream o;
    char line[256];
    std::snprintf(line, sizeof line, "%-16s %-8s %-7s %-11s %8s %7s %10s %6s %9s %7s\n", "HOST",
                  "STATE", "CHECK", "ACCEPTS", "SESSIONS", "PENDING", "LAST", "LOAD", "FREE_MIB",
                  "ANSWERS");
    o << line;
    for (auto& [addr, h] : m_farm.Hosts()) {
        bool up = m_farm.IsUp(h, now);
        const char* state = !up                                             ? "down"
                            : (h.check == Check::Agent && h.report.drained) ? "drained"
                                                                            : "up";
        // For an agent this is the age of its last report; for other hosts it is that of the last
        // successful check, where a default time point means there has been none.
        std::string last =
            h.check == Check::Agent
                ? (h.reported ? Age(now - h.lastReport) : "never")
                : (h.lastCheckOk != Clock::time_point{} ? Age(now - h.lastCheckOk) : "never");
        bool agent = h.check == Check::Agent;
        // The load is in thousandths and is cut, not rounded, to one decimal: 1290 gives 1290 /
        // 1000 = 1 and 290 / 100 = 2, so "1.2". The temporary strings behind the c_str() calls
        // live until the whole call has ended.
        std::snprintf(line, sizeof line, "%-16s %-8s %-7s %-11s %8s %7zu %10s %6s %9s %7llu\n",
                      lbreply::DottedAddress(addr).c_str(), state, agent ? "agent" : "connect",
                      ProtocolNames(m_farm.AcceptsNow(h, now)).c_str(),
                      agent && h.reported ? std::to_string(h.report.sessions).c_str() : "-",
                      m_farm.PendingCount(h, now), last.c_str(),
                      agent && h.reported ? (std::to_string(h.report.loadPerCpuMilli / 1000) + "." +
                                             std::to_string(h.report.loadPerCpuMilli % 1000 / 100))
                                                .c_str()
                                          : "-",
                      agent && h.reported ? std::to_string(h.report.availableMiB).c_str() : "-",
                      static_cast<unsigned long long>(h.answers));
        o << line;
    }
    o << "\nLAST ANSWERS\n";
    for (const AnswerRecord& a : m_lastAnswers) {
        std::time_t t = std::chrono::system_clock::to_time_t(a.when);
        char when[32];
        std::strftime(when, sizeof when, "%H:%M:%S", std::localtime(&t));
        o << when << " " << lbreply::DottedAddress(a.fromNet) << " " << a.kind;
        // These names must match what KindName returns, since the record keeps only the text of
        // the kind.
        if (a.kind == "besthost" || a.kind == "besthost_v1")
            o << " \"" << lbreply::Printable(a.name) << "\" user=\"" << lbreply::Printable(a.user)
              << "\" " << ProtocolNames(a.protocol) << " -> " << lbreply::DottedAddress(a.hostNet)
              << " (" << a.why << ")";
        else if (a.kind == "apps")
            o << " \"" << lbreply::Printable(a.name) << "\"";
        o << "\n";
    }
    return o.str();
}

// Serves up to eight waiting readers per round; others stay queued and make the socket readable
// again in the next one.
void Server::ServeStatus() {
    // Requests wait while the status is written: all readers of this round share one second.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(1);
    for (int n = 0; n < 8; ++n) {
        int fd = accept4(m_statusFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        // Only our own user and root may read it: it lists user names.
        ucred cred{};
        socklen_t len = sizeof cred;
        // If the credentials cannot be read, the connection is closed without a word, just as for
        // another user.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
            (cred.uid == 0 || cred.uid == getuid())) {
            std::string text = StatusText(Clock::now());
            // A reader too slow for the deadline gets the listing cut short.
            size_t off = 0;
            while (off < text.size()) {
                ssize_t w = send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
                if (w > 0) {
                    off += static_cast<size_t>(w);
                    continue;
                }
                // A full buffer is the one failure worth waiting for, and only for what remains of
                // the shared second. Any other error, or a reader still not ready by then, ends
                // the listing.
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                pollfd p{fd, POLLOUT, 0};
                if (w == 0 || errno != EAGAIN || left.count() <= 0 ||
                    poll(&p, 1, static_cast<int>(left.count())) <= 0)
                    break;
            }
        }
        close(fd);
    }
}

// Starts a round of probes for the hosts without an agent. A new round waits until the last one
// has no probes left, so m_probeUp and m_probesLeft describe a single round.
void Server::StartChecks(Clock::time_point now) {
    if (now < m_nextCheck || !m_probes.empty())
        return;
    m_nextCheck = now + std::chrono::seconds(m_cfg.server.checkSeconds);
    // The protocols each host without an agent is checked for: those of its groups.
    std::map<uint32_t, uint32_t> wanted;
    // A host may stand in several groups. Listed with protocols 1 in one and 2 in another, it ends
    // up with 3 and is probed once for each bit.
    for (const GroupConf& g : m_cfg.groups)
        for (const HostRef& h : g.hosts)
            if (h.check == Check::Connect)
                wanted[h.addr] |= g.protocols;
    // At most two seconds, and never longer than the interval: with checkSeconds at 1 the probes
    // expire after one second.
    auto deadline =
        now + std::min(std::chrono::seconds(2), std::chrono::seconds(m_cfg.server.checkSeconds));
    for (auto& [addr, protocols] : wanted) {
        m_probeUp[addr] = 0;
        for (uint32_t bit : {1u, 2u, 4u}) {
            if (!(protocols & bit))
                continue;
            bool tcp = bit != 4;
            uint16_t port = bit == 1   ? m_cfg.server.rdpPort
                            : bit == 2 ? m_cfg.server.icaPort
                                       : m_cfg.server.xdmcpPort;
            int fd =
                socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0)
                continue;
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(port);
            sa.sin_addr.s_addr = addr;
            int rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            // A non-blocking TCP connect normally reports EINPROGRESS and is finished in Run. Any
            // other error counts as a failed protocol, since its bit is never set in m_probeUp.
            if (rc != 0 && errno != EINPROGRESS) {
                close(fd);
                continue;
            }
            // Connecting a datagram socket only fixes its peer, so a query has to be sent to draw
            // an answer.
            if (!tcp)
                (void)send(fd, kXdmcpQuery, sizeof kXdmcpQuery, 0);
            m_probes.push_back({fd, addr, bit, tcp, deadline});
            ++m_probesLeft[addr];
        }
        // No probe could be started, so FinishProbe will never run for this host; it is reported
        // as having nothing up right here.
        if (!m_probesLeft[addr])
            m_farm.Checked(addr, 0, now);
    }
}

// Removing an entry shifts the later ones down, so callers finishing several probes must go from
// the highest index to the lowest.
void Server::FinishProbe(size_t i, bool ok) {
    // A copy, because the entry is erased before its fields are used.
    Probe p = m_probes[i];
    close(p.fd);
    m_probes.erase(m_probes.begin() + static_cast<long>(i));
    if (ok)
        m_probeUp[p.host] |= p.protocol;
    // The farm hears of a host once, after its last probe. If RDP (1) answers and ICA (2) is
    // refused, Checked gets 1.
    if (--m_probesLeft[p.host] == 0) {
        m_farm.Checked(p.host, m_probeUp[p.host], Clock::now());
        m_probesLeft.erase(p.host);
    }
}

void Server::Tick(Clock::time_point now) {
    // Expired probes are finished before StartChecks, so the round they held up can be followed by
    // a new one in the same call. Counting down keeps the remaining indexes valid.
    for (size_t i = m_probes.size(); i-- > 0;)
        if (now >= m_probes[i].deadline)
            FinishProbe(i, false);
    StartChecks(now);
    if (m_metrics)
        m_metrics->Update(m_farm, now);
}

// Loads and checks everything before touching any member, so a refused reload changes nothing.
void Server::Reload() {
    std::vector<std::string> errors;
    std::optional<FarmConfig> cfg = LoadFarmConfig(m_configPath, errors);
    std::optional<Key> key;
    std::string keyError;
    if (cfg && !cfg->server.keyFile.empty()) {
        key = LoadKeyFile(cfg->server.keyFile, keyError);
        if (!key)
            errors.push_back(keyError);
    }
    if (!errors.empty()) {
        for (const std::string& e : errors)
            Log(e);
        Log("reload refused; the configuration in use is kept");
        return;
    }
    // What needs the sockets opened again waits for a restart.
    ServerConf& n = cfg->server;
    const ServerConf& o = m_cfg.server;
    // The old values are copied back so that m_cfg goes on describing the sockets really open; the
    // destructor removes the status socket by this path. This must come before the move below,
    // because o refers into m_cfg.
    if (n.listen != o.listen || n.port != o.port || n.reportPort != o.reportPort ||
        n.statusSocket != o.statusSocket || n.metrics != o.metrics) {
        Log("listen, ports, status_socket and metrics take effect at the next start");
        n.listen = o.listen;
        n.port = o.port;
        n.reportPort = o.reportPort;
        n.statusSocket = o.statusSocket;
        n.metrics = o.metrics;
    }
    m_cfg = std::move(*cfg);
    m_key = key ? std::move(*key) : Key{};
    m_farm.Configure(m_cfg);
    // Existing buckets keep their tokens and debts; the next Take caps them at the new burst.
    m_limiter.Set(m_cfg.server.rate, m_cfg.server.burst);
    m_allow = m_cfg.server.allowOwnSubnets ? OwnSubnets() : m_cfg.server.allow;
    // Lets newly configured hosts be checked at the next Tick instead of after the old interval,
    // once running probes are done.
    m_nextCheck = Clock::now();
    if (m_metrics)
        m_metrics->Configure(m_farm);
    Log("configuration reloaded: " + std::to_string(m_cfg.groups.size()) + " groups, " +
        std::to_string(m_farm.Hosts().size()) + " hosts");
}

// Returns 0 when g_stop is set. A stop is noticed only at the top of a round, after the handlers
// of the current one have finished.
int Server::Run(const sigset_t& waitMask) {
    std::string where;
    for (const Listener& l : m_listeners)
        where += (where.empty() ? "" : " ") + lbreply::DottedAddress(l.addr);
    Log("ready: " + where + " port " + std::to_string(m_cfg.server.port) + ", reports on port " +
        std::to_string(m_cfg.server.reportPort) + ", " + std::to_string(m_cfg.groups.size()) +
        " groups, " + std::to_string(m_farm.Hosts().size()) + " hosts");
    m_nextCheck = Clock::now();
    for (;;) {
        if (g_stop)
            return 0;
        if (g_reload) {
            // Cleared before the reload, so a signal that arrives while it runs causes another
            // one.
            g_reload = 0;
            Reload();
        }
        Tick(Clock::now());
        std::vector<pollfd> fds;
        // Runs parallel to fds: owner[i] tells the kind of fds[i] and its index in m_listeners or
        // m_probes. Both are rebuilt each round because probes come and go.
        std::vector<std::pair<int, size_t>> owner; // 0 request, 1 report, 2 status, 3 probe
        for (size_t i = 0; i < m_listeners.size(); ++i) {
            fds.push_back({m_listeners[i].requestFd, POLLIN, 0});
            owner.push_back({0, i});
            if (m_listeners[i].reportFd >= 0) {
                fds.push_back({m_listeners[i].reportFd, POLLIN, 0});
                owner.push_back({1, i});
            }
        }
        if (m_statusFd >= 0) {
            fds.push_back({m_statusFd, POLLIN, 0});
            owner.push_back({2, 0});
        }
        for (size_t i = 0; i < m_probes.size(); ++i) {
            // A TCP connect shows its end, good or bad, by becoming writable; a datagram probe
            // waits for an answer to read.
            fds.push_back(
                {m_probes[i].fd, static_cast<short>(m_probes[i].tcp ? POLLOUT : POLLIN), 0});
            owner.push_back({3, i});
        }
        timespec ts{0, 200 * 1000 * 1000};
        // The mask is swapped in only for the wait, so a signal the caller keeps blocked elsewhere
        // interrupts the wait instead of slipping in between the flag tests and it. The 200 ms
        // limit keeps Tick running when nothing arrives, so deadlines are met to about that grain.
        int ready = ppoll(fds.data(), fds.size(), &ts, &waitMask);
        if (ready <= 0)
            continue;
        std::vector<std::pair<size_t, bool>> probesDone;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            auto [kind, index] = owner[i];
            if (kind == 0)
                ReceiveRequests(m_listeners[index]);
            else if (kind == 1)
                ReceiveReports(m_listeners[index]);
            else if (kind == 2)
                ServeStatus();
            else {
                const Probe& p = m_probes[index];
                bool ok = false;
                if (p.tcp) {
                    // Being writable does not prove that the connection was made: a refused one
                    // wakes the loop too, and SO_ERROR holds the outcome.
                    int err = 0;
                    socklen_t len = sizeof err;
                    ok = getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 &&
                         (fds[i].revents & POLLOUT);
                } else {
                    uint8_t buf[512];
                    ok = IsXdmcpWilling(buf, recv(p.fd, buf, sizeof buf, 0));
                }
                // Only noted here, because erasing now would shift the probe indexes that owner
                // still holds.
                probesDone.push_back({index, ok});
            }
        }
        // Highest index first, so the indexes still to finish stay valid.
        std::sort(probesDone.begin(), probesDone.end(),
                  [](auto& a, auto& b) { return a.first > b.first; });
        for (auto [index, ok] : probesDone)
            FinishProbe(index, ok);
    }
}

} // namespace lbfarm
