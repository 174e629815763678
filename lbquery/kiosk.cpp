/*
 * Works out the kiosk loop's pause lengths and random seed, and sleeps through a replaceable hook.
 * The timeout is first brought into range, then bounds the random number. The hook is the only
 * state kept between calls.
 */
#include "lbquery/kiosk.h"

#include <atomic>

#include "platform/system/thread.h"

namespace {

std::atomic<LB_SLEEP_HOOK> g_pfnSleepHook{nullptr};

DWORD HexDigitValue(WCHAR ch) {
    if (ch >= u'0' && ch <= u'9')
        return ch - u'0';
    if (ch >= u'A' && ch <= u'F')
        ch = static_cast<WCHAR>(ch - u'A' + u'a');
    if (ch >= u'a' && ch <= u'f')
        return 10 + (ch - u'a');
    return 0;
}

// Characters [first, first + count) of the text, as far as it reaches, read as hex.
DWORD HexPart(const WCHAR* psz, size_t len, size_t first, size_t count) {
    if (first >= len)
        return 0;
    // A short part is read as a smaller number: "12345" gives 0x1234 + 0x5.
    size_t end = first + count < len ? first + count : len;
    DWORD value = 0, power = 1;
    for (size_t i = end; i > first; --i) {
        value += HexDigitValue(psz[i - 1]) * power;
        power *= 16;
    }
    return value;
}

} // namespace

DWORD LbKioskTimeout(BOOL bRead, DWORD dwValue) {
    return (bRead && dwValue >= 1 && dwValue <= 600) ? dwValue : 45;
}

DWORD LbKioskPauseMs(DWORD dwTimeout, int r) {
    // With T = 45, r = 100 leaves 10, so the pause is 10000 ms.
    DWORD t = LbKioskTimeout(TRUE, dwTimeout);
    // rand() never returns a negative value; folding one here keeps the rule total.
    DWORD pause = static_cast<DWORD>(r < 0 ? -(r + 1) : r) % t;
    if (pause == 0)
        pause = 1;
    return pause * 1000 < t * 1000 ? pause * 1000 : t * 1000;
}

DWORD LbHardwareAddressSeed(const WCHAR* pszAddress) {
    if (pszAddress == nullptr)
        return 0;
    size_t len = 0;
    while (len < 12 && pszAddress[len] != 0)
        ++len;
    // "00A0C9123456" gives 0x00A0 + 0xC9123456 = 0xC91234F6; a larger sum wraps at 32 bits.
    return HexPart(pszAddress, len, 0, 4) + HexPart(pszAddress, len, 4, 8);
}

void LbKioskSleep(DWORD dwMilliseconds) {
    // Loaded once, so the null test and the call see the same hook.
    LB_SLEEP_HOOK pfn = g_pfnSleepHook.load();
    if (pfn != nullptr)
        pfn(dwMilliseconds);
    else
        Sleep(dwMilliseconds);
}

LB_SLEEP_HOOK LbSetKioskSleepHook(LB_SLEEP_HOOK pfnHook) {
    return g_pfnSleepHook.exchange(pfnHook);
}
