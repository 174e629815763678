// Request builders and reply parsers on crafted datagrams.
#include "lbquery/lbwire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/lbquery/wirebytes.h"
#include "tests/support/testsupport.h"

namespace {

using namespace qrm::lb;
using namespace qrm::test::wire;

// The lengths follow from a 16-byte head plus each given text with its NUL. In version 4 a group
// of 247 makes 16 + 248 * 2 = 512, and one more unit would make 514. User 100 and group 146 give
// 16 + 202 + 294 = 512. In version 1 the group takes one byte per character while the user still
// takes two: 16 + 11 * 2 + 128.
TEST(LbWire, RequestLimits) {
    struct Case {
        const char* what;
        WORD wVersion;
        int nUser, nGroup; // characters; -1: none given
        int nExpected;     // datagram length, 0: refused
    } cases[] = {
        {"fits exactly", 4, -1, 247, 512},
        {"one unit too many", 4, -1, 248, 0},
        {"user fits exactly", 4, 247, -1, 512},
        {"user too long", 4, 248, -1, 0},
        {"both share the datagram", 4, 100, 146, 512},
        {"both too long together", 4, 100, 147, 0},
        {"empty user counts its NUL", 0, 0, 3, 16 + 2 + 8},
        {"count over 255", 4, 255, -1, 0},
        {"v1 group of 127", 1, 10, 127, 16 + 22 + 128},
        {"v1 group of 128", 1, -1, 128, 0},
        {"v1 without group", 1, 3, -1, 0},
    };
    for (const Case& c : cases) {
        // A count of -1 also gives an empty string here, but the call below turns it into a null
        // pointer. That keeps "none given", which adds no bytes, apart from an empty text, which
        // adds its NUL.
        std::u16string user(c.nUser > 0 ? c.nUser : 0, u'u');
        std::u16string group(c.nGroup > 0 ? c.nGroup : 0, u'g');
        BYTE buf[LB_MAX_DATAGRAM];
        EXPECT_EQ(BuildBestHostRequest(buf, c.wVersion, c.nGroup < 0 ? nullptr : group.c_str(),
                                       c.nUser < 0 ? nullptr : user.c_str(), 1),
                  c.nExpected)
            << c.what;
    }
    BYTE buf[LB_MAX_DATAGRAM];
    // The head is 4 bytes here, so 253 characters and a NUL give 4 + 254 * 2 = 512. The byte at
    // offset 1 holds the length in units with the NUL included, hence 254.
    EXPECT_EQ(BuildAppListRequest(buf, std::u16string(253, u'g').c_str()), 512);
    EXPECT_EQ(buf[1], 254);
    EXPECT_EQ(BuildAppListRequest(buf, std::u16string(254, u'g').c_str()), 0);
    EXPECT_EQ(BuildAppListRequest(buf, nullptr), 0);
}

TEST(LbWire, GreetingReplyNeedsTwelveBytesOfTypeTwo) {
    // The name is qualified because both namespaces in use have a GreetingReply: the parsed
    // structure in one and the datagram builder in the other.
    qrm::lb::GreetingReply r;
    Bytes good = qrm::test::wire::GreetingReply(3, 0x0100007F, 10);
    ASSERT_TRUE(ParseGreetingReply(good.data(), static_cast<int>(good.size()), &r));
    EXPECT_EQ(r.wServerVersion, 3);
    EXPECT_EQ(r.dwQueryServer, 0x0100007Fu);
    // The parser adds 5 to the wait in the reply, so 10 becomes 15.
    EXPECT_EQ(r.nReplyWait, 15);
    EXPECT_FALSE(ParseGreetingReply(good.data(), 11, &r));
    good[0] = 1;
    EXPECT_FALSE(ParseGreetingReply(good.data(), 12, &r));
    Bytes huge = qrm::test::wire::GreetingReply(3, 1, 0x7FFFFFFB); // 5 more would overflow
    ASSERT_TRUE(ParseGreetingReply(huge.data(), 12, &r));
    // The wait is capped at 3600 before the 5 is added. Adding first would take 0x7FFFFFFB one
    // past the largest signed 32-bit value.
    EXPECT_EQ(r.nReplyWait, 3605);
}

// The version decides how the texts are bounded. Version 1 counts 8-bit characters, so a count of
// 2 cuts "abc" to "ab". Version 2 counts bytes of UTF-16, so 3 holds one whole unit and 255 holds
// 127. Version 4 goes by the NULs instead: a program of 300 units is cut to 255, yet the directory
// is looked for after the program's real end. The type must fit as well, 4 for version 1 and 14
// for the later ones.
TEST(LbWire, BestHostReplyTextsStayInTheDatagramAndTheirBuffers) {
    std::u16string longText(300, u'p');
    struct Case {
        const char* what;
        WORD wVersion;
        Bytes reply;
        BOOL bOk;
        std::u16string program, workDir;
    } cases[] = {
        {"v1 count beyond the datagram", 1, BestHostReply(4, 200, 9, 0, A8("abc", false)), TRUE,
         u"abc", u""},
        {"v1 count shorter than the text", 1, BestHostReply(4, 2, 9, 0, A8("abc")), TRUE, u"ab",
         u""},
        {"v2 odd count", 2, BestHostReply(14, 3, 9, 0, U16(u"ab")), TRUE, u"a", u""},
        {"v2 count over 255 units of text", 2, BestHostReply(14, 255, 9, 0, U16(longText, false)),
         TRUE, std::u16string(127, u'p'), u""},
        {"v4 long program cut, directory still found", 4,
         BestHostReply(14, 0, 9, 0, U16(longText) + U16(u"dir")), TRUE, std::u16string(255, u'p'),
         u"dir"},
        {"v4 program without NUL", 4, BestHostReply(14, 0, 9, 0, U16(u"pro", false) + Bytes{'g'}),
         TRUE, u"pro", u""},
        {"v4 no texts at all", 4, BestHostReply(14, 0, 9, 0, {}), TRUE, u"", u""},
        {"v4 wrong type", 4, BestHostReply(4, 0, 9, 0, {}), FALSE, u"", u""},
        {"v1 wrong type", 1, BestHostReply(14, 0, 9, 0, {}), FALSE, u"", u""},
        {"head cut short", 4, Bytes{14, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0}, FALSE, u"", u""},
    };
    for (const Case& c : cases) {
        // Guard units after each buffer show a write past its 256 units.
        WCHAR program[LB_BEST_HOST_TEXT_LEN + 1], workDir[LB_BEST_HOST_TEXT_LEN + 1];
        // A text that the parser leaves alone then reads as empty instead of as stray stack
        // contents.
        program[0] = workDir[0] = 0;
        program[LB_BEST_HOST_TEXT_LEN] = workDir[LB_BEST_HOST_TEXT_LEN] = u'#';
        DWORD dwHost = 0, dwNumber = 0;
        // Exactly the reply's bytes, so ASan sees any read past them.
        std::unique_ptr<BYTE[]> exact(new BYTE[c.reply.size() + 1]);
        memcpy(exact.get(), c.reply.data(), c.reply.size());
        EXPECT_EQ(ParseBestHostReply(exact.get(), static_cast<int>(c.reply.size()), c.wVersion,
                                     &dwHost, &dwNumber, program, workDir),
                  c.bOk)
            << c.what;
        // The guards are checked before refused replies are skipped, so a parser that writes too
        // far and then fails is caught too.
        EXPECT_EQ(program[LB_BEST_HOST_TEXT_LEN], u'#') << c.what;
        EXPECT_EQ(workDir[LB_BEST_HOST_TEXT_LEN], u'#') << c.what;
        if (!c.bOk)
            continue;
        EXPECT_EQ(dwHost, 9u) << c.what;
        EXPECT_EQ(std::u16string(program), c.program) << c.what;
        EXPECT_EQ(std::u16string(workDir), c.workDir) << c.what;
    }
}

// A record counts only if its fixed words are whole and each of its texts is present. A text needs
// its NUL when another follows, but the last one may run to the end of the datagram, where an odd
// byte is ignored. Versions 0 and 1 have three fixed words and version 2 has four; version 4 adds
// the directory, so a version 2 record read as version 4 is dropped.
TEST(LbWire, GroupRecordsCutShortAreDroppedAndLongTextsCut) {
    const Group a{1, 2, 3, 4, u"Alpha", u"run", u"dir"};
    const Bytes v4 = GroupRecord(4, a);
    const Bytes v2 = GroupRecord(2, a);
    std::u16string longName(200, u'n'), longProgram(400, u'p');
    struct Case {
        const char* what;
        WORD v;
        // Serves both as the count written into the datagram and as the room in the output array.
        int nMax;
        Bytes records;
        int nExpected;
        std::u16string lastName, lastProgram, lastWorkDir;
    } cases[] = {
        {"whole", 4, 2, v4 + v4, 2, u"Alpha", u"run", u"dir"},
        {"count below what is there", 4, 1, v4 + v4, 1, u"Alpha", u"run", u"dir"},
        {"fixed words cut", 4, 2, v4 + Bytes(v4.begin(), v4.begin() + 15), 1, u"Alpha", u"run",
         u"dir"},
        {"name without NUL", 2, 1, Bytes(v2.begin(), v2.begin() + 16) + U16(u"Alp", false), 0, u"",
         u"", u""},
        {"last text without NUL runs to the end", 2, 1, Bytes(v2.begin(), v2.end() - 2), 1,
         u"Alpha", u"run", u""},
        {"odd byte after the last text", 2, 1, Bytes(v2.begin(), v2.end() - 1), 1, u"Alpha", u"run",
         u""},
        {"last text missing", 2, 1, Bytes(v2.begin(), v2.begin() + 16) + U16(u"Alpha"), 0, u"", u"",
         u""},
        {"v4 directory missing", 4, 1, GroupRecord(2, a), 0, u"", u"", u""},
        {"overlong texts cut", 4, 1, GroupRecord(4, {1, 1, 0, 0, longName, longProgram, longName}),
         1, std::u16string(127, u'n'), std::u16string(255, u'p'), std::u16string(127, u'n')},
        {"v1 8-bit texts", 1, 1, Le32(1) + Le32(1) + Le32(0) + A8("G\xE9") + A8("x"), 1, u"G\u00e9",
         u"x", u""},
        {"v0 is UTF-16 without a fourth word", 0, 1, GroupRecord(0, a), 1, u"Alpha", u"run", u""},
    };
    for (const Case& c : cases) {
        Bytes d = ListDatagram(8, static_cast<BYTE>(c.nMax), c.v, 1, c.records);
        // The allocation is exactly as long as the datagram, so a read past the last record leaves
        // the heap block and ASan can report it.
        std::unique_ptr<BYTE[]> exact(new BYTE[d.size()]);
        memcpy(exact.get(), d.data(), d.size());
        std::vector<LB_GROUP_RECORD> out(static_cast<size_t>(c.nMax));
        int n = ParseGroupRecords(exact.get(), static_cast<int>(d.size()), c.v, c.nMax, out.data());
        ASSERT_EQ(n, c.nExpected) << c.what;
        if (n == 0)
            continue;
        // Only the last accepted record is compared. The skip for n == 0 above keeps this index
        // from wrapping round.
        const LB_GROUP_RECORD& r = out[static_cast<size_t>(n - 1)];
        EXPECT_EQ(std::u16string(r.szName), c.lastName) << c.what;
        EXPECT_EQ(std::u16string(r.szProgram), c.lastProgram) << c.what;
        EXPECT_EQ(std::u16string(r.szWorkingDir), c.lastWorkDir) << c.what;
    }
    // The head announces one record but ends after four bytes, so there is nothing to parse and
    // the result is 0.
    BYTE head[4] = {8, 1, 4, 0};
    LB_GROUP_RECORD r;
    EXPECT_EQ(ParseGroupRecords(head, 4, 4, 1, &r), 0);
}

// The same rules hold for application records, but the program field is larger: 600 units are cut
// to 511, and the directory after them is still found.
TEST(LbWire, AppRecordsCutShortAreDroppedAndLongTextsCut) {
    std::u16string longProgram(600, u'p');
    struct Case {
        const char* what;
        WORD v;
        Bytes records;
        int nExpected;
        std::u16string program, workDir;
    } cases[] = {
        {"v2", 2, AppRecord(2, u"A", u"a.exe", u""), 1, u"a.exe", u""},
        {"v4", 4, AppRecord(4, u"A", u"a.exe", u"\\w"), 1, u"a.exe", u"\\w"},
        {"long program", 4, AppRecord(4, u"A", longProgram, u"\\w"), 1, std::u16string(511, u'p'),
         u"\\w"},
        {"program missing", 2, U16(u"A"), 0, u"", u""},
        {"directory without NUL", 4, U16(u"A") + U16(u"a") + U16(u"\\w", false), 1, u"a", u"\\w"},
    };
    for (const Case& c : cases) {
        Bytes d = ListDatagram(24, 1, c.v, 1, c.records);
        std::unique_ptr<BYTE[]> exact(new BYTE[d.size()]);
        memcpy(exact.get(), d.data(), d.size());
        // The record starts out uninitialized, so even an expected empty directory has to be
        // written by the parser.
        LB_APP_RECORD r;
        ASSERT_EQ(ParseAppRecords(exact.get(), static_cast<int>(d.size()), c.v, 1, &r), c.nExpected)
            << c.what;
        if (c.nExpected == 0)
            continue;
        EXPECT_EQ(std::u16string(r.szName), u"A") << c.what;
        EXPECT_EQ(std::u16string(r.szProgram), c.program) << c.what;
        EXPECT_EQ(std::u16string(r.szWorkingDir), c.workDir) << c.what;
    }
}

// Two bytes are enough when the count is 0. Any other count needs the full eight, so seven bytes
// with a count of 1 are refused, as is a single byte.
TEST(LbWire, ListHeaderNeedsEightBytesWhenItCarriesRecords) {
    ListHeader h;
    BYTE none[2] = {24, 0};
    ASSERT_TRUE(ParseListHeader(none, 2, &h));
    EXPECT_EQ(h.nRecords, 0);
    BYTE cut[7] = {8, 1, 4, 0, 0, 3, 0};
    EXPECT_FALSE(ParseListHeader(cut, 7, &h));
    EXPECT_FALSE(ParseListHeader(cut, 1, &h));
    BYTE full[8] = {16, 3, 2, 0, 0, 5, 0, 0};
    ASSERT_TRUE(ParseListHeader(full, 8, &h));
    EXPECT_EQ(h.type, 16);
    EXPECT_EQ(h.nRecords, 3);
    // The version is the little-endian word at offset 2, so the bytes 2, 0 read as 2.
    EXPECT_EQ(h.wVersion, 2);
    EXPECT_EQ(h.nDatagrams, 5);
}

// Every text the parsers leave ends within its field.
template <size_t N> bool Terminated(const WCHAR (&text)[N]) {
    // The loop stops at the array size, which the template deduces, so a field without a NUL gives
    // false instead of a read beyond it.
    for (size_t i = 0; i < N; ++i)
        if (text[i] == 0)
            return true;
    return false;
}

// The fuzzers' corpus (crafted and found datagrams) through every parser and version.
TEST(LbWire, CorpusDatagramsParseWithinBounds) {
    namespace fs = std::filesystem;
    fs::path root = qrm::test::SourcePath("fuzz/lbquery/corpus");
    // Iterating a missing directory would throw, so the test stops here with the path in its
    // message.
    ASSERT_TRUE(fs::is_directory(root)) << root;
    int nFiles = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        std::string data = qrm::test::ReadFile(entry.path().string());
        const int n = static_cast<int>(std::min<size_t>(data.size(), LB_MAX_DATAGRAM));
        // An empty file still gets a one-byte block, while the parsers are told the length is 0.
        std::unique_ptr<BYTE[]> exact(new BYTE[n > 0 ? n : 1]);
        memcpy(exact.get(), data.data(), static_cast<size_t>(n));
        ++nFiles;
        // The version is passed beside the datagram, so every file is also parsed under formats it
        // was not made for.
        for (WORD v = 0; v <= 5; ++v) {
            // The record count in a datagram is one byte, so 255 entries hold the most it can
            // announce.
            std::vector<LB_GROUP_RECORD> groups(255);
            int ng = ParseGroupRecords(exact.get(), n, v, 255, groups.data());
            // This has to hold before the loop below uses ng to index the array.
            ASSERT_LE(ng, 255);
            for (int i = 0; i < ng; ++i)
                ASSERT_TRUE(Terminated(groups[i].szName) && Terminated(groups[i].szProgram) &&
                            Terminated(groups[i].szWorkingDir))
                    << entry.path();
            std::vector<LB_APP_RECORD> apps(255);
            int na = ParseAppRecords(exact.get(), n, v, 255, apps.data());
            for (int i = 0; i < na; ++i)
                ASSERT_TRUE(Terminated(apps[i].szName) && Terminated(apps[i].szProgram) &&
                            Terminated(apps[i].szWorkingDir))
                    << entry.path();
            WCHAR program[LB_BEST_HOST_TEXT_LEN] = {}, workDir[LB_BEST_HOST_TEXT_LEN] = {};
            DWORD dwHost, dwNumber;
            // The texts are examined only after a successful parse; a refused reply promises
            // nothing about them.
            if (ParseBestHostReply(exact.get(), n, v, &dwHost, &dwNumber, program, workDir)) {
                ASSERT_TRUE(Terminated(program) && Terminated(workDir)) << entry.path();
            }
            qrm::lb::GreetingReply g;
            if (ParseGreetingReply(exact.get(), n, &g)) {
                // Whatever bytes stand in the wait field, even ones that read as negative, the
                // result must not fall below the 5 that is added.
                ASSERT_GE(g.nReplyWait, 5);
            }
        }
    }
    // Without this check an empty corpus directory would pass with nothing parsed.
    EXPECT_GT(nFiles, 0);
}

} // namespace
