// Harness of the session window's tests on a private Xvfb: Quorvane on the X display, so that
// "QRMLBWindow" and the stand-in clients are X windows the test can find, close and activate
// from outside, as the platform's task switching does.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/x11/x11desktop.h"
#include "tests/manager/starttest.h"
#include "tests/platform/x11/xfixture.h"

namespace qrm::test {

using Env = std::map<std::string, std::optional<std::string>>;

class SessionTest : public StartTest {
protected:
    void SetUp() override;
    // The manager on the X display (not offscreen), so that its window is an X window.
    static std::map<std::string, std::string> OnDisplay() { return {{"QT_QPA_PLATFORM", "xcb"}}; }
    Env ManagerChildEnv(int lifetimeMs) const;
    RunResult RunOnDisplay(const std::string& description,
                           std::map<std::string, std::string> extra = {}, int lifetimeMs = 0);
    // Waits for the started client and its window; returns its pid.
    DWORD WaitForClientWindow();
    qrm::x11::WindowId SessionWindow();
    // Kiosk mode (short pauses) and the RDP record Sales, whose best host is the simulator.
    void SetUpKioskRdp();
    // Waits until a window of this title is shown.
    bool WaitForWindow(const char* title, std::chrono::milliseconds timeout);

    std::unique_ptr<qrm::x11::X11Desktop> m_desktop;
};

} // namespace qrm::test
