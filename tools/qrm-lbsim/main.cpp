// qrm-lbsim: a load-balance server simulator driven by a JSON scenario (README.md).
#include <CLI/CLI.hpp>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sstream>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "server/datagram.h"
#include "tools/qrm-lbsim/scenario.h"

namespace {

using namespace lbsim;
using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

// Answers load-balance requests over UDP on one or more addresses, with replies taken from a
// scenario loaded at start. main parses the scenario, blocks the stop signals, binds the
// addresses, prints the ready line and stays in Run, a single-threaded ppoll loop. Receive and
// ReceiveRelay both feed Handle, which logs a request as one JSON line and queues its replies in
// m_pending; SendDue sends them when their delay is over. Binding has to be finished before Run,
// which builds its poll list once. The signal handler does nothing but set g_signal, which Run
// tests on each turn.
volatile sig_atomic_t g_signal = 0;
void OnSignal(int sig) {
    g_signal = sig;
}

// A bound address. Linux hands a datagram sent to a loopback "broadcast" address to one of the
// sockets bound there only, so simulators sharing such an address pass each datagram they
// receive on to the others through a local relay socket; every one of them then answers, as
// servers on a real subnet would.
struct Binding {
    std::string text;
    uint32_t addr = 0; // network order
    bool broadcast = false;
    int fd = -1;
    // Stays -1 unless the address is a broadcast one; Run and the destructor test for that.
    int relayFd = -1;
    std::string relayName; // abstract socket name, without the leading NUL
};

// A reply waiting for its send time. The descriptor is borrowed from a Binding, and replies still
// queued when Run returns are dropped unsent.
struct Pending {
    Clock::time_point due;
    int fd;
    sockaddr_in to;
    Bytes data;
};

// Owns the sockets of its bindings but not the log, which main closes after this object is gone.
class Simulator {
public:
    Simulator(Scenario s, FILE* log) : m_s(std::move(s)), m_log(log) {}
    ~Simulator() {
        for (Binding& b : m_bindings) {
            if (b.fd >= 0)
                close(b.fd);
            if (b.relayFd >= 0)
                close(b.relayFd);
        }
    }

    bool Bind(const std::string& text, std::string& error);
    void Ready(const std::string& scenarioPath);
    const char* Run(std::optional<Clock::time_point> deadline, const sigset_t& waitMask);

private:
    void Receive(Binding& b);
    void ReceiveRelay(Binding& b);
    void Relay(const Binding& b, const sockaddr_in& from, const uint8_t* data, size_t len);
    void Handle(Binding& b, const sockaddr_in& from, uint32_t dest, const uint8_t* data, size_t len,
                bool relayed);
    uint32_t QueryServerFor(uint32_t dest) const;
    void Log(const json& line);
    void SendDue(Clock::time_point now);

