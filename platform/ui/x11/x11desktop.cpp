#include "platform/ui/x11/x11desktop.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_set>

namespace qrm::x11 {

namespace {

// Upper bound for one text property (in 32-bit units): a title longer than 256 KiB is cut.
constexpr uint32_t kMaxPropertyWords = 65536;

// XCB allocates replies and errors with malloc, so they must be released with free rather than
// delete.
template <typename T> struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <typename T> using Owned = std::unique_ptr<T, FreeDeleter<T>>;

// Latin-1 byte values equal the first 256 Unicode code points, so a byte becomes one or two UTF-8
// bytes and no input can fail.
std::string Latin1ToUtf8(const char* data, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        auto ch = static_cast<unsigned char>(data[i]);
        if (ch < 0x80) {
            out.push_back(static_cast<char>(ch));
        } else {
            // Example: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9, the UTF-8 form of
            // U+00E9.
            out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
            out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
        }
    }
    return out;
}

// An empty class names a window without one: none of ours, and WM_CLASS with an empty part.
bool ClassMatches(const WindowInfo& info, const std::string& cls) {
    if (cls.empty())
        return info.windowClass.empty() && (info.cls.empty() || info.instance.empty());
    return info.windowClass == cls || info.cls == cls || info.instance == cls;
}

// An unset $DISPLAY and an empty one give the same result, so callers need only test for an empty
// string.
std::string CurrentDisplayName() {
    const char* display = std::getenv("DISPLAY");
    return display ? display : "";
}

} // namespace

struct X11Desktop::Impl {
    std::mutex mutex;
    bool followEnv = false;
    std::string displayName; // as asked for; for followEnv the $DISPLAY of the last connect
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_ewmh_connection_t ewmh{};
    bool ewmhReady = false;
    xcb_atom_t atomWmState = XCB_NONE, atomWmProtocols = XCB_NONE, atomWmDelete = XCB_NONE;
    xcb_atom_t atomUtf8 = XCB_NONE, atomCompoundText = XCB_NONE;
    xcb_atom_t atomWindowClass = XCB_NONE;

    ~Impl() { Disconnect(); }

    // Can be called in any state and more than once, since each part is released only if it was
    // set up. Connect() also uses it to undo a half-finished start. Closing the connection makes
    // the server destroy the windows created through it, including those from CreateChild.
    void Disconnect() {
        if (ewmhReady) {
            xcb_ewmh_connection_wipe(&ewmh);
            ewmhReady = false;
        }
        if (conn) {
            xcb_disconnect(conn);
            conn = nullptr;
        }
        root = XCB_NONE;
    }

