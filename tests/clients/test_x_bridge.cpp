// The X bridge end to end on loopback: Quorvane /s of an X connection runs the bridge as the
// device's X server; Xephyr, embedded in the bridge's "QRM-CEX-Server" window, asks Debian's xdm
// (run with a configuration of the test's own on a UDP port of its own) for a session, and xdm
// puts its greeter on it; where Xephyr is missing, Xnest does the same in the same window.
// Closing the session window ends the nested server and the bridge.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <filesystem>
#include <future>

#include "clients/common/findprogram.h"
#include "platform/base/textconv.h"
#include "platform/registry/registry.h"
#include "platform/ui/x11/x11desktop.h"
#include "tests/clients/rdpserver.h"
#include "tests/lab/lab.h"
#include "tests/manager/starttest.h"
#include "tests/platform/x11/xtestwindow.h"

namespace qrm::test {
namespace {

const auto* const kEnvironment = AddXvfbEnvironment();

int FreeUdpPort() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

std::vector<uint32_t> ChildWindows(const std::string& display, uint32_t window) {
    std::vector<uint32_t> out;
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (!xcb_connection_has_error(c)) {
        if (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)) {
            xcb_window_t* kids = xcb_query_tree_children(tree);
            out.assign(kids, kids + xcb_query_tree_children_length(tree));
            free(tree);
        }
    }
    xcb_disconnect(c);
    return out;
}

// The end of a log, where what went wrong is.
std::string Tail(const std::string& text) {
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
}

// The display manager's files as scripts/setup.sh unpacks them (never installed as a service);
// a tree set up before that ran uses an installed xdm ("" is the machine's root).
std::string XdmFolder() {
    std::string unpacked = SourcePath("build-deps/xdm");
    return std::filesystem::exists(unpacked + "/usr/bin/xdm") ? unpacked : std::string();
}

class XBridge : public StartTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(XvfbEnvironment::Running());
        StartTest::SetUp();
        std::filesystem::create_directories(m_env.deviceRoot() + "/windows");
        std::filesystem::copy_file(BinPath("xce"), m_env.deviceRoot() + "/windows/xce.exe");
        AddRecord(u"Unix", {4, u"Sales", u"", 0u});
        SetDword(HKEY_LOCAL_MACHINE, Below(kConnectionsKey, u"Unix"), u"X Color Depth", 16);
        m_desktop = std::make_unique<qrm::x11::X11Desktop>(XvfbEnvironment::Display());
    }
    // Two hosts of the network lab, each with an interface of its own: XDMCP offers no
    // loopback address, so a nested server and xdm on loopback alone never meet. The thin
    // client runs the simulator (on its loopback, where the manager's search finds it), the
    // manager and the bridge; the farm host runs xdm and is the best host.
    void StartLab() {
        m_lab = std::make_unique<qrm::lab::Lab>();
        m_farm = &m_lab->AddHost({.name = "farm"});
        m_thin = &m_lab->AddHost({.name = "thin"});
        m_host = m_farm->address;
        WriteFile(m_env.root() + "/scenario.json",
                  R"({"groups": [{"name": "Sales", "best_host": ")" + m_host + R"("}]})");
        m_labSim.emplace(
            m_lab->Start(*m_thin, {BinPath("qrm-lbsim"), "--scenario",
                                   m_env.root() + "/scenario.json", "--bind", m_server}));
        ASSERT_TRUE(WaitFor([&] { return m_labSim->Out().find("\"ready\"") != std::string::npos; }))
            << m_labSim->Err();
    }
    // xdm with nothing of the machine's own: no local servers, every host allowed, no session.
    void StartXdm(int port) {
        std::string dir = m_env.root() + "/xdm";
        std::filesystem::create_directories(dir);
        WriteFile(dir + "/Xaccess", "*\n");
        WriteFile(dir + "/Xservers", "");
        WriteFile(dir + "/xdm-config",
                  "DisplayManager.servers: " + dir + "/Xservers\n" + "DisplayManager.accessFile: " +
                      dir + "/Xaccess\n" + "DisplayManager.pidFile: " + dir + "/xdm.pid\n" +
                      "DisplayManager.errorLogFile: " + dir + "/errors\n" +
                      "DisplayManager.authDir: " + dir + "\n" +
                      "DisplayManager.requestPort: " + std::to_string(port) + "\n" +
                      "DisplayManager*authorize: false\n"
                      "DisplayManager*setup: /bin/true\n"
                      "DisplayManager*startup: /bin/true\n"
                      "DisplayManager*reset: /bin/true\n"
                      "DisplayManager*session: /bin/true\n"
                      "DisplayManager*greeterLib: " +
                      XdmFolder() + "/usr/lib/X11/xdm/libXdmGreet.so\n");
        m_xdmLog = dir + "/debug";
        m_xdm.emplace(
            m_lab->Start(*m_farm, {"/bin/sh", "-c",
                                   "exec \"$2\" -config \"$0\" -nodaemon -debug 1 > \"$1\" 2>&1",
                                   dir + "/xdm-config", m_xdmLog, XdmFolder() + "/usr/bin/xdm"}));
    }
    qrm::lab::StartOptions ChildEnv() const {
        qrm::lab::StartOptions options{.env = ManagerEnv(0)};
        options.env["QT_QPA_PLATFORM"] = "xcb";
        return options;
    }
    std::unique_ptr<qrm::x11::X11Desktop> m_desktop;
    std::unique_ptr<qrm::lab::Lab> m_lab;
    qrm::lab::Host *m_farm = nullptr, *m_thin = nullptr;
    std::optional<qrm::lab::Process> m_labSim, m_xdm;
    std::string m_host; // the best host, where xdm runs
    std::string m_xdmLog;
};

