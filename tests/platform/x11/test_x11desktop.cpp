#include "platform/ui/x11/x11desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/platform/x11/xfixture.h"
#include "tests/platform/x11/xtestwindow.h"
#include "tests/support/testsupport.h"

using namespace std::chrono_literals;
using qrm::test::TestWindowOptions;
using qrm::test::XTestConnection;
using qrm::x11::WindowId;
using qrm::x11::X11Desktop;

namespace {

// Initialised before main runs, so the environment is in place before googletest starts the first
// test.
const auto* const kEnvironment = qrm::test::AddXvfbEnvironment();

class X11DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both connections are members, so they are built before SetUp runs and only checked here.
        // A fatal failure in SetUp makes googletest skip the test body.
        ASSERT_TRUE(qrm::test::XvfbEnvironment::Running()) << "Xvfb did not start";
        ASSERT_TRUE(x.ok());
        ASSERT_TRUE(desktop.Connected());
    }
    // Two connections on purpose. The server keeps requests in order only within one connection,
    // so a raw change made through x needs x.Sync() before desktop can be expected to see it.
    XTestConnection x;
    X11Desktop desktop;
};

TestWindowOptions Described(std::optional<std::string> instance, std::optional<std::string> cls,
                            std::optional<std::string> title) {
    TestWindowOptions desc;
    desc.instance = std::move(instance);
    desc.cls = std::move(cls);
    desc.netName = std::move(title);
    return desc;
}

TestWindowOptions Unmapped() {
    TestWindowOptions desc;
    desc.map = false;
    return desc;
}

TEST(X11Available, FollowsDisplay) {
    ASSERT_TRUE(qrm::test::XvfbEnvironment::Running());
    EXPECT_TRUE(qrm::x11::X11Available());
    {
        // The value holds for this block only; the last check of the test depends on it being put
        // back.
        qrm::test::ScopedEnv unset("DISPLAY", std::nullopt);
        EXPECT_FALSE(qrm::x11::X11Available());
        // Default() is one shared object, so it has to notice the changed variable by itself; a
        // search then gives 0, the value for "no window".
        EXPECT_FALSE(X11Desktop::Default().Connected());
        EXPECT_EQ(X11Desktop::Default().Find(nullptr, nullptr), 0u);
    }
    {
        // Unlike the block above, the variable is set here but names a display with no server
        // behind it, so only a real attempt to connect can tell.
        qrm::test::ScopedEnv dead("DISPLAY", ":65000");
        EXPECT_FALSE(qrm::x11::X11Available());
    }
    // The shared desktop connects again once $DISPLAY names a live server.
    EXPECT_TRUE(X11Desktop::Default().Connected());
}

TEST_F(X11DesktopTest, FindMatchesClassAndTitleExactly) {
    xcb_window_t first = x.Create(Described("alpha", "Alpha", "First"));
    xcb_window_t untitled = x.Create(Described("beta", "Beta", std::nullopt));
    xcb_window_t second = x.Create(Described("alpha", "Alpha", "Second"));
    TestWindowOptions classless;
    classless.netName = "Classless";
    xcb_window_t noClass = x.Create(classless);

    struct Case {
        const char* cls;
        const char* title;
        xcb_window_t expected;
    } cases[] = {
        {"Alpha", "First", first},
        {"alpha", "First", first}, // the instance part also names the window
        {nullptr, "Second", second},
        {"Beta", nullptr, untitled},
        {"Beta", "", untitled}, // empty title matches a window without one
        {"", "Classless", noClass},
        {"", "First", 0}, // empty class matches only windows without one
        {"Alpha", "", 0},
        {"Alpha", "Nope", 0},
        {"Alph", nullptr, 0}, // exact, not a prefix
        {"ALPHA", nullptr, 0},
        {nullptr, "first", 0},
        {nullptr, "First ", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cls ? c.cls : "(null)") + " / " +
                     (c.title ? c.title : "(null)"));
        EXPECT_EQ(desktop.Find(c.cls, c.title), c.expected);
    }
    // Several match: the topmost one is found.
    EXPECT_EQ(desktop.Find("Alpha", nullptr), second);
    EXPECT_EQ(desktop.Find(nullptr, nullptr), noClass);
}