    // The 0 is only_if_exists: an atom the server does not know yet is created, so XCB_NONE comes
    // back only when the request itself failed.
    xcb_atom_t Intern(const char* name) {
        auto cookie = xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(name)), name);
        Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn, cookie, nullptr));
        return reply ? reply->atom : XCB_NONE;
    }

    void Connect() {
        Disconnect();
        if (followEnv)
            displayName = CurrentDisplayName();
        if (displayName.empty() && followEnv)
            return; // no $DISPLAY: stay disconnected rather than guess
        int screenNumber = 0;
        conn = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
        if (xcb_connection_has_error(conn)) {
            xcb_disconnect(conn);
            conn = nullptr;
            return;
        }
        auto it = xcb_setup_roots_iterator(xcb_get_setup(conn));
        for (int i = 0; it.rem && i < screenNumber; ++i)
            xcb_screen_next(&it);
        if (!it.rem) {
            Disconnect();
            return;
        }
        root = it.data->root;
        xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(conn, &ewmh);
        ewmhReady = cookies && xcb_ewmh_init_atoms_replies(&ewmh, cookies, nullptr);
        if (!ewmhReady) {
            Disconnect();
            return;
        }
        atomWmState = Intern("WM_STATE");
        atomWmProtocols = Intern("WM_PROTOCOLS");
        atomWmDelete = Intern("WM_DELETE_WINDOW");
        atomUtf8 = Intern("UTF8_STRING");
        atomCompoundText = Intern("COMPOUND_TEXT");
        atomWindowClass = Intern("_QRM_WINDOW_CLASS");
    }

    // Called with the mutex held before every operation.
    bool Ready() {
        if (!followEnv) // bound to one server: another one may take its name after it
            return conn && !xcb_connection_has_error(conn);
        // While there is no connection each call tries again, so a server started later is picked
        // up. A change of $DISPLAY from ":0" to ":1" drops a working connection and opens the new
        // one; window ids from the old server then no longer apply.
        if (!conn || xcb_connection_has_error(conn) || CurrentDisplayName() != displayName)
            Connect();
        return conn != nullptr;
    }

    // A checked request: true when the server accepted it.
    bool Check(xcb_void_cookie_t cookie) {
        // xcb_request_check waits for the server, so each checked request costs a round trip. The
        // returned error belongs to the caller and is freed by Owned.
        Owned<xcb_generic_error_t> error(xcb_request_check(conn, cookie));
        return !error;
    }

    // Sends the request without waiting; the cookie must go to TakeProperty once. Any type is
    // accepted, and the reply names the actual one, which TextOf needs. With words = 0 the server
    // sends the type but no value, enough for Present() to tell whether the property exists.
    xcb_get_property_cookie_t AskProperty(xcb_window_t window, xcb_atom_t property,
                                          uint32_t words = kMaxPropertyWords) {
        return xcb_get_property(conn, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, words);
    }

    // Null when the request failed, for example because the window is gone. The error is taken
    // here and freed, so it does not end up in the connection's event queue.
    Owned<xcb_get_property_reply_t> TakeProperty(xcb_get_property_cookie_t cookie) {
        xcb_generic_error_t* error = nullptr;
        Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(conn, cookie, &error));
        std::free(error);
        return reply;
    }

    // A property that is not set is no error in X: the reply arrives normally with type None, so
    // testing for null alone would not do.
    static bool Present(const xcb_get_property_reply_t* reply) {
        return reply && reply->type != XCB_NONE;
    }

    // Other programs may store any format under any name, so a value that is not made of 8-bit
    // items is treated as empty instead of being misread.
    static std::string Bytes(const xcb_get_property_reply_t* reply) {
        if (!reply || reply->format != 8)
            return {};
        auto* data = static_cast<const char*>(xcb_get_property_value(reply));
        int length = xcb_get_property_value_length(reply);
        return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
    }

    static std::vector<uint32_t> Words(const xcb_get_property_reply_t* reply) {
        if (!reply || reply->format != 32)
            return {};
        auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        // The length is in bytes and format 32 takes four bytes per item in the reply: 12 bytes
        // give 3 words.
        int length = xcb_get_property_value_length(reply) / 4;
        return std::vector<uint32_t>(data, data + std::max(length, 0));
    }

    std::string TextOf(const xcb_get_property_reply_t* reply) {
        std::string raw = Bytes(reply);
        // A title stops at its first NUL (a list of texts keeps only the first).
        raw.resize(std::strlen(raw.c_str()));
        // By X convention the type STRING means Latin-1, so the property's type, not its name,
        // decides whether to convert. A null reply gives an empty text.
        if (reply && reply->type == XCB_ATOM_STRING)
            return Latin1ToUtf8(raw.data(), raw.size());
        return raw; // UTF8_STRING, or COMPOUND_TEXT taken as it is (ASCII in practice)
    }

    struct PendingInfo {
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t cls, windowClass, netName, name, pid;
    };

    PendingInfo AskInfo(xcb_window_t window) {
        return {window,
                xcb_get_window_attributes(conn, window),
                AskProperty(window, XCB_ATOM_WM_CLASS),
                AskProperty(window, atomWindowClass),
                AskProperty(window, ewmh._NET_WM_NAME),
                AskProperty(window, XCB_ATOM_WM_NAME),
                AskProperty(window, ewmh._NET_WM_PID, 1)};
    }

    std::optional<WindowInfo> TakeInfo(const PendingInfo& pending) {
        xcb_generic_error_t* error = nullptr;
        Owned<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(conn, pending.attributes, &error));
        std::free(error);
        auto cls = TakeProperty(pending.cls);
        auto windowClass = TakeProperty(pending.windowClass);
        auto netName = TakeProperty(pending.netName);
        auto name = TakeProperty(pending.name);
        auto pid = TakeProperty(pending.pid);
        if (!attributes)
            return std::nullopt; // the window is gone
        WindowInfo info;
        info.id = pending.window;
        info.mapped = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        // WM_CLASS is "instance\0class\0"; a malformed value without the NULs still parses.
        std::string classes = Bytes(cls.get());
        size_t split = classes.find('\0');
        info.instance = classes.substr(0, split);
        if (split != std::string::npos) {
            std::string rest = classes.substr(split + 1);
            info.cls = rest.substr(0, rest.find('\0'));
        }
        info.windowClass = TextOf(windowClass.get());
        info.title = TextOf(netName.get());
        if (info.title.empty())
            info.title = TextOf(name.get());
        std::vector<uint32_t> pidWords = Words(pid.get());
        if (!pidWords.empty())
            info.pid = pidWords[0];
        return info;
    }

    // Sends the requests for all windows first and only then waits. Asking and taking in one loop
    // would cost a round trip per window. The result has one entry per input window in the same
    // order, with nullopt for one that is gone.
    std::vector<std::optional<WindowInfo>> InfoMany(const std::vector<xcb_window_t>& windows) {
        std::vector<PendingInfo> pending;
        pending.reserve(windows.size());
        for (xcb_window_t window : windows)
            pending.push_back(AskInfo(window));
        std::vector<std::optional<WindowInfo>> result;
        result.reserve(windows.size());
        for (const auto& p : pending)
            result.push_back(TakeInfo(p));
        return result;
    }

    // A window that is gone and one without children both give an empty list. The server lists
    // children from bottom to top.
    std::vector<xcb_window_t> Children(xcb_window_t window) {
        xcb_generic_error_t* error = nullptr;
        Owned<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(conn, xcb_query_tree(conn, window), &error));
        std::free(error);
        if (!tree)
            return {};
        xcb_window_t* children = xcb_query_tree_children(tree.get());
        return std::vector<xcb_window_t>(children,
                                         children + xcb_query_tree_children_length(tree.get()));
    }

    // The client inside a window manager's frame: the first descendant with WM_STATE.
    xcb_window_t ClientBelow(xcb_window_t frame, int depth) {
        if (depth == 0)
            return XCB_NONE;
        std::vector<xcb_window_t> children = Children(frame);
        std::vector<xcb_get_property_cookie_t> cookies;
        for (xcb_window_t child : children)
            cookies.push_back(AskProperty(child, atomWmState, 0));
        xcb_window_t found = XCB_NONE;
        // Runs to the end even after a match, because a reply was requested for each child and has
        // to be collected.
        for (size_t i = 0; i < children.size(); ++i) {
            auto state = TakeProperty(cookies[i]);
            if (found == XCB_NONE && Present(state.get()))
                found = children[i];
        }
        // Nothing on this level matched, so go one level down, starting with the topmost child.
        for (size_t i = children.size(); found == XCB_NONE && i-- > 0;)
            found = ClientBelow(children[i], depth - 1);
        return found;
    }

    // Asks twice: the root names a check window, and that window must carry the same property
    // naming itself. An id left by a dead manager and since reused by another program therefore
    // does not pass either.
    bool HasWindowManager() {
        auto fromRoot = TakeProperty(AskProperty(root, ewmh._NET_SUPPORTING_WM_CHECK, 1));
        std::vector<uint32_t> words = Words(fromRoot.get());
        if (words.empty() || words[0] == XCB_NONE)
            return false;
        // A manager that died leaves the root property behind; its check window then is gone.
        auto fromCheck = TakeProperty(AskProperty(words[0], ewmh._NET_SUPPORTING_WM_CHECK, 1));
        std::vector<uint32_t> self = Words(fromCheck.get());
        return !self.empty() && self[0] == words[0];
    }

    std::vector<xcb_window_t> TopLevelWindows() {
        std::vector<xcb_window_t> children = Children(root); // bottom to top
        struct Probe {
            xcb_get_window_attributes_cookie_t attributes;
            xcb_get_property_cookie_t state, cls, name, netName;
        };
        std::vector<Probe> probes;
        probes.reserve(children.size());
        // All five requests per child go out before the first reply is read. The zero length asks
        // only whether each property is set.
        for (xcb_window_t child : children)
            probes.push_back(
                {xcb_get_window_attributes(conn, child), AskProperty(child, atomWmState, 0),
                 AskProperty(child, XCB_ATOM_WM_CLASS, 0), AskProperty(child, XCB_ATOM_WM_NAME, 0),
                 AskProperty(child, ewmh._NET_WM_NAME, 0)});
        std::vector<xcb_window_t> result;
        std::unordered_set<xcb_window_t> seen;
        // Picks at most one client per child of the root. WM_STATE is tested first and is accepted
        // even on an override-redirect window; the other routes exclude such windows, which are
        // typically menus and tooltips.
        for (size_t i = 0; i < children.size(); ++i) {
            xcb_generic_error_t* error = nullptr;
            Owned<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(conn, probes[i].attributes, &error));
            std::free(error);
            auto state = TakeProperty(probes[i].state);
            auto cls = TakeProperty(probes[i].cls);
            auto name = TakeProperty(probes[i].name);
            auto netName = TakeProperty(probes[i].netName);
            // The replies for this child have all been collected by now, so skipping it leaves
            // nothing pending. An input-only window displays nothing and is never listed.
            if (!attributes || attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
                continue;
            xcb_window_t client = XCB_NONE;
            if (Present(state.get())) {
                client = children[i];
            } else if (!attributes->override_redirect) {
                if (Present(cls.get()) || Present(name.get()) || Present(netName.get()))
                    client = children[i]; // no window manager, or one that keeps it withdrawn
                else if (attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                    client = ClientBelow(children[i], 3); // a frame
            }
            // insert() reports whether the id is new; seen also keeps the windows added from
            // _NET_CLIENT_LIST below from appearing twice.
            if (client != XCB_NONE && seen.insert(client).second)
                result.push_back(client);
        }
        // Must happen before the manager's list is appended: the children came bottom to top, and
        // the extra windows belong at the end.
        std::reverse(result.begin(), result.end());
        // The list is read only when a manager is alive, since one that died may leave an outdated
        // list on the root.
        if (HasWindowManager()) {
            auto list = TakeProperty(AskProperty(root, ewmh._NET_CLIENT_LIST));
            for (uint32_t window : Words(list.get()))
                if (window != XCB_NONE && seen.insert(window).second)
                    result.push_back(window);
        }
        return result;
    }

    // Labels of all windows are read before the first comparison, and the first match in
    // TopLevelWindows() order wins. match runs with the mutex held, so it must not call public
    // methods of the desktop.
    WindowId FindFirst(const std::function<bool(const WindowInfo&)>& match) {
        std::vector<xcb_window_t> windows = TopLevelWindows();
        for (const auto& info : InfoMany(windows))
            if (info && match(*info))
                return info->id;
        return XCB_NONE;
    }

    std::optional<xcb_get_window_attributes_reply_t> Attributes(xcb_window_t window) {
        if (window == XCB_NONE)
            return std::nullopt;
        xcb_generic_error_t* error = nullptr;
        Owned<xcb_get_window_attributes_reply_t> reply(
            xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, window), &error));
        std::free(error);
        if (!reply)
            return std::nullopt;
        // The reply has a fixed size with nothing behind it, so it can be copied out before Owned
        // frees it.
        return *reply;
    }

    // data may hold at most five words, the size of data32; words not given stay 0. True means
    // that the server took the event, not that the manager acted on it.
    bool SendToRoot(xcb_window_t window, xcb_atom_t type, std::initializer_list<uint32_t> data) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = type;
        size_t i = 0;
        for (uint32_t word : data)
            event.data.data32[i++] = word;
        // The event goes to the root with both substructure masks because that is where a window
        // manager listens for such requests, not on the window itself.
        return Check(xcb_send_event_checked(conn, 0, root,
                                            XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY |
                                                XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                                            reinterpret_cast<const char*>(&event)));
    }

    // count is in items of format bits, not in bytes: the length of the text for 8, the number of
    // 32-bit values for 32. The old value is replaced as a whole.
    bool SetProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint8_t format,
                     uint32_t count, const void* data) {
        if (window == XCB_NONE)
            return false;
        return Check(xcb_change_property_checked(conn, XCB_PROP_MODE_REPLACE, window, property,
                                                 type, format, count, data));
    }
};

