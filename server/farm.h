// What the server knows of its farm and how it picks a host. Everything here comes from the
// configuration and the agents' reports, so two servers that hear the same agents choose alike,
// and a server that starts again knows all that matters after one report period.
//
// The choice, for a group (or a published application's group) and a protocol:
//  1. Candidates: the group's hosts that are up (an agent's report younger than three of its
//     periods, or for a host without an agent a passing connection check within three check
//     periods), that accept the protocol now, are not drained and, when the agent reports
//     memory, have at least min_free_mib available.
//  2. A candidate that holds a session of the requesting user (in its agent's report, or a
//     pending session sent there for that user) is taken first.
//  3. Otherwise the lowest score wins: score = (sessions + pending) / weight; equal scores go
//     to the lower load per CPU, and what is still equal is drawn at random.
//  4. The answer counts at once as a pending session of the host; it is cleared when a report
//     shows it (the user's name listed, or the session count risen) or after pending_seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "server/farmconfig.h"
#include "server/report.h"

namespace lbfarm {

using Clock = std::chrono::steady_clock;

// More pending sessions than this on one host are not kept (the oldest go): far beyond any real
// burst, it bounds what a flood of best-host requests costs each later choice.
constexpr size_t kMaxPendingPerHost = 4096;

struct PendingSession {
    Clock::time_point expires;
    std::string user; // empty when the request named none
};

struct HostState {
    uint32_t addr = 0;
    std::string name;
    Check check = Check::Agent;
    // From the agent.
    bool reported = false;
    Clock::time_point lastReport{};
    uint64_t lastSequence = 0;
    Report report;
    // From the connection checks (hosts without an agent): protocols whose port answered.
    bool checked = false;
    Clock::time_point lastCheckOk{};
    uint32_t checkedProtocols = 0;
    std::deque<PendingSession> pending;
    uint64_t answers = 0;
};

enum class ReportResult { Accepted, UnknownHost, Replayed, Stale, NotAgentHost };
const char* ReportResultName(ReportResult r);

struct Choice {
    bool known = false;   // the name is a configured group or application
    uint32_t hostNet = 0; // 0: no host available
    std::string program, workingDirectory, group;
    std::string why; // "user", "score", or why there is no host
};

class Farm {
public:
    explicit Farm(uint32_t seed = std::random_device{}()) : m_rng(seed) {}

    // Takes a new configuration; what the agents reported of hosts that stay is kept.
    void Configure(const FarmConfig& cfg);
    const FarmConfig& Config() const { return m_cfg; }

    // A report whose MAC has been checked. nowWallMicros bounds the sequence's age.
    ReportResult Accept(const Report& r, Clock::time_point now, uint64_t nowWallMicros);
    // The result of a connection check of a host without an agent.
    void Checked(uint32_t addr, uint32_t protocolsUp, Clock::time_point now);

    // Picks and counts a pending session (see above).
    Choice Choose(const std::string& name, uint32_t protocol, const std::string& user,
                  Clock::time_point now);

    bool IsUp(const HostState& h, Clock::time_point now) const;
    uint32_t AcceptsNow(const HostState& h, Clock::time_point now) const;
    size_t PendingCount(HostState& h, Clock::time_point now);
    double Score(HostState& h, unsigned weight, Clock::time_point now);

    std::map<uint32_t, HostState>& Hosts() { return m_hosts; }

private:
    void Expire(HostState& h, Clock::time_point now);

    FarmConfig m_cfg;
    std::map<uint32_t, HostState> m_hosts;      // by address
    std::map<std::string, size_t> m_groupIndex; // name key to index in groups
    std::map<std::string, size_t> m_appIndex;   // name key to index in apps
    std::mt19937 m_rng;
};

} // namespace lbfarm
