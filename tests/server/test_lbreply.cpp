// The request decoder the server answers from: what the strict form refuses that the
// simulator's lenient form still takes.
#include <gtest/gtest.h>

#include "server/lbreply.h"
#include "tests/tools/qrm-lbsim/lbsimtest.h"

namespace {

using namespace qrm::test;
using lbreply::DecodeRequest;
using lbreply::Kind;
using lbreply::Parse;

Bytes WideRaw(std::initializer_list<uint16_t> units) {
    Bytes b;
    for (uint16_t u : units)
        b.insert(b.end(), {uint8_t(u), uint8_t(u >> 8)});
    return b;
}

// A best-host head with explicit counts, so the counts can disagree with the texts.
Bytes BestHostHead(uint8_t type, uint8_t u, uint32_t protocol, uint8_t g) {
    return Cat({{type, u, uint8_t(type == 3 ? 1 : 4), 0}, Le32(0), Le32(protocol), {g, 0, 0, 0}});
}

Bytes Cut(Bytes b, size_t n) {
    b.resize(b.size() - n);
    return b;
}

struct Case {
    const char* what;
    Bytes datagram;
    bool lenient; // decoded by the lenient form
    bool strict;  // decoded by the strict form
};

TEST(LbReplyDecode, StrictFormRefusesWhatIsNotExactlyARequest) {
    // Names of n units count the NUL: 255 units make a 514-byte list request, 254 exactly 512.
    const std::string name255(254, 'n'), name254(253, 'n'), name248(247, 'n');
    const std::vector<Case> cases = {
        {"greeting", GreetingRequest(), true, true},
        {"greeting with a count", {1, 3, 4, 0}, true, false},
        {"greeting with a tail", {1, 0, 4, 0, 0}, true, false},
        {"group list", GroupListRequest(), true, true},
        {"three bytes", {1, 0, 4}, false, false},
        {"unknown type", {9, 0, 4, 0}, false, false},
        {"type 2 (a reply)", {2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, false},
        {"app list", AppListRequest("Sales"), true, true},
        {"app list name of 254 units", AppListRequest(name254), true, true},
        {"app list name of 255 units", AppListRequest(name255), true, false},
        {"app list name of 0 units", {23, 0, 4, 0}, true, false},
        {"app list without the NUL", Cat({{23, 2, 4, 0}, WideRaw({'A', 'B'})}), true, false},
        {"app list NUL inside", Cat({{23, 3, 4, 0}, WideRaw({'A', 0, 0})}), true, false},
        {"app list count past the end", Cat({{23, 9, 4, 0}, Wide("AB")}), false, false},
        {"app list bytes beyond the name", Cat({AppListRequest("AB"), {0, 0}}), true, false},
        {"best host", BestHostRequest(13, "Sales", "anna", 1), true, true},
        {"best host v1", BestHostRequest(3, "Sales", "anna", 4), true, true},
        {"best host, no texts", BestHostRequest(13, "", "", 2), true, true},
        {"best host, user of 248 units", BestHostRequest(13, "", name248, 1), true, true},
        {"best host, user of 255 units", BestHostRequest(13, "", name255, 1), true, false},
        {"best host, protocol 3", BestHostRequest(13, "Sales", "", 3), true, false},
        {"best host, protocol 0", BestHostRequest(13, "Sales", "", 0), true, false},
        {"best host, 15 bytes", Cut(BestHostHead(13, 0, 1, 0), 1), false, false},
        {"best host, group count past the end", Cat({BestHostHead(13, 0, 1, 4), Wide("AB")}), false,
         false},
        {"best host, group without NUL", Cat({BestHostHead(13, 0, 1, 2), WideRaw({'A', 'B'})}),
         true, false},
        {"best host v1, group without NUL", Cat({BestHostHead(3, 0, 1, 2), {'A', 'B'}}), true,
         false},
        {"best host, user without NUL",
         Cat({BestHostHead(13, 2, 1, 3), WideRaw({'u', 'v'}), Wide("AB")}), true, false},
        {"best host, trailing bytes", Cat({BestHostRequest(13, "AB", "", 1), {0}}), true, false},
        {"oversized", Cat({GreetingRequest(), Bytes(600, 0)}), true, false},
    };
    for (const Case& c : cases) {
        auto lenient = DecodeRequest(c.datagram.data(), c.datagram.size(), Parse::Lenient);
        auto strict = DecodeRequest(c.datagram.data(), c.datagram.size(), Parse::Strict);
        EXPECT_EQ(lenient.request.has_value(), c.lenient) << c.what << ": " << lenient.error;
        EXPECT_EQ(strict.request.has_value(), c.strict) << c.what << ": " << strict.error;
        if (!strict.request) {
            EXPECT_FALSE(strict.error.empty()) << c.what;
        }
    }
}

TEST(LbReplyDecode, StrictFormKeepsTheTextsAndFields) {
    Bytes d = BestHostRequest(3, "Sal\xe9s", "anna", 4);
    auto r = DecodeRequest(d.data(), d.size(), Parse::Strict).request;
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, Kind::BestHostV1);
    EXPECT_EQ(r->group, "Sal\xc3\xa9s"); // the 8-bit text as UTF-8
    EXPECT_EQ(r->user, "anna");
    EXPECT_EQ(r->protocol, 4u);
    Bytes none = BestHostRequest(13, "", "", 1);
    r = DecodeRequest(none.data(), none.size(), Parse::Strict).request;
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->hasGroup);
    EXPECT_FALSE(r->hasUser);
}

TEST(LbReplyPrintable, ControlCharactersShowAsTheirCodes) {
    const std::pair<std::string, std::string> cases[] = {
        {"anna", "anna"},
        {"Sal\xc3\xa9s \xe2\x82\xac", "Sal\xc3\xa9s \xe2\x82\xac"}, // e acute, euro sign
        {"eve\nqrm-lbd: forged", "eve\\x0Aqrm-lbd: forged"},
        {"\x1b[2J\t\x7f", "\\x1B[2J\\x09\\x7F"},
        {"a\xc2\x9b"
         "31mb",
         "a\\x9B"
         "31mb"},                 // the one-unit CSI of C1
        {"\xc2\xa0", "\xc2\xa0"}, // no-break space is printable
        {"cut\xc2", "cut\xc2"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(lbreply::Printable(in), out) << in;
}

} // namespace
