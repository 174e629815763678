// Top-level windows of the X desktop: finding other programs' windows by class, title or process,
// bringing them forward, hiding, showing and closing them, and labelling our own windows so that
// other programs find them the same way.
//
// Texts are UTF-8. Window ids are X window ids (xcb_window_t); 0 means "no window".
// Every call is safe from any thread and on a window that has gone meanwhile: X errors are
// checked and turn into an empty result or false, never a crash.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qrm::x11 {

using WindowId = uint32_t;

// A display can be opened: $DISPLAY is set and a connection to it succeeds.
bool X11Available();
// Why a window program cannot start, as a line for standard error, when Qt would draw on X11
// (QT_QPA_PLATFORM unset, "xcb" or "xcb:...") and the display cannot be opened; "" otherwise.
// Qt ends a program without its display by an abort.
std::string MissingDisplay();

struct WindowInfo {
    WindowId id = 0;
    std::string instance; // WM_CLASS, first part (resource name)
    std::string cls;      // WM_CLASS, second part (resource class)
    // _QRM_WINDOW_CLASS: the window-class name our programs give their windows ("#32770" for a
    // dialog), kept apart from WM_CLASS, which names the program; "" on other programs' windows.
    std::string windowClass;
    std::string title;   // _NET_WM_NAME, else WM_NAME, as UTF-8; "" when the window has none
    uint32_t pid = 0;    // _NET_WM_PID, 0 when not set
    bool mapped = false; // the window (or its frame) is viewable
};

struct Geometry {
    int x = 0, y = 0; // origin of the window's inside, in root coordinates
    int width = 0, height = 0;
};

// One connection to one X display. Calls are serialised by an internal mutex. A desktop made
// for a named display stays bound to that server: once it is gone every call fails.
class X11Desktop {
public:
    // display: an X display name such as ":3"; empty means $DISPLAY.
    explicit X11Desktop(const std::string& display = {});
    ~X11Desktop();
    X11Desktop(const X11Desktop&) = delete;
    X11Desktop& operator=(const X11Desktop&) = delete;

    // The process-wide desktop of $DISPLAY, reconnected when its connection broke (the X server
    // restarted) or $DISPLAY changed since the last call.
    static X11Desktop& Default();

    bool Connected() const;
    WindowId Root() const;

    // Top-level client windows, topmost first (the order in which a search meets them).
    // Under a window manager these are the windows that carry WM_STATE (looked for below the
    // manager's frames) and those of _NET_CLIENT_LIST; without one, every child of the root that
    // is not override-redirect and carries WM_CLASS or a title, mapped or not.
    std::vector<WindowId> TopLevelWindows();
    // The same windows with their labels, read in one pipelined pass (cheaper than Info on
    // each); a window that vanished meanwhile is left out.
    std::vector<WindowInfo> TopLevelWindowInfos();

    std::optional<WindowInfo> Info(WindowId window);
    std::string Title(WindowId window);
    uint32_t Pid(WindowId window);
    bool Exists(WindowId window);

    // First top-level window (topmost first) whose class and title match exactly. A null
    // pointer matches anything; an empty text matches only an empty (or missing) value.
    // cls matches when it equals the window-class name (_QRM_WINDOW_CLASS), the WM_CLASS class
    // part or its instance part, so that our programs find each other's windows by window class
    // and other programs' windows by either name their documentation gives. Comparison is
    // case-sensitive.
    WindowId Find(const char* cls, const char* title);
    // First top-level window whose _NET_WM_PID equals pid (0 finds nothing).
    WindowId FindByPid(uint32_t pid);

    // Brings a window forward: _NET_ACTIVE_WINDOW (source indication 2, as a task switcher asks)
    // when a window manager runs; without one, raises it and gives it the input focus.
    // False when the window is gone or (without a manager) not viewable.
    bool Activate(WindowId window);
    // Withdraws the window (unmap plus the synthetic UnmapNotify a window manager expects).
    bool Hide(WindowId window);
    bool Show(WindowId window);
    // Sends WM_DELETE_WINDOW when the window lists it in WM_PROTOCOLS; otherwise sends
    // nothing and returns false.
    bool Close(WindowId window);

    // Labels one of our own windows: WM_CLASS names the program (so a taskbar matches the
    // StartupWMClass of its desktop entry), _QRM_WINDOW_CLASS the window's class.
    bool SetClass(WindowId window, const std::string& instance, const std::string& cls);
    bool SetWindowClass(WindowId window, const std::string& name);
    bool SetTitle(WindowId window, const std::string& title); // WM_NAME and _NET_WM_NAME
    bool SetPid(WindowId window, uint32_t pid);               // _NET_WM_PID, WM_CLIENT_MACHINE

    std::optional<Geometry> GetGeometry(WindowId window);

    // A mapped child of parent at its top left corner that selects no events, for another
    // program to take as its root (a nested X server); 0 when it cannot be made. It lives as
    // long as this desktop's connection.
    WindowId CreateChild(WindowId parent, int width, int height);

    // A window manager announces itself through _NET_SUPPORTING_WM_CHECK.
    bool HasWindowManager();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace qrm::x11
