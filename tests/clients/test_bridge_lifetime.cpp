// How long a session lives, for the three bridges alike: never longer than the manager that
// waits for it (however the manager ends), and a client that ignores the request to end is
// killed 3 s after a close. The real client is played by a stand-in that asks nothing, runs on
// and ignores SIGTERM; every bridge runs on a private Xvfb, as on a thin client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "clients/common/bridgeapp.h"
#include "platform/base/textconv.h"
#include "platform/registry/registry.h"
#include "platform/system/process.h"
#include "tests/clients/rdpserver.h"
#include "tests/manager/starttest.h"

namespace qrm::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const auto* const kEnvironment = AddXvfbEnvironment();

struct BridgeCase {
    const char* name;
    const char* program;           // the bridge beside the tests
    const char16_t* admin;         // its administrator key below Software\QRM\Clients
    DWORD protocol;                // of the record a manager starts
    std::vector<std::string> args; // its command line when started by hand
    int closedExit;                // its exit code after a close that killed the client
};

const BridgeCase kBridges[] = {
    // Closed before its session ran: the RDP bridge's own code; the others say a close through
    // the bridge, not the kill that ended their client.
    {"RDP", "mstsc", u"RDP", 1, {"/s", "Sales"}, qrm::bridge::kExitClosed},
    {"ICA", "wficace", u"ICA", 2, {"/L", "Sales"}, qrm::bridge::kExitEnded},
    {"X",
     "xce",
     u"X",
     4,
     {"-once", "-query", "127.0.2.10", "-depth", "24"},
     qrm::bridge::kExitEnded},
};

// Each bridge, then each again with the manager in kiosk mode (its own wait for the session).
std::vector<std::pair<BridgeCase, DWORD>> CasesInAndOutOfKioskMode() {
    std::vector<std::pair<BridgeCase, DWORD>> cases;
    for (DWORD kiosk : {0u, 1u})
        for (const BridgeCase& c : kBridges)
            cases.emplace_back(c, kiosk);
    return cases;
}

class BridgeLifetime : public StartTest {
protected:
    void SetUp() override {
        StartTest::SetUp();
        ASSERT_TRUE(XvfbEnvironment::Running());
        m_log = m_env.root() + "/client.log";
    }

    // The bridge installed where the manager starts it, running the stand-in client that
    // ignores SIGTERM; the settings it reads for the connection Sales.
    void SetUpBridge(const BridgeCase& c) {
        namespace fs = std::filesystem;
        fs::create_directories(m_env.deviceRoot() + "/windows");
        fs::copy_file(BinPath(c.program), m_env.deviceRoot() + "/windows/" + c.program + ".exe",
                      fs::copy_options::overwrite_existing);
        std::u16string admin = std::u16string(u"Software\\QRM\\Clients\\") + c.admin;
        SetString(HKEY_LOCAL_MACHINE, admin, u"Program",
                  qrm::FromUtf8(BinPath("qrm-prompting-client")));
        if (c.protocol != 1) // the RDP bridge gives FreeRDP /from-stdin itself
            SetMultiString(HKEY_LOCAL_MACHINE, admin, u"Options", {u"/from-stdin"});
        SetString(HKEY_CURRENT_USER, Below(kRdpClientsKey, u"Sales"), u"ServerName", u"127.0.2.10");
        std::u16string ica = Below(kIcaConnectionsKey, u"Sales");
        SetString(HKEY_LOCAL_MACHINE, ica, u"Address", u"127.0.2.10");
        std::filesystem::remove(m_log);
    }

    std::map<std::string, std::string> BridgeEnv() const {
        return {{"QT_QPA_PLATFORM", "xcb"},
                {"QRM_MESSAGEBOX", "stderr"},
                {"QRM_DEBUG", "1"},
                {"QRM_PROMPTING_LOG", m_log},
                {"QRM_PROMPTING_ROUNDS", "0"},
                {"QRM_PROMPTING_IGNORE_TERM", "1"}};
    }

