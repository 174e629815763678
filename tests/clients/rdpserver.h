// A real RDP server for the bridge's tests: FreeRDP's shadow server sharing a private Xvfb on
// which the test paints a known colour, bound to the test's own loopback address.
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tests/platform/x11/xfixture.h"
#include "tests/support/testsupport.h"

namespace qrm::test {

inline constexpr uint32_t kSharedColour = 0x3366cc; // what the shared display shows

// The shared display: its own Xvfb (leaving $DISPLAY as it was) with one window of
// kSharedColour over the whole screen.
class SharedDisplay {
public:
    SharedDisplay();
    ~SharedDisplay();
    bool ok() const { return !m_display.empty(); }
    const std::string& display() const { return m_display; }

private:
    std::unique_ptr<XvfbServer> m_server;
    std::string m_display;
    xcb_connection_t* m_conn = nullptr;
};

// freerdp-shadow-cli on address:3389 without authentication; its certificate lives in its own
// home folder (a new home, a new certificate).
class ShadowServer {
public:
    ShadowServer(const std::string& address, const std::string& display, const std::string& home);
    ~ShadowServer();
    bool WaitListening(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void Kill();
    pid_t pid() const { return m_child ? m_child->pid() : -1; }

private:
    std::string m_address;
    std::unique_ptr<ChildProcess> m_child;
};

// A server on address:3389 that takes connections (the kernel completes them) and never
// answers, so that a client stays at connecting.
class SilentRdpServer {
public:
    explicit SilentRdpServer(const std::string& address);
    ~SilentRdpServer();
    SilentRdpServer(const SilentRdpServer&) = delete;
    SilentRdpServer& operator=(const SilentRdpServer&) = delete;
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The top-left colour of a window's middle, read from the X server (nullopt when unreadable).
std::optional<uint32_t> PixelAt(const std::string& display, uint32_t window, int x, int y);

// Children of a process, from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid);
bool ProcessGone(pid_t pid); // no such process, or only a zombie left

} // namespace qrm::test