    Scenario m_s;
    FILE* m_log;
    std::vector<Binding> m_bindings;
    std::deque<Pending> m_pending; // in due order: every reply waits the same delay
};

bool IsBroadcast(uint32_t net) {
    return (ntohl(net) & 0xFF) == 0xFF;
}

// Adds to m_bindings only when every step has worked; on failure it closes what it opened and
// leaves the reason in error.
bool Simulator::Bind(const std::string& text, std::string& error) {
    Binding b;
    b.text = text;
    auto a = ParseDotted(text);
    if (!a) {
        error = "not a dotted IPv4 address: " + text;
        return false;
    }
    b.addr = *a;
    b.broadcast = IsBroadcast(b.addr);
    // Non-blocking, because Receive reads until the socket has nothing left and must not hang
    // there.
    b.fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kPort);
    sa.sin_addr.s_addr = b.addr;
    // Only a broadcast address is shared (its datagrams are relayed, above); an address of one
    // server is refused while another simulator or server serves it, or the two would take
    // each other's traffic.
    if (b.fd < 0 ||
        (b.broadcast && setsockopt(b.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) ||
        setsockopt(b.fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
        setsockopt(b.fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0 ||
        bind(b.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        // The || chain stops at the first failing call, so errno is that call's; the text is built
        // before close, which may change errno.
        error = "cannot bind " + text + ":" + std::to_string(kPort) + ": " + std::strerror(errno);
        if (errno == EADDRINUSE)
            error += " (another simulator or server serves this address)";
        if (b.fd >= 0)
            close(b.fd);
        return false;
    }
    if (b.broadcast) {
        b.relayName = "qrm-lbsim/" + text + "/" + std::to_string(getpid());
        b.relayFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        // sun_path[0] stays zero, which marks an abstract name. The length below counts that NUL
        // and the name but no padding, since in an abstract name trailing zeros would be part of
        // it.
        std::memcpy(un.sun_path + 1, b.relayName.data(), b.relayName.size());
        socklen_t len =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + b.relayName.size());
        // SO_PASSCRED makes the kernel attach the sender's credentials; ReceiveRelay refuses a
        // message that comes without them.
        if (b.relayFd < 0 || bind(b.relayFd, reinterpret_cast<sockaddr*>(&un), len) != 0 ||
            setsockopt(b.relayFd, SOL_SOCKET, SO_PASSCRED, &one, sizeof one) != 0) {
            error = "cannot open the relay socket for " + text + ": " + std::strerror(errno);
            close(b.fd);
            if (b.relayFd >= 0)
                close(b.relayFd);
            return false;
        }
    }
    m_bindings.push_back(b);
    return true;
}

void Simulator::Log(const json& line) {
    // Texts out of a request may be invalid UTF-8, on which dump throws by default; the replace
    // handler substitutes such bytes instead.
    std::string s = line.dump(-1, ' ', false, json::error_handler_t::replace);
    std::fprintf(m_log, "%s\n", s.c_str());
    // Flushed line by line, so a program following the log sees each event at once.
    std::fflush(m_log);
}

void Simulator::Ready(const std::string& scenarioPath) {
    json bind = json::array();
    for (const Binding& b : m_bindings)
        bind.push_back(b.text);
    json line = {{"event", "ready"},
                 {"pid", getpid()},
                 {"bind", bind},
                 {"port", kPort},
                 {"scenario", scenarioPath},
                 {"server_version", m_s.serverVersion},
                 {"groups", m_s.groups.size()}};
    Log(line);
    // With the log in a file, the ready line is repeated on standard output, so whoever started
    // the simulator can wait for it there in both cases.
    if (m_log != stdout) {
        std::printf("%s\n", line.dump().c_str());
        std::fflush(stdout);
    }
}

uint32_t Simulator::QueryServerFor(uint32_t dest) const {
    if (m_s.queryServer)
        return *m_s.queryServer;
    if (dest != 0 && !IsBroadcast(dest))
        return dest;
    // Asked by broadcast: name an address of our own that can be asked directly.
    for (const Binding& b : m_bindings)
        if (!b.broadcast && b.addr != 0)
            return b.addr;
    return dest;
}

// Stops after 64 bytes, or 128 digits, to keep log lines short; the "length" field of the same
// line still gives the full size.
std::string Hex(const uint8_t* data, size_t len) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < len && i < 64; ++i) {
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 15]);
    }
    return s;
}

