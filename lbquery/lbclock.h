// The clock of the load-balance waits: the protocol's reply windows and drains, and how long the
// wait windows hold their final state. Each wait is set in the protocol's (or the window's) own
// milliseconds; the clock says how long it really lasts. The real clock keeps them as they are.
// A test whose servers answer at once or not at all installs a faster one, so that it does not
// sit out windows that nothing will arrive in.
#pragma once

#include <chrono>

class ILbClock {
public:
    virtual ~ILbClock() = default;
    virtual std::chrono::milliseconds Span(std::chrono::milliseconds wait) const = 0;
};

// How long wait lasts by the installed clock.
std::chrono::milliseconds LbSpan(std::chrono::milliseconds wait);

// Installs pClock (null: the real clock); returns the previous one, null for the real clock.
// The clock must outlive every wait that may still read it.
const ILbClock* LbSetClock(const ILbClock* pClock);
