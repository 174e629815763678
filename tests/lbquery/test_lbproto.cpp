// The session's exchanges against scripted servers on this test's own loopback addresses.
#include "lbquery/lbproto.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "lbquery/lbsubnet.h"
#include "platform/base/textconv.h"
#include "platform/registry/registry.h"
#include "tests/lbquery/lbclocktest.h"
#include "tests/lbquery/scriptpeer.h"
#include "tests/lbquery/wirebytes.h"
#include "tests/support/testsupport.h"

namespace {

using namespace qrm::test;
using namespace qrm::test::wire;
using Clock = std::chrono::steady_clock;

// unique_ptr calls its deleter only on a non-null pointer, so the null that a failed LbOpenSession
// returns never reaches LbCloseSession through here; the null-session test makes that call
// directly.
struct SessionCloser {
    void operator()(LB_SESSION* p) const { LbCloseSession(p); }
};
using Session = std::unique_ptr<LB_SESSION, SessionCloser>;

// The iterator that walks the directory holds a descriptor of its own, which is listed too, so the
// result is one too high on every call. Compare two results with each other; a single one is not
// the true count.
size_t OpenDescriptors() {
    namespace fs = std::filesystem;
    return static_cast<size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Takes void* because LbFreeList frees group and application lists alike. The unique_ptr that uses
// it is the single-object form although it holds a whole list, so index through the raw pointer
// and keep the owner only for its lifetime.
struct ListFree {
    void operator()(void* p) const { LbFreeList(p); }
};

// The outputs of one best-host request.
struct BestHost {
    DWORD dwHost = 0, dwNumber = 0;
    WCHAR szProgram[256] = {}, szWorkDir[256] = {};
    // The outputs are members and are not reset between calls, so a test can preset one and see
    // whether a failed request left it alone. With dwTo at 0 the request goes to the session's
    // query server; a nonzero dwTo names another destination.
    BOOL Ask(LB_SESSION* p, LPCWSTR pszGroup, LPCWSTR pszUser = nullptr, DWORD dwTo = 0,
             DWORD dwProtocol = 1) {
        return LbGetBestHost(p, dwTo, pszGroup, pszUser, dwProtocol, &dwHost, &dwNumber, szProgram,
                             szWorkDir);
    }
};

// The three-octet network comes from UniqueLoopbackNet, and tests name hosts by their last octet
// only: 1 is usually the server, 255 a broadcast address, 9 the host handed out as best.
class LbProto : public ::testing::Test {
protected:
    // Sockets need the library started first, so peers and sessions are created in the test bodies
    // and not as fixture members. A fatal failure here keeps the body from running.
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(0x0101, &data), 0);
        m_net = UniqueLoopbackNet();
    }
    // Runs after the test body has returned, when its local sessions, peers and scripts are
    // already destroyed, so no socket outlives the library.
    void TearDown() override { WSACleanup(); }

    std::string Ip(int host) const { return m_net + "." + std::to_string(host); }
    // inet_addr yields network byte order, the order in which the session reports addresses, so
    // results are compared without any swapping.
    DWORD Addr(int host) const { return inet_addr(Ip(host).c_str()); }

    // Opens a session with the named server, which answers the greeting with this version.
    Session OpenNamed(ScriptedPeer& server, WORD wVersion, DWORD dwExtraWait = 0) {
        // The script must be running before LbOpenSession is called, because that call blocks
        // until the reply comes. The reply names the server itself as query server, so later
        // requests with no destination return to this same peer.
        Script script =
            AnswerOnce(server, {GreetingReply(wVersion, server.address(), dwExtraWait)});
        DWORD target = server.address();
        Session session(LbOpenSession(&target, 1, FALSE));
        script.Join();
        // A fatal assertion cannot be used in a function that returns a value, so a failed open is
        // only recorded here and the callers assert on the null session again before they use it.
        EXPECT_NE(session, nullptr);
        return session;
    }

    IsolatedEnv m_env; // no adapter settings: sessions have no own targets
    std::string m_net;
};

// ---- greeting ----

TEST_F(LbProto, GreetingTakesVersionQueryServerAndReplyWait) {
    // The server's extra wait is added to a base of 5 seconds: 0 gives 5 and 25 gives 30. The
    // extra is cut to 3600 before the addition, so 0xFFFFFFFF gives 3605 and cannot wrap around.
    struct Case {
        DWORD extraWait;
        LONG replyWait;
    } cases[] = {{0, 5}, {25, 30}, {0xFFFFFFFF, 3605}}; // the last is capped at an hour
    ScriptedPeer server(Ip(1));
    for (const Case& c : cases) {
        Bytes request;
        // The query server need not be the greeted address.
        Script script = AnswerOnce(server, {GreetingReply(0x0203, Addr(7), c.extraWait)}, &request);
        DWORD target = server.address();
        Session session(LbOpenSession(&target, 1, FALSE));
        // The script thread fills the request, so it has to be joined before the request is read.
        // Declaring the request ahead of the script also keeps it alive until the thread has
        // ended, if the test leaves early.
        script.Join();
        ASSERT_NE(session, nullptr) << c.extraWait;
        EXPECT_EQ(request, (Bytes{1, 0, 4, 0}));
        EXPECT_EQ(LbGetServerVersion(session.get()), 0x0203);
        EXPECT_EQ(LbGetQueryServer(session.get()), Addr(7));
        EXPECT_EQ(session->nReplyWait, c.replyWait) << c.extraWait;
        EXPECT_EQ(session->nTargets, 0);
        // The descriptor number is copied out first, since the session is gone after the reset.
        // fcntl then returns -1 because the number no longer refers to an open file.
        const int fd = static_cast<int>(session->s);
        session.reset();
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "closing the session closes its socket";
    }
}