// Common end of both receive paths. Every datagram gets one log line, malformed and unanswered
// ones included, and replies leave through the binding's UDP socket even when the request came by
// relay.
void Simulator::Handle(Binding& b, const sockaddr_in& from, uint32_t dest, const uint8_t* data,
                       size_t len, bool relayed) {
    json line = {{"event", "request"},
                 {"from", DottedAddress(from.sin_addr.s_addr)},
                 {"port", ntohs(from.sin_port)},
                 {"to", DottedAddress(dest)},
                 {"length", len}};
    if (relayed)
        line["relayed"] = true;
    Decoded d = DecodeRequest(data, len);
    if (!d.request) {
        line["event"] = "malformed";
        line["reason"] = d.error;
        line["hex"] = Hex(data, len);
        Log(line);
        return;
    }
    const Request& r = *d.request;
    line["event"] = "request";
    line["type"] = r.type;
    line["kind"] = KindName(r.kind);
    line["version"] = r.version;
    // A null in the log tells a request without the field from one with an empty text.
    if (r.kind == Kind::AppList || r.kind == Kind::BestHost || r.kind == Kind::BestHostV1)
        line["group"] = r.hasGroup ? json(r.group) : json(nullptr);
    if (r.kind == Kind::BestHost || r.kind == Kind::BestHostV1) {
        line["user"] = r.hasUser ? json(r.user) : json(nullptr);
        line["protocol"] = r.protocol;
        if (r.word4 != 0)
            line["word4"] = r.word4;
    }

    std::vector<Bytes> replies;
    const std::set<unsigned>* drop = nullptr;
    // A kind the scenario silences skips the switch, so it is logged with reply "silent" and
    // nothing is queued.
    if (!m_s.silent.count(r.kind)) {
        std::string err;
        switch (r.kind) {
        case Kind::Greeting: {
            uint32_t qs = QueryServerFor(dest);
            line["query_server"] = DottedAddress(qs);
            // Built for each request, unlike the list answers, because the query server depends on
            // the address asked.
            replies.push_back(GreetingReply(m_s.serverVersion, qs, m_s.extraWait));
            break;
        }
        case Kind::GroupList:
            // This has to be a copy: the queueing loop below moves the datagrams out of replies,
            // and the scenario's answer must serve the next request too.
            replies = m_s.groupAnswer;
            drop = &m_s.groupList.drop;
            break;
        case Kind::AppList: {
            auto it = m_s.appAnswers.find(r.group);
            replies = it != m_s.appAnswers.end() ? it->second : m_s.emptyAppAnswer;
            drop = &m_s.appList.drop;
            break;
        }
        case Kind::BestHost:
        case Kind::BestHostV1: {
            BestHostAnswer a = ResolveBestHost(m_s, r.group);
            line["host"] = DottedAddress(a.hostNet);
            // Checked at load time, so this fails only for texts no scenario entry holds.
            Bytes reply = BestHostReply(r.type, m_s.serverVersion, a, err);
            if (!reply.empty())
                replies.push_back(std::move(reply));
            break;
        }
        }
    }
    // Tells whether an answer exists, not whether it was sent: with every datagram dropped this is
    // still "answered", with "datagrams" 0.
    line["reply"] = replies.empty() ? "silent" : "answered";
    json dropped = json::array();
    // One due time for all replies of a request. As the delay is constant and the clock steady,
    // appending keeps m_pending sorted.
    Clock::time_point due = Clock::now() + std::chrono::milliseconds(m_s.delayMs);
    unsigned sent = 0;
    for (size_t i = 0; i < replies.size(); ++i) {
        // The drop set counts from 1. With three replies and a drop set of {2}, datagrams 1 and 3
        // are queued and the log shows "datagrams" 2 and "dropped" [2].
        if (drop && drop->count(static_cast<unsigned>(i + 1))) {
            dropped.push_back(i + 1);
            continue;
        }
        m_pending.push_back({due, b.fd, from, std::move(replies[i])});
        ++sent;
    }
    if (!replies.empty())
        line["datagrams"] = sent;
    if (!dropped.empty())
        line["dropped"] = dropped;
    Log(line);
    // With no delay the replies leave here, after the log line is written, instead of waiting for
    // the rest of the receive loop.
    SendDue(Clock::now());
}

// Can stop at the first entry not yet due, because the queue is in due order.
void Simulator::SendDue(Clock::time_point now) {
    while (!m_pending.empty() && m_pending.front().due <= now) {
        Pending& p = m_pending.front();
        // A failed send is the client's loss, as on a network; the simulator carries on.
        (void)sendto(p.fd, p.data.data(), p.data.size(), 0, reinterpret_cast<sockaddr*>(&p.to),
                     sizeof p.to);
        m_pending.pop_front();
    }
}

void Simulator::Receive(Binding& b) {
    // Bounded, so a flood on one address cannot starve the others or the stop check.
    for (int n = 0; n < 64; ++n) {
        // Larger than any UDP payload over IPv4, which ends at 65507 bytes.
        uint8_t buf[65536];
        lbreply::ReceivedDatagram got;
        if (!lbreply::ReceiveDatagram(b.fd, buf, sizeof buf, MSG_TRUNC, b.addr, got))
            return;
        // MSG_TRUNC asks for the datagram's real length, which could exceed the buffer; the clamp
        // keeps later reads inside it.
        size_t len = std::min(got.length, sizeof buf);
        // The own answer comes first, then the relay. Peers hand a relayed datagram to Handle only
        // and do not pass it on, so it cannot circle.
        Handle(b, got.from, got.dest, buf, len, false);
        if (b.broadcast)
            Relay(b, got.from, buf, len);
    }
}

