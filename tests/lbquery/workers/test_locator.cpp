// The server search: the three ways, the preferred list's rotation and what is never sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "lbquery/locator.h"
#include "platform/base/textconv.h"
#include "store/record_names.h"
#include "tests/lbquery/workers/fixture.h"

namespace qrm::test {
namespace {

// Runs the server search against scripted peers on the test's own loopback network. A test stores
// the connection settings, starts a peer where an answer should or must not come from, calls
// Locate, and then checks the session, the result text, the peer's datagram counts and the stored
// list. Together the cases fix how the way is chosen: a subnet setting that is unset or 1
// broadcasts on the subnet, while 0 leads to the preferred list or, when that is switched off with
// 0, to the broadcast address.
class LocatorTest : public QuickWorkersTest {};

TEST_F(LocatorTest, WithNoSettingsBroadcastsOnTheLocalSubnet) {
    SetAdapter();
    PeerScript script;
    script.queryServer = Addr(9); // the result names the query server, not who was greeted
    LbPeer peer({Addr(255)}, script);
    CServerLocator locator;
    ASSERT_TRUE(locator.m_bWinsockStarted);
    ASSERT_TRUE(locator.Locate(nullptr));
    ASSERT_NE(locator.m_pSession, nullptr);
    EXPECT_EQ(LbGetQueryServer(locator.m_pSession), PeerAddress(Addr(9)));
    EXPECT_EQ(locator.m_strResult, CString(U16(Addr(9) + " responded.")));
    EXPECT_EQ(peer.Received(1), 1);
}

TEST_F(LocatorTest, SubnetBroadcastThatNobodyAnswersHasNoFallback) {
    SetAdapter();
    SetDword(REGKEY_CONNECTIONS, REGVAL_LOCAL_SUBNET_BROADCAST, 1);
    SetMultiString(REGKEY_CONNECTIONS, REGVAL_PREFERRED_SERVERS, {WAddr(2)});
    // This server would answer if it were greeted, so its zero count shows that the list was not
    // tried after the broadcast met silence.
    LbPeer preferred({Addr(2)}, PeerScript{});
    CServerLocator locator;
    EXPECT_FALSE(locator.Locate(nullptr));
    EXPECT_EQ(locator.m_pSession, nullptr);
    EXPECT_EQ(preferred.ReceivedTotal(), 0);
}

TEST_F(LocatorTest, BroadcastAddressIsGreetedWhenPreferredListIsOff) {
    SetDword(REGKEY_CONNECTIONS, REGVAL_LOCAL_SUBNET_BROADCAST, 0);
    SetDword(REGKEY_CONNECTIONS, REGVAL_USE_PREFERRED_SERVER_LIST, 0);
    SetString(REGKEY_CONNECTIONS, REGVAL_BROADCAST_ADDRESS, WAddr(255));
    PeerScript script;
    script.queryServer = Addr(7);
    LbPeer peer({Addr(255)}, script);
    CServerLocator locator;
    ASSERT_TRUE(locator.Locate(nullptr));
    EXPECT_EQ(locator.m_strResult, CString(U16(Addr(7) + " responded.")));
    EXPECT_EQ(peer.Received(1), 1);
}

// Settings under which the search must give up before sending anything, though a server would
// answer at the subnet broadcast address and at the adapter's own address.
struct SilentCase {
    const char* name;
    // An absent value is left out of the store, which is not the same as 0: with no subnet setting
    // the search would broadcast.
    std::optional<DWORD> subnet, preferred;
    std::optional<std::vector<int>> servers; // hosts of this test's network
    std::optional<std::string> broadcast;    // "@" stands for this test's network
};
// GoogleTest finds this overload through the parameter's namespace and prints the case name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const SilentCase& c, std::ostream* os) {
    *os << c.name;
}

class LocatorSilentFailure : public LocatorTest,
                             public ::testing::WithParamInterface<SilentCase> {};

TEST_P(LocatorSilentFailure, FailsWithoutAnyDatagram) {
    const SilentCase& c = GetParam();
    SetAdapter();
    if (c.subnet)
        SetDword(REGKEY_CONNECTIONS, REGVAL_LOCAL_SUBNET_BROADCAST, *c.subnet);
    if (c.preferred)
        SetDword(REGKEY_CONNECTIONS, REGVAL_USE_PREFERRED_SERVER_LIST, *c.preferred);
    std::optional<std::vector<std::u16string>> servers;
    if (c.servers) {
        // The list has to exist before hosts are added: an empty list is then stored as an empty
        // value and expected back as one, while a case without a list keeps nullopt and expects no
        // stored value.
        servers.emplace();
        for (int host : *c.servers)
            servers->push_back(WAddr(host));
        SetMultiString(REGKEY_CONNECTIONS, REGVAL_PREFERRED_SERVERS, *servers);
    }
    if (c.broadcast) {
        std::string text = *c.broadcast;
        // Puts this test's network in place of the @, so that @.255 names the address the peer
        // listens on and a greeting sent there would be counted.
        if (size_t at = text.find('@'); at != std::string::npos)
            text.replace(at, 1, m_net);
        SetString(REGKEY_CONNECTIONS, REGVAL_BROADCAST_ADDRESS, U16(text));
    }
    LbPeer peer({Addr(255), Addr(1)}, PeerScript{});
    CServerLocator locator;
    EXPECT_FALSE(locator.Locate(nullptr));
    EXPECT_EQ(locator.m_pSession, nullptr);
    EXPECT_TRUE(locator.m_strResult.IsEmpty());
    EXPECT_EQ(peer.ReceivedTotal(), 0);
    EXPECT_EQ(StoredPreferred(), servers); // nothing stored or rewritten
}

// In UnknownMethod the subnet way is off and the list setting is 2, so neither the list nor the
// broadcast address is used although both are filled in. A subnet setting of 2 does not broadcast
// either. Text after the address makes the whole broadcast address unusable rather than being cut
// off.
INSTANTIATE_TEST_SUITE_P(
    Settings, LocatorSilentFailure,
    ::testing::Values(SilentCase{"NoPreferredList", 0, std::nullopt, std::nullopt, std::nullopt},
                      SilentCase{"EmptyPreferredList", 0, 1, std::vector<int>{}, std::nullopt},
                      SilentCase{"UnknownMethod", 0, 2, std::vector<int>{1}, "@.255"},
                      SilentCase{"SubnetTwoAndUnknownMethod", 2, 2, std::vector<int>{1}, "@.255"},
                      SilentCase{"NoBroadcastAddress", 0, 0, std::vector<int>{1}, std::nullopt},
                      SilentCase{"BroadcastAddressWithTrailingText", 0, 0, std::nullopt,
                                 "@.255 x"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PreferredCase {
    const char* name;
    int nEntries;   // entries 127.N.M.1 .. .nEntries
    int nAnswering; // 1-based entry that answers; 0: none
    // Left unset, this acts as 1 and the list is rotated; 0 and 2 both leave the list as it was.
    std::optional<DWORD> reorder;
    std::vector<int> stored; // hosts of the list stored afterwards
};
void PrintTo(const PreferredCase& c, std::ostream* os) {
    *os << c.name;
}

class LocatorPreferred : public LocatorTest, public ::testing::WithParamInterface<PreferredCase> {};

TEST_P(LocatorPreferred, TriesInOrderAndStoresTheRotation) {
    const PreferredCase& c = GetParam();
    std::vector<std::u16string> servers;
    for (int i = 1; i <= c.nEntries; ++i)
        servers.push_back(WAddr(i));
    UsePreferred(servers);
    if (c.reorder)
        SetDword(REGKEY_CONNECTIONS, REGVAL_AUTO_REORDER, *c.reorder);
    std::unique_ptr<LbPeer> peer;
    // The entries ahead of the answering one have no peer, so the search has to get past their
    // silence first.
    if (c.nAnswering)
        peer = std::make_unique<LbPeer>(std::vector{Addr(c.nAnswering)}, PeerScript{});

    CServerLocator locator;
    EXPECT_EQ(locator.Locate(nullptr), c.nAnswering != 0);
    EXPECT_EQ(locator.m_pSession != nullptr, c.nAnswering != 0);
    if (peer) {
        EXPECT_EQ(peer->Received(1), 1);
        EXPECT_EQ(locator.m_strResult, CString(U16(Addr(c.nAnswering) + " responded.")));
    }
    std::vector<std::u16string> expected;
    for (int host : c.stored)
        expected.push_back(WAddr(host));
    EXPECT_EQ(StoredPreferred(), expected);
}

// The list is rotated, not just led by the server that answered: when the third of four answers, 1
// 2 3 4 becomes 3 4 1 2, where moving one entry to the front would give 3 1 2 4. If the first or
// none answers, the order stays.
INSTANTIATE_TEST_SUITE_P(
    Lists, LocatorPreferred,
    ::testing::Values(PreferredCase{"FirstAnswers", 4, 1, std::nullopt, {1, 2, 3, 4}},
                      PreferredCase{"SecondAnswers", 4, 2, std::nullopt, {2, 3, 4, 1}},
                      PreferredCase{"ThirdAnswersReorderOn", 4, 3, 1, {3, 4, 1, 2}},
                      PreferredCase{"ThirdAnswersReorderOff", 4, 3, 0, {1, 2, 3, 4}},
                      PreferredCase{"SecondAnswersReorderTwo", 3, 2, 2, {1, 2, 3}},
                      PreferredCase{"NoneAnswers", 2, 0, std::nullopt, {1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocatorTest, UnresolvedAndOverlongEntriesAreSkippedButKept) {
    const std::u16string overlong(256, u'a');
    UsePreferred({kUnresolvableHostW, overlong, WAddr(3)});
    LbPeer peer({Addr(3)}, PeerScript{});
    CServerLocator locator;
    ASSERT_TRUE(locator.Locate(nullptr));
    EXPECT_EQ(peer.Received(1), 1);
    // Skipped entries still count as positions in the rotation: the third entry answered, so the
    // two before it move behind it in their old order.
    EXPECT_EQ(StoredPreferred(),
              (std::vector<std::u16string>{WAddr(3), kUnresolvableHostW, overlong}));
}

// 127.0.0.1 is where a name of this host and the unspecified address lead: the peer there has
// to be the test's alone, in a network of its own.
void InPrivateNetwork(const std::function<void()>& body) {
    // A returned text ends the test: as a failure where CI is exactly "true", so that a missing
    // network cannot pass there as a skip, and as a skip elsewhere. Both macros return from this
    // helper and not from the calling test, so a caller should put no further checks after it.
    if (std::optional<std::string> why = RunInPrivateNetwork(body)) {
        if (const char* ci = getenv("CI"); ci && std::string(ci) == "true")
            FAIL() << *why;
        GTEST_SKIP() << *why;
    }
}

TEST_F(LocatorTest, HostNameEntryIsGreetedAtItsAddress) {
    UsePreferred({u"localhost"});
    InPrivateNetwork([] {
        LbPeer peer({"127.0.0.1"}, PeerScript{});
        CServerLocator locator;
        ASSERT_TRUE(locator.Locate(nullptr));
        // The result shows the numeric address, not the name that stood in the list.
        EXPECT_EQ(locator.m_strResult, CString(u"127.0.0.1 responded."));
        EXPECT_EQ(peer.Received(1), 1);
    });
}

// An unresolved name is greeted at 0.0.0.0, which must not reach this host's own server.
TEST_F(LocatorTest, UnresolvedNameNeverReachesThisHost) {
    UsePreferred({kUnresolvableHostW});
    InPrivateNetwork([] {
        LbPeer peer({"127.0.0.1"}, PeerScript{});
        CServerLocator locator;
        EXPECT_FALSE(locator.Locate(nullptr));
        EXPECT_EQ(peer.ReceivedTotal(), 0);
    });
}

TEST_F(LocatorTest, FailedSearchDropsThePreviousSession) {
    UsePreferred({WAddr(1)});
    auto peer = std::make_unique<LbPeer>(std::vector{Addr(1)}, PeerScript{});
    CServerLocator locator;
    ASSERT_TRUE(locator.Locate(nullptr));
    // Stops the server while the locator still holds the session from the first search, so the
    // second search gets no answer.
    peer.reset();
    EXPECT_FALSE(locator.Locate(nullptr));
    // A pointer left over from the first search would let a caller go on with a server that this
    // search did not find.
    EXPECT_EQ(locator.m_pSession, nullptr);
}

} // namespace
} // namespace qrm::test