TEST_F(LbProto, GreetingFailsOnAnAnswerThatIsNoGreetingReply) {
    ScriptedPeer server(Ip(1));
    // The bad replies, apart from the empty one, are a valid reply with a single thing changed, so
    // each one fails for that reason alone. The overlong one starts with a complete valid reply
    // and differs only in its length.
    const Bytes good = GreetingReply(4, Addr(1), 0);
    struct Case {
        const char* what;
        Bytes reply;
    } cases[] = {
        {"query server 0", GreetingReply(4, 0, 0)},
        {"wrong type", Bytes{3} + Bytes(good.begin() + 1, good.end())},
        {"cut short", Bytes(good.begin(), good.begin() + 11)},
        {"empty", Bytes{}},
        {"longer than 512 bytes", good + Bytes(600, 0)},
    };
    LB_SESSION warm = {};
    qrm::lb::AppendSubnetBroadcast(&warm); // the registry keeps its database open after this
    // The scripted server's socket is already open at this point and stays open past the second
    // count, so any difference comes from the failed opens.
    const size_t nOpenBefore = OpenDescriptors();
    for (const Case& c : cases) {
        Script script = AnswerOnce(server, {c.reply});
        DWORD target = server.address();
        // The limit of 4 seconds lies below the 5 second reply wait, so an open that skipped the
        // bad answer and waited on would break it.
        auto start = Clock::now();
        EXPECT_EQ(LbOpenSession(&target, 1, FALSE), nullptr) << c.what;
        // Failing on the answer, not by running out of time.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(4)) << c.what;
    }
    EXPECT_EQ(OpenDescriptors(), nOpenBefore); // every failed greeting closed its socket
}

TEST_F(LbProto, GreetingWithoutTargetsOrAdapterSettingsFailsAfterTheReplyWait) {
    ScopedLbClock quick(TenthLbClock()); // nothing comes in the waits
    // Only the first call is timed. Under the tenth clock the 5 second wait becomes 500 ms, and
    // LbSpan scales the expected bound in the same way. The calls after it pass a count of -1, and
    // a count of 2 with no array, which must fail too.
    auto start = Clock::now();
    EXPECT_EQ(LbOpenSession(nullptr, 0, TRUE), nullptr);
    EXPECT_GE(Clock::now() - start, LbSpan(std::chrono::seconds(5)));
    EXPECT_EQ(LbOpenSession(nullptr, -1, TRUE), nullptr);
    EXPECT_EQ(LbOpenSession(nullptr, 2, TRUE), nullptr);
}

// A caller whose search failed holds a null session; every call takes it without a crash.
TEST_F(LbProto, EveryCallTakesANullSession) {
    EXPECT_EQ(LbGetServerVersion(nullptr), 0);
    EXPECT_EQ(LbGetQueryServer(nullptr), 0u);
    BestHost out;
    // A preset host shows that the refused call did not write to it.
    out.dwHost = 7;
    EXPECT_FALSE(out.Ask(nullptr, u"Sales"));
    EXPECT_EQ(out.dwHost, 7u);
    // The pointer and the count start with values that are neither null nor zero, so the checks
    // below prove that the failing call cleared both. The pointer is never dereferenced.
    LB_GROUP_RECORD* pGroups = reinterpret_cast<LB_GROUP_RECORD*>(this);
    int nGroups = -1;
    EXPECT_FALSE(LbGetGroups(nullptr, &pGroups, &nGroups));
    EXPECT_EQ(pGroups, nullptr);
    EXPECT_EQ(nGroups, 0);
    LB_APP_RECORD* pApps = reinterpret_cast<LB_APP_RECORD*>(this);
    int nApps = -1;
    EXPECT_FALSE(LbGetApplications(nullptr, u"Sales", &pApps, &nApps));
    EXPECT_EQ(pApps, nullptr);
    EXPECT_EQ(nApps, 0);
    LbCloseSession(nullptr);
}