// Relay message: source address (4 bytes, network order), source port (2 bytes, network
// order), then the datagram as received.
void Simulator::Relay(const Binding& b, const sockaddr_in& from, const uint8_t* data, size_t len) {
    // /proc/net/unix shows the leading NUL of an abstract name as @. The closing slash keeps an
    // address from matching a longer text that begins the same way.
    std::string prefix = "@qrm-lbsim/" + b.text + "/";
    // Read anew for each datagram, so simulators that start or stop meanwhile are noticed.
    std::ifstream in("/proc/net/unix");
    Bytes msg(6);
    std::memcpy(msg.data(), &from.sin_addr.s_addr, 4);
    std::memcpy(msg.data() + 4, &from.sin_port, 2);
    // The cap equals the room ReceiveRelay has behind its 6-byte header, so a relayed message is
    // not cut there.
    msg.insert(msg.end(), data, data + std::min(len, kMaxDatagram * 2));
    std::string row, own = "@" + b.relayName;
    while (std::getline(in, row)) {
        // The name is the last column. An unnamed socket's row yields some other column, which
        // fails the prefix test.
        auto at = row.rfind(' ');
        std::string path = at == std::string::npos ? row : row.substr(at + 1);
        // Skipping the own socket matters: this process has already handled the datagram and would
        // answer it twice.
        if (path.compare(0, prefix.size(), prefix) != 0 || path == own)
            continue;
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        if (path.size() > sizeof un.sun_path)
            continue;
        std::memcpy(un.sun_path + 1, path.data() + 1, path.size() - 1);
        // The @ stands for the NUL, so path.size() already counts it and the length equals the one
        // used in Bind. The send does not wait: a peer with a full queue misses the datagram, and
        // this loop goes on.
        socklen_t alen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
        (void)sendto(b.relayFd, msg.data(), msg.size(), MSG_DONTWAIT,
                     reinterpret_cast<sockaddr*>(&un), alen);
    }
}

void Simulator::ReceiveRelay(Binding& b) {
    for (int n = 0; n < 64; ++n) {
        uint8_t buf[kMaxDatagram * 2 + 6];
        iovec iov{buf, sizeof buf};
        // Room for exactly one credentials record, aligned because the CMSG macros read it as a
        // cmsghdr.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t got = recvmsg(b.relayFd, &msg, 0);
        if (got < 0)
            return;
        // A relayed datagram names the address the reply goes to, so only simulators of our
        // own user may pass one on; anyone else could aim replies at a third party.
        std::optional<ucred> cred;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                cred.emplace();
                std::memcpy(&*cred, CMSG_DATA(c), sizeof(ucred));
            }
        if (!cred || cred->uid != getuid()) {
            // The message is dropped; pid 0 in the log means it carried no credentials.
            Log({{"event", "relay_refused"}, {"pid", cred ? cred->pid : 0}});
            continue;
        }
        // Too short for the address header. Exactly 6 bytes pass and reach Handle as an empty
        // datagram.
        if (got < 6)
            continue;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        // Address and port travel in network order, so they are copied without conversion.
        std::memcpy(&from.sin_addr.s_addr, buf, 4);
        std::memcpy(&from.sin_port, buf + 4, 2);
        // The message does not carry the destination, but peers are matched by address text, so it
        // was this binding's own address.
        Handle(b, from, b.addr, buf + 6, static_cast<size_t>(got) - 6, true);
    }
}

// Blocks SIGTERM and SIGINT (they are let in only while ppoll waits, so a stop request is never
// missed) and returns the mask to wait with. Called before the ready line, so a stop sent as
// soon as it appears is handled.
sigset_t CatchStopSignals() {
    sigset_t block, orig;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    // Blocked before the handlers are installed, so from here on a stop signal stays pending until
    // ppoll opens the mask.
    sigprocmask(SIG_BLOCK, &block, &orig);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    return orig;
}

