// The RDP bridge end to end on loopback: Quorvane /s asks qrm-lbsim for the best host, which is
// a FreeRDP shadow server sharing a second Xvfb; the bridge runs xfreerdp against it on the
// test's own Xvfb. Checked: the window the manager looks for and the remote picture in it, that
// closing the session ends FreeRDP and the bridge, the "Terminal Server Client Disconnected"
// window when the server goes away (and the kiosk watch that then ends the session), that the
// bridge's dialogs name the bridge (WM_CLASS, icon), and that a changed certificate is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/registry/registry.h"
#include "platform/ui/x11/x11desktop.h"
#include "tests/clients/rdpserver.h"
#include "tests/manager/starttest.h"
#include "tests/platform/x11/xtestwindow.h"

namespace qrm::test {
namespace {

const auto* const kEnvironment = AddXvfbEnvironment();

using Env = std::map<std::string, std::optional<std::string>>;

// The server encodes the picture lossily, so each channel may be off by a little.
bool NearColour(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16}) {
        int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
        if (d < -12 || d > 12)
            return false;
    }
    return true;
}

class RdpBridge : public StartTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(XvfbEnvironment::Running());
        StartTest::SetUp();
        m_shared = std::make_unique<SharedDisplay>();
        ASSERT_TRUE(m_shared->ok());
        m_home = m_env.root() + "/home";
        std::filesystem::create_directories(m_home);
        StartShadow("shadow-home");
        StartSimulator(R"({"groups": [{"name": "Sales", "best_host": ")" + m_server + R"("}]})");
        // The bridge, installed as the device's RDP client.
        std::filesystem::create_directories(m_env.deviceRoot() + "/windows");
        std::filesystem::copy_file(BinPath("mstsc"), m_env.deviceRoot() + "/windows/mstsc.exe");
        AddRecord(u"Sales");
        std::u16string client = Below(kRdpClientsKey, u"Sales");
        SetString(HKEY_CURRENT_USER, client, u"UserName", u""); // the shadow server asks nobody
        SetDword(HKEY_CURRENT_USER, client, u"StartFullScreen", 0);
        m_desktop = std::make_unique<qrm::x11::X11Desktop>(XvfbEnvironment::Display());
        ASSERT_TRUE(m_desktop->Connected());
    }

    void StartShadow(const std::string& homeName) {
        m_shadow = std::make_unique<ShadowServer>(m_server, m_shared->display(),
                                                  m_env.root() + "/" + homeName);
        ASSERT_TRUE(m_shadow->WaitListening());
    }

    std::map<std::string, std::string> BridgeEnv() const {
        auto env = ManagerEnv(0);
        env["QT_QPA_PLATFORM"] = "xcb";
        env["HOME"] = m_home; // FreeRDP's known_hosts2 of this test's user
        env.erase("XDG_CONFIG_HOME");
        return env;
    }
    Env ChildEnv() const {
        Env env;
        for (const auto& [k, v] : BridgeEnv())
            env[k] = v;
        env["XDG_CONFIG_HOME"] = std::nullopt;
        return env;
    }
    std::string Title() const { return m_server + " - Terminal Server Client (Sales)"; }
    // The session's window, once it shows the shared display's picture.
    qrm::x11::WindowId WaitForRemotePicture() {
        qrm::x11::WindowId window = 0;
        EXPECT_TRUE(WaitFor([&] { return (window = m_desktop->Find(nullptr, Title().c_str())); },
                            std::chrono::seconds(30)))
            << "no window titled " << Title();
        if (!window)
            return 0;
        std::optional<uint32_t> pixel;
        EXPECT_TRUE(WaitFor(
            [&] {
                auto g = m_desktop->GetGeometry(window);
                if (!g || g->width < 20 || g->height < 20)
                    return false;
                // A region of the picture: its corners and its middle.
                for (auto [x, y] : {std::pair{5, 5},
                                    {g->width / 2, g->height / 2},
                                    {g->width - 6, g->height - 6}}) {
                    pixel = PixelAt(XvfbEnvironment::Display(), window, x, y);
                    if (!pixel || !NearColour(*pixel, kSharedColour))
                        return false;
                }
                return true;
            },
            std::chrono::seconds(20)))
            << "pixel " << std::hex << pixel.value_or(0);
        return window;
    }
    DWORD SecondPid() {
        return GetDword(HKEY_LOCAL_MACHINE, Below(kConnectionsKey, u"Sales"), u"SecondPID")
            .value_or(0);
    }

    std::unique_ptr<SharedDisplay> m_shared;
    std::unique_ptr<ShadowServer> m_shadow;
    std::unique_ptr<qrm::x11::X11Desktop> m_desktop;
    std::string m_home;
};