TEST_F(XBridge, XephyrInTheBridgesWindowGetsAGreeterFromXdm) {
    QRM_REQUIRE_LAB();
    StartLab();
    int port = FreeUdpPort();
    StartXdm(port);
    // The XDMCP port has to come before the query; the administrator's options do.
    SetMultiString(HKEY_LOCAL_MACHINE, u"Software\\QRM\\Clients\\X", u"Options",
                   {u"-port", qrm::FromUtf8(std::to_string(port))});
    qrm::lab::Process manager = m_lab->Start(*m_thin, ManagerArgv("Unix"), ChildEnv());
    qrm::x11::WindowId window = 0;
    ASSERT_TRUE(WaitFor([&] { return (window = m_desktop->Find("QRM-CEX-Server", nullptr)); },
                        std::chrono::seconds(20)))
        << manager.Err();
    {
        XTestConnection raw; // found by its window class; WM_CLASS names the bridge
        EXPECT_TRUE(CarriesIdentity(raw, window, "xce", "Xce", "QRM-CEX-Server"));
    }
    pid_t bridge = static_cast<pid_t>(m_desktop->Pid(window));
    EXPECT_TRUE(WaitFor([&] {
        return GetDword(HKEY_LOCAL_MACHINE, Below(kConnectionsKey, u"Unix"), u"SecondPID") ==
               static_cast<DWORD>(bridge);
    }));
    // Xephyr draws into a child of the bridge's window.
    EXPECT_TRUE(WaitFor([&] { return !ChildWindows(XvfbEnvironment::Display(), window).empty(); }));
    std::vector<pid_t> children = ChildrenOf(bridge);
    ASSERT_EQ(children.size(), 1u);
    std::string cmdline = ReadFile("/proc/" + std::to_string(children[0]) + "/cmdline");
    for (char& c : cmdline)
        if (c == '\0')
            c = ' ';
    EXPECT_NE(cmdline.find("-screen 1024x768x16"), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find("-once"), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find("-query " + m_host), std::string::npos) << cmdline;
    // xdm accepted the display and runs its greeter there.
    EXPECT_TRUE(WaitFor([&] { return ReadFile(m_xdmLog).find("greet ") != std::string::npos; },
                        std::chrono::seconds(30)))
        << Tail(ReadFile(m_xdmLog));

    qrm::x11::WindowId session = 0;
    ASSERT_TRUE(WaitFor([&] { return (session = m_desktop->Find(nullptr, "QRMLBWindow")); }));
    ASSERT_TRUE(m_desktop->Close(session));
    EXPECT_EQ(manager.Wait(std::chrono::seconds(20)), 0) << manager.Err();
    EXPECT_TRUE(WaitFor([&] { return ProcessGone(children[0]) && ProcessGone(bridge); }));
    EXPECT_EQ(m_desktop->Find("QRM-CEX-Server", nullptr), 0u);
}

