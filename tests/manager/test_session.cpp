// The session window and the local X server check on a private Xvfb: closing and activating
// "QRMLBWindow" from outside, as the platform's task switching does, and other programs' windows
// that block an X start.
#include <gtest/gtest.h>

#include "platform/base/textconv.h"
#include "platform/registry/registry.h"
#include "tests/manager/sessiontest.h"
#include "tests/platform/x11/xtestwindow.h"

namespace qrm::test {
namespace {

const auto* const kEnvironment = AddXvfbEnvironment();

using Session = SessionTest;

TEST_F(Session, ClosingTheWindowClosesTheRdpClientAndEndsTheManager) {
    InstallClient("mstsc.exe");
    AddRecord(u"Sales");
    ChildProcess manager(ManagerArgv("Sales"), ManagerChildEnv(120000));
    DWORD pid = WaitForClientWindow();
    ASSERT_NE(pid, 0u);
    qrm::x11::WindowId session = SessionWindow();
    ASSERT_TRUE(m_desktop->Close(session));
    // The client got WM_CLOSE (it would otherwise live two minutes) and the manager ended.
    EXPECT_TRUE(WaitFor([&] { return m_desktop->FindByPid(pid) == 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(manager.Wait(std::chrono::seconds(10)), 0);
    // The program waited for its start worker, which saw the client end and cleared SecondPID.
    EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, Below(kConnectionsKey, u"Sales"), u"SecondPID"), 0u);
}

TEST_F(Session, ClosingTheWindowOfAnXSessionClosesTheServerAndWaitsForTheStart) {
    InstallClient("xce.exe");
    AddRecord(u"Tundra", {4, u"Sales", u"", 0u});
    ChildProcess manager(ManagerArgv("Tundra"), ManagerChildEnv(120000));
    DWORD pid = WaitForClientWindow();
    ASSERT_NE(pid, 0u);
    std::u16string record = Below(kConnectionsKey, u"Tundra");
    ASSERT_TRUE(WaitFor([&] { return GetDword(HKEY_LOCAL_MACHINE, record, u"SecondPID") == pid; }));
    ASSERT_TRUE(m_desktop->Close(SessionWindow()));
    ASSERT_EQ(manager.Wait(std::chrono::seconds(10)), 0);
    EXPECT_EQ(m_desktop->FindByPid(pid), 0u);
    // The start worker was awaited, so it cleared SecondPID before the program ended.
    EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, record, u"SecondPID"), 0u);
}

// While the wait dialog runs no client process exists, so activation finds no window, not even
// one that carries no process id (whose id reads as 0); once the client runs, activation brings
// the client's window forward, also when it comes right after the last one (the session window
// lost the focus to the client and another window only a moment before), and when the session
// window still held the focus from the activation during the wait.
TEST_F(Session, ActivatingTheWindowBringsTheClientForwardOnceItRuns) {
    m_sim.reset();
    StartSimulator(
        R"({"delay_ms": 1500, "groups": [{"name": "Sales", "best_host": "127.0.2.10"}]})");
    XTestConnection x;
    ASSERT_TRUE(x.ok());
    TestWindowOptions desc;
    desc.cls = "Elsewhere";
    desc.netName = "Elsewhere"; // and no _NET_WM_PID
    xcb_window_t other = x.Create(desc);
    x.Sync();

    InstallClient("mstsc.exe");
    AddRecord(u"Sales");
    ChildProcess manager(ManagerArgv("Sales"), ManagerChildEnv(120000));
    qrm::x11::WindowId session = SessionWindow();
    // During the wait for the simulator's answers; the window may not be mapped yet at first.
    ASSERT_TRUE(WaitFor([&] { return m_desktop->Activate(session); }));
    ASSERT_TRUE(StandinLines().empty());

    DWORD pid = WaitForClientWindow();
    ASSERT_NE(pid, 0u);
    qrm::x11::WindowId client = m_desktop->FindByPid(pid);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(m_desktop->Activate(other));
        ASSERT_TRUE(WaitFor([&] { return x.Focus() == other; })) << "round " << round;
        ASSERT_TRUE(m_desktop->Activate(session));
        ASSERT_TRUE(WaitFor([&] { return x.Focus() == client; }, std::chrono::seconds(5)))
            << "round " << round << ", focus: " << x.Focus() << ", client " << client << ", other "
            << other;
    }
    ASSERT_TRUE(m_desktop->Close(session));
    EXPECT_EQ(manager.Wait(std::chrono::seconds(10)), 0);
}

