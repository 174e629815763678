// Under a real X server (Xvfb): our top-level windows carry their title and class for other
// programs, and a close request from another program arrives as WM_CLOSE.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

#include "platform/ui/ui.h"
#include "platform/ui/x11/x11desktop.h"
#include "tests/platform/x11/xfixture.h"
#include "tests/platform/x11/xtestwindow.h"
#include "tests/support/testsupport.h"

namespace qrm::test {
namespace {

// An Xvfb of this test alone: the server picks a free display number itself, so tests that
// start one at the same moment never share it.
class Xvfb {
public:
    Xvfb()
        : m_ready(m_server.running() &&
                  WaitFor([&] { return x11::X11Desktop(m_server.display()).Connected(); })) {}
    bool ready() const { return m_ready; }
    const std::string& display() const { return m_server.display(); }

private:
    XvfbServer m_server;
    bool m_ready;
};

TEST(X11Test, OwnWindowsAreLabelledAndTakeCloseRequests) {
    if (!std::filesystem::exists("/usr/bin/Xvfb"))
        GTEST_SKIP() << "no Xvfb";
    Xvfb x;
    ASSERT_TRUE(x.ready());
    RunResult result;
    std::thread program([&] {
        result = qrm::test::Run({BinPath("qrm-ui-demo")},
                                {.env = {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}},
                                 .input = {},
                                 .timeout = std::chrono::seconds(30)});
    });
    x11::X11Desktop desktop(x.display());
    x11::WindowId window = 0;
    EXPECT_TRUE(WaitFor([&] { return (window = desktop.Find("#32770", "Demo Settings")) != 0; }));
    if (window) {
        EXPECT_NE(desktop.Pid(window), 0u);
        EXPECT_TRUE(desktop.Close(window)); // arrives as WM_CLOSE: the dialog cancels
    }
    program.join();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("DoModal=2"), std::string::npos) << result.out;
}

// The focus taken by another program's window and given back: one WM_ACTIVATE pair each time,
// whether Qt reported the loss itself (only 400 ms after it) or the focus came back sooner.
TEST(X11Test, FocusTakenAndGivenBackDeactivatesAndActivatesOnce) {
    if (!std::filesystem::exists("/usr/bin/Xvfb"))
        GTEST_SKIP() << "no Xvfb";
    Xvfb x;
    ASSERT_TRUE(x.ready());
    TempDir dir;
    const std::string log = dir.path() + "/activations";
    auto activations = [&] {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    RunResult result;
    std::thread program([&] {
        result = qrm::test::Run({BinPath("qrm-ui-demo")}, {.env = {{"DISPLAY", x.display()},
                                                                   {"QT_QPA_PLATFORM", "xcb"},
                                                                   {"QRM_DEMO_ACTIVATIONS", log}},
                                                           .input = {},
                                                           .timeout = std::chrono::seconds(60)});
    });
    x11::X11Desktop desktop(x.display());
    x11::WindowId window = 0;
    EXPECT_TRUE(WaitFor([&] { return (window = desktop.Find("#32770", "Demo Settings")) != 0; }));
    XTestConnection other(x.display());
    if (window && other.ok()) {
        TestWindowOptions desc;
        desc.cls = "Elsewhere";
        xcb_window_t elsewhere = other.Create(desc);
        other.Sync();
        EXPECT_TRUE(WaitFor([&] { return activations() == "A"; })) << activations();
        std::string expected = "A";
        for (bool waitForQt : {false, true, false, true}) {
            SCOPED_TRACE(waitForQt ? "after Qt reported the loss" : "given back at once");
            ASSERT_TRUE(desktop.Activate(elsewhere));
            ASSERT_TRUE(WaitFor([&] { return other.Focus() == elsewhere; }));
            if (waitForQt) {
                EXPECT_TRUE(WaitFor([&] { return activations() == expected + "I"; }))
                    << activations();
            }
            ASSERT_TRUE(desktop.Activate(window));
            ASSERT_TRUE(WaitFor([&] { return other.Focus() == window; }));
            expected += "IA";
            EXPECT_TRUE(WaitFor([&] { return activations() == expected; })) << activations();
        }
        // A pair sent twice would come after the one awaited: the close is handled after it, and
        // at most a deactivation follows.
        EXPECT_TRUE(desktop.Close(window));
        program.join();
        const std::string all = activations();
        EXPECT_EQ(all.substr(0, expected.size()), expected);
        EXPECT_EQ(all.find('A', expected.size()), std::string::npos) << all;
    } else {
        if (window)
            desktop.Close(window);
        program.join();
    }
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

// Another program's window, seen through the device's window functions.
TEST(X11Test, ForeignWindowsAreFoundAndClosedThroughTheWindowFunctions) {
    if (!std::filesystem::exists("/usr/bin/Xvfb"))
        GTEST_SKIP() << "no Xvfb";
    Xvfb x;
    ASSERT_TRUE(x.ready());
    ScopedEnv display("DISPLAY", x.display()); // before the layer first looks for a desktop
    RunResult result;
    std::thread program([&] {
        result = qrm::test::Run({BinPath("qrm-ui-demo")},
                                {.env = {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}},
                                 .input = {},
                                 .timeout = std::chrono::seconds(30)});
    });
    // Until it is shown the window's title may still change: the checks start once it is mapped.
    x11::X11Desktop desktop(x.display());
    EXPECT_TRUE(WaitFor([&] {
        auto info = desktop.Info(desktop.Find("#32770", "Demo Settings"));
        return info && info->mapped;
    }));
    HWND h = FindWindowW(nullptr, u"demo settings");
    EXPECT_NE(h, nullptr);
    if (h) {
        EXPECT_EQ(FindWindowW(u"#32770", u"Demo Settings"), h);
        EXPECT_EQ(FindWindowW(u"#32770", u""), nullptr)
            << "an empty title matches only an empty one";
        EXPECT_TRUE(IsWindow(h));
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        EXPECT_NE(pid, 0u);
        EXPECT_NE(pid, static_cast<DWORD>(getpid()));
        bool listed = false;
        std::pair<HWND, bool*> probe{h, &listed};
        EnumWindows(
            [](HWND w, LPARAM l) -> BOOL {
                auto* p = reinterpret_cast<std::pair<HWND, bool*>*>(l);
                if (w == p->first)
                    *p->second = true;
                return !*p->second;
            },
            reinterpret_cast<LPARAM>(&probe));
        EXPECT_TRUE(listed);
        EXPECT_TRUE(PostMessageW(h, WM_CLOSE, 0, 0)); // becomes WM_DELETE_WINDOW
        EXPECT_FALSE(PostMessageW(h, WM_USER, 0, 0)) << "only WM_CLOSE crosses to other programs";
    }
    program.join();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("DoModal=2"), std::string::npos) << result.out;
    if (h) {
        EXPECT_TRUE(WaitFor([&] { return !IsWindow(h); }));
    }
}