// Where Xephyr is missing the bridge runs Xnest in the same window, without the options Xnest
// lacks, and xdm's greeter comes through it as well.
TEST_F(XBridge, XnestWhereXephyrIsMissing) {
    QRM_REQUIRE_LAB();
    StartLab();
    std::string xnest = qrm::bridge::FindProgram({"Xnest"});
    ASSERT_FALSE(xnest.empty()) << "scripts/setup.sh installs xnest";
    std::string bin = m_env.root() + "/bin"; // a PATH without Xephyr
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(xnest, bin + "/Xnest");
    int port = FreeUdpPort();
    StartXdm(port);
    SetMultiString(HKEY_LOCAL_MACHINE, u"Software\\QRM\\Clients\\X", u"Options",
                   {u"-port", qrm::FromUtf8(std::to_string(port))});
    RunOptions options;
    options.env = ManagerEnv(0);
    options.env["QT_QPA_PLATFORM"] = "xcb";
    options.env["PATH"] = bin;
    options.timeout = std::chrono::seconds(90);
    auto run = std::async(std::launch::async, [&] {
        return m_lab->Run(*m_thin,
                          {BinPath("xce"), "-once", "-query", m_host, "-depth", "16", "-3button"},
                          options);
    });
    qrm::x11::WindowId window = 0;
    if (!WaitFor([&] { return (window = m_desktop->Find("QRM-CEX-Server", nullptr)); },
                 std::chrono::seconds(20))) {
        RunResult r = run.get();
        FAIL() << "no window of the bridge; it ended with " << r.exitCode << ": " << r.err;
    }
    pid_t bridge = static_cast<pid_t>(m_desktop->Pid(window));
    // The bridge's toolkit may run a short-lived helper of its own first, so the nested server
    // is the child running Xnest, read once its exec has set its command line.
    pid_t server = 0;
    std::string cmdline;
    EXPECT_TRUE(WaitFor([&] {
        for (pid_t child : ChildrenOf(bridge)) {
            std::error_code ec;
            std::string exe =
                std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", ec);
            cmdline = ReadFile("/proc/" + std::to_string(child) + "/cmdline");
            if (exe == std::filesystem::canonical(xnest).string() && !cmdline.empty()) {
                server = child;
                return true;
            }
        }
        return false;
    })) << cmdline;
    if (!server) {
        m_desktop->Close(window);
        return;
    }
    for (char& c : cmdline)
        if (c == '\0')
            c = ' ';
    // Its root is a child of the bridge's window.
    size_t parent = cmdline.find("-parent ");
    ASSERT_NE(parent, std::string::npos) << cmdline;
    uint32_t root = static_cast<uint32_t>(std::stoul(cmdline.substr(parent + 8)));
    std::vector<uint32_t> kids = ChildWindows(XvfbEnvironment::Display(), window);
    EXPECT_NE(std::find(kids.begin(), kids.end(), root), kids.end()) << cmdline;
    EXPECT_NE(cmdline.find("-once"), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find("-query " + m_host), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("-3button"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("-depth"), std::string::npos) << cmdline;
    EXPECT_TRUE(WaitFor([&] { return ReadFile(m_xdmLog).find("greet ") != std::string::npos; },
                        std::chrono::seconds(30)))
        << Tail(ReadFile(m_xdmLog));
    // The greeter's windows are drawn inside that root: below Xnest's own windows there, which
    // it makes before any client comes.
    EXPECT_TRUE(WaitFor(
        [&] {
            for (uint32_t own : ChildWindows(XvfbEnvironment::Display(), root))
                if (!ChildWindows(XvfbEnvironment::Display(), own).empty())
                    return true;
            return false;
        },
        std::chrono::seconds(20)));

    ASSERT_TRUE(m_desktop->Close(window));
    RunResult r = run.get();
    EXPECT_FALSE(r.timedOut) << r.err;
    EXPECT_TRUE(ProcessGone(server));
    for (const char* dropped : {"-3button left out", "-depth 16 left out"})
        EXPECT_NE(r.err.find(std::string("X bridge: ") + dropped), std::string::npos) << r.err;
}

TEST_F(XBridge, MissingNestedServerIsSaid) {
    SetString(HKEY_LOCAL_MACHINE, u"Software\\QRM\\Clients\\X", u"Program", u"/nonexistent/Xephyr");
    RunOptions options;
    options.env = ManagerEnv(0);
    options.env["QT_QPA_PLATFORM"] = "xcb";
    RunResult r =
        qrm::test::Run({BinPath("xce"), "-once", "-query", "127.0.0.1", "-depth", "8"}, options);
    EXPECT_EQ(r.exitCode, 203) << r.err;
    auto boxes = MessageBoxes(r.err);
    ASSERT_EQ(boxes.size(), 1u) << r.err;
    EXPECT_NE(boxes[0]["text"].get<std::string>().find("xserver-xephyr"), std::string::npos);
}

} // namespace
} // namespace qrm::test
