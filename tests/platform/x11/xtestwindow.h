// Windows made by a test on its own X connection, labelled with raw property writes so that
// what the desktop module reads is checked against bytes it did not write itself.
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qrm::test {

struct TestWindowOptions {
    std::optional<std::string> instance, cls; // WM_CLASS, when both or one is given
    std::optional<std::string> windowClass;   // _QRM_WINDOW_CLASS (UTF8_STRING)
    std::optional<std::string> netName;       // _NET_WM_NAME (UTF8_STRING)
    std::optional<std::string> wmName;        // WM_NAME
    bool wmNameLatin1 = false;                // WM_NAME typed STRING instead of UTF8_STRING
    uint32_t pid = 0;                         // _NET_WM_PID when not 0
    bool deleteProtocol = false;              // WM_PROTOCOLS holds WM_DELETE_WINDOW
    bool wmState = false;                     // WM_STATE (as a window manager sets it)
    bool overrideRedirect = false;
    bool map = true;
    int x = 10, y = 10, width = 100, height = 60;
    xcb_window_t parent = XCB_NONE; // the root when none
};

class XTestConnection {
public:
    XTestConnection(); // $DISPLAY
    explicit XTestConnection(const std::string& display);
    ~XTestConnection();
    XTestConnection(const XTestConnection&) = delete;
    XTestConnection& operator=(const XTestConnection&) = delete;

    xcb_connection_t* conn() const { return m_conn; }
    xcb_window_t root() const { return m_root; }
    bool ok() const;

    xcb_atom_t Atom(const std::string& name);
    xcb_window_t Create(const TestWindowOptions& desc);
    void Destroy(xcb_window_t window);
    void Sync(); // a round trip: every request so far has been processed
    // Raw property bytes (format 8) or words (format 32) and the type.
    std::string PropertyBytes(xcb_window_t window, const std::string& name,
                              xcb_atom_t* type = nullptr);
    std::vector<uint32_t> PropertyWords(xcb_window_t window, const std::string& name);
    void SetWords(xcb_window_t window, const std::string& name, xcb_atom_t type,
                  const std::vector<uint32_t>& words);
    // The next client message that reaches this connection, within the timeout.
    std::optional<xcb_client_message_event_t> NextClientMessage(std::chrono::milliseconds timeout);
    // The next event of that type (synthetic or not), within the timeout; others are dropped.
    std::optional<xcb_generic_event_t> NextEvent(uint8_t type, std::chrono::milliseconds timeout);
    // Map state and stacking, read directly from the server.
    bool Viewable(xcb_window_t window);
    std::vector<xcb_window_t> RootChildren(); // bottom to top
    xcb_window_t Focus();

private:
    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_root = XCB_NONE;
};

// One of our programs' windows as a task bar reads it: WM_CLASS names the program, the window
// class our programs search by stands apart (_QRM_WINDOW_CLASS), and _NET_WM_ICON holds one or
// more images of sane sizes, each whole and with something drawn in it.
::testing::AssertionResult CarriesIdentity(XTestConnection& x, xcb_window_t window,
                                           const std::string& instance, const std::string& cls,
                                           const std::string& windowClass);

} // namespace qrm::test