    // The bridge started by hand, as the manager starts it: its parent link is linkFd.
    RunOptions LinkedBridgeOptions(int linkFd) const {
        RunOptions options;
        options.env = BridgeEnv();
        options.env[qrm::kParentLinkVariable] = std::to_string(linkFd);
        options.timeout = 60s;
        return options;
    }
    static std::vector<std::string> BridgeArgv(const BridgeCase& c) {
        std::vector<std::string> argv{std::filesystem::absolute(BinPath(c.program)).string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        return argv;
    }

    // The client's "started" line: its pid and its parent (the bridge).
    std::optional<json> WaitClientStarted() const {
        std::optional<json> started;
        EXPECT_TRUE(WaitFor(
            [&] {
                std::ifstream in(m_log);
                for (std::string line; std::getline(in, line);)
                    if (auto j = json::parse(line, nullptr, false);
                        !j.is_discarded() && j["event"] == "started")
                        started = j;
                return started.has_value();
            },
            30s))
            << "the client never started: " << ReadFile(m_log);
        return started;
    }

    std::string m_log;
};

// The manager killed outright (no handler of its runs): the bridge learns of it and ends the
// session, the client that ignores SIGTERM too; nothing stays behind under init.
TEST_F(BridgeLifetime, AKilledManagerTakesTheSessionWithIt) {
    StartSimulator();
    for (const auto& [c, kiosk] : CasesInAndOutOfKioskMode()) {
        SCOPED_TRACE(std::string(c.name) + (kiosk ? " in kiosk mode" : ""));
        SetUpBridge(c);
        SetDword(HKEY_LOCAL_MACHINE, kConnectionsKey, u"Kiosk", kiosk);
        // A kiosk's search waits out its whole time (any server may still answer).
        SetDword(HKEY_LOCAL_MACHINE, kConnectionsKey, u"MaximumLBTimeout", 2);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, Below(kConnectionsKey, u"Sales").c_str());
        AddRecord(u"Sales", {c.protocol, u"Sales", u"", 0u});
        std::map<std::string, std::optional<std::string>> env;
        for (const auto& [k, v] : BridgeEnv())
            env[k] = v;
        ChildProcess manager(ManagerArgv("Sales"), env);
        std::optional<json> started = WaitClientStarted();
        ASSERT_TRUE(started);
        pid_t client = (*started)["pid"], bridge = (*started)["ppid"];
        // A kiosk records its RDP session once the client's window shows, which the stand-in
        // has none of: killed while it waits for it.
        if (!kiosk || c.protocol != 1) {
            ASSERT_TRUE(WaitFor([&] {
                return GetDword(HKEY_LOCAL_MACHINE, Below(kConnectionsKey, u"Sales"),
                                u"SecondPID") == static_cast<DWORD>(bridge);
            })) << "the manager never recorded its session";
        }
        manager.Signal(SIGKILL);
        ASSERT_TRUE(manager.Wait(10s));
        EXPECT_TRUE(WaitFor([&] { return ProcessGone(client); }, 20s)) << "the client outlived it";
        EXPECT_TRUE(WaitFor([&] { return ProcessGone(bridge); }, 20s)) << "the bridge outlived it";
        if (!ProcessGone(client))
            kill(client, SIGKILL);
        if (!ProcessGone(bridge))
            kill(bridge, SIGKILL);
    }
}

// The parent link closed (as the manager's end closes it) reaches the bridge as a close: the
// client is asked to end and, as it ignores that, killed 3 s later; the bridge then ends with the
// client's status (the RDP bridge, closed before the session ran, with its own code), by the one
// way all bridges end a client.
TEST_F(BridgeLifetime, AClosedSessionKillsAClientThatIgnoresTheRequestToEnd) {
    for (const BridgeCase& c : kBridges) {
        SCOPED_TRACE(c.name);
        SetUpBridge(c);
        int link[2];
        ASSERT_EQ(pipe(link), 0);
        fcntl(link[1], F_SETFD, FD_CLOEXEC);
        RunOptions options = LinkedBridgeOptions(link[0]);
        std::vector<std::string> argv = BridgeArgv(c);
        // The ICA bridge reads its platform connection at once.
        auto bridge = std::async(std::launch::async, [&] { return qrm::test::Run(argv, options); });
        std::optional<json> started = WaitClientStarted();
        close(link[0]);
        close(link[1]);
        RunResult r = bridge.get();
        ASSERT_TRUE(started) << r.err;
        ASSERT_FALSE(r.timedOut) << r.err;
        EXPECT_EQ(r.exitCode, c.closedExit) << r.err;
        EXPECT_TRUE(ProcessGone((*started)["pid"].get<pid_t>()));
        EXPECT_NE(r.err.find("the manager has ended"), std::string::npos) << r.err;
    }
}

