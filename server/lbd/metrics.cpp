/*
 * Publishes the server's counters and per-host gauges over HTTP in Prometheus form. The
 * constructor registers the metric families in one registry and then offers it to the exposer.
 * Counters grow as events are recorded, whereas gauges are copies of the farm's state that change
 * only when Update runs. Configure has to run for a set of hosts before Update can show them, and
 * again when that set changes.
 */
#include "server/lbd/metrics.h"

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include "server/lbreply.h"

namespace lbfarm {

using namespace prometheus;

// The second Exposer argument is its number of threads. The family pointers stored below refer to
// objects owned by the registry, so they are valid only as long as it lives.
Metrics::Metrics(const std::string& bindAddress)
    : m_registry(std::make_shared<Registry>()),
      m_exposer(std::make_unique<Exposer>(bindAddress, 1)) {
    m_requests = &BuildCounter()
                      .Name("qrm_lbd_requests_total")
                      .Help("Requests parsed, by kind")
                      .Register(*m_registry);
    m_dropped =
        &BuildCounter()
             .Name("qrm_lbd_dropped_total")
             .Help("Datagrams not answered: outside the allowed subnets, not parsed, over the rate")
             .Register(*m_registry);
    m_reports = &BuildCounter()
                     .Name("qrm_lbd_reports_total")
                     .Help("Agent reports, by result")
                     .Register(*m_registry);
    m_answers = &BuildCounter()
                     .Name("qrm_lbd_best_host_answers_total")
                     .Help("Best-host answers")
                     .Register(*m_registry);
    m_up =
        &BuildGauge().Name("qrm_lbd_host_up").Help("1 when the host is up").Register(*m_registry);
    m_sessions = &BuildGauge()
                      .Name("qrm_lbd_host_sessions")
                      .Help("Sessions its agent reported")
                      .Register(*m_registry);
    m_pending = &BuildGauge()
                     .Name("qrm_lbd_host_pending")
                     .Help("Sessions sent there, not yet reported")
                     .Register(*m_registry);
    // Done last, so a scrape sees all families. The exposer keeps only a weak reference;
    // m_registry is what keeps the metrics alive.
    m_exposer->RegisterCollectable(m_registry);
}

// Defaulted here, where Exposer is a complete type, as deleting it through a unique_ptr requires.
Metrics::~Metrics() = default;

// Add returns the existing counter when the label value is known and creates it otherwise, so a
// series first appears with its first event. Each distinct value stays as a series of its own, so
// values should come from a small fixed set.
Counter& Metrics::Labelled(Family<Counter>& f, const char* label, const std::string& value) {
    return f.Add({{label, value}});
}

void Metrics::Configure(Farm& farm) {
    // Remove destroys the gauges, which leaves the pointers in m_hosts dangling until the clear
    // below. Removing them makes hosts that left the farm vanish from the output instead of
    // keeping their last values.
    for (auto& [addr, g] : m_hosts) {
        m_up->Remove(g.up);
        m_sessions->Remove(g.sessions);
        m_pending->Remove(g.pending);
    }
    m_hosts.clear();
    // A host that stays in the farm gets new gauges too; they read 0 until the next Update.
    for (auto& [addr, h] : farm.Hosts()) {
        Labels l{{"host", lbreply::DottedAddress(addr)}};
        m_hosts[addr] = {&m_up->Add(l), &m_sessions->Add(l), &m_pending->Add(l)};
    }
}

void Metrics::Update(Farm& farm, Clock::time_point now) {
    for (auto& [addr, h] : farm.Hosts()) {
        auto it = m_hosts.find(addr);
        if (it == m_hosts.end())
            continue;
        it->second.up->Set(farm.IsUp(h, now) ? 1 : 0);
        // A host checked by connecting has no agent to report sessions, so it shows 0.
        it->second.sessions->Set(h.check == Check::Agent ? h.report.sessions : 0);
        it->second.pending->Set(static_cast<double>(farm.PendingCount(h, now)));
    }
}

void Metrics::Request(const std::string& kind) {
    Labelled(*m_requests, "kind", kind).Increment();
}
void Metrics::Dropped(const std::string& reason) {
    Labelled(*m_dropped, "reason", reason).Increment();
}
void Metrics::Report(const std::string& result) {
    Labelled(*m_reports, "result", result).Increment();
}
void Metrics::Answered(bool withHost) {
    Labelled(*m_answers, "result", withHost ? "host" : "no_host").Increment();
}

} // namespace lbfarm
