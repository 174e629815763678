// The best-host worker: one attempt in ordinary mode, seeded pauses and retries in kiosk mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "lbquery/besthost.h"
#include "lbquery/locator.h"
#include "store/record_names.h"
#include "tests/lbquery/workers/fixture.h"

namespace qrm::test {
namespace {

// Put in dwHost before each run, so a worker that writes 0 on failure is told apart from one that
// writes nothing.
constexpr DWORD kUntouched = 0xDEADBEEF;

class BestHostTest : public QuickWorkersTest {
protected:
    void SetUp() override {
        // The search is pointed at host 1, so a peer must bind Addr(1) to be found.
        UsePreferred({WAddr(1)});
        m_request.dwProtocol = 2;
        m_request.strGroup = u"Office";
        std::memcpy(m_request.szUserName, u"alice", sizeof u"alice");
        m_request.dwHost = kUntouched;
    }
    UINT RunOrdinary() {
        m_request.pLocator = std::make_shared<CServerLocator>();
        UINT result = LbBestHostThread(&m_request);
        m_request.pLocator = nullptr;
        return result;
    }

    LB_HOST_REQUEST m_request;
};

struct VersionCase {
    const char* name;
    uint16_t version;
    uint8_t requestType;
    std::u16string workDir; // what arrives of the server's working directory
};
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

class BestHostVersions : public BestHostTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(BestHostVersions, StoresHostProgramAndDirectory) {
    const VersionCase& c = GetParam();
    PeerScript script;
    script.version = c.version;
    script.bestHost = Addr(20);
    script.program = u"app.exe";
    script.workDir = u"C:\\work";
    LbPeer peer({Addr(1)}, script);
    EXPECT_EQ(RunOrdinary(), 0u);
    EXPECT_EQ(m_request.dwHost, PeerAddress(Addr(20)));
    EXPECT_EQ(std::u16string(m_request.szProgram), u"app.exe");
    EXPECT_EQ(std::u16string(m_request.szWorkDir), c.workDir);

