#include "lbquery/lbclock.h"

#include <atomic>

namespace {

std::atomic<const ILbClock*> g_pClock{nullptr};

} // namespace

std::chrono::milliseconds LbSpan(std::chrono::milliseconds wait) {
    const ILbClock* pClock = g_pClock.load();
    return pClock != nullptr ? pClock->Span(wait) : wait;
}

const ILbClock* LbSetClock(const ILbClock* pClock) {
    return g_pClock.exchange(pClock);
}
