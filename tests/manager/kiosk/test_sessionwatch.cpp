// The kiosk session watch: the client is ended when its host stops answering or when the RDP
// client reports a disconnection, and the shared record is released once.
#include <signal.h>

#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "manager/kiosk.h"
#include "manager/session.h"
#include "manager/start.h"
#include "platform/base/textconv.h"
#include "platform/registry/registry.h"
#include "platform/system/system.h"
#include "platform/ui/x11/x11desktop.h"
#include "store/record_names.h"
#include "tests/manager/kiosk/kiosktest.h"
#include "tests/tools/qrm-lbsim/lbsimtest.h"

namespace qrm::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kDisconnected[] = "Terminal Server Client Disconnected";

int Greetings(const LbSim& sim) {
    int n = 0;
    for (const auto& line : sim.LogLines())
        n += LogField(line, "kind") == "greeting";
    return n;
}

class SessionWatchTest : public KioskTest {
protected:
    void TearDown() override {
        if (m_pi.hProcess) {
            TerminateProcess(m_pi.hProcess, 1);
            WaitForSingleObject(m_pi.hProcess, 5000);
        }
        for (HANDLE h : m_threads)
            if (h) {
                EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0) << "a watch thread ran on";
                CloseHandle(h);
            }
        for (HANDLE h : {m_pi.hProcess, m_pi.hThread})
            if (h)
                CloseHandle(h);
    }

    // The stand-in client, started as the start worker starts a client.
    void StartClient(const std::u16string& args, const std::map<std::string, std::string>& env) {
        std::vector<std::unique_ptr<ScopedEnv>> scoped;
        scoped.push_back(std::make_unique<ScopedEnv>("QRM_STANDIN_LIFETIME_MS", "60000"));
        scoped.push_back(std::make_unique<ScopedEnv>("QRM_STANDIN_EXIT_CODE", "7"));
        for (const auto& [name, value] : env)
            scoped.push_back(std::make_unique<ScopedEnv>(name, value));
        std::u16string program = qrm::FromUtf8(BinPath("qrm-standin-client"));
        std::u16string cmd = args;
        ASSERT_TRUE(CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, nullptr, &m_pi))
            << GetLastError();
    }
    DWORD ExitCode() {
        DWORD code = 0;
        GetExitCodeProcess(m_pi.hProcess, &code);
        return code;
    }
    void WaitThreadsEnd() {
        for (HANDLE h : m_threads)
            EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
        EXPECT_EQ(ReleasedHere(), 1);
    }
    // Records freed during this test: the count is the process's, earlier tests' watches too.
    LONG ReleasedHere() const { return SessionWatchReleasedCount() - m_nReleasedBefore; }

    PROCESS_INFORMATION m_pi{};
    HANDLE m_threads[2] = {};
    const LONG m_nReleasedBefore = SessionWatchReleasedCount();
};