// Our windows name the program in WM_CLASS and their window class apart: a search by either
// finds them, and the window class is never taken from WM_CLASS.
TEST_F(X11DesktopTest, FindTakesTheWindowClassBesideTheProgramsName) {
    TestWindowOptions dialog = Described("quorvane", "Quorvane", "Settings");
    dialog.windowClass = "#32770";
    xcb_window_t ours = x.Create(dialog);
    xcb_window_t theirs = x.Create(Described("#32770", "Other", "Settings"));
    EXPECT_EQ(desktop.Find("#32770", "Settings"), theirs); // topmost: WM_CLASS still matches
    x.Destroy(theirs);
    for (const char* cls : {"#32770", "quorvane", "Quorvane"}) {
        SCOPED_TRACE(cls);
        EXPECT_EQ(desktop.Find(cls, "Settings"), ours);
    }
    EXPECT_EQ(desktop.Find("#3277", nullptr), 0u);
    auto info = desktop.Info(ours);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->windowClass, "#32770");
    EXPECT_EQ(info->instance, "quorvane");
    EXPECT_EQ(info->cls, "Quorvane");
    auto plain = desktop.Info(x.Create(Described("alpha", "Alpha", "Plain")));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->windowClass, "");
}

TEST_F(X11DesktopTest, EnumerationIsTopmostFirstAndFollowsRaising) {
    // X puts a new window on top of its siblings, so creation order alone places upper above
    // lower.
    xcb_window_t lower = x.Create(Described("same", "Same", "Lower"));
    xcb_window_t upper = x.Create(Described("same", "Same", "Upper"));
    auto windows = desktop.TopLevelWindows();
    auto pos = [&](xcb_window_t w) { return std::find(windows.begin(), windows.end(), w); };
    // These two checks must be fatal: the positions are compared and used as an index below, which
    // an end iterator would not allow.
    ASSERT_NE(pos(lower), windows.end());
    ASSERT_NE(pos(upper), windows.end());
    EXPECT_LT(pos(upper), pos(lower));
    EXPECT_EQ(desktop.Find("Same", nullptr), upper);
    auto infos = desktop.TopLevelWindowInfos();
    // Both lists must have the same order, since the title check below takes a position found in
    // windows and uses it in infos.
    ASSERT_EQ(infos.size(), windows.size());
    for (size_t i = 0; i < infos.size(); ++i)
        EXPECT_EQ(infos[i].id, windows[i]);
    EXPECT_EQ(infos[pos(upper) - windows.begin()].title, "Upper");

    // With no window manager running, Activate raises the window itself, so the same search now
    // gives the other window.
    ASSERT_TRUE(desktop.Activate(lower));
    EXPECT_EQ(desktop.Find("Same", nullptr), lower);
}

TEST_F(X11DesktopTest, WhichWindowsCountAsTopLevel) {
    TestWindowOptions hidden = Described("hid", "Hid", "Hidden one");
    hidden.map = false;
    xcb_window_t unmapped = x.Create(hidden);
    TestWindowOptions popup = Described("menu", "Menu", "Popup menu");
    popup.overrideRedirect = true;
    xcb_window_t overrideRedirect = x.Create(popup);
    // A window manager's frame: no labels itself, the client inside carries WM_STATE.
    TestWindowOptions frameOptions;
    xcb_window_t frame = x.Create(frameOptions);
    TestWindowOptions inner = Described("framed", "Framed", "Framed client");
    inner.parent = frame;
    inner.wmState = true;
    inner.x = inner.y = 0;
    xcb_window_t client = x.Create(inner);
    TestWindowOptions bare; // mapped, nothing set, nothing inside
    xcb_window_t unlabelled = x.Create(bare);

    auto windows = desktop.TopLevelWindows();
    auto has = [&](xcb_window_t w) {
        return std::find(windows.begin(), windows.end(), w) != windows.end();
    };
    EXPECT_TRUE(has(unmapped)); // hidden windows are still found, as the session needs
    EXPECT_FALSE(has(overrideRedirect));
    EXPECT_TRUE(has(client));
    EXPECT_FALSE(has(frame));
    EXPECT_FALSE(has(unlabelled));

    EXPECT_EQ(desktop.Find("Hid", "Hidden one"), unmapped);
    EXPECT_EQ(desktop.Find(nullptr, "Popup menu"), 0u);
    EXPECT_EQ(desktop.Find("Framed", "Framed client"), client);
    auto info = desktop.Info(unmapped);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->mapped);
    EXPECT_TRUE(desktop.Info(client)->mapped);
}