// Through the connection the program's windows use afterwards, rather than one made only to ask.
bool X11Available() {
    return X11Desktop::Default().Connected();
}

std::string MissingDisplay() {
    const char* env = std::getenv("QT_QPA_PLATFORM");
    const std::string platform = env ? env : "";
    if (!platform.empty() && platform != "xcb" && platform.rfind("xcb:", 0) != 0)
        return ""; // another platform, or a list Qt falls back along
    const std::string display = CurrentDisplayName();
    if (display.empty())
        return "no X display: DISPLAY is not set";
    if (!X11Available())
        return "cannot open the X display \"" + display + "\"";
    return "";
}

// A failed connection does not throw; it shows in Connected() and in the empty or false results of
// the other calls. No lock is needed, as no other thread can have the object yet.
X11Desktop::X11Desktop(const std::string& display) : m_impl(std::make_unique<Impl>()) {
    m_impl->followEnv = display.empty();
    m_impl->displayName = display;
    m_impl->Connect();
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
X11Desktop::~X11Desktop() = default;

// Created on the first call, which C++ guarantees to happen once even with several threads, and
// kept until the process exits.
X11Desktop& X11Desktop::Default() {
    static X11Desktop desktop;
    return desktop;
}

bool X11Desktop::Connected() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->Ready();
}