// The start worker's wait for its client: the client's process id stays known while it runs
// and is 0 again once it has ended.
TEST_F(SessionWatchTest, ClientProcessIdIsZeroAgainOnceTheClientEnds) {
    StartClient(u"--role ica /L Sales", {});
    g_dwClientProcessId.store(m_pi.dwProcessId);
    m_threads[0] = CreateThread(
        nullptr, 0,
        [](LPVOID pParam) -> DWORD {
            WaitForClient(static_cast<HANDLE>(pParam));
            return 0;
        },
        m_pi.hProcess, 0, nullptr);
    ASSERT_NE(m_threads[0], nullptr);
    EXPECT_EQ(WaitForSingleObject(m_threads[0], 200), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(g_dwClientProcessId.load(), m_pi.dwProcessId);
    ASSERT_TRUE(TerminateProcess(m_pi.hProcess, 1));
    ASSERT_EQ(WaitForSingleObject(m_threads[0], 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(g_dwClientProcessId.load(), 0u);
}

// While the client runs the wait asks between its slices whether to go on; given up (the
// program's end stops waiting), it forgets the client that still runs.
TEST_F(SessionWatchTest, AWaitGivenUpForgetsTheClientThatStillRuns) {
    StartClient(u"--role ica /L Sales", {});
    g_dwClientProcessId.store(m_pi.dwProcessId);
    int calls = 0;
    WaitForClient(m_pi.hProcess, [&]() -> BOOL { return ++calls < 3; });
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(WaitForSingleObject(m_pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the client ended";
    EXPECT_EQ(g_dwClientProcessId.load(), 0u);
}

TEST_F(SessionWatchTest, PingWatchEndsTheClientOnceTheHostStopsAnswering) {
    SetDword(REGKEY_CONNECTIONS, REGVAL_PING_FREQUENCY, 0); // checks a second apart
    LbSim sim("{}", {Addr(5)});
    ASSERT_TRUE(sim.WaitReady());
    StartClient(u"--role ica /L Sales", {});
    const auto started = Clock::now();
    ASSERT_TRUE(StartSessionWatch(PeerAddress(Addr(5)), m_pi.hProcess, FALSE, m_threads));

    std::optional<Clock::time_point> first;
    ASSERT_TRUE(WaitFor(
        [&] {
            int n = Greetings(sim);
            if (n > 0 && !first)
                first = Clock::now();
            return n >= 3;
        },
        15s, 20ms));
    EXPECT_GE(*first - started, 1900ms) << "the first check comes 2 s after the start";
    EXPECT_EQ(WaitForSingleObject(m_pi.hProcess, 0), WAIT_TIMEOUT) << "ended while answered";

    ASSERT_EQ(sim.Stop(SIGTERM), 0);
    const auto stopped = Clock::now();
    ASSERT_EQ(WaitForSingleObject(m_pi.hProcess, 15000), WAIT_OBJECT_0);
    // One unanswered greeting (5 s reply wait) and the client is gone.
    EXPECT_LT(Clock::now() - stopped, 8s);
    EXPECT_EQ(ExitCode(), 0u); // TerminateProcess(client, 0), not its own exit code 7
    WaitThreadsEnd();
}

// Minutes beyond 32 bits of milliseconds (2^27 minutes is 2^32 x 1875 ms) must not wrap into
// checks without pauses; and a client that ends by itself ends the waiting watch at once.
TEST_F(SessionWatchTest, AHugePingFrequencyKeepsLongPausesAndTheWatchEndsWithTheClient) {
    SetDword(REGKEY_CONNECTIONS, REGVAL_PING_FREQUENCY, 0x08000000);
    LbSim sim("{}", {Addr(7)});
    ASSERT_TRUE(sim.WaitReady());
    StartClient(u"--role ica /L Sales", {});
    ASSERT_TRUE(StartSessionWatch(PeerAddress(Addr(7)), m_pi.hProcess, FALSE, m_threads));
    ASSERT_TRUE(WaitFor([&] { return Greetings(sim) >= 1; }, 10s, 20ms));
    EXPECT_FALSE(WaitFor([&] { return Greetings(sim) >= 2; }, 3s, 20ms));

    ASSERT_TRUE(TerminateProcess(m_pi.hProcess, 9));
    for (HANDLE h : m_threads)
        EXPECT_EQ(WaitForSingleObject(h, 7000), WAIT_OBJECT_0) << "a watch outlived its client";
    EXPECT_EQ(ExitCode(), 9u);
    EXPECT_EQ(ReleasedHere(), 1);
}

// PingFrequency as stored: a value shorter than four bytes keeps the default of 2 minutes, and
// 0 minutes still pauses between checks instead of greeting the host without end.
struct PingCase {
    const char* name;
    std::vector<BYTE> data;         // REG_DWORD data of PingFrequency
    int minGreetings, maxGreetings; // in the window after the first check
};
void PrintTo(const PingCase& c, std::ostream* os) {
    *os << c.name;
}

class PingPause : public SessionWatchTest, public ::testing::WithParamInterface<PingCase> {};

TEST_P(PingPause, ChecksStayApartWhateverPingFrequencyHolds) {
    const PingCase& c = GetParam();
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, REGKEY_CONNECTIONS, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &hKey, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(hKey, REGVAL_PING_FREQUENCY, 0, REG_DWORD, c.data.data(),
                             static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
    RegCloseKey(hKey);
    LbSim sim("{}", {Addr(8)});
    ASSERT_TRUE(sim.WaitReady());
    StartClient(u"--role ica /L Sales", {});
    ASSERT_TRUE(StartSessionWatch(PeerAddress(Addr(8)), m_pi.hProcess, FALSE, m_threads));
    ASSERT_TRUE(WaitFor([&] { return Greetings(sim) >= 1; }, 10s, 20ms));
    // Counted over 4 s after the first check; a flood ends the wait early.
    WaitFor([&] { return Greetings(sim) > c.maxGreetings; }, 4s, 50ms);
    const int n = Greetings(sim);
    std::cout << c.name << ": " << n << " greetings in the 4 s after the first" << std::endl;
    EXPECT_GE(n, c.minGreetings);
    EXPECT_LE(n, c.maxGreetings);
    EXPECT_EQ(WaitForSingleObject(m_pi.hProcess, 0), WAIT_TIMEOUT) << "the host answered";
    ASSERT_TRUE(TerminateProcess(m_pi.hProcess, 9));
    WaitThreadsEnd();
}

INSTANTIATE_TEST_SUITE_P(Values, PingPause,
                         // One second apart at most: the first check and then one a second (plus
                         // one for the moment the window closes).
                         ::testing::Values(PingCase{"empty", {}, 1, 1},
                                           PingCase{"short", {0, 0}, 1, 1},
                                           PingCase{"zero", {0, 0, 0, 0}, 3, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DisconnectCase {
    const char* name;
    BOOL bRdp;
};
void PrintTo(const DisconnectCase& c, std::ostream* os) {
    *os << c.name;
}

class DisconnectWatch : public SessionWatchTest,
                        public ::testing::WithParamInterface<DisconnectCase> {
protected:
    void Check(const DisconnectCase& c);
};

void DisconnectWatch::Check(const DisconnectCase& c) {
    // The host answers; PingFrequency is unset, so after its first check the ping watch waits.
    LbSim sim("{}", {Addr(6)});
    ASSERT_TRUE(sim.WaitReady());
    SetUserString(u"Software\\Microsoft\\Terminal Server Client\\Sales", u"ServerName",
                  u"127.0.2.3");
    StartClient(u"--role rdp /s Sales", {{"QRM_STANDIN_DISCONNECT_AFTER_MS", "1000"}});
    ASSERT_TRUE(StartSessionWatch(PeerAddress(Addr(6)), m_pi.hProcess, c.bRdp, m_threads));

    x11::X11Desktop desktop(XDisplay());
    ASSERT_TRUE(WaitFor([&] { return desktop.Find(nullptr, kDisconnected) != 0; }, 10s));
    const auto shown = Clock::now();
    if (c.bRdp) {
        ASSERT_EQ(WaitForSingleObject(m_pi.hProcess, 8000), WAIT_OBJECT_0);
        EXPECT_LE(Clock::now() - shown, 5500ms);
        EXPECT_EQ(ExitCode(), 0u);
        EXPECT_EQ(Greetings(sim), 1) << "PingFrequency unset: one check, then 2 minutes";
    } else {
        // Only an RDP client's disconnection is watched.
        EXPECT_EQ(WaitForSingleObject(m_pi.hProcess, 6000), WAIT_TIMEOUT);
        // A client that ends otherwise ends both watches without another termination.
        ASSERT_TRUE(TerminateProcess(m_pi.hProcess, 9));
        ASSERT_EQ(WaitForSingleObject(m_pi.hProcess, 5000), WAIT_OBJECT_0);
        EXPECT_EQ(ExitCode(), 9u);
    }
    WaitThreadsEnd();
}

TEST_P(DisconnectWatch, EndsAnRdpClientThatReportsADisconnection) {
    RunOffUi([this] { Check(GetParam()); });
}

INSTANTIATE_TEST_SUITE_P(Protocols, DisconnectWatch,
                         ::testing::Values(DisconnectCase{"rdp", TRUE},
                                           DisconnectCase{"notrdp", FALSE}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qrm::test