TEST_F(X11DesktopTest, TitlesAreUtf8FromEitherProperty) {
    const std::string unicode =
        "Z\xC3\xBCrich \xE2\x80\x93 \xE6\x9D\xB1\xE4\xBA\xAC"; // Zürich – 東京
    xcb_window_t netOnly = x.Create(Described("u", "U", unicode));

    TestWindowOptions latin1;
    latin1.wmName = "Caf\xE9"; // ISO 8859-1, as WM_NAME of type STRING is
    latin1.wmNameLatin1 = true;
    xcb_window_t legacy = x.Create(latin1);

    TestWindowOptions both = Described("b", "B", "Net name");
    both.wmName = "Old name";
    xcb_window_t preferred = x.Create(both);

    EXPECT_EQ(desktop.Title(netOnly), unicode);
    EXPECT_EQ(desktop.Find(nullptr, unicode.c_str()), netOnly);
    EXPECT_EQ(desktop.Title(legacy), "Caf\xC3\xA9");
    EXPECT_EQ(desktop.Find(nullptr, "Caf\xC3\xA9"), legacy);
    EXPECT_EQ(desktop.Title(preferred), "Net name");
    EXPECT_EQ(desktop.Find(nullptr, "Old name"), 0u);
}

TEST_F(X11DesktopTest, MalformedClassIsReadWithoutOverrun) {
    xcb_window_t window = x.Create(Described(std::nullopt, std::nullopt, "Odd class"));
    // WM_CLASS normally holds the instance and the class, each ended by a NUL. These 7 bytes have
    // neither NUL, so a reader must stop at the property's length; the whole text becomes the
    // instance and the class stays empty.
    const std::string noNul = "justone"; // no separator, no terminator
    xcb_change_property(x.conn(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                        8, static_cast<uint32_t>(noNul.size()), noNul.data());
    // The raw write has to reach the server before desktop, on its own connection, reads it.
    x.Sync();
    auto info = desktop.Info(window);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->instance, "justone");
    EXPECT_EQ(info->cls, "");
    EXPECT_EQ(desktop.Find("justone", "Odd class"), window);
}

TEST_F(X11DesktopTest, FindsByProcessId) {
    TestWindowOptions a = Described("p", "P", "Pid A");
    a.pid = 4242;
    TestWindowOptions b = Described("p", "P", "Pid B");
    b.pid = 4343;
    xcb_window_t wa = x.Create(a);
    xcb_window_t wb = x.Create(b);
    x.Create(Described("p", "P", "No pid"));

    EXPECT_EQ(desktop.FindByPid(4242), wa);
    EXPECT_EQ(desktop.FindByPid(4343), wb);
    EXPECT_EQ(desktop.FindByPid(4444), 0u);
    EXPECT_EQ(desktop.FindByPid(0), 0u); // "no process" must not match unlabelled windows
    EXPECT_EQ(desktop.Pid(wb), 4343u);
}

TEST_F(X11DesktopTest, ActivateWithoutWindowManagerRaisesAndFocuses) {
    ASSERT_FALSE(desktop.HasWindowManager());
    xcb_window_t lower = x.Create(Described("a", "A", "Lower"));
    xcb_window_t upper = x.Create(Described("a", "A", "Upper"));
    ASSERT_EQ(x.RootChildren().back(), upper);

    ASSERT_TRUE(desktop.Activate(lower));
    x.Sync();
    EXPECT_EQ(x.RootChildren().back(), lower);
    EXPECT_EQ(x.Focus(), lower);

    TestWindowOptions hidden = Described("a", "A", "Hidden");
    hidden.map = false;
    EXPECT_FALSE(desktop.Activate(x.Create(hidden)));
    EXPECT_EQ(x.Focus(), lower);
}

