// The load-balance waits at a tenth of their length, for tests whose servers answer at once or
// never: they need not sit out reply windows, drains and holds that nothing arrives in. The
// socket waits stay real waits, only shorter, so every rule about what a wait takes and drops
// still runs; a test that makes a server answer late keeps the real clock.
#pragma once

#include "lbquery/lbclock.h"

namespace qrm::test {

class CTenthLbClock final : public ILbClock {
public:
    std::chrono::milliseconds Span(std::chrono::milliseconds wait) const override {
        return wait / 10;
    }
};

// Static, so that a worker a test left running may still read it.
inline const ILbClock* TenthLbClock() {
    static const CTenthLbClock clock;
    return &clock;
}

// Installs a clock for its scope (null: the real one).
class ScopedLbClock {
public:
    explicit ScopedLbClock(const ILbClock* pClock) : m_pPrevious(LbSetClock(pClock)) {}
    ~ScopedLbClock() { LbSetClock(m_pPrevious); }
    ScopedLbClock(const ScopedLbClock&) = delete;
    ScopedLbClock& operator=(const ScopedLbClock&) = delete;

private:
    const ILbClock* m_pPrevious;
};

} // namespace qrm::test