TEST_F(LbProto, BroadcastGreetingTakesTheFirstOfTwoServersAndDrainsTheOther) {
    ScriptedPeer broadcast(Ip(255));
    // Port 0 lets the system pick a free port, so both replies come from an address and a port
    // other than those greeted, as answers to a broadcast do.
    ScriptedPeer first(Ip(1), 0), second(Ip(2), 0);
    Script script([&] {
        auto greeting = broadcast.Receive();
        ASSERT_TRUE(greeting.has_value());
        first.SendTo(greeting->from, GreetingReply(4, Addr(1), 3));
        second.SendTo(greeting->from, GreetingReply(2, Addr(2), 0));
    });
    DWORD target = Addr(255);
    Session session(LbOpenSession(&target, 1, TRUE));
    script.Join();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(LbGetQueryServer(session.get()), Addr(1));
    EXPECT_EQ(LbGetServerVersion(session.get()), 4);
    // The first server's extra wait of 3 on top of 5. The second server's reply would have given
    // 5, so this also shows that the two replies were not mixed.
    EXPECT_EQ(session->nReplyWait, 8);
    EXPECT_FALSE(HasPending(session->s)); // the second server's answer was drained
}

// Anything may arrive on the port while a broadcast greeting waits; only a greeting reply
// ends the wait.
TEST_F(LbProto, BroadcastGreetingWaitsPastDatagramsThatAreNoGreetingReply) {
    ScriptedPeer broadcast(Ip(255));
    ScriptedPeer other(Ip(9), 0), server(Ip(1), 0);
    const Bytes good = GreetingReply(4, Addr(1), 0);
    // These are sent ahead of the valid reply. In the named greeting test above, the same kinds of
    // datagram make the open fail at once; a broadcast greeting has to pass over each of them and
    // keep waiting.
    const Bytes before[] = {
        Bytes{},                                         // empty
        Bytes(good.begin(), good.begin() + 11),          // cut short
        Bytes{14} + Bytes(good.begin() + 1, good.end()), // another type
        good + Bytes(600, 0),                            // longer than 512 bytes
    };
    Script script([&] {
        auto greeting = broadcast.Receive();
        ASSERT_TRUE(greeting.has_value());
        for (const Bytes& d : before)
            other.SendTo(greeting->from, d);
        server.SendTo(greeting->from, good);
    });
    DWORD target = Addr(255);
    Session session(LbOpenSession(&target, 1, TRUE));
    script.Join();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(LbGetQueryServer(session.get()), Addr(1));
}

// Which sources may answer a greeting: the named server itself; anyone for a broadcast.
struct SourceCase {
    // Also becomes the test's name, so it must be unique within the suite and hold only letters
    // and digits.
    const char* what;
    // The script reads the greeting at the first of these, so the list must not be empty. The
    // peers of the others are bound but never read.
    std::vector<int> targets;
    BOOL bDrain;
    std::vector<int> answerers; // each answers with itself as query server, in this order
    int expectedQueryServer;    // 0: the greeting fails
    const char* adapterMask = nullptr; // adapter settings host 1 with this mask; none when null
};

// GoogleTest finds this through the type's namespace and prints the name in failure messages;
// without it the parameter would be dumped as raw bytes. BestHostCase has its own for the same
// reason.
void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.what;
}

class GreetingSource : public LbProto, public ::testing::WithParamInterface<SourceCase> {
protected:
    // The adapter's static TCP/IP values, from which a session takes its subnet broadcast.
    static void WriteAdapterSettings(const std::string& address, const std::string& mask) {
        HKEY hKey;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Comm\\PCI\\rtl81391\\Parms\\TcpIp", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr),
                  ERROR_SUCCESS);
        // EnableDHCP at 0 marks the address and mask below as the static ones to use.
        DWORD dwDhcp = 0;
        RegSetValueExW(hKey, u"EnableDHCP", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwDhcp),
                       sizeof dwDhcp);
        for (const auto& [name, text] : {std::pair{u"IpAddress", address}, {u"Subnetmask", mask}}) {
            std::u16string value = qrm::FromUtf8(text);
            RegSetValueExW(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * 2));
        }
        RegCloseKey(hKey);
    }
};