// A minimal window manager: announces itself and takes the root's substructure redirect.
class FakeWindowManager {
public:
    // The check window carries the same property as the root and names itself. That is how a live
    // manager is told from a property left by a dead one. The connection is kept by reference and
    // used again in the destructor, so it must outlive this object.
    explicit FakeWindowManager(XTestConnection& x) : m_x(x) {
        m_check = x.Create(Unmapped());
        x.SetWords(m_check, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {m_check});
        x.SetWords(x.root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {m_check});
        // The server grants this mask on the root to one client at a time. It also selects the
        // messages that other programs send to the root for the manager.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
        xcb_change_window_attributes(x.conn(), x.root(), XCB_CW_EVENT_MASK, &mask);
        // Makes sure the manager is in place before another connection asks about it.
        x.Sync();
    }
    // Undoes the constructor's changes to the root, which outlives the test; otherwise later tests
    // would still find a manager announced there.
    ~FakeWindowManager() {
        const uint32_t none = 0;
        xcb_change_window_attributes(m_x.conn(), m_x.root(), XCB_CW_EVENT_MASK, &none);
        xcb_delete_property(m_x.conn(), m_x.root(), m_x.Atom("_NET_SUPPORTING_WM_CHECK"));
        m_x.Destroy(m_check);
    }
    xcb_window_t check() const { return m_check; }

private:
    XTestConnection& m_x;
    xcb_window_t m_check;
};

TEST_F(X11DesktopTest, ActivateAsksTheWindowManager) {
    // The manager is a separate client with its own connection, so a message that arrives here was
    // sent to the root and not just to the window's owner. Declared before wm, it is also
    // destroyed after it.
    XTestConnection wmConnection;
    FakeWindowManager wm(wmConnection);
    xcb_window_t target = x.Create(Described("t", "T", "Target"));
    ASSERT_TRUE(desktop.HasWindowManager());

    ASSERT_TRUE(desktop.Activate(target));
    auto message = wmConnection.NextClientMessage(5s);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, wmConnection.Atom("_NET_ACTIVE_WINDOW"));
    EXPECT_EQ(message->window, target);
    EXPECT_EQ(message->format, 32);
    EXPECT_EQ(message->data.data32[0], 2u); // source: a task switcher

    // Withdrawing tells the manager with a synthetic UnmapNotify on the root.
    ASSERT_TRUE(desktop.Hide(target));
    auto unmap = wmConnection.NextEvent(XCB_UNMAP_NOTIFY, 5s);
    ASSERT_TRUE(unmap);
    // The server sets the top bit of the type on events that a client sent with SendEvent, so this
    // proves the event is not one the server made by itself.
    EXPECT_TRUE(unmap->response_type & 0x80);
    EXPECT_EQ(reinterpret_cast<const xcb_unmap_notify_event_t*>(&*unmap)->window, target);
}

TEST_F(X11DesktopTest, StaleWindowManagerCheckIsIgnored) {
    xcb_window_t gone = x.Create(Unmapped());
    // The property belongs to the root, so it stays after the window it names is destroyed, as
    // when a manager crashes.
    x.SetWords(x.root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {gone});
    x.Destroy(gone);
    EXPECT_FALSE(desktop.HasWindowManager());
    xcb_window_t lower = x.Create(Described("s", "S", "Lower"));
    x.Create(Described("s", "S", "Upper"));
    EXPECT_TRUE(desktop.Activate(lower)); // raised directly, not asked of a dead manager
    EXPECT_EQ(x.RootChildren().back(), lower);
    // Removed here because the root keeps it beyond this test, and others expect a root with no
    // manager.
    xcb_delete_property(x.conn(), x.root(), x.Atom("_NET_SUPPORTING_WM_CHECK"));
    x.Sync();
}

