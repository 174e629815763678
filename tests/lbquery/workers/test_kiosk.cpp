// The kiosk loop's pause and seed rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "lbquery/kiosk.h"

namespace {

// Pins down the arithmetic of the kiosk loop: a stored timeout becomes T, a random draw becomes a
// pause of draw modulo T seconds, and a hardware address becomes the seed for the draws. Tables
// cover the single rules, a sweep covers the range of pauses, and the last test chains seed, rand
// and pause as two clients would. The functions are called directly with plain values, so no test
// here waits.
TEST(KioskTimeout, OutOfRangeOrUnreadCountsAs45) {
    struct Case {
        BOOL bRead;
        DWORD dwValue, dwExpected;
    } cases[] = {{FALSE, 10, 45}, {TRUE, 0, 45},    {TRUE, 601, 45}, {TRUE, 0xFFFFFFFF, 45},
                 {TRUE, 1, 1},    {TRUE, 600, 600}, {TRUE, 3, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(LbKioskTimeout(c.bRead, c.dwValue), c.dwExpected)
            << "read " << c.bRead << " value " << c.dwValue;
}

TEST(KioskPause, RuleForSingleDraws) {
    struct Case {
        DWORD dwTimeout;
        int r;
        DWORD dwExpected;
    } cases[] = {
        {45, 0, 1000},   {45, 1, 1000}, {45, 44, 44000},    {45, 45, 1000}, {45, 46, 1000},
        {45, 89, 44000}, {3, 2, 2000},  {3, 3, 1000},       {1, 0, 1000},   {1, 12345, 1000},
        {2, 1, 1000},    {2, 2, 1000},  {600, 599, 599000}, {0, 44, 44000}, // outside 1..600: as 45
        {601, 45, 1000},
    };
    // A remainder of 0 is raised to one second: T 45 with r 45 leaves 0 and gives 1000, while r 89
    // leaves 44 and gives 44000. The row with T 601 and r 45 shows the fallback to 45, since a
    // real 601 would give 45000.
    for (const Case& c : cases)
        EXPECT_EQ(LbKioskPauseMs(c.dwTimeout, c.r), c.dwExpected)
            << "T " << c.dwTimeout << " r " << c.r;
}

TEST(KioskPause, AlwaysWholeSecondsFromOneToTMinusOne) {
    for (DWORD t : {1u, 2u, 3u, 45u, 600u}) {
        // For T 1 the formula would give a limit of 0, but the pause is still one second.
        const DWORD dwMax = t <= 2 ? 1000 : (t - 1) * 1000;
        for (int r = 0; r < 5000; ++r) {
            DWORD ms = LbKioskPauseMs(t, r);
            ASSERT_GE(ms, 1000u) << "T " << t << " r " << r;
            ASSERT_LE(ms, dwMax) << "T " << t << " r " << r;
            ASSERT_EQ(ms % 1000, 0u);
        }
        EXPECT_EQ(LbKioskPauseMs(t, RAND_MAX), LbKioskPauseMs(t, RAND_MAX % static_cast<int>(t)));
    }
}

TEST(HardwareAddressSeed, ReadsTheTwoHexParts) {
    struct Case {
        const WCHAR* pszText;
        DWORD dwExpected;
    } cases[] = {
        {u"00E0A1B2C3D4", 0x00E0u + 0xA1B2C3D4u},
        {u"00e0a1b2c3d4", 0x00E0u + 0xA1B2C3D4u},     // case does not matter
        {u"FFFFFFFFFFFF", 0xFFFFu + 0xFFFFFFFFu},     // the 32-bit sum wraps
        {u"00E0A1B2C3D4FFFF", 0x00E0u + 0xA1B2C3D4u}, // past the 12th: ignored
        {u"12345", 0x1234u + 0x5u},                   // short: parts as far as they reach
        {u"123", 0x123u},
        {u"zz12xxxxxx34", 0x0012u + 0x34u},    // a non-hex character is worth 0
        {u"00-E0-A1-B2", 0x000Eu + 0x0A10B2u}, // ... and keeps its place
        {u"", 0},
        {nullptr, 0},
    };
    // The first four characters and the next eight are read as two hex numbers and added, so FFFF
    // plus FFFFFFFF wraps to 0xFFFE.
    for (const Case& c : cases)
        EXPECT_EQ(LbHardwareAddressSeed(c.pszText), c.dwExpected);
}

TEST(HardwareAddressSeed, DifferentAddressesDrawDifferentPauses) {
    auto draw = [](const WCHAR* pszAddress) {
        srand(LbHardwareAddressSeed(pszAddress));
        std::vector<DWORD> pauses;
        // A single pause has just 44 possible values and could agree by chance, so fifty in a row
        // are compared.
        for (int i = 0; i < 50; ++i)
            pauses.push_back(LbKioskPauseMs(45, rand()));
        return pauses;
    };
    std::vector<DWORD> a = draw(u"00E0A1B2C3D4"), b = draw(u"00E0A1B2C3D5");
    EXPECT_NE(a, b);
    EXPECT_EQ(a, draw(u"00E0A1B2C3D4")); // the same client repeats its sequence
}

} // namespace