// Kiosk mode end to end: the custom wait, the connecting dialog that hides the client's
// "Connecting" window, the session watch (its first check greets the host, here the simulator)
// and the disconnect watch that ends the client, after which SecondPID is 0 again.
TEST_F(Session, KioskRdpSessionIsWatchedAndEndsWhenTheClientReportsADisconnection) {
    SetUpKioskRdp();
    RunResult r = RunOnDisplay("Sales",
                               {{"QRM_STANDIN_SHOW_CONNECTING", "1"},
                                {"QRM_STANDIN_CONNECTING_MS", "300"},
                                {"QRM_STANDIN_DISCONNECT_AFTER_MS", "7000"}},
                               120000);
    EXPECT_TRUE(MessageBoxes(r.err).empty()) << r.err;
    auto lines = StandinLines();
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0]["settings"]["ServerName"], m_server);
    long pid = lines[0]["pid"].get<long>();
    EXPECT_EQ(SecondPidLines(r.err), (std::vector<long>{pid, 0})) << r.err;
    EXPECT_EQ(m_desktop->FindByPid(static_cast<uint32_t>(pid)), 0u);
    size_t greetings = 0;
    for (const auto& line : m_sim->LogLines())
        greetings += LogField(line, "kind") == "greeting";
    EXPECT_GE(greetings, 2u) << "the search and the session watch's first check";
    // Kiosk requests carry an empty user name, whatever the RDP client key holds (alice).
    auto requests = BestHostRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()["user"], "");
}

TEST_F(Session, LocalXServerOrConfiguredClientWindowBlocksAnXStart) {
    const std::string text =
        "The local X Server is currently active. It cannot be active when you wish to start a "
        "load balanced X connection. Terminate any currently active X connections and try "
        "again. ";
    struct Case {
        const char* name;
        std::vector<std::string> otherArgs; // a stand-in the test runs itself
        Env otherEnv;
        std::optional<std::u16string> clientClass, clientTitle;
        bool kiosk;
        bool blocked;
    } cases[] = {
        {"local X server runs", {"--role", "x", "-query", "127.0.0.1"}, {}, {}, {}, false, true},
        {"local X server runs, kiosk mode",
         {"--role", "x", "-query", "127.0.0.1"},
         {},
         {},
         {},
         true,
         true},
        {"configured client window",
         {"--role", "rdp", "/s", "Other"},
         {{"QRM_STANDIN_TITLE", "Other Session"}, {"QRM_STANDIN_CLASS", "OtherClient"}},
         u"OtherClient",
         u"Other Session",
         false,
         true},
        // A value that is not stored reads as empty, and an empty class or title matches only
        // an empty one: these find no window although windows exist.
        {"only the title configured",
         {"--role", "rdp", "/s", "Other"},
         {{"QRM_STANDIN_TITLE", "Other Session"}, {"QRM_STANDIN_CLASS", "OtherClient"}},
         {},
         u"Other Session",
         false,
         false},
        {"nothing configured",
         {"--role", "rdp", "/s", "Other"},
         {{"QRM_STANDIN_TITLE", "Other Session"}, {"QRM_STANDIN_CLASS", "OtherClient"}},
         {},
         {},
         false,
         false},
    };
    InstallClient("xce.exe");
    size_t started = 0, asked = 0;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kLocalXKey);
        if (c.clientClass)
            SetString(HKEY_LOCAL_MACHINE, kLocalXKey, u"ClientClassName", *c.clientClass);
        if (c.clientTitle)
            SetString(HKEY_LOCAL_MACHINE, kLocalXKey, u"ClientWindowName", *c.clientTitle);
        SetDword(HKEY_LOCAL_MACHINE, kConnectionsKey, u"Kiosk", c.kiosk ? 1 : 0);

        std::vector<std::string> argv = {BinPath("qrm-standin-client")};
        argv.insert(argv.end(), c.otherArgs.begin(), c.otherArgs.end());
        ChildProcess other(argv, c.otherEnv);
        ASSERT_TRUE(WaitFor([&] { return m_desktop->FindByPid(other.pid()) != 0; }));

        std::u16string desc = u"Tundra" + qrm::FromUtf8(std::to_string(++n));
        AddRecord(desc, {4, u"Sales", u"", 0u});
        RunResult r = RunOnDisplay(qrm::ToUtf8(desc));
        auto boxes = MessageBoxes(r.err);
        if (c.blocked) {
            ASSERT_EQ(boxes.size(), 1u) << r.err;
            EXPECT_EQ(boxes[0]["caption"], "Local X Server Currently Active");
            EXPECT_EQ(boxes[0]["text"], text);
            EXPECT_EQ(boxes[0]["type"], 64);
        } else {
            EXPECT_TRUE(boxes.empty()) << r.err;
            ++started;
            ++asked;
        }
        EXPECT_EQ(StandinLines().size(), started);
        EXPECT_EQ(BestHostRequests().size(), asked);
    }
}

} // namespace
} // namespace qrm::test