TEST_F(X11DesktopTest, HideAndShow) {
    xcb_window_t window = x.Create(Described("h", "H", "Connecting"));
    ASSERT_TRUE(x.Viewable(window));

    ASSERT_TRUE(desktop.Hide(window));
    // The raw connection looks right after the call, so Hide must have taken effect on the server
    // by the time it returns. The same goes for Show below.
    EXPECT_FALSE(x.Viewable(window));
    EXPECT_EQ(desktop.Find(nullptr, "Connecting"), window); // hidden, still findable

    ASSERT_TRUE(desktop.Show(window));
    EXPECT_TRUE(x.Viewable(window));
}

TEST_F(X11DesktopTest, CloseSendsDeleteOnlyWhenSupported) {
    TestWindowOptions polite = Described("c", "C", "Polite");
    polite.deleteProtocol = true;
    xcb_window_t supports = x.Create(polite);
    xcb_window_t refuses = x.Create(Described("c", "C", "Plain"));

    EXPECT_FALSE(desktop.Close(refuses));
    ASSERT_TRUE(desktop.Close(supports));
    // The first message to arrive is for the window that supports it: none went to the other.
    auto message = x.NextClientMessage(5s);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->window, supports);
    EXPECT_EQ(message->type, x.Atom("WM_PROTOCOLS"));
    EXPECT_EQ(message->data.data32[0], x.Atom("WM_DELETE_WINDOW"));
    EXPECT_TRUE(x.Viewable(supports)); // closing is the client's decision
}

TEST_F(X11DesktopTest, LabelsOwnWindow) {
    TestWindowOptions bare;
    xcb_window_t window = x.Create(bare);
    const std::string title = "QRMLBWindow \xE2\x9C\x93";
    ASSERT_TRUE(desktop.SetClass(window, "quorvane", "Quorvane"));
    ASSERT_TRUE(desktop.SetWindowClass(window, "#32770"));
    ASSERT_TRUE(desktop.SetTitle(window, title));
    ASSERT_TRUE(desktop.SetPid(window, 31337));

    // Checked as other programs read them, from the raw properties.
    EXPECT_EQ(x.PropertyBytes(window, "WM_CLASS"), std::string("quorvane\0Quorvane\0", 18));
    xcb_atom_t classType = XCB_NONE;
    EXPECT_EQ(x.PropertyBytes(window, "_QRM_WINDOW_CLASS", &classType), "#32770");
    EXPECT_EQ(classType, x.Atom("UTF8_STRING"));
    xcb_atom_t type = XCB_NONE;
    EXPECT_EQ(x.PropertyBytes(window, "_NET_WM_NAME", &type), title);
    EXPECT_EQ(type, x.Atom("UTF8_STRING"));
    EXPECT_EQ(x.PropertyBytes(window, "WM_NAME"), title);
    EXPECT_EQ(x.PropertyWords(window, "_NET_WM_PID"), std::vector<uint32_t>{31337});
    EXPECT_FALSE(x.PropertyBytes(window, "WM_CLIENT_MACHINE").empty());

    EXPECT_EQ(desktop.Find("Quorvane", title.c_str()), window);
    EXPECT_EQ(desktop.FindByPid(31337), window);
    // A shorter title replaces a longer one completely.
    ASSERT_TRUE(desktop.SetTitle(window, "Q"));
    EXPECT_EQ(desktop.Title(window), "Q");
}

TEST_F(X11DesktopTest, GeometryInRootCoordinates) {
    TestWindowOptions desc = Described("g", "G", "Geometry");
    desc.x = 30;
    desc.y = 40;
    desc.width = 200;
    desc.height = 100;
    xcb_window_t window = x.Create(desc);
    auto geometry = desktop.GetGeometry(window);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->x, 30);
    EXPECT_EQ(geometry->y, 40);
    EXPECT_EQ(geometry->width, 200);
    EXPECT_EQ(geometry->height, 100);

    TestWindowOptions inner; // a child reports where it lies on the screen, not in its parent
    inner.parent = window;
    inner.x = 5;
    inner.y = 7;
    auto childGeometry = desktop.GetGeometry(x.Create(inner));
    ASSERT_TRUE(childGeometry);
    EXPECT_EQ(childGeometry->x, 35);
    EXPECT_EQ(childGeometry->y, 47);
}

