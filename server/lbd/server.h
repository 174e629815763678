// qrm-lbd's event loop: the request sockets (port 2683), the report sockets of the agents, the
// connection checks of hosts without an agent, the local status socket and the metrics.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/farm.h"
#include "server/lbreply.h"

namespace lbfarm {

class Metrics;

struct AnswerRecord {
    std::chrono::system_clock::time_point when;
    uint32_t fromNet = 0;
    std::string kind, name, user, why;
    uint32_t protocol = 0, hostNet = 0;
};

// Per-source token bucket: a flood from one address spends only that address's tokens.
class RateLimiter {
public:
    RateLimiter(double rate, double burst) : m_rate(rate), m_burst(burst) {}
    void Set(double rate, double burst) {
        m_rate = rate;
        m_burst = burst;
    }
    // Takes cost tokens from the source's bucket when it holds that many.
    bool Take(uint32_t source, double cost, Clock::time_point now);
    // Takes cost tokens from a source that Take has just let through, into debt if need be: an
    // answer of more datagrams than the bucket holds is still sent once, and the source waits
    // for its next one until the debt is paid.
    void Charge(uint32_t source, double cost);
    size_t Sources() const { return m_buckets.size(); }

private:
    struct Bucket {
        double tokens;
        Clock::time_point last;
    };
    double m_rate, m_burst;
    std::map<uint32_t, Bucket> m_buckets;
};

class Server {
public:
    Server(std::string configPath, FarmConfig cfg, Key key);
    ~Server();
    // Binds every socket; false with the reason in error.
    bool Open(std::string& error);
    // Runs until SIGTERM or SIGINT; SIGHUP reloads the configuration.
    int Run(const sigset_t& waitMask);

    // The reply datagrams to one request (empty: no reply), as the loop sends them.
    std::vector<lbreply::Bytes> Answer(const lbreply::Request& r, uint32_t fromNet,
                                       uint32_t destNet, uint32_t localNet, Clock::time_point now);
    std::string StatusText(Clock::time_point now);
    Farm& farm() { return m_farm; } // what the reports fill, for benchmarks without agents

private:
    struct Listener {
        uint32_t addr = 0;
        int requestFd = -1;
        int reportFd = -1;
    };
    struct Probe {
        int fd = -1;
        uint32_t host = 0;
        uint32_t protocol = 0;
        bool tcp = true;
        Clock::time_point deadline;
    };

    void Reload();
    void ReceiveRequests(Listener& l);
    void ReceiveReports(Listener& l);
    void ServeStatus();
    void StartChecks(Clock::time_point now);
    void FinishProbe(size_t i, bool ok);
    void Tick(Clock::time_point now);
    bool Allowed(uint32_t fromNet) const;
    uint32_t QueryServerFor(uint32_t destNet, uint32_t localNet) const;
    bool IsBroadcast(uint32_t net) const;
    void Debug(const std::string& line);
    void Log(const std::string& line);

    std::string m_configPath;
    FarmConfig m_cfg;
    Key m_key;
    Farm m_farm;
    RateLimiter m_limiter;
    std::vector<Subnet> m_allow;
    std::vector<uint32_t> m_ownBroadcasts;
    std::vector<Listener> m_listeners;
    int m_statusFd = -1;
    std::vector<Probe> m_probes;
    std::map<uint32_t, uint32_t> m_probeUp;    // host: protocols up in this round
    std::map<uint32_t, unsigned> m_probesLeft; // host: probes still running
    Clock::time_point m_nextCheck{};
    std::deque<AnswerRecord> m_lastAnswers;
    std::unique_ptr<Metrics> m_metrics;
};

} // namespace lbfarm