TEST_P(GreetingSource, OnlyTheGreetedServerAnswersANamedGreeting) {
    const SourceCase& c = GetParam();
    // The settings have to be in the registry before the session is opened, because opening it is
    // when the subnet broadcast is worked out.
    if (c.adapterMask != nullptr)
        WriteAdapterSettings(Ip(1), c.adapterMask);
    // Declared before the script, so that the script's thread is joined before the peers it uses
    // are destroyed.
    std::map<int, std::unique_ptr<ScriptedPeer>> peers;
    for (int host : c.targets)
        peers[host] = std::make_unique<ScriptedPeer>(Ip(host));
    // A host that is also a target keeps its peer and answers from the port that was greeted. Any
    // other answerer gets a peer of its own on a free port.
    for (int host : c.answerers)
        if (!peers.count(host))
            peers[host] = std::make_unique<ScriptedPeer>(Ip(host), 0);
    Script script([&] {
        auto greeting = peers[c.targets[0]]->Receive();
        ASSERT_TRUE(greeting.has_value());
        for (int host : c.answerers)
            peers[host]->SendTo(greeting->from, GreetingReply(4, Addr(host), 0));
    });
    std::vector<DWORD> targets;
    for (int host : c.targets)
        targets.push_back(Addr(host));
    Session session(LbOpenSession(targets.data(), static_cast<int>(targets.size()), c.bDrain));
    script.Join();
    if (c.expectedQueryServer == 0) {
        EXPECT_EQ(session, nullptr);
    } else {
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(LbGetQueryServer(session.get()), Addr(c.expectedQueryServer));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GreetingSource,
    ::testing::Values(SourceCase{"NamedServerAnswers", {1}, FALSE, {1}, 1},
                      SourceCase{"NamedServerAnswersAfterAStranger", {1}, FALSE, {2, 1}, 1},
                      SourceCase{"OnlyAStrangerAnswersANamedServer", {1}, FALSE, {2}, 0},
                      SourceCase{"ConfiguredBroadcastAnyAnswers", {255}, TRUE, {2, 1}, 2},
                      SourceCase{"SeveralTargetsAnyAnswers", {1, 3}, FALSE, {2}, 2},
                      // A preferred entry may be a broadcast address: servers answer from their
                      // own addresses.
                      SourceCase{"UndrainedEntryEndingIn255AnyAnswers", {255}, FALSE, {2}, 2},
                      SourceCase{"UndrainedSubnetBroadcastAnyAnswers", {127}, FALSE, {2}, 2,
                                 "255.255.255.128"},
                      SourceCase{"UndrainedAddressBesideTheSubnetBroadcastIsNamed", {127}, FALSE,
                                 {2}, 0, "255.255.255.0"}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- best host ----

struct BestHostCase {
    const char* what;
    WORD wServerVersion;
    // Can be written out in full ahead of time, because a request carries no address.
    Bytes expectedRequest;
    Bytes reply;
    std::u16string program, workDir;
};

void PrintTo(const BestHostCase& c, std::ostream* os) {
    *os << c.what;
}

class BestHostForm : public LbProto, public ::testing::WithParamInterface<BestHostCase> {};

// The head is 16 bytes: type, user length, version, a zero word, protocol, group length and three
// zero bytes. Both lengths count characters including the NUL, so "alice" and "Sales" each give 6;
// a text left out gives 0 and adds no bytes.
Bytes BestHostRequestHead(BYTE type, BYTE u, WORD version, DWORD protocol, BYTE g) {
    return Bytes{type, u} + Le16(version) + Le32(0) + Le32(protocol) + Bytes{g, 0, 0, 0};
}

TEST_P(BestHostForm, FollowsTheServerVersion) {
    const BestHostCase& c = GetParam();
    ScriptedPeer server(Ip(1));
    Session session = OpenNamed(server, c.wServerVersion);
    ASSERT_NE(session, nullptr);
    Bytes request, reply = c.reply;
    DWORD dwHost9 = Addr(9);
    // The host field starts at offset 4 of the reply. The address is copied as it is, already in
    // network byte order.
    memcpy(reply.data() + 4, &dwHost9, 4);
    Script script = AnswerOnce(server, {reply}, &request);
    BestHost out;
    // Every character becomes 0x5555, so the buffer holds no NUL and an untouched directory could
    // not pass for an empty one.
    memset(out.szWorkDir, 0x55, sizeof out.szWorkDir); // must be emptied when the reply has none
    ASSERT_TRUE(out.Ask(session.get(), u"Sales", u"alice", 0, LB_PROTOCOL_ICA));
    script.Join();
    EXPECT_EQ(request, c.expectedRequest);
    EXPECT_EQ(out.dwHost, Addr(9));
    EXPECT_EQ(out.dwNumber, 0x12345678u);
    EXPECT_EQ(std::u16string(out.szProgram), c.program);
    EXPECT_EQ(std::u16string(out.szWorkDir), c.workDir);
}

// The tests' host 9 in network order, for replies built before the fixture exists.
Bytes Host9Reply(BYTE type, BYTE n, const Bytes& text);

// Sent to every server version tried here but 1, always with version 4 in the head, whatever the
// server reported. It is 16 + 12 + 12 = 40 bytes.
const Bytes kV4Request = BestHostRequestHead(13, 6, 4, 2, 6) + U16(u"alice") + U16(u"Sales");
// Only the group is narrowed to 8 bits; the user stays 16-bit, which makes 16 + 12 + 6 = 34 bytes.
const Bytes kV1Request = BestHostRequestHead(3, 6, 1, 2, 6) + U16(u"alice") + A8("Sales");

// Below version 4 the reply's second byte is the program's length in bytes. For version 0, 8 bytes
// cover the four characters of "prog" and leave "junk" out; for version 3, 12 bytes cover both
// texts, but the program stops at the first NUL. The version 1 count of 6 runs past the 5 bytes
// sent, and the text ends with the datagram. From version 4 on two NUL-terminated texts follow and
// the byte is ignored, as 0 and 77 show.
INSTANTIATE_TEST_SUITE_P(
    Cases, BestHostForm,
    ::testing::Values(
        BestHostCase{"Version0CountedText", 0, kV4Request,
                     Host9Reply(14, 8, U16(u"prog", false) + U16(u"junk")), u"prog", u""},
        BestHostCase{"Version1EightBitText", 1, kV1Request,
                     Host9Reply(4, 6, A8("C:\xE9\xFFz", false)), u"C:\u00e9\u00ffz", u""},
        BestHostCase{"Version3CountedTextEndsAtNul", 3, kV4Request,
                     Host9Reply(14, 12, U16(u"ab") + U16(u"cd")), u"ab", u""},
        BestHostCase{"Version4TwoTexts", 4, kV4Request,
                     Host9Reply(14, 0, U16(u"calc.exe") + U16(u"\\work")), u"calc.exe", u"\\work"},
        BestHostCase{"Version9TwoTexts", 9, kV4Request, Host9Reply(14, 77, U16(u"p") + U16(u"d")),
                     u"p", u"d"}),
    [](const auto& info) { return std::string(info.param.what); });

// Replies are built at static initialisation, before any loopback network is chosen, so the
// host is patched in when the scripted server sends them.
Bytes Host9Reply(BYTE type, BYTE n, const Bytes& text) {
    return BestHostReply(type, n, 0xFFFFFFFF, 0x12345678, text);
}

TEST_F(LbProto, BestHostRefusesWrongRepliesAndKeepsTheHostOnHostZero) {
    ScriptedPeer server(Ip(1));
    ScriptedPeer stranger(Ip(2), 0);
    Session session = OpenNamed(server, 4);
    ASSERT_NE(session, nullptr);
    // All rows share one session, so they also show that a refused reply does not spoil the next
    // request. The type 4 reply is well formed but belongs to version 1 servers, and this session
    // is at version 4.
    struct Case {
        const char* what;
        std::vector<std::pair<ScriptedPeer*, Bytes>> replies;
        BOOL bExpected;
    } cases[] = {
        {"host 0", {{&server, BestHostReply(14, 0, 0, 77, U16(u"p") + U16(u"d"))}}, FALSE},
        {"version-1 type", {{&server, BestHostReply(4, 1, Addr(9), 77, A8("p"))}}, FALSE},
        {"cut short", {{&server, Bytes{14, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}}}, FALSE},
        {"a stranger first",
         {{&stranger, BestHostReply(14, 0, Addr(8), 1, U16(u"x") + U16(u""))},
          {&server, BestHostReply(14, 0, Addr(9), 77, U16(u"p") + U16(u"d"))}},
         TRUE},
    };
    for (const Case& c : cases) {
        Script script([&] {
            auto d = server.Receive();
            ASSERT_TRUE(d.has_value());
            for (auto& [peer, bytes] : c.replies)
                peer->SendTo(d->from, bytes);
        });
        BestHost out;
        // A value no reply carries, so a host that was kept can be told from one that was written.
        out.dwHost = 0xDEADBEEF;
        EXPECT_EQ(out.Ask(session.get(), u"G"), c.bExpected) << c.what;
        script.Join();
        EXPECT_EQ(out.dwHost, c.bExpected ? Addr(9) : 0xDEADBEEF) << c.what;
        if (std::string(c.what) == "host 0") {
            EXPECT_EQ(out.dwNumber, 77u); // stored before the host is looked at
            EXPECT_EQ(std::u16string(out.szProgram), u"p");
        }
    }
}

TEST_F(LbProto, BestHostGoesToTheGivenDestinationAndToleratesNoUserOrGroup) {
    // Both peers use the standard port on different addresses, so only the address decides which
    // of them gets the request.
    ScriptedPeer server(Ip(1)), other(Ip(5));
    Session session = OpenNamed(server, 2);
    ASSERT_NE(session, nullptr);
    Bytes request;
    Script script = AnswerOnce(other, {BestHostReply(14, 2, Addr(9), 0, U16(u"x"))}, &request);
    BestHost out;
    // The reply comes from host 5, not from the server the session was opened with, and is still
    // accepted: replies are matched against the destination of the request. The server reports
    // version 2, so the count of 2 bytes covers just "x".
    EXPECT_TRUE(out.Ask(session.get(), nullptr, nullptr, Addr(5), 4));
    script.Join();
    EXPECT_EQ(request, BestHostRequestHead(13, 0, 4, 4, 0));
    EXPECT_EQ(out.dwHost, Addr(9));
    EXPECT_EQ(std::u16string(out.szProgram), u"x");
}

TEST_F(LbProto, BestHostWithoutAnswerFailsAfterTheReplyWaitAndTheSessionStaysUsable) {
    ScopedLbClock quick(TenthLbClock()); // nothing comes in the waits
    ScriptedPeer server(Ip(1));
    Session session = OpenNamed(server, 4);
    ASSERT_NE(session, nullptr);
    BestHost out;
    auto start = Clock::now();
    EXPECT_FALSE(out.Ask(session.get(), u"G"));
    EXPECT_GE(Clock::now() - start, LbSpan(std::chrono::seconds(5)));
    // The first request is still queued at the peer and must be taken out. Otherwise the script
    // below would answer it at once, perhaps before the second request is sent, and that reply
    // would be discarded as an old one.
    ASSERT_TRUE(server.Receive().has_value()); // the unanswered request
    Script script = AnswerOnce(server, {BestHostReply(14, 0, Addr(9), 0, U16(u"") + U16(u""))});
    EXPECT_TRUE(out.Ask(session.get(), u"G"));
    EXPECT_EQ(out.dwHost, Addr(9));
}

// A late or repeated answer to one request must not be taken for the answer to the next.
TEST_F(LbProto, DatagramsQueuedBeforeARequestAreDiscarded) {
    ScriptedPeer server(Ip(1));
    Session session = OpenNamed(server, 4);
    ASSERT_NE(session, nullptr);
    std::atomic<bool> bBothSent{false};
    Script script([&] {
        auto d = server.Receive();
        ASSERT_TRUE(d.has_value());
        server.SendTo(d->from, BestHostReply(14, 0, Addr(9), 0, U16(u"") + U16(u"")));
        // Nothing asks for this second reply, so it stays in the session's queue. If the list
        // request did not discard it, its type 14 would be read as a wrong list answer and the
        // request would fail.
        server.SendTo(d->from, BestHostReply(14, 0, Addr(8), 0, U16(u"") + U16(u"")));
        bBothSent = true;
        d = server.Receive();
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->data, (Bytes{7, 0, 4, 0}));
        Group g{1, 5, 0, 0, u"Sales", u"", u""};
        server.SendTo(d->from, ListDatagram(8, 1, 4, 1, GroupRecord(4, g)));
    });
    BestHost out;
    ASSERT_TRUE(out.Ask(session.get(), u"Sales"));
    EXPECT_EQ(out.dwHost, Addr(9));
    // The first reply has already been consumed by now, so once both are sent, whatever is pending
    // is the surplus one. Without this wait it could arrive after the queue was emptied.
    ASSERT_TRUE(WaitFor([&] { return bBothSent.load() && HasPending(session->s); }));
    LB_GROUP_RECORD* pGroups = nullptr;
    int nGroups = 0;
    ASSERT_TRUE(LbGetGroups(session.get(), &pGroups, &nGroups));
    std::unique_ptr<LB_GROUP_RECORD, ListFree> hold(pGroups);
    ASSERT_EQ(nGroups, 1);
    EXPECT_EQ(std::u16string(pGroups[0].szName), u"Sales");
}

TEST_F(LbProto, RequestsThatDoNotFitAreRefusedAndNothingIsSent) {
    ScriptedPeer server(Ip(1));
    Session session = OpenNamed(server, 4);
    ASSERT_NE(session, nullptr);
    BestHost out;
    // With its NUL the user takes 498 bytes, and 16 + 498 + 4 makes 518; the group request comes
    // to 4 + 510 = 514. Both are just over 512 bytes, while the lengths 249 and 255 would still
    // fit their one-byte fields.
    std::u16string longUser(248, u'u'), longGroup(254, u'g');
    EXPECT_FALSE(out.Ask(session.get(), u"G", longUser.c_str()));
    LB_APP_RECORD* pApps = reinterpret_cast<LB_APP_RECORD*>(1);
    int nApps = -1;
    EXPECT_FALSE(LbGetApplications(session.get(), longGroup.c_str(), &pApps, &nApps));
    EXPECT_EQ(pApps, nullptr);
    EXPECT_EQ(nApps, 0);
    EXPECT_FALSE(LbGetApplications(session.get(), nullptr, &pApps, &nApps));
    // The first request the server sees is the one that fits.
    Bytes request;
    // A list answer with no records counts as success, with a null list and a count of 0. The
    // refused calls above leave the same outputs, so only the return value tells the two apart.
    Script script = AnswerOnce(server, {ListDatagram(24, 0, 4, 1, {})}, &request);
    EXPECT_TRUE(LbGetApplications(session.get(), u"G", &pApps, &nApps));
    script.Join();
    EXPECT_EQ(request, (Bytes{23, 2} + Le16(4) + U16(u"G")));
    EXPECT_EQ(pApps, nullptr);
    EXPECT_EQ(nApps, 0);
}

TEST_F(LbProto, VersionOneBestHostNeedsAShortGroupName) {
    ScriptedPeer server(Ip(1));
    Session session = OpenNamed(server, 1);
    ASSERT_NE(session, nullptr);
    BestHost out;
    // One character over the limit: with the NUL the length would be 129, while the 127 characters
    // used below give the 128 that is accepted. A version 1 request also needs a group, so null is
    // refused as well.
    std::u16string group128(128, u'g');
    EXPECT_FALSE(out.Ask(session.get(), nullptr, u"u"));
    EXPECT_FALSE(out.Ask(session.get(), group128.c_str(), u"u"));
    std::u16string group127(127, u'\u0141'); // narrowed to its low byte 0x41
    Bytes request;
    Script script = AnswerOnce(server, {BestHostReply(4, 0, Addr(9), 0, {})}, &request);
    EXPECT_TRUE(out.Ask(session.get(), group127.c_str(), u"u"));
    script.Join();
    EXPECT_EQ(request,
              BestHostRequestHead(3, 2, 1, 1, 128) + U16(u"u") + A8(std::string(127, 'A')));
    EXPECT_EQ(std::u16string(out.szProgram), u"");
}

// ---- lists ----

TEST_F(LbProto, GroupListGathersDatagramsOfMixedTypesAndVersions) {
    ScriptedPeer server(Ip(1));
    Session session = OpenNamed(server, 4);
    ASSERT_NE(session, nullptr);
    // The numbers are, in order, enabled, protocols and the two reserved words, as the expected
    // table below reads them back.
    Group a{1, 1, 0x11, 0, u"Alpha", u"a.exe", u""};
    Group b{0, 6, 0x21, 0x22, u"B\u00e9ta", u"", u""};
    Group c{1, 7, 0x31, 0x32, u"Gamma", u"g.exe", u"\\g"};
    Bytes request;
    // Each datagram's own version byte decides how its records are read, whatever version the
    // session has, and types 8 and 16 may be mixed in one answer. The 3 is the number of datagrams
    // announced; the records, 2 + 1 + 1, are joined in order of arrival.
    Script script = AnswerOnce(server,
                               {ListDatagram(8, 2, 1, 3, GroupRecord(1, a) + GroupRecord(1, b)),
                                ListDatagram(16, 1, 2, 3, GroupRecord(2, b)),
                                ListDatagram(8, 1, 4, 3, GroupRecord(4, c))},
                               &request);
    LB_GROUP_RECORD* p = nullptr;
    int n = 0;
    ASSERT_TRUE(LbGetGroups(session.get(), &p, &n));
    std::unique_ptr<LB_GROUP_RECORD, ListFree> hold(p);
    script.Join();
    EXPECT_EQ(request, (Bytes{7, 0, 4, 0}));
    ASSERT_EQ(n, 4);
    struct Expect {
        std::u16string name, program, workDir;
        DWORD enabled, protocols, reserved1, reserved2;
    } expected[] = {
        {u"Alpha", u"a.exe", u"", 1, 1, 0x11, 0},
        {u"B\u00e9ta", u"", u"", 0, 6, 0x21, 0}, // v1: no fourth word, 8-bit text widened
        {u"B\u00e9ta", u"", u"", 0, 6, 0x21, 0x22},
        {u"Gamma", u"g.exe", u"\\g", 1, 7, 0x31, 0x32},
    };
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(std::u16string(p[i].szName), expected[i].name) << i;
        EXPECT_EQ(std::u16string(p[i].szProgram), expected[i].program) << i;
        EXPECT_EQ(std::u16string(p[i].szWorkingDir), expected[i].workDir) << i;
        EXPECT_EQ(p[i].dwEnabled, expected[i].enabled) << i;
        EXPECT_EQ(p[i].dwProtocols, expected[i].protocols) << i;
        EXPECT_EQ(p[i].dwReserved1, expected[i].reserved1) << i;
        EXPECT_EQ(p[i].dwReserved2, expected[i].reserved2) << i;
    }
}

TEST_F(LbProto, GroupListAnnouncedAsThreeWithTwoArrivingKeepsTheirRecords) {
    ScopedLbClock quick(TenthLbClock()); // nothing comes in the waits
    ScriptedPeer server(Ip(1));
    Session session = OpenNamed(server, 4);
    ASSERT_NE(session, nullptr);
    Script script = AnswerOnce(
        server, {ListDatagram(8, 1, 4, 3, GroupRecord(4, {1, 1, 0, 0, u"A", u"", u""})),
                 ListDatagram(16, 1, 4, 3, GroupRecord(4, {1, 1, 0, 0, u"B", u"", u""}))});
    LB_GROUP_RECORD* p = nullptr;
    int n = 0;
    // Two of the three announced datagrams come at once, so the time measured is the wait for the
    // third. Running out of time then ends the list with success, because something had already
    // arrived.
    auto start = Clock::now();
    ASSERT_TRUE(LbGetGroups(session.get(), &p, &n));
    std::unique_ptr<LB_GROUP_RECORD, ListFree> hold(p);
    EXPECT_GE(Clock::now() - start, LbSpan(std::chrono::seconds(5))); // one more reply wait
    ASSERT_EQ(n, 2);
    EXPECT_EQ(std::u16string(p[0].szName), u"A");
    EXPECT_EQ(std::u16string(p[1].szName), u"B");
}

TEST_F(LbProto, ListAnswersEndingEarlyOrWrongly) {
    ScriptedPeer server(Ip(1));
    Session session = OpenNamed(server, 4);
    ASSERT_NE(session, nullptr);
    const Bytes one = GroupRecord(4, {1, 1, 0, 0, u"A", u"", u""});
    // An empty list ends the answer early, even with 5 datagrams announced, and keeps what came
    // before. A wrong type fails the request and drops the record already read. A record that is
    // cut short is left out without failing the request, so an answer holding nothing else
    // succeeds with a count of 0.
    struct Case {
        const char* what;
        std::vector<Bytes> datagrams;
        BOOL bExpected;
        int nExpected;
    } cases[] = {
        {"none", {ListDatagram(8, 0, 4, 1, {})}, TRUE, 0},
        {"none after one", {ListDatagram(8, 1, 4, 5, one), ListDatagram(8, 0, 4, 5, {})}, TRUE, 1},
        {"wrong type second",
         {ListDatagram(8, 1, 4, 2, one), ListDatagram(24, 1, 4, 2, one)},
         FALSE,
         0},
        {"empty datagram", {Bytes{}}, FALSE, 0},
        {"head cut short", {Bytes{8, 1, 4, 0, 0}}, FALSE, 0},
        {"record cut short",
         {ListDatagram(8, 2, 4, 1, one + Bytes(one.begin(), one.end() - 3))},
         TRUE,
         1},
        {"all records cut short",
         {ListDatagram(8, 1, 4, 1, Bytes(one.begin(), one.begin() + 9))},
         TRUE,
         0},
    };
    for (const Case& c : cases) {
        Script script = AnswerOnce(server, c.datagrams);
        LB_GROUP_RECORD* p = reinterpret_cast<LB_GROUP_RECORD*>(1);
        int n = -1;
        EXPECT_EQ(LbGetGroups(session.get(), &p, &n), c.bExpected) << c.what;
        std::unique_ptr<LB_GROUP_RECORD, ListFree> hold(p);
        script.Join();
        EXPECT_EQ(n, c.nExpected) << c.what;
        // Holds for success and failure alike: the list is null exactly when the count is 0, so a
        // caller may test either.
        EXPECT_EQ(p == nullptr, n == 0) << c.what;
    }
}

TEST_F(LbProto, GroupListWithoutAnswerFailsAfterTheReplyWait) {
    ScopedLbClock quick(TenthLbClock()); // nothing comes in the waits
    ScriptedPeer server(Ip(1));
    Session session = OpenNamed(server, 4);
    ASSERT_NE(session, nullptr);
    LB_GROUP_RECORD* p = nullptr;
    int n = 0;
    auto start = Clock::now();
    // Unlike the list that stops halfway, an answer of which nothing arrives is a failure, which
    // lets a caller tell silence from an empty list.
    EXPECT_FALSE(LbGetGroups(session.get(), &p, &n));
    EXPECT_GE(Clock::now() - start, LbSpan(std::chrono::seconds(5)));
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n, 0);
}