TEST_F(RdpBridge, ShowsTheRemotePictureAndClosingTheSessionEndsFreeRdpAndTheBridge) {
    ChildProcess manager(ManagerArgv("Sales"), ChildEnv());
    qrm::x11::WindowId window = WaitForRemotePicture();
    ASSERT_NE(window, 0u);
    // The manager waits for the bridge, and the session's window carries the bridge's id, so
    // the session window's close and activation find it.
    pid_t bridge = static_cast<pid_t>(SecondPid());
    ASSERT_GT(bridge, 0);
    EXPECT_TRUE(WaitFor([&] { return m_desktop->Pid(window) == static_cast<uint32_t>(bridge); }));
    std::vector<pid_t> children = ChildrenOf(bridge);
    ASSERT_EQ(children.size(), 1u);
    pid_t freerdp = children[0];
    // The certificate was trusted on first use and remembered for this user.
    std::string known = ReadFile(m_home + "/.config/freerdp/known_hosts2");
    EXPECT_NE(known.find(m_server + " 3389 "), std::string::npos) << known;

    qrm::x11::WindowId session = 0;
    ASSERT_TRUE(WaitFor([&] { return (session = m_desktop->Find(nullptr, "QRMLBWindow")); }));
    ASSERT_TRUE(m_desktop->Close(session));
    EXPECT_EQ(manager.Wait(std::chrono::seconds(20)), 0);
    EXPECT_TRUE(WaitFor([&] { return ProcessGone(freerdp) && ProcessGone(bridge); }))
        << "FreeRDP " << freerdp << ", bridge " << bridge;
    EXPECT_EQ(m_desktop->Find(nullptr, Title().c_str()), 0u);
}

// While FreeRDP connects, the bridge's Connecting dialog names the bridge as every window of
// ours names its program: a server that takes the connection and never answers holds it there.
TEST_F(RdpBridge, TheConnectingDialogCarriesTheBridgesIdentity) {
    m_shadow->Kill();
    SilentRdpServer silent(m_server);
    ASSERT_TRUE(silent.ok());
    ChildProcess manager(ManagerArgv("Sales"), ChildEnv());
    qrm::x11::WindowId connecting = 0;
    ASSERT_TRUE(WaitFor([&] { return (connecting = m_desktop->Find("#32770", "Connecting")); },
                        std::chrono::seconds(30)));
    XTestConnection raw;
    EXPECT_TRUE(CarriesIdentity(raw, connecting, "mstsc", "Mstsc", "#32770"));
    const uint32_t owner = m_desktop->Pid(connecting);
    EXPECT_TRUE(WaitFor([&] { return owner != 0 && SecondPid() == owner; }))
        << "the bridge's own dialog: " << owner << ", the bridge " << SecondPid();
}

TEST_F(RdpBridge, KilledBridgeTakesFreeRdpWithIt) {
    ChildProcess manager(ManagerArgv("Sales"), ChildEnv());
    ASSERT_NE(WaitForRemotePicture(), 0u);
    pid_t bridge = static_cast<pid_t>(SecondPid());
    ASSERT_GT(bridge, 0);
    std::vector<pid_t> children = ChildrenOf(bridge);
    ASSERT_EQ(children.size(), 1u);
    kill(bridge, SIGKILL); // as TerminateProcess does
    EXPECT_TRUE(WaitFor([&] { return ProcessGone(children[0]); }));
    EXPECT_EQ(manager.Wait(std::chrono::seconds(20)), 0);
}