// The server search dialogs open centred on the screen (1024 x 768), as the editor and the
// wizard do, not at the screen's corner.
TEST(X11Test, ServerSearchDialogsOpenCentred) {
    if (!std::filesystem::exists("/usr/bin/Xvfb"))
        GTEST_SKIP() << "no Xvfb";
    Xvfb x;
    ASSERT_TRUE(x.ready());
    IsolatedEnv env;
    std::string script = env.root() + "/script";
    // The last wait never succeeds: the program keeps both dialogs up until its timeout.
    WriteFile(script, "wait Load Balance Servers\nclick 1039\nclick 1043\nclick 1041\n"
                      "wait Preferred Load Balanced Servers\nwait No Such Window\n");
    RunResult result;
    std::thread program([&] {
        result = qrm::test::Run({BinPath("Quorvane"), "/c"}, {.env = {{"DISPLAY", x.display()},
                                                                      {"QT_QPA_PLATFORM", "xcb"},
                                                                      {"QRM_UI_SCRIPT", script},
                                                                      {"QRM_UI_TIMEOUT", "20"}},
                                                              .input = {},
                                                              .timeout = std::chrono::seconds(60)});
    });
    x11::X11Desktop desktop(x.display());
    for (const char* title : {"Load Balance Servers", "Preferred Load Balanced Servers"}) {
        SCOPED_TRACE(title);
        x11::WindowId window = 0;
        EXPECT_TRUE(WaitFor(
            [&] {
                window = desktop.Find(nullptr, title);
                auto info = window ? desktop.Info(window) : std::nullopt;
                return info && info->mapped;
            },
            std::chrono::seconds(30)));
        auto g = window ? desktop.GetGeometry(window) : std::nullopt;
        if (!g) {
            ADD_FAILURE() << "no geometry"; // the program is still joined below
            continue;
        }
        EXPECT_GT(g->width, 0);
        EXPECT_NEAR(g->x + g->width / 2, 1024 / 2, 4) << g->x << "," << g->y;
        EXPECT_NEAR(g->y + g->height / 2, 768 / 2, 4) << g->x << "," << g->y;
    }
    program.join();
    EXPECT_EQ(result.exitCode, 3) << "the script's last wait ends it: " << result.err;
}

// Each program's windows, dialogs and message boxes alike, name the program for a task bar and
// show its icon, and a search by the window class our programs use still finds them.
TEST(X11Test, ProgramWindowsCarryTheirProgramsIdentity) {
    if (!std::filesystem::exists("/usr/bin/Xvfb"))
        GTEST_SKIP() << "no Xvfb";
    Xvfb x;
    ASSERT_TRUE(x.ready());
    const struct {
        std::vector<std::string> argv;
        const char* title;
        const char* instance;
        const char* cls;
        bool badRegistry; // the wizard's first window is then a message box
    } cases[] = {
        {{"Quorvane", "/c"}, "Load Balance Servers", "quorvane", "Quorvane", false},
        {{"Quorvane", "/s", "No Such Connection"},
         "Failed Registry Operation",
         "quorvane",
         "Quorvane",
         false},
        {{"Pellamar"}, "QRM Load Balancing Connection Wizard", "pellamar", "Pellamar", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        IsolatedEnv env;
        if (c.badRegistry)
            WriteFile(env.registryFile(), "not a registry file\n");
        std::vector<std::string> argv = c.argv;
        argv[0] = BinPath(argv[0]);
        RunResult result;
        std::thread program([&] {
            // Message boxes are windows here, not lines on standard error as in other tests.
            result = qrm::test::Run(argv, {.env = {{"DISPLAY", x.display()},
                                                   {"QT_QPA_PLATFORM", "xcb"},
                                                   {"QRM_MESSAGEBOX", ""}},
                                           .input = {},
                                           .timeout = std::chrono::seconds(60)});
        });
        x11::X11Desktop desktop(x.display());
        XTestConnection raw;
        x11::WindowId window = 0;
        EXPECT_TRUE(WaitFor(
            [&] {
                window = desktop.Find("#32770", c.title);
                auto info = window ? desktop.Info(window) : std::nullopt;
                return info && info->mapped;
            },
            std::chrono::seconds(30)));
        if (window) {
            EXPECT_TRUE(CarriesIdentity(raw, window, c.instance, c.cls, "#32770"));
            EXPECT_EQ(desktop.Find(c.instance, c.title), window);
            EXPECT_TRUE(desktop.Close(window));
        }
        program.join();
        EXPECT_FALSE(result.timedOut) << "a close request ends it: " << result.err;
    }
}

} // namespace
} // namespace qrm::test