WindowId X11Desktop::Root() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->Ready() ? m_impl->root : XCB_NONE;
}

std::vector<WindowId> X11Desktop::TopLevelWindows() {
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->Ready())
        return {};
    return m_impl->TopLevelWindows();
}

std::vector<WindowInfo> X11Desktop::TopLevelWindowInfos() {
    std::lock_guard lock(m_impl->mutex);
    std::vector<WindowInfo> result;
    if (!m_impl->Ready())
        return result;
    // The windows found by TopLevelWindows() may close before their labels arrive; their entries
    // are then empty and are dropped.
    for (auto& info : m_impl->InfoMany(m_impl->TopLevelWindows()))
        if (info)
            result.push_back(std::move(*info));
    return result;
}

std::optional<WindowInfo> X11Desktop::Info(WindowId window) {
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->Ready() || window == XCB_NONE)
        return std::nullopt;
    return m_impl->TakeInfo(m_impl->AskInfo(window));
}

// Takes no lock itself: Info() does, and locking the mutex twice in one thread would hang. The
// same goes for Pid().
std::string X11Desktop::Title(WindowId window) {
    auto info = Info(window);
    return info ? info->title : std::string();
}

uint32_t X11Desktop::Pid(WindowId window) {
    auto info = Info(window);
    return info ? info->pid : 0;
}

