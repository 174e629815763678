// A private Xvfb per test process and child programs that run beside the test.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qrm::test {

// Starts "Xvfb -displayfd" on a display number the server picks itself (so parallel tests never
// collide) and points $DISPLAY at it; stops the server and restores $DISPLAY when it goes.
class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    bool running() const { return m_pid > 0 && !m_display.empty(); }
    const std::string& display() const { return m_display; } // ":N"
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    std::string m_display;
    std::optional<std::string> m_oldDisplay;
};

// One Xvfb for a whole test program: AddXvfbEnvironment() at namespace scope of one source.
class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override { s_server = std::make_unique<XvfbServer>(); }
    void TearDown() override { s_server.reset(); }
    static bool Running() { return s_server && s_server->running(); }
    static std::string Display() { return s_server ? s_server->display() : std::string(); }

private:
    static inline std::unique_ptr<XvfbServer> s_server;
};
inline ::testing::Environment* AddXvfbEnvironment() {
    return ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);
}

// A program started without a shell that the test can signal and wait for.
class ChildProcess {
public:
    // env entries are added to (or replace, or with an empty optional remove from) the
    // test's environment.
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::optional<std::string>>& env = {});
    ~ChildProcess(); // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    bool started() const { return m_pid > 0; }
    // Exit status (or 128 + signal) once the child ended within the timeout.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    bool Running();
    void Signal(int signal);

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

} // namespace qrm::test