const char* Simulator::Run(std::optional<Clock::time_point> deadline, const sigset_t& waitMask) {
    std::vector<pollfd> fds;
    std::vector<std::pair<size_t, bool>> owner; // binding index, relay socket?
    for (size_t i = 0; i < m_bindings.size(); ++i) {
        fds.push_back({m_bindings[i].fd, POLLIN, 0});
        owner.push_back({i, false});
        if (m_bindings[i].relayFd >= 0) {
            fds.push_back({m_bindings[i].relayFd, POLLIN, 0});
            owner.push_back({i, true});
        }
    }
    for (;;) {
        if (g_signal)
            return "signal";
        Clock::time_point now = Clock::now();
        if (deadline && now >= *deadline)
            return "duration";
        // Wakes at the earlier of the deadline and the first due reply; with neither, the timeout
        // stays null and ppoll waits without limit.
        std::optional<Clock::time_point> wake = deadline;
        if (!m_pending.empty() && (!wake || m_pending.front().due < *wake))
            wake = m_pending.front().due;
        timespec ts{};
        timespec* pts = nullptr;
        if (wake) {
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*wake - now).count();
            // A reply may have come due since the last SendDue, and ppoll rejects a negative
            // timeout.
            if (ns < 0)
                ns = 0;
            // 1500000000 ns becomes 1 s and 500000000 ns; tv_nsec has to stay below one second.
            ts.tv_sec = ns / 1000000000;
            ts.tv_nsec = ns % 1000000000;
            pts = &ts;
        }
        // Swaps in waitMask for the wait alone, as one atomic step. A stop signal makes it return
        // -1, the sockets are skipped, and the next turn finds g_signal set.
        int ready = ppoll(fds.data(), fds.size(), pts, &waitMask);
        if (ready > 0)
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                Binding& b = m_bindings[owner[i].first];
                if (owner[i].second)
                    ReceiveRelay(b);
                else
                    Receive(b);
            }
        // Runs after a timeout as well, which is how delayed replies get sent.
        SendDue(Clock::now());
    }
}

} // namespace

// Exits with 0 after a normal stop, 1 when the scenario, the log or an address fails, and 2 for a
// bad command line.
int main(int argc, char** argv) {
    CLI::App app{"qrm-lbsim: a load-balance server simulator (UDP port 2683) driven by a JSON "
                 "scenario"};
    std::string scenarioPath, logPath;
    std::vector<std::string> binds;
    double duration = 0;
    app.add_option("--scenario", scenarioPath, "scenario file (JSON)")->required();
    app.add_option("--bind", binds, "address to serve on, port 2683; repeat for several")
        ->required()
        ->take_all();
    app.add_option("--log", logPath, "write the JSON log lines here instead of standard output");
    // The check refuses zero and negative numbers, so a duration of 0 further down means the
    // option was not given.
    app.add_option("--duration", duration, "stop after this many seconds")
        ->check(CLI::PositiveNumber);
    app.set_version_flag("--version", "qrm-lbsim " QRM_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version as exceptions too, with exit code 0; app.exit prints
        // their text.
        if (e.get_exit_code() == 0)
            return app.exit(e);
        std::fprintf(stderr, "qrm-lbsim: %s (qrm-lbsim --help shows the usage)\n", e.what());
        return 2;
    }

    std::ifstream in(scenarioPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "qrm-lbsim: cannot read scenario %s\n", scenarioPath.c_str());
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    std::optional<Scenario> scenario = ParseScenario(text.str(), error);
    if (!scenario) {
        std::fprintf(stderr, "qrm-lbsim: %s: %s\n", scenarioPath.c_str(), error.c_str());
        return 1;
    }

    FILE* log = stdout;
    if (!logPath.empty()) {
        // Appends, so the lines of earlier runs are kept.
        log = std::fopen(logPath.c_str(), "a");
        if (!log) {
            std::fprintf(stderr, "qrm-lbsim: cannot open log %s: %s\n", logPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    // Without this, writing to a pipe whose reader has gone would kill the process.
    signal(SIGPIPE, SIG_IGN);
    sigset_t waitMask = CatchStopSignals();
    int rc = 0;
    {
        // The inner block destroys the simulator, and so closes its sockets, before the log is
        // closed.
        Simulator sim(std::move(*scenario), log);
        for (const std::string& b : binds)
            if (!sim.Bind(b, error)) {
                std::fprintf(stderr, "qrm-lbsim: %s\n", error.c_str());
                rc = 1;
                break;
            }
        if (rc == 0) {
            std::optional<Clock::time_point> deadline;
            // Counted from here, so loading and binding do not use up the run time.
            if (duration > 0)
                deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(duration));
            sim.Ready(scenarioPath);
            const char* reason = sim.Run(deadline, waitMask);
            std::string stop = json{{"event", "stop"}, {"reason", reason}}.dump();
            std::fprintf(log, "%s\n", stop.c_str());
        }
    }
    if (log != stdout)
        std::fclose(log);
    return rc;
}