bool X11Desktop::Exists(WindowId window) {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->Ready() && m_impl->Attributes(window).has_value();
}

WindowId X11Desktop::Find(const char* cls, const char* title) {
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->Ready())
        return XCB_NONE;
    return m_impl->FindFirst([&](const WindowInfo& info) {
        if (cls && !ClassMatches(info, cls))
            return false;
        return !title || info.title == title;
    });
}

WindowId X11Desktop::FindByPid(uint32_t pid) {
    std::lock_guard lock(m_impl->mutex);
    // In WindowInfo a pid of 0 means "not set", so searching for 0 would return the first window
    // without the property.
    if (!m_impl->Ready() || pid == 0)
        return XCB_NONE;
    return m_impl->FindFirst([&](const WindowInfo& info) { return info.pid == pid; });
}

bool X11Desktop::Activate(WindowId window) {
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->Ready())
        return false;
    // Needed even with a manager: the server does not check the window id inside a client message,
    // so a request for a window that is gone would look successful.
    auto attributes = m_impl->Attributes(window);
    if (!attributes)
        return false;
    xcb_connection_t* conn = m_impl->conn;
    if (m_impl->HasWindowManager())
        return m_impl->SendToRoot(window, m_impl->ewmh._NET_ACTIVE_WINDOW,
                                  {2, XCB_CURRENT_TIME, XCB_NONE});
    if (attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return false; // an unmapped window cannot take the focus
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    if (!m_impl->Check(
            xcb_configure_window_checked(conn, window, XCB_CONFIG_WINDOW_STACK_MODE, &above)))
        return false;
    // If the focused window later stops being viewable, the focus reverts to its parent.
    return m_impl->Check(
        xcb_set_input_focus_checked(conn, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME));
}