// A manager that is gone before the X bridge has started its nested server: the bridge starts
// nothing and says the session was closed before it ran, not that it ended normally (0). Should
// its start still come first, the close is one of a running session.
TEST_F(BridgeLifetime, AnXBridgeClosedBeforeItsServerStartsSaysSo) {
    const BridgeCase& c = kBridges[2];
    SetUpBridge(c);
    int link[2];
    ASSERT_EQ(pipe(link), 0);
    close(link[1]);
    RunResult r = qrm::test::Run(BridgeArgv(c), LinkedBridgeOptions(link[0]));
    close(link[0]);
    ASSERT_FALSE(r.timedOut) << r.err;
    bool started = std::filesystem::exists(m_log);
    EXPECT_EQ(r.exitCode, started ? qrm::bridge::kExitEnded : qrm::bridge::kExitClosed) << r.err;
}

// A start that finds SecondPID naming the client of a manager that was killed (a client that
// does not end by itself, as a bridge does) ends it first: the kiosk loop's next start must not
// stack a second session on it. An id that names another program, the client of another
// connection, a client a live manager still waits for, or no process at all is left alone.
TEST_F(BridgeLifetime, AStartEndsTheOrphanOfAKilledManagerAndNothingElse) {
    StartSimulator();
    InstallClient("mstsc.exe");
    AddRecord(u"Sales");
    const std::u16string key = Below(kConnectionsKey, u"Sales");
    auto managerEnv = [&] {
        std::map<std::string, std::optional<std::string>> env;
        for (const auto& [k, v] : ManagerEnv(120000))
            env[k] = v;
        return env;
    };
    // A first session, its client recorded.
    auto firstSession = [&](std::unique_ptr<ChildProcess>& manager) {
        std::filesystem::remove(m_standinLog);
        manager = std::make_unique<ChildProcess>(ManagerArgv("Sales"), managerEnv());
        EXPECT_TRUE(WaitFor([&] { return !StandinLines().empty(); }, 30s));
        DWORD client = StandinLines().empty() ? 0 : StandinLines()[0]["pid"].get<DWORD>();
        EXPECT_TRUE(
            WaitFor([&] { return GetDword(HKEY_LOCAL_MACHINE, key, u"SecondPID") == client; }));
        return static_cast<pid_t>(client);
    };
    ChildProcess stranger({"/bin/sleep", "120"});
    // The same client program, started by hand for another connection: not this one's session.
    std::map<std::string, std::optional<std::string>> byHandEnv = managerEnv();
    byHandEnv["QRM_STANDIN_LOG"] = m_env.root() + "/byhand.log";
    ChildProcess byHand({m_env.deviceRoot() + "/windows/mstsc.exe", "/s", "Marketing"}, byHandEnv);
    ChildProcess ended({"/bin/true"});
    ASSERT_TRUE(ended.Wait(10s));
    const struct Case {
        const char* name;
        bool killFirst; // a first manager is killed, leaving its client behind
        bool liveFirst; // a first manager still runs its session
        pid_t recorded; // else: SecondPID as it is
        bool goneAfter; // the recorded process, after the start
    } cases[] = {
        {"the client of a killed manager", true, false, 0, true},
        {"the client of a live manager", false, true, 0, false},
        {"another program", false, false, stranger.pid(), false},
        {"the client of another connection", false, false, byHand.pid(), false},
        {"no process", false, false, ended.pid(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ChildProcess> first;
        pid_t recorded = c.recorded;
        if (c.killFirst || c.liveFirst) {
            recorded = firstSession(first);
            ASSERT_GT(recorded, 0);
        } else {
            SetDword(HKEY_LOCAL_MACHINE, key, u"SecondPID", static_cast<DWORD>(recorded));
        }
        if (c.killFirst) {
            first->Signal(SIGKILL);
            ASSERT_TRUE(first->Wait(10s));
            ASSERT_FALSE(ProcessGone(recorded)) << "the stand-in ended with its manager";
        }
        std::filesystem::remove(m_standinLog);
        RunResult r = RunManager("Sales");
        EXPECT_EQ(StandinLines().size(), 1u) << r.err;
        EXPECT_EQ(ProcessGone(recorded), c.goneAfter) << r.err;
        if (!ProcessGone(recorded) && recorded != stranger.pid() && recorded != ended.pid() &&
            recorded != byHand.pid())
            kill(recorded, SIGTERM);
        first.reset();
    }
    EXPECT_TRUE(stranger.Running());
    EXPECT_TRUE(byHand.Running());
}

} // namespace
} // namespace qrm::test
