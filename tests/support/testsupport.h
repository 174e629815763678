// Shared helpers of the test suite: private folders and settings per test, child programs with
// bounded waits, and loopback networks that no other test uses.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qrm::test {

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Sets (or, with nullopt, removes) an environment variable for the object's life.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// A test's own registry file and device root (QRM_REGISTRY, QRM_DEVICE_ROOT, XDG_DATA_HOME); the
// adapter's network settings are the file's (QRM_NETWORK_SETTINGS=registry), not this machine's.
class IsolatedEnv {
public:
    IsolatedEnv();
    const std::string& root() const { return m_dir.path(); }
    std::string registryFile() const { return m_dir.file("registry.db"); }
    std::string deviceRoot() const { return m_dir.file("device"); }

private:
    TempDir m_dir;
    ScopedEnv m_registry, m_device, m_xdg, m_network;
};

// Waits until pred() holds or the timeout passes; returns the last value of pred().
bool WaitFor(const std::function<bool()>& pred,
             std::chrono::milliseconds timeout = std::chrono::seconds(10),
             std::chrono::milliseconds poll = std::chrono::milliseconds(5));

struct RunResult {
    int exitCode = -1;     // exit status, or 128 + signal
    bool timedOut = false; // killed because it ran past the timeout
    std::string out, err;
};

struct RunOptions {
    std::map<std::string, std::string> env; // added to (or replacing in) the current environment
    std::string input;                      // written to standard input, which is then closed
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

// Runs a program (no shell) and collects its output; it is killed after the timeout.
RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Path of a built program: $QRM_BIN_DIR/name, else build/bin/name beside the test binary.
std::string BinPath(const std::string& name);
// Path below the source tree: $QRM_SOURCE_DIR/relative.
std::string SourcePath(const std::string& relative);

// Test networks are the /24s of 127.250.0.0/15 (127.250.0 to 127.251.255): loopback, so nothing
// sent there leaves the machine, and clear of 127.0.0.1 and the addresses tests write as data.
inline constexpr unsigned kLoopbackTestNetFirst = 250; // second octet of the block's first /24
inline constexpr unsigned kLoopbackTestNets = 512;

// A test network for this test alone, as its first three octets ("127.N.M"); distinct across
// the processes of a parallel run and across calls within one process.
std::string UniqueLoopbackNet();

// Runs body on a thread of its own inside a new network namespace that has only loopback, up:
// 127.0.0.1 there is the test's alone, and nothing sent from it, a name lookup included, can
// leave the machine. Returns why no such namespace can be made here (not root, refused), or
// nullopt once body has run.
std::optional<std::string> RunInPrivateNetwork(const std::function<void()>& body);

// A host name that the C library refuses before asking any resolver (it has an empty label), so
// a test that needs a name that does not resolve never queries the network for it.
inline constexpr char kUnresolvableHost[] = "no-such-host..invalid";
inline constexpr char16_t kUnresolvableHostW[] = u"no-such-host..invalid";

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// An exit status that Quorvane or Pellamar gives itself (store/exit_status.h): not a crash, a
// sanitizer report or a failed automation script.
bool IsProgramExitStatus(int code);

} // namespace qrm::test