bool X11Desktop::Hide(WindowId window) {
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->Ready() || window == XCB_NONE)
        return false;
    // A window that is gone fails here, before any event is sent. The result of Hide rests on this
    // request alone.
    if (!m_impl->Check(xcb_unmap_window_checked(m_impl->conn, window)))
        return false;
    // A reparenting manager only withdraws a window it is told about this way.
    xcb_unmap_notify_event_t event{};
    event.response_type = XCB_UNMAP_NOTIFY;
    event.event = m_impl->root;
    event.window = window;
    m_impl->Check(xcb_send_event_checked(m_impl->conn, 0, m_impl->root,
                                         XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY |
                                             XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                                         reinterpret_cast<const char*>(&event)));
    return true;
}

bool X11Desktop::Show(WindowId window) {
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->Ready() || window == XCB_NONE)
        return false;
    // A window manager may intercept the map request and carry it out itself, so true means
    // accepted, not yet visible.
    return m_impl->Check(xcb_map_window_checked(m_impl->conn, window));
}

bool X11Desktop::Close(WindowId window) {
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->Ready() || window == XCB_NONE)
        return false;
    Impl& impl = *m_impl;
    // If the window is gone the reply is null, Words() gives an empty list, and the search below
    // ends in false.
    auto protocols = impl.TakeProperty(impl.AskProperty(window, impl.atomWmProtocols));
    std::vector<uint32_t> atoms = Impl::Words(protocols.get());
    if (std::find(atoms.begin(), atoms.end(), impl.atomWmDelete) == atoms.end())
        return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = impl.atomWmProtocols;
    event.data.data32[0] = impl.atomWmDelete;
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window. True means the request to close was sent; the program may still ask its user or stay
    // open.
    return impl.Check(xcb_send_event_checked(impl.conn, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                             reinterpret_cast<const char*>(&event)));
}

bool X11Desktop::SetClass(WindowId window, const std::string& instance, const std::string& cls) {
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->Ready())
        return false;
    // Both terminating NULs are part of the value and of its size: "xterm" and "XTerm" give 5 + 1
    // + 5 + 1 = 12 bytes.
    std::string value = instance + '\0' + cls + '\0';
    return m_impl->SetProperty(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                               static_cast<uint32_t>(value.size()), value.data());
}