    std::vector<uint8_t> sent = peer.LastRequest(c.requestType);
    // Stops the test before the fixed offsets below are read from a missing or short request;
    // LastRequest gives an empty vector if that type never came.
    ASSERT_GE(sent.size(), 16u);
    EXPECT_EQ(sent[1], 6);  // "alice" and its NUL
    EXPECT_EQ(sent[8], 2);  // the protocol
    EXPECT_EQ(sent[12], 7); // "Office" and its NUL
}

// The script holds a working directory in all three cases, but only the version 4 reply carries
// it. Version 1 must be asked with type 3, the others with type 13.
INSTANTIATE_TEST_SUITE_P(Servers, BestHostVersions,
                         ::testing::Values(VersionCase{"V1", 1, 3, u""},
                                           VersionCase{"V2", 2, 13, u""},
                                           VersionCase{"V4", 4, 13, u"C:\\work"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BestHostTest, HostZeroIsAFailureAndLeavesTheHostAlone) {
    PeerScript script; // names no host
    LbPeer peer({Addr(1)}, script);
    EXPECT_EQ(RunOrdinary(), 1u);
    EXPECT_EQ(m_request.dwHost, kUntouched);
    // One request and no more: ordinary mode does not retry.
    EXPECT_EQ(peer.Received(13), 1);
}

TEST_F(BestHostTest, GroupWithoutProgramLeavesBothTextsEmpty) {
    PeerScript script;
    script.bestHost = Addr(20);
    LbPeer peer({Addr(1)}, script);
    // Old text in both buffers shows that the worker itself empties them.
    std::memcpy(m_request.szProgram, u"stale", sizeof u"stale");
    std::memcpy(m_request.szWorkDir, u"stale", sizeof u"stale");
    EXPECT_EQ(RunOrdinary(), 0u);
    EXPECT_EQ(m_request.dwHost, PeerAddress(Addr(20)));
    EXPECT_EQ(m_request.szProgram[0], 0);
    EXPECT_EQ(m_request.szWorkDir[0], 0);
}

TEST_F(BestHostTest, NoServerIsAFailureWithoutARequest) {
    // Listens on host 2 while the search names host 1, so even a greeting reaching it would fail
    // the test.
    LbPeer bystander({Addr(2)}, PeerScript{});
    EXPECT_EQ(RunOrdinary(), 1u);
    EXPECT_EQ(m_request.dwHost, kUntouched);
    EXPECT_EQ(bystander.ReceivedTotal(), 0);
}

TEST_F(BestHostTest, MissingLocatorIsAFailure) {
    // Called directly because RunOrdinary would supply a locator.
    EXPECT_EQ(LbBestHostThread(&m_request), 1u);
    EXPECT_EQ(m_request.dwHost, kUntouched);
}

// Kiosk mode. The loop's sleep is replaced by a recorder; it may start the server on a given
// pause, so that the loop must retry until it appears.
struct KioskProbe {
    // Guards pauses, which the hook fills on the thread RunToEnd starts.
    std::mutex mu;
    std::vector<DWORD> pauses;
    int startServerOnPause = 0; // 1-based; 0: never
    std::function<void()> startServer;
};
// The hook is a plain function without a context argument, so it reaches the running test's probe
// through this pointer.
KioskProbe* g_probe = nullptr;

// Returns without sleeping, so even a bound of 600 seconds costs no test time.
void RecordPause(DWORD ms) {
    std::function<void()> start;
    {
        std::lock_guard<std::mutex> lock(g_probe->mu);
        g_probe->pauses.push_back(ms);
        if (static_cast<int>(g_probe->pauses.size()) == g_probe->startServerOnPause)
            start = g_probe->startServer;
    }
    // Run outside the lock, as it may bind sockets and start a thread.
    if (start)
        start();
}

class KioskTest : public BestHostTest {
protected:
    void SetUp() override {
        BestHostTest::SetUp();
        m_request.bKiosk = TRUE;
        m_script.bestHost = Addr(30);
        m_script.program = u"kiosk.exe";
        g_probe = &m_probe;
        LbSetKioskSleepHook(RecordPause);
    }
    void TearDown() override {
        // The hook goes first: it dereferences g_probe, which is null after the next line.
        LbSetKioskSleepHook(nullptr);
        g_probe = nullptr;
    }
    UINT RunKiosk() {
        // The worker's results expected in these tests are 0 and 1, so 99 stands for no result
        // stored. pLocator stays null here, which kiosk mode must accept.
        UINT result = 99;
        RunToEnd([&] { result = LbBestHostThread(&m_request); });
        return result;
    }
    void SetHardwareAddress(const std::u16string& address) {
        SetMultiString(u"Software\\QRM\\WBT", u"LANLinkage", {u"NE20001"});
        SetString(u"Comm\\NE20001\\Parms", u"NetworkAddress", address);
    }

    PeerScript m_script;
    KioskProbe m_probe;
    // Owned by the fixture because a pause may create it on the worker's thread, while the test
    // reads its records later.
    std::unique_ptr<LbPeer> m_peer;
};

TEST_F(KioskTest, RetriesUntilAServerAppearsAndSendsAnEmptyUserName) {
    SetDword(REGKEY_CONNECTIONS, REGVAL_MAXIMUM_LB_TIMEOUT, 1);
    // A first attempt that succeeds takes two pauses, as KioskTimeouts expects, so the third is
    // the first one after a failure.
    m_probe.startServerOnPause = 3; // after the first attempt has failed
    m_probe.startServer = [this] {
        m_peer = std::make_unique<LbPeer>(std::vector{Addr(1)}, m_script);
    };
    EXPECT_EQ(RunKiosk(), 0u);
    EXPECT_EQ(m_request.dwHost, PeerAddress(Addr(30)));
    EXPECT_EQ(std::u16string(m_request.szProgram), u"kiosk.exe");
    // With a bound of 1 each pause must be 1000 ms, whatever the random number.
    EXPECT_EQ(m_probe.pauses, (std::vector<DWORD>{1000, 1000, 1000}));
    std::vector<uint8_t> sent = m_peer->LastRequest(13);
    ASSERT_GE(sent.size(), 18u);
    EXPECT_EQ(sent[1], 1); // one unit: the lone NUL, whatever the request held
    EXPECT_EQ(sent[16], 0);
    EXPECT_EQ(sent[17], 0);
    EXPECT_EQ(m_peer->Received(13), 1);
}

TEST_F(KioskTest, HostZeroIsRetried) {
    SetDword(REGKEY_CONNECTIONS, REGVAL_MAXIMUM_LB_TIMEOUT, 1);
    PeerScript noHost;
    auto first = std::make_unique<LbPeer>(std::vector{Addr(1)}, noHost);
    m_probe.startServerOnPause = 3;
    m_probe.startServer = [&] {
        // The peer without a host goes before the new one binds the same address, so the retry can
        // reach only the one that names a host.
        first.reset();
        m_peer = std::make_unique<LbPeer>(std::vector{Addr(1)}, m_script);
    };
    EXPECT_EQ(RunKiosk(), 0u);
    EXPECT_EQ(m_request.dwHost, PeerAddress(Addr(30)));
}

struct TimeoutCase {
    const char* name;
    std::optional<DWORD> setting;
    DWORD expected;
};
void PrintTo(const TimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

class KioskTimeouts : public KioskTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(KioskTimeouts, PausesFollowTheBoundAndTheHardwareSeed) {
    const TimeoutCase& c = GetParam();
    if (c.setting)
        SetDword(REGKEY_CONNECTIONS, REGVAL_MAXIMUM_LB_TIMEOUT, *c.setting);
    SetHardwareAddress(u"00E0A1B2C3D4");
    m_peer = std::make_unique<LbPeer>(std::vector{Addr(1)}, m_script);
    // rand has one state per process, so the test can draw the expected numbers first. The later
    // srand(12345) moves that state away, and the pauses match only if the worker seeds from the
    // address itself.
    srand(LbHardwareAddressSeed(u"00E0A1B2C3D4"));
    int r1 = rand(), r2 = rand();
    srand(12345); // the worker must reseed
    EXPECT_EQ(RunKiosk(), 0u);
    EXPECT_EQ(m_probe.pauses,
              (std::vector<DWORD>{LbKioskPauseMs(c.expected, r1), LbKioskPauseMs(c.expected, r2)}));
}

// 0 and 601 fall back to 45 instead of being clamped to the nearest bound, while 600 is still
// accepted.
INSTANTIATE_TEST_SUITE_P(Settings, KioskTimeouts,
                         ::testing::Values(TimeoutCase{"Missing", std::nullopt, 45},
                                           TimeoutCase{"Zero", 0, 45},
                                           TimeoutCase{"AboveRange", 601, 45},
                                           TimeoutCase{"Seven", 7, 7},
                                           TimeoutCase{"Top", 600, 600}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SeedCase {
    const char* name;
    // nullopt leaves the value unwritten, which is not the same as writing an empty list.
    std::optional<std::vector<std::u16string>> lanLinkage, bind;
    std::optional<std::u16string> address; // NetworkAddress of adapter "A1"
    DWORD expected;
};
void PrintTo(const SeedCase& c, std::ostream* os) {
    *os << c.name;
}

class HardwareSeed : public WorkersTest, public ::testing::WithParamInterface<SeedCase> {};

TEST_P(HardwareSeed, ComesFromTheBoundAdapter) {
    const SeedCase& c = GetParam();
    if (c.lanLinkage)
        SetMultiString(u"Software\\QRM\\WBT", u"LANLinkage", *c.lanLinkage);
    if (c.bind)
        SetMultiString(u"Comm\\Tcpip\\Linkage", u"Bind", *c.bind);
    if (c.address)
        SetString(u"Comm\\A1\\Parms", u"NetworkAddress", *c.address);
    // B2 has an address in every case, so a seed wrongly taken from it shows as 0x22223333.
    SetString(u"Comm\\B2\\Parms", u"NetworkAddress", u"111122222222");
    EXPECT_EQ(LbReadHardwareAddressSeed(), c.expected);
}

using Names = std::vector<std::u16string>;
// The seed is the first four hex digits plus the last eight: 0x00E0 + 0xA1B2C3D4 = 0xA1B2C4B4. The
// first adapter of LANLinkage counts, and Bind is used only if LANLinkage is missing; an empty
// LANLinkage list gives 0 without trying Bind.
INSTANTIATE_TEST_SUITE_P(
    Settings, HardwareSeed,
    ::testing::Values(SeedCase{"LanLinkage", Names{u"A1", u"B2"}, Names{u"B2"}, u"00E0A1B2C3D4",
                               0x00E0u + 0xA1B2C3D4u},
                      SeedCase{"BindWhenNoLanLinkage", std::nullopt, Names{u"B2"}, u"00E0A1B2C3D4",
                               0x1111u + 0x22222222u},
                      SeedCase{"EmptyLanLinkageListGivesZero", Names{}, Names{u"B2"},
                               u"00E0A1B2C3D4", 0},
                      SeedCase{"NoLinkage", std::nullopt, std::nullopt, u"00E0A1B2C3D4", 0},
                      SeedCase{"NoNetworkAddress", Names{u"A1"}, std::nullopt, std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qrm::test
