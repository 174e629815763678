// The kiosk best-host loop's random pauses: the rules alone, free of registry and sockets, so
// that tests and benchmarks can draw pauses exactly as the loop does.
#pragma once

#include "platform/base/types.h"

// Bound T of the pauses from MaximumLBTimeout: 45 when unread or outside 1 to 600.
DWORD LbKioskTimeout(BOOL bRead, DWORD dwValue);

// Pause for one rand() value r: r modulo T, raised to 1 when 0, in milliseconds; 1 to T - 1
// seconds (1 second when T is 1 or 2). T outside 1 to 600 counts as 45.
DWORD LbKioskPauseMs(DWORD dwTimeout, int r);

// Seed from the adapter's hardware address text (12 hex digits): the value of characters 1-4
// plus the value of characters 5-12 (32-bit sum), case-insensitive. Only characters that exist
// are read: a shorter text gives shorter parts (or empty ones, worth 0); a character that is
// not a hex digit keeps its place but is worth 0; characters past the 12th are ignored.
DWORD LbHardwareAddressSeed(const WCHAR* pszAddress);

// The kiosk loop's sleep: the platform's Sleep, or the hook a test installed.
void LbKioskSleep(DWORD dwMilliseconds);

// Tests only: replaces the kiosk loop's sleep (null restores the platform's Sleep). Returns the
// previous hook.
typedef void (*LB_SLEEP_HOOK)(DWORD dwMilliseconds);
LB_SLEEP_HOOK LbSetKioskSleepHook(LB_SLEEP_HOOK pfnHook);