bool X11Desktop::SetWindowClass(WindowId window, const std::string& name) {
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->Ready())
        return false;
    Impl& impl = *m_impl;
    return impl.SetProperty(window, impl.atomWindowClass, impl.atomUtf8, 8,
                            static_cast<uint32_t>(name.size()), name.data());
}

bool X11Desktop::SetTitle(WindowId window, const std::string& title) {
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->Ready())
        return false;
    Impl& impl = *m_impl;
    auto size = static_cast<uint32_t>(title.size());
    // WM_NAME as UTF8_STRING too: readers that skip _NET_WM_NAME still get the right text.
    return impl.SetProperty(window, impl.ewmh._NET_WM_NAME, impl.atomUtf8, 8, size, title.data()) &&
           impl.SetProperty(window, XCB_ATOM_WM_NAME, impl.atomUtf8, 8, size, title.data());
}

bool X11Desktop::SetPid(WindowId window, uint32_t pid) {
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->Ready())
        return false;
    Impl& impl = *m_impl;
    // _NET_WM_PID is only meaningful together with the machine it belongs to.
    char host[HOST_NAME_MAX + 1] = {};
    // If the host name cannot be read, the pid is still written; if it is read but cannot be
    // stored, the call stops before writing the pid.
    if (gethostname(host, sizeof host - 1) == 0 &&
        !impl.SetProperty(window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                          static_cast<uint32_t>(std::strlen(host)), host))
        return false;
    return impl.SetProperty(window, impl.ewmh._NET_WM_PID, XCB_ATOM_CARDINAL, 32, 1, &pid);
}

WindowId X11Desktop::CreateChild(WindowId parent, int width, int height) {
    std::lock_guard lock(m_impl->mutex);
    // X carries window sizes as 16-bit numbers and refuses 0, so anything outside 1 to 65535 is
    // turned away before the casts below could cut it.
    if (!m_impl->Ready() || parent == XCB_NONE || width <= 0 || height <= 0 || width > 0xffff ||
        height > 0xffff)
        return 0;
    xcb_connection_t* conn = m_impl->conn;
    // The id is chosen on the client side without asking the server, so it names a window only
    // once the create request has succeeded.
    xcb_window_t child = xcb_generate_id(conn);
    uint32_t background = 0;
    xcb_void_cookie_t created = xcb_create_window_checked(
        conn, XCB_COPY_FROM_PARENT, child, parent, 0, 0, static_cast<uint16_t>(width),
        static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
        XCB_CW_BACK_PIXEL, &background);
    if (xcb_generic_error_t* error = xcb_request_check(conn, created)) {
        std::free(error);
        return 0;
    }
    xcb_map_window(conn, child);
    // Nothing here waits for a reply to the map request, so without the flush it could stay in
    // XCB's output buffer and the child would remain unmapped.
    xcb_flush(conn);
    return child;
}

std::optional<Geometry> X11Desktop::GetGeometry(WindowId window) {
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->Ready() || window == XCB_NONE)
        return std::nullopt;
    xcb_connection_t* conn = m_impl->conn;
    auto geometryCookie = xcb_get_geometry(conn, window);
    // xcb_get_geometry gives a position relative to the parent, often a frame, so the window's own
    // (0, 0) is translated to the root instead. A borderless client at (4, 24) in a borderless
    // frame at (100, 50) gives (104, 74).
    auto translateCookie = xcb_translate_coordinates(conn, window, m_impl->root, 0, 0);
    xcb_generic_error_t* error = nullptr;
    Owned<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(conn, geometryCookie, &error));
    std::free(error);
    error = nullptr;
    Owned<xcb_translate_coordinates_reply_t> translated(
        xcb_translate_coordinates_reply(conn, translateCookie, &error));
    std::free(error);
    // The window can vanish between the two requests, so both replies are required.
    if (!geometry || !translated)
        return std::nullopt;
    return Geometry{translated->dst_x, translated->dst_y, geometry->width, geometry->height};
}

bool X11Desktop::HasWindowManager() {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->Ready() && m_impl->HasWindowManager();
}

} // namespace qrm::x11