TEST_F(RdpBridge, ServerGoneShowsTheDisconnectedWindow) {
    ChildProcess manager(ManagerArgv("Sales"), ChildEnv());
    ASSERT_NE(WaitForRemotePicture(), 0u);
    pid_t bridge = static_cast<pid_t>(SecondPid());
    m_shadow->Kill();
    qrm::x11::WindowId notice = 0;
    ASSERT_TRUE(WaitFor(
        [&] { return (notice = m_desktop->Find(nullptr, "Terminal Server Client Disconnected")); },
        std::chrono::seconds(30)));
    EXPECT_EQ(m_desktop->Pid(notice), static_cast<uint32_t>(bridge));
    {
        XTestConnection raw; // the bridge's notice, like its Connecting dialog, names the bridge
        EXPECT_TRUE(CarriesIdentity(raw, notice, "mstsc", "Mstsc", "#32770"));
    }
    // Outside kiosk mode it waits for the user; closing it ends the bridge and the manager.
    EXPECT_TRUE(manager.Running());
    ASSERT_TRUE(m_desktop->Close(notice));
    EXPECT_EQ(manager.Wait(std::chrono::seconds(20)), 0);
    EXPECT_TRUE(ProcessGone(bridge));
}

TEST_F(RdpBridge, InKioskModeTheDisconnectWatchEndsTheSession) {
    SetDword(HKEY_LOCAL_MACHINE, kConnectionsKey, u"Kiosk", 1);
    SetDword(HKEY_LOCAL_MACHINE, kConnectionsKey, u"MaximumLBTimeout", 1);
    ChildProcess manager(ManagerArgv("Sales"), ChildEnv());
    ASSERT_NE(WaitForRemotePicture(), 0u);
    // In kiosk mode the id is recorded after the connecting dialog and a pause.
    ASSERT_TRUE(WaitFor([&] { return SecondPid() != 0; }, std::chrono::seconds(30)));
    pid_t bridge = static_cast<pid_t>(SecondPid());
    m_shadow->Kill();
    // Nobody touches the notice: the watch sees it (every 5 s) and ends the bridge.
    EXPECT_EQ(manager.Wait(std::chrono::seconds(40)), 0);
    EXPECT_TRUE(WaitFor([&] { return ProcessGone(bridge); }));
    EXPECT_EQ(m_desktop->Find(nullptr, "Terminal Server Client Disconnected"), 0u);
}

TEST_F(RdpBridge, AChangedCertificateIsRefusedWithAMessage) {
    // A certificate remembered from an earlier connection that the server no longer has.
    std::filesystem::create_directories(m_home + "/.config/freerdp");
    std::string stored = m_server + " 3389 " +
                         "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00:11:22:33:44:55:66:77:"
                         "88:99:aa:bb:cc:dd:ee:ff Q049dm0= Q049dm0=\n";
    WriteFile(m_home + "/.config/freerdp/known_hosts2", stored);
    RunOptions options;
    options.env = BridgeEnv();
    options.timeout = std::chrono::seconds(60);
    RunResult r = qrm::test::Run(ManagerArgv("Sales"), options);
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto boxes = MessageBoxes(r.err);
    ASSERT_EQ(boxes.size(), 1u) << r.err;
    EXPECT_NE(boxes[0]["text"].get<std::string>().find("has changed"), std::string::npos)
        << boxes[0];
    EXPECT_EQ(m_desktop->Find(nullptr, Title().c_str()), 0u);
    // Nothing was accepted in its place.
    EXPECT_EQ(ReadFile(m_home + "/.config/freerdp/known_hosts2"), stored);
}

} // namespace
} // namespace qrm::test
