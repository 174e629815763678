/*
 * Builds junk datagrams and sends them over UDP from one loopback address to another, on a thread
 * of its own and in paced bursts. A flooder is constructed with its payloads, started once with a
 * target, then stopped; the sending thread shares its stop flag, count and elapsed time with the
 * caller through atomics. The target can also be taken from a simulator's log, by waiting for a
 * given greeting and aiming at its sender.
 */
#include "tests/hostile/flooder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <stdexcept>

#include "tests/tools/qrm-lbsim/lbsimtest.h"

namespace qrm::test {

namespace {

// Every listed value is below 128, so flipping the top bit, as Junk does, always leaves the set:
// 14 becomes 142.
bool IsReplyType(uint8_t type) {
    for (uint8_t t : {2, 4, 8, 14, 16, 24})
        if (type == t)
            return true;
    return false;
}

} // namespace

std::vector<Datagram> Junk(unsigned seed, int count) {
    // The standard fixes this engine's sequence but not the distributions', so another standard
    // library may give other bytes for the same seed.
    std::mt19937 rng(seed);
    std::vector<Datagram> out;
    // Heads of every reply type, cut short or announcing more than they carry.
    out.push_back({});
    out.push_back({2});                                // greeting reply, 1 of 12 bytes
    out.push_back({2, 0, 4, 0, 127, 0});               // greeting reply without its wait
    out.push_back({8, 255, 4, 0, 0, 9, 0, 0});         // group list head, 255 records, none there
    out.push_back({24, 10, 4, 0, 0, 2, 0, 0, 'A', 0}); // application list, text cut
    out.push_back({14, 0, 0, 0, 127, 0, 0, 1});        // best-host reply without its number
    out.push_back({4, 200, 0, 0, 127, 0, 0, 1, 0, 0, 0, 0, 'x'}); // counted text past the end
    std::uniform_int_distribution<int> length(0, 600), byte(0, 255);
    // The fixed heads count towards the total; a count below their number still returns them all.
    while (static_cast<int>(out.size()) < count) {
        Datagram d(static_cast<size_t>(length(rng)));
        for (auto& b : d)
            b = static_cast<uint8_t>(byte(rng));
        // Never a reply's type: whole random replies would be answers, not junk (any source
        // may answer a broadcast greeting).
        if (!d.empty() && IsReplyType(d[0]))
            d[0] ^= 0x80;
        out.push_back(std::move(d));
    }
    return out;
}

Flooder::Flooder(const std::string& bindAddress, std::vector<Datagram> datagrams, Limits limits)
    : m_datagrams(std::move(datagrams)), m_limits(limits) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // An empty list is refused too, because Run takes an index modulo its size.
    if (inet_pton(AF_INET, bindAddress.c_str(), &a.sin_addr) != 1 ||
        (ntohl(a.sin_addr.s_addr) >> 24) != 127 || m_datagrams.empty())
        throw std::runtime_error("a flooder sends from a loopback address: " + bindAddress);
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks one. A failure here does not throw; it shows in ok().
    if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(m_fd);
        m_fd = -1;
    }
}

Flooder::~Flooder() {
    // The thread must be joined before its socket is closed.
    Stop();
    if (m_fd >= 0)
        close(m_fd);
}

void Flooder::Start(const std::string& address, uint16_t port) {
    in_addr to{};
    if (m_thread.joinable() || inet_pton(AF_INET, address.c_str(), &to) != 1 ||
        (ntohl(to.s_addr) >> 24) != 127)
        throw std::runtime_error("a flooder floods a loopback address once: " + address);
    m_thread = std::thread([this, to, port] { Run(to.s_addr, port); });
}

void Flooder::Stop() {
    // The flag is never cleared, so a later Start would send nothing.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

double Flooder::Rate() const {
    // Run stores the time as it ends, so the rate is 0 until then.
    return m_seconds > 0 ? m_sent / m_seconds : 0;
}

void Flooder::Run(uint32_t address, uint16_t port) {
    using Clock = std::chrono::steady_clock;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    const auto start = Clock::now();
    const auto end = start + m_limits.maxTime;
    auto burst = start;
    size_t next = 0;
    // The pause between bursts paces the flood; it synchronises nothing.
    while (!m_stop && m_sent < m_limits.maxDatagrams && Clock::now() < end) {
        // With the default limits, 4 a millisecond for 4000 ms makes about 16000, so time runs out
        // before the 20000 count.
        for (int i = 0; i < m_limits.perMillisecond && m_sent < m_limits.maxDatagrams; ++i) {
            const Datagram& d = m_datagrams[next++ % m_datagrams.size()];
            // An empty datagram returns 0 and counts as sent; a failed send is skipped uncounted.
            if (sendto(m_fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >=
                0)
                ++m_sent;
        }
        burst += std::chrono::milliseconds(1);
        // After a delay this returns at once until the bursts have caught up.
        std::this_thread::sleep_until(burst);
    }
    m_seconds = std::chrono::duration<double>(Clock::now() - start).count();
}

bool AimAtGreeting(const LbSim& sim, Flooder& flooder, size_t nth,
                   std::chrono::milliseconds timeout) {
    nlohmann::json greeting;
    bool logged = WaitFor(
        [&] {
            // Each poll counts afresh from the first line.
            size_t n = 0;
            for (const auto& j : sim.LogLines())
                if (LogField(j, "event") == "request" && LogField(j, "kind") == "greeting" &&
                    ++n == nth) {
                    greeting = j;
                    return true;
                }
            return false;
        },
        timeout, std::chrono::milliseconds(5));
    if (logged)
        flooder.Start(greeting["from"].get<std::string>(),
                      static_cast<uint16_t>(greeting["port"].get<int>()));
    return logged;
}

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

} // namespace qrm::test
