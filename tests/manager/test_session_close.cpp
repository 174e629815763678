// Ending a started session from outside while the start is still under way: the session
// window "QRMLBWindow" closed while a start dialog is up, and the signals that end the program
// on a shutdown or an administrator's request.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/registry/registry.h"
#include "tests/manager/sessiontest.h"

namespace qrm::test {
namespace {

const auto* const kEnvironment = AddXvfbEnvironment();

using namespace std::chrono_literals;

// No such process, or one that ended and waits to be reaped. A process reaped between the open
// and the read fails the read (ESRCH): getline turns that into an empty line, where reading
// through the stream buffer directly would throw.
bool ProcessEnded(DWORD pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

// A stand-in the manager started and a failed test left running goes with the test.
struct EndLeftover {
    DWORD pid = 0;
    ~EndLeftover() {
        if (pid != 0 && !ProcessEnded(pid))
            kill(static_cast<pid_t>(pid), SIGTERM);
    }
};

class SessionClose : public SessionTest {
protected:
    std::optional<DWORD> SecondPid(const std::u16string& description) {
        return GetDword(HKEY_LOCAL_MACHINE, Below(kConnectionsKey, description), u"SecondPID");
    }
    // Kiosk RDP whose stand-in shows its "Connecting" window for connectingMs.
    Env KioskRdp(int connectingMs) {
        SetUpKioskRdp();
        Env env = ManagerChildEnv(120000);
        env["QRM_STANDIN_SHOW_CONNECTING"] = "1";
        env["QRM_STANDIN_CONNECTING_MS"] = std::to_string(connectingMs);
        return env;
    }
    // Each case gets a record of its own ("PREFIX1", "PREFIX2", ...) and a fresh stand-in log.
    std::string NewCase(const std::string& prefix, const Record& record = {}) {
        const std::string name = prefix + std::to_string(++m_nCases);
        AddRecord(std::u16string(name.begin(), name.end()), record);
        std::filesystem::remove(m_standinLog);
        return name;
    }
    int m_nCases = 0;
};

// The wait dialog has no owner, so it blocks no other window: the close reaches the session
// window, and the answer that comes after it starts nothing.
TEST_F(SessionClose, ClosingDuringPleaseWaitEndsTheManagerWithoutStartingTheClient) {
    m_sim.reset();
    StartSimulator(
        R"({"delay_ms": 2000, "groups": [{"name": "Sales", "best_host": "127.0.2.10"}]})");
    InstallClient("mstsc.exe");
    AddRecord(u"Sales");
    ChildProcess manager(ManagerArgv("Sales"), ManagerChildEnv(120000));
    qrm::x11::WindowId session = SessionWindow();
    ASSERT_TRUE(WaitForWindow("Please Wait...", 20s));
    ASSERT_TRUE(m_desktop->Close(session));
    EXPECT_EQ(manager.Wait(15s), 13) << "the close did not end the manager as cancelled";
    EXPECT_TRUE(StandinLines().empty()) << "a client was started after the close";
    EXPECT_EQ(SecondPid(u"Sales").value_or(0), 0u);
}

// Kiosk RDP: the connecting dialog is up while the client connects; closing the session window
// then still closes the client and ends the manager.
TEST_F(SessionClose, ClosingDuringTheKioskConnectingDialogClosesTheClient) {
    Env env = KioskRdp(60000); // the client stays at "Connecting" for the whole test
    ChildProcess manager(ManagerArgv("Sales"), env);
    DWORD pid = WaitForClientWindow();
    ASSERT_NE(pid, 0u);
    qrm::x11::WindowId session = SessionWindow();
    ASSERT_TRUE(WaitForWindow("Connecting...", 20s));
    ASSERT_TRUE(m_desktop->Close(session));
    EXPECT_TRUE(WaitFor([&] { return m_desktop->FindByPid(pid) == 0; }, 15s))
        << "the client was not asked to close";
    EXPECT_EQ(manager.Wait(15s), 0);
    EXPECT_EQ(SecondPid(u"Sales").value_or(0), 0u);
}

// Kiosk RDP: a close during the five-second pause after the connecting dialog ends that pause
// at once. The program's end neither waits it out nor leaves the worker running into the
// teardown: the client is closed and awaited, and SecondPID, never recorded for a session
// closed before it ran, is cleared.
TEST_F(SessionClose, ClosingDuringTheKioskPauseEndsTheSessionAtOnce) {
    Env env = KioskRdp(300);
    std::map<std::string, std::string> options;
    for (const auto& [k, v] : env)
        if (v)
            options[k] = *v;
    auto run = std::async(std::launch::async, [&] {
        RunOptions o;
        o.env = options;
        o.timeout = 60s;
        return qrm::test::Run(ManagerArgv("Sales"), o);
    });
    DWORD pid = WaitForClientWindow();
    ASSERT_NE(pid, 0u);
    qrm::x11::WindowId session = SessionWindow();
    // The connecting dialog ends once the client's window is there; the pause follows.
    ASSERT_TRUE(WaitForWindow("Connecting...", 20s));
    ASSERT_TRUE(WaitFor([&] { return m_desktop->Find(nullptr, "Connecting...") == 0; }, 25s));
    const auto closed = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_desktop->Close(session));
    RunResult r = run.get();
    const auto took = std::chrono::steady_clock::now() - closed;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_LT(took, 4s) << "the program's end waited out the pause";
    EXPECT_EQ(m_desktop->FindByPid(pid), 0u);
    EXPECT_EQ(SecondPidLines(r.err), std::vector<long>{0}) << r.err;
    EXPECT_EQ(SecondPid(u"Sales").value_or(0), 0u);
}

// A close that comes after the client's start but before its window (for X the server's
// window) exists finds nothing to close: the request is delivered once the window appears, so
// the client ends with the manager and SecondPID is cleared. An ICA client is known to the
// session window from its start, during the wait that leaves its connection key to it.
TEST_F(SessionClose, ClosingBeforeTheClientsWindowExistsStillClosesTheClient) {
    const struct Case {
        const char* name;
        const char* program;
        Record record;
        int windowDelayMs;
        bool recordedFirst; // SecondPID names the client before the close
    } cases[] = {
        {"RDP", "mstsc.exe", {}, 2500, true},
        {"ICA", "wficace.exe", {2, u"Sales", u"", 0u}, 1500, false},
        {"ICA, window shown during the key's wait",
         "wficace.exe",
         {2, u"Sales", u"", 0u},
         0,
         false},
        {"X", "xce.exe", {4, u"Sales", u"", 0u}, 2500, true},
    };
    for (const char* program : {"mstsc.exe", "wficace.exe", "xce.exe"})
        InstallClient(program);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = NewCase("Race", c.record);
        const std::u16string description(name.begin(), name.end());
        Env env = ManagerChildEnv(120000);
        env["QRM_STANDIN_WINDOW_DELAY_MS"] = std::to_string(c.windowDelayMs);
        ChildProcess manager(ManagerArgv(name), env);
        ASSERT_TRUE(WaitFor([&] { return !StandinLines().empty(); }, 20s));
        EndLeftover client{StandinLines()[0]["pid"].get<DWORD>()};
        if (c.recordedFirst) {
            ASSERT_TRUE(WaitFor([&] { return SecondPid(description) == client.pid; }));
        }
        if (c.windowDelayMs == 0) {
            ASSERT_TRUE(WaitFor([&] { return m_desktop->FindByPid(client.pid) != 0; }));
        } else {
            ASSERT_EQ(m_desktop->FindByPid(client.pid), 0u) << "the window came too early";
        }
        ASSERT_TRUE(m_desktop->Close(SessionWindow()));
        EXPECT_TRUE(WaitFor([&] { return ProcessEnded(client.pid); }, 15s))
            << "the client was never asked to close";
        EXPECT_EQ(manager.Wait(15s), 0);
        EXPECT_EQ(SecondPid(description).value_or(0), 0u);
    }
}

// A close that reaches a window about to vanish (the client's "Connecting" window, destroyed as
// its session window appears) is lost: the client is asked again through the window it has by
// then, and ends with the manager.
TEST_F(SessionClose, ACloseLostOnAVanishingWindowIsAskedAgain) {
    InstallClient("mstsc.exe");
    const std::string name = NewCase("Vanish");
    const std::u16string description(name.begin(), name.end());
    Env env = ManagerChildEnv(120000);
    env["QRM_STANDIN_SHOW_CONNECTING"] = "1";
    env["QRM_STANDIN_CONNECTING_MS"] = "2000";
    env["QRM_STANDIN_IGNORE_CLOSE"] = "connecting";
    ChildProcess manager(ManagerArgv(name), env);
    ASSERT_TRUE(WaitForWindow("Connecting", 20s));
    ASSERT_FALSE(StandinLines().empty());
    EndLeftover client{StandinLines()[0]["pid"].get<DWORD>()};
    ASSERT_TRUE(m_desktop->Close(SessionWindow()));
    EXPECT_TRUE(WaitFor([&] { return ProcessEnded(client.pid); }, 15s))
        << "the lost close was never asked again";
    EXPECT_EQ(manager.Wait(15s), 0);
    EXPECT_EQ(SecondPid(description).value_or(0), 0u);
}

// A client that ignores the close is left running, but the manager that stops waiting for it
// (for X in the close itself, which waits for the worker) does not leave SecondPID naming it.
TEST_F(SessionClose, AClientThatIgnoresTheCloseIsLeftRunningWithoutSecondPid) {
    const struct Case {
        const char* name;
        Record record;
        int windowDelayMs;
    } cases[] = {
        {"window there at the close", {}, 0},
        {"window after the close", {}, 1500},
        {"X, server window there at the close", {4, u"Sales", u"", 0u}, 0},
    };
    for (const char* program : {"mstsc.exe", "xce.exe"})
        InstallClient(program);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = NewCase("Stubborn", c.record);
        const std::u16string description(name.begin(), name.end());
        Env env = ManagerChildEnv(120000);
        env["QRM_STANDIN_IGNORE_CLOSE"] = "1";
        env["QRM_STANDIN_WINDOW_DELAY_MS"] = std::to_string(c.windowDelayMs);
        ChildProcess manager(ManagerArgv(name), env);
        ASSERT_TRUE(WaitFor([&] { return !StandinLines().empty(); }, 20s));
        EndLeftover client{StandinLines()[0]["pid"].get<DWORD>()};
        ASSERT_TRUE(WaitFor([&] { return SecondPid(description) == client.pid; }));
        if (c.windowDelayMs == 0) {
            ASSERT_TRUE(WaitFor([&] { return m_desktop->FindByPid(client.pid) != 0; }));
        }
        ASSERT_TRUE(m_desktop->Close(SessionWindow()));
        EXPECT_EQ(manager.Wait(15s), 0);
        EXPECT_FALSE(ProcessEnded(client.pid));
        EXPECT_NE(m_desktop->FindByPid(client.pid), 0u) << "the window never came";
        EXPECT_EQ(SecondPid(description).value_or(0), 0u);
    }
}

// A shutdown, a service stop or an administrator's kill ends the manager as a close of its
// session window does: the client is closed and SecondPID cleared. A signal the test itself
// ignores (a run in the background, under nohup) reaches the manager ignored and is left out.
TEST_F(SessionClose, EndSignalsEndTheSessionAsACloseDoes) {
    InstallClient("mstsc.exe");
    int n = 0;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        struct sigaction current {};
        sigaction(sig, nullptr, &current);
        if (current.sa_handler == SIG_IGN)
            continue;
        ++n;
        const std::string name = NewCase("Sales");
        const std::u16string description(name.begin(), name.end());
        ChildProcess manager(ManagerArgv(name), ManagerChildEnv(120000));
        DWORD pid = WaitForClientWindow();
        ASSERT_NE(pid, 0u);
        ASSERT_TRUE(WaitFor([&] { return SecondPid(description) == pid; }));
        manager.Signal(sig);
        EXPECT_TRUE(WaitFor([&] { return m_desktop->FindByPid(pid) == 0; }, 15s))
            << "the client still runs";
        EXPECT_EQ(manager.Wait(15s), 0);
        EXPECT_EQ(SecondPid(description), 0u);
    }
    EXPECT_GE(n, 1);
}

} // namespace
} // namespace qrm::test