TEST_F(X11DesktopTest, VanishedWindowGivesFailureNotCrash) {
    TestWindowOptions desc = Described("v", "V", "Vanishing");
    desc.deleteProtocol = true;
    xcb_window_t window = x.Create(desc);
    ASSERT_TRUE(desktop.Exists(window));
    x.Destroy(window);

    EXPECT_FALSE(desktop.Exists(window));
    EXPECT_FALSE(desktop.Info(window));
    EXPECT_EQ(desktop.Title(window), "");
    EXPECT_EQ(desktop.Pid(window), 0u);
    EXPECT_FALSE(desktop.Activate(window));
    EXPECT_FALSE(desktop.Hide(window));
    EXPECT_FALSE(desktop.Show(window));
    EXPECT_FALSE(desktop.Close(window));
    EXPECT_FALSE(desktop.SetTitle(window, "x"));
    EXPECT_FALSE(desktop.SetClass(window, "x", "X"));
    EXPECT_FALSE(desktop.SetPid(window, 1));
    EXPECT_FALSE(desktop.GetGeometry(window));
    EXPECT_EQ(desktop.Find("V", "Vanishing"), 0u);
    EXPECT_FALSE(desktop.Activate(0));
    // The connection is still good afterwards.
    EXPECT_TRUE(desktop.Connected());
    xcb_window_t next = x.Create(Described("v", "V", "Next"));
    EXPECT_EQ(desktop.Find("V", "Next"), next);
}

TEST_F(X11DesktopTest, WindowsComingAndGoingDuringSearchesFromManyThreads) {
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        XTestConnection own;
        for (int i = 0; i < 300 && !stop; ++i) {
            TestWindowOptions desc = Described("churn", "Churn", "Churn " + std::to_string(i));
            desc.pid = 777;
            own.Destroy(own.Create(desc));
        }
        stop = true;
    });
    xcb_window_t steady = x.Create(Described("steady", "Steady", "Steady"));
    std::atomic<int> wrong{0};
    std::vector<std::thread> searchers;
    for (int t = 0; t < 3; ++t)
        searchers.emplace_back([&] {
            X11Desktop& shared = X11Desktop::Default();
            for (int i = 0; i < 200 && !stop; ++i) {
                if (shared.Find("Steady", "Steady") != steady)
                    ++wrong;
                shared.FindByPid(777);
                for (WindowId w : shared.TopLevelWindows())
                    shared.Info(w);
            }
        });
    for (auto& s : searchers)
        s.join();
    stop = true;
    churn.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(X11Desktop::Default().Connected());
}

TEST(X11DesktopServerLoss, CallsFailQuietlyWhenTheServerGoes) {
    ASSERT_TRUE(qrm::test::XvfbEnvironment::Running());
    std::string mainDisplay = qrm::test::XvfbEnvironment::Display();
    // Declared outside the block and filled inside it, so that the object outlives the server it
    // is connected to.
    std::optional<X11Desktop> desktop;
    xcb_window_t window = 0;
    {
        qrm::test::XvfbServer second;
        ASSERT_TRUE(second.running());
        // No display is named here, so x has to follow the environment to the second server;
        // finding its window through second.display() confirms that it did.
        XTestConnection x;
        window = x.Create(Described("l", "L", "Lost"));
        desktop.emplace(second.display());
        ASSERT_EQ(desktop->Find("L", "Lost"), window);
    } // the second server stops here
    EXPECT_EQ(desktop->Find("L", "Lost"), 0u);
    EXPECT_FALSE(desktop->Exists(window));
    EXPECT_FALSE(desktop->Activate(window));
    EXPECT_TRUE(desktop->TopLevelWindows().empty());
    EXPECT_FALSE(desktop->Connected());
    // Starting and stopping the second server must leave $DISPLAY naming the first, which the
    // other tests use.
    EXPECT_EQ(std::getenv("DISPLAY"), mainDisplay);
}

} // namespace
