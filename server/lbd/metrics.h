// qrm-lbd's metrics in the Prometheus text format, served on an opt-in loopback port.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "server/farm.h"

namespace prometheus {
// Forward declarations keep the Prometheus headers out of every file that includes this one; only
// pointers and references to these types appear below.
class Exposer;
class Registry;
class Counter;
class Gauge;
template <typename T> class Family;
} // namespace prometheus

namespace lbfarm {

class Metrics {
public:
    explicit Metrics(const std::string& bindAddress); // throws when it cannot bind
    // Declared here and defined where Exposer is complete, because the unique_ptr member needs the
    // full type to delete it.
    ~Metrics();
    void Configure(Farm& farm); // one series per configured host
    void Update(Farm& farm, Clock::time_point now);
    void Request(const std::string& kind);
    void Dropped(const std::string& reason);
    void Report(const std::string& result);
    void Answered(bool withHost);

private:
    prometheus::Counter& Labelled(prometheus::Family<prometheus::Counter>& f, const char* label,
                                  const std::string& value);

    std::shared_ptr<prometheus::Registry> m_registry;
    std::unique_ptr<prometheus::Exposer> m_exposer;
    // Plain pointers, because a registry owns the families registered in it. They stay good only
    // while m_registry keeps that registry alive, so they must not be deleted or outlive it.
    prometheus::Family<prometheus::Counter>* m_requests;
    prometheus::Family<prometheus::Counter>* m_dropped;
    prometheus::Family<prometheus::Counter>* m_reports;
    prometheus::Family<prometheus::Counter>* m_answers;
    prometheus::Family<prometheus::Gauge>* m_up;
    prometheus::Family<prometheus::Gauge>* m_sessions;
    prometheus::Family<prometheus::Gauge>* m_pending;
    struct HostGauges {
        prometheus::Gauge *up, *sessions, *pending;
    };
    std::map<uint32_t, HostGauges> m_hosts;
};

} // namespace lbfarm