TEST_F(LbProto, ApplicationListSendsTheGroupAndReadsBothRecordVersions) {
    ScriptedPeer server(Ip(1));
    Session session = OpenNamed(server, 4);
    ASSERT_NE(session, nullptr);
    Bytes request;
    // The first datagram holds a version 2 record and the second two version 4 records, so one
    // list is built from both forms.
    Script script = AnswerOnce(server,
                               {ListDatagram(24, 1, 2, 2, AppRecord(2, u"Calc", u"calc.exe", u"")),
                                ListDatagram(24, 2, 4, 2,
                                             AppRecord(4, u"Word", u"winword /q", u"\\docs") +
                                                 AppRecord(4, u"Mail", u"", u""))},
                               &request);
    LB_APP_RECORD* p = nullptr;
    int n = 0;
    ASSERT_TRUE(LbGetApplications(session.get(), u"Sales", &p, &n));
    std::unique_ptr<LB_APP_RECORD, ListFree> hold(p);
    script.Join();
    // The second byte is the group's length with its NUL, 5 + 1 = 6, followed by version 4 and the
    // 16-bit text.
    EXPECT_EQ(request, (Bytes{23, 6} + Le16(4) + U16(u"Sales")));
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::u16string(p[0].szName), u"Calc");
    EXPECT_EQ(std::u16string(p[0].szProgram), u"calc.exe");
    EXPECT_EQ(std::u16string(p[0].szWorkingDir), u"");
    EXPECT_EQ(std::u16string(p[1].szName), u"Word");
    EXPECT_EQ(std::u16string(p[1].szProgram), u"winword /q");
    EXPECT_EQ(std::u16string(p[1].szWorkingDir), u"\\docs");
    EXPECT_EQ(std::u16string(p[2].szName), u"Mail");
}

TEST_F(LbProto, ListAnswersFromAnotherAddressAreIgnored) {
    ScriptedPeer server(Ip(1)), stranger(Ip(2), 0);
    Session session = OpenNamed(server, 4);
    ASSERT_NE(session, nullptr);
    Script script([&] {
        auto d = server.Receive();
        ASSERT_TRUE(d.has_value());
        // This datagram is valid in every respect but its source. If it were accepted it would be
        // the one datagram announced, and the list would end with "Evil" before the server's
        // answer was read.
        stranger.SendTo(d->from, ListDatagram(24, 1, 4, 1, AppRecord(4, u"Evil", u"x", u"")));
        server.SendTo(d->from, ListDatagram(24, 1, 4, 1, AppRecord(4, u"Good", u"y", u"")));
    });
    LB_APP_RECORD* p = nullptr;
    int n = 0;
    ASSERT_TRUE(LbGetApplications(session.get(), u"G", &p, &n));
    std::unique_ptr<LB_APP_RECORD, ListFree> hold(p);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(std::u16string(p[0].szName), u"Good");
}

} // namespace
