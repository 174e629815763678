// Harness of the kiosk tests: a private Xvfb with the window layer on it (xcb, so that other
// programs' windows and real screen metrics are there), a test thread that plays the start
// worker while the main thread runs the user-interface loop, and the registry and loopback
// setup of the worker tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/base/base.h"
#include "tests/lbquery/workers/fixture.h"

namespace qrm::test {

// Runs body on a thread of its own while this (the user-interface) thread runs the event
// loop, so that the body can watch modal dialogs from outside their loops. Window calls from
// the body reach the user-interface thread as any worker's do.
void RunOffUi(const std::function<void()>& body);

// fn runs on a thread of its own, as the start worker runs the kiosk dialogs.
class StartWorker {
public:
    explicit StartWorker(std::function<void()> fn);
    ~StartWorker();
    // Waits until fn has returned; FALSE after the timeout (the windows are then destroyed so
    // that fn can return).
    bool Finish(std::chrono::milliseconds timeout);
    bool Done() const { return m_done; }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

bool XvfbRunning();
std::string XDisplay();

// Kiosk settings live in the global connections key, like the worker tests' settings.
class KioskTest : public WorkersTest {
protected:
    void SetUp() override;
    // Sets a REG_SZ below HKEY_CURRENT_USER (the RDP client's settings).
    static void SetUserString(const std::u16string& key, const std::u16string& name,
                              const std::u16string& value);
};

} // namespace qrm::test
