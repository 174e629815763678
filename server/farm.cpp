/*
 * Keeps one state per host address and turns a group or application name into a host for one
 * session. Configure rebuilds that table and the name indexes, Accept and Checked feed it from
 * agent reports and connection checks, and Choose reads it and adds the pending sessions that
 * Accept and Expire later remove. Configure has to run before Choose can find a name. Choose and
 * Accept both change host state and no lock is taken here, so calls from several threads need one
 * outside.
 */
#include "server/farm.h"

#include <algorithm>
#include <cmath>

namespace lbfarm {

const char* ReportResultName(ReportResult r) {
    switch (r) {
    case ReportResult::Accepted:
        return "accepted";
    case ReportResult::UnknownHost:
        return "unknown_host";
    case ReportResult::Replayed:
        return "replayed";
    case ReportResult::Stale:
        return "stale";
    case ReportResult::NotAgentHost:
        return "not_agent_host";
    }
    // Reached only by a value outside the enumeration; the named results return above.
    return "?";
}

namespace {

// An empty a never matches, not even another empty name, so pending sessions without a user are
// not taken for one another's. Other names compare by their NameKey.
bool SameUser(const std::string& a, const std::string& b) {
    return !a.empty() && NameKey(a) == NameKey(b);
}

} // namespace

// Builds the new host table beside the old one and moves over the state of each address that
// stays. Hosts that no group lists any more remain in the old table and go with it at the end.
void Farm::Configure(const FarmConfig& cfg) {
    m_cfg = cfg;
    m_groupIndex.clear();
    m_appIndex.clear();
    std::map<uint32_t, HostState> hosts;
    for (size_t i = 0; i < m_cfg.groups.size(); ++i) {
        m_groupIndex[NameKey(m_cfg.groups[i].name)] = i;
        for (const HostRef& ref : m_cfg.groups[i].hosts) {
            auto old = m_hosts.find(ref.addr);
            HostState h = old != m_hosts.end() ? std::move(old->second) : HostState{};
            if (old != m_hosts.end())
                m_hosts.erase(old);
            if (h.check != ref.check && h.addr != 0)
                h = HostState{}; // checked another way now: what was known no longer applies
            h.addr = ref.addr;
            h.name = ref.name;
            h.check = ref.check;
            // A host listed by two groups finds no old entry the second time, since the first took
            // it. emplace then leaves the first entry, with the kept state, in place.
            hosts.emplace(ref.addr, std::move(h));
        }
    }
    for (size_t i = 0; i < m_cfg.apps.size(); ++i)
        m_appIndex[NameKey(m_cfg.apps[i].name)] = i;
    m_hosts = std::move(hosts);
}

// Refusals return before anything changes, so a rejected report neither keeps a host up longer nor
// touches its pending sessions.
ReportResult Farm::Accept(const Report& r, Clock::time_point now, uint64_t nowWallMicros) {
    auto it = m_hosts.find(r.hostNet);
    if (it == m_hosts.end())
        return ReportResult::UnknownHost;
    HostState& h = it->second;
    if (h.check != Check::Agent)
        return ReportResult::NotAgentHost;
    // An equal sequence is a repeat too. The first report of a host has nothing to compare with
    // and is bounded by the clock check alone.
    if (h.reported && r.sequence <= h.lastSequence)
        return ReportResult::Replayed;
    uint64_t skew = uint64_t{m_cfg.server.maxSkewSeconds} * 1000000;
    // The values are unsigned, so the smaller is taken from the larger to keep the difference from
    // wrapping. With max_clock_skew 60 the limit is 60000000 microseconds, in either direction.
    uint64_t diff =
        r.sequence > nowWallMicros ? r.sequence - nowWallMicros : nowWallMicros - r.sequence;
    if (diff > skew)
        return ReportResult::Stale;
    Expire(h, now);
    // Pending sessions the report now shows: the user's name listed, or the count risen.
    size_t shown = 0;
    for (auto p = h.pending.begin(); p != h.pending.end();) {
        bool listed = std::any_of(r.users.begin(), r.users.end(),
                                  [&](const std::string& u) { return SameUser(p->user, u); });
        if (listed) {
            p = h.pending.erase(p);
            ++shown;
        } else {
            ++p;
        }
    }
    if (h.reported && r.sessions > h.report.sessions) {
        // From 3 sessions to 5 the count has risen by 2. If one pending session was cleared by
        // name above, one more goes, the oldest, whoever it was for. Starting at shown keeps one
        // new session from clearing two pending ones.
        size_t risen = r.sessions - h.report.sessions;
        for (size_t n = shown; n < risen && !h.pending.empty(); ++n)
            h.pending.pop_front();
    }
    h.report = r;
    h.reported = true;
    h.lastReport = now;
    h.lastSequence = r.sequence;
    return ReportResult::Accepted;
}

void Farm::Checked(uint32_t addr, uint32_t protocolsUp, Clock::time_point now) {
    auto it = m_hosts.find(addr);
    if (it == m_hosts.end() || it->second.check != Check::Connect)
        return;
    HostState& h = it->second;
    h.checked = true;
    h.checkedProtocols = protocolsUp;
    // A failed check keeps the time of the last success; the host is down at once all the same,
    // because IsUp also wants a protocol that answered.
    if (protocolsUp)
        h.lastCheckOk = now;
}

// With a report period of 10 seconds an agent's host counts as up until 30 seconds after its last
// report; at exactly 30 it is down.
bool Farm::IsUp(const HostState& h, Clock::time_point now) const {
    if (h.check == Check::Agent)
        return h.reported && now - h.lastReport < 3 * std::chrono::seconds(h.report.periodSeconds);
    return h.checked && h.checkedProtocols &&
           now - h.lastCheckOk < 3 * std::chrono::seconds(m_cfg.server.checkSeconds);
}

// A drained host gives 0 here although IsUp still holds, so Choose passes it over even for a user
// who has a session there.
uint32_t Farm::AcceptsNow(const HostState& h, Clock::time_point now) const {
    if (!IsUp(h, now))
        return 0;
    if (h.check == Check::Agent)
        return h.report.drained ? 0 : h.report.protocols;
    return h.checkedProtocols;
}

void Farm::Expire(HostState& h, Clock::time_point now) {
    // In the order they were added, so in expiry order while pending_seconds stays the same.
    while (!h.pending.empty() && h.pending.front().expires <= now)
        h.pending.pop_front();
}

size_t Farm::PendingCount(HostState& h, Clock::time_point now) {
    Expire(h, now);
    return h.pending.size();
}

// Drops expired pending sessions on the way, so it changes h. With 3 reported sessions, 1 pending
// and weight 2 the score is 2.0. A host without an agent is scored by its pending sessions alone,
// and weight 0 counts as 1 to avoid a division by zero.
double Farm::Score(HostState& h, unsigned weight, Clock::time_point now) {
    double sessions = h.check == Check::Agent ? h.report.sessions : 0;
    return (sessions + static_cast<double>(PendingCount(h, now))) / std::max(weight, 1u);
}

Choice Farm::Choose(const std::string& name, uint32_t protocol, const std::string& user,
                    Clock::time_point now) {
    Choice c;
    const GroupConf* g = nullptr;
    if (auto gi = m_groupIndex.find(NameKey(name)); gi != m_groupIndex.end()) {
        g = &m_cfg.groups[gi->second];
        c.program = g->program;
        c.workingDirectory = g->workingDirectory;
    } else if (auto ai = m_appIndex.find(NameKey(name)); ai != m_appIndex.end()) {
        const AppConf& a = m_cfg.apps[ai->second];
        // at throws on a missing key; ParseFarmConfig refuses an application whose group is not
        // configured, which keeps this lookup valid.
        g = &m_cfg.groups[m_groupIndex.at(NameKey(a.group))];
        c.program = a.program;
        c.workingDirectory = a.workingDirectory;
    }
    if (!g) {
        c.why = "unknown name";
        return c;
    }
    // Set before the protocol and host checks, so that a caller can tell an unknown name from a
    // known one that has no host now.
    c.known = true;
    c.group = g->name;
    if (!(g->protocols & protocol)) {
        c.why = "protocol not served by the group";
        return c;
    }
    struct Candidate {
        HostState* h;
        double score;
        uint32_t load;
        bool holdsUser;
    };
    std::vector<Candidate> cands;
    for (const HostRef& ref : g->hosts) {
        HostState& h = m_hosts.at(ref.addr);
        if (!(AcceptsNow(h, now) & protocol))
            continue;
        if (h.check == Check::Agent && h.report.availableMiB < m_cfg.server.minFreeMiB)
            continue;
        bool holds = false;
        if (!user.empty()) {
            holds = std::any_of(h.report.users.begin(), h.report.users.end(),
                                [&](const std::string& u) { return SameUser(u, user); });
            Expire(h, now);
            holds = holds ||
                    std::any_of(h.pending.begin(), h.pending.end(),
                                [&](const PendingSession& p) { return SameUser(p.user, user); });
        }
        uint32_t load = h.check == Check::Agent ? h.report.loadPerCpuMilli : 0;
        cands.push_back({&h, Score(h, ref.weight, now), load, holds});
    }
    if (cands.empty()) {
        c.why = "no host up";
        return c;
    }
    bool anyHolds =
        std::any_of(cands.begin(), cands.end(), [](const Candidate& x) { return x.holdsUser; });
    if (anyHolds)
        std::erase_if(cands, [](const Candidate& x) { return !x.holdsUser; });
    auto better = [](const Candidate& a, const Candidate& b) {
        // Scores are quotients of doubles, so nearly equal ones count as equal and the load
        // decides between them.
        constexpr double eps = 1e-9;
        if (std::fabs(a.score - b.score) > eps)
            return a.score < b.score;
        return a.load < b.load;
    };
    const Candidate* best = &*std::min_element(cands.begin(), cands.end(), better);
    std::vector<const Candidate*> ties;
    for (const Candidate& x : cands)
        if (!better(*best, x) && !better(x, *best))
            ties.push_back(&x);
    // best is itself among the ties, as it is not better than itself, so the random draw is needed
    // only from two on.
    if (ties.size() > 1)
        best = ties[std::uniform_int_distribution<size_t>(0, ties.size() - 1)(m_rng)];
    HostState& h = *best->h;
    // Going back to a session the user holds (or is already being sent to) adds none.
    if (!anyHolds)
        h.pending.push_back({now + std::chrono::seconds(m_cfg.server.pendingSeconds), user});
    // A flood of requests must not make every later choice slower: the oldest go first.
    if (h.pending.size() > kMaxPendingPerHost)
        h.pending.pop_front();
    ++h.answers;
    c.hostNet = h.addr;
    c.why = anyHolds ? "user" : "score";
    return c;
}

} // namespace lbfarm
