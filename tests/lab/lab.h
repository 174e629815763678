// The network lab: test hosts as network namespaces on one bridge, with real links, addresses and
// hardware addresses, for tests and benchmarks that need more than loopback.
//
//   QRM_REQUIRE_LAB();                        // skips (fails when CI=true) where it cannot run
//   qrm::lab::Lab lab;                        // the hub: a namespace holding the bridge
//   auto& server = lab.AddHost({.name = "server", .address = "198.18.0.10/24"});
//   auto& client = lab.AddHost({.name = "client", .mac = "02:51:00:00:00:07", .shaped = true});
//   auto sim = lab.Start(server, {qrm::test::BinPath("qrm-lbsim"), ...});   // sim.pid()
//   lab.SetLink(client, {.delayMs = 50, .jitterMs = 10, .lossPercent = 2});  // shaped hosts only
//   lab.Partition(client, server);  lab.Heal(client, server);
//   auto r = lab.Run(client, {"ip", "-br", "addr"});                        // r.exitCode, r.out
//   { qrm::lab::ThreadInHost in(client); /* this thread's sockets are client's */ }
//   int code = sim.Stop(SIGTERM);   // or sim.Wait(timeout)
//   // ~Lab ends every process in its namespaces and deletes them.
//
// Each host is a namespace with loopback up and one interface "eth0" on the hub's bridge: a veth
// pair, or for a shaped host a tap behind two vde switches joined by a wirefilter, whose delay,
// jitter and loss can change at any time. Addresses lie in 198.18.0.0/15; there is no route out
// of the subnet, and nothing is made in this machine's own namespace except the namespace names
// under /run/netns and a state folder under /run/qrm-lab, all named with the run's own prefix
// ("ql" and six hex digits), so that parallel runs never meet. A command in a host has a
// folder of X sockets of its own holding only its DISPLAY's: X servers started there take
// another number and leave the machine's sockets alone. A run holds a lock on its state
// while it lives; a lab that starts (and `tests/lab/qrm-lab.sh sweep`) removes what runs that
// ended without their clean-up left behind. Needs root, iproute2, nftables and vde2.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace qrm::lab {

// Why the lab cannot run here (not root, a tool missing, namespaces refused), or nullopt.
// Checked once per process.
std::optional<std::string> Unavailable();
// CI=true: a lab that cannot run is a failure there, never a silent skip.
bool InCi();

struct HostOptions {
    std::string name{};    // 1 to 12 of [a-z0-9], unique in the lab
    std::string address{}; // "198.18.A.B/P"; empty: the next free address of the lab's /24
    std::string mac{};     // "02:..."; empty: one derived from the host's number
    bool shaped = false;   // link through a wirefilter, so SetLink works
};

struct LinkShape {
    int delayMs = 0;  // each direction
    int jitterMs = 0; // delay varies uniformly by up to this much
    double lossPercent = 0;
};

struct Host {
    std::string name;
    std::string ns;      // the namespace's name, for `ip netns exec`
    std::string address; // without the prefix length
    int prefix = 24;
    std::string mac;
    bool shaped = false;
    int index = 0;
};

// A program running in a host; its standard output and error go to files. The destructor
// ends it (and its process group) with SIGKILL if it still runs.
class Process {
public:
    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    pid_t pid() const { return m_pid; }
    // The exit code (128 + signal when killed), or nullopt while it still runs after the timeout.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    // Sends sig and waits for the end (SIGKILL after the timeout); returns the exit code.
    int Stop(int sig, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool Running();
    std::string Out() const;
    std::string Err() const;
    const std::string& OutPath() const { return m_out; }

private:
    friend class Lab;
    Process() = default;
    pid_t m_pid = -1;
    std::optional<int> m_code;
    std::string m_out, m_err;
    std::shared_ptr<test::TempDir> m_dir;
};

// For the object's life the calling thread is in the host's network namespace: the sockets and
// netlink queries it makes meanwhile are the host's (a namespace is per thread).
class ThreadInHost {
public:
    explicit ThreadInHost(const Host& host);
    ~ThreadInHost();
    ThreadInHost(const ThreadInHost&) = delete;
    ThreadInHost& operator=(const ThreadInHost&) = delete;

private:
    int m_home = -1;
};

struct StartOptions {
    std::map<std::string, std::string> env{}; // added to the current environment
    std::string cwd{};                        // empty: the current folder
};

class Lab {
public:
    Lab();
    ~Lab();
    Lab(const Lab&) = delete;
    Lab& operator=(const Lab&) = delete;

    const std::string& prefix() const { return m_run; }
    const std::string& hubNamespace() const { return m_hub; }

    // Throws std::runtime_error with the failing command's message.
    Host& AddHost(const HostOptions& wanted);
    Host& host(const std::string& name);

    // argv run inside the host, as one command line for Run or for posix_spawn.
    std::vector<std::string> Wrap(const Host& host, const std::vector<std::string>& argv) const;
    // Runs to the end (killed after options.timeout) and returns its output and exit code.
    test::RunResult Run(const Host& host, const std::vector<std::string>& argv,
                        const test::RunOptions& options = {}) const;
    // Runs and throws when the exit code is not 0 (set-up steps: `ip addr add ...`).
    void Must(const Host& host, const std::vector<std::string>& argv) const;
    // Starts it in the background.
    Process Start(const Host& host, const std::vector<std::string>& argv,
                  const StartOptions& options = {}) const;

    // The host's interface gets this address instead of its current ones ("198.18.1.7/24").
    void SetAddress(Host& host, const std::string& cidr);
    // Delay, jitter and loss on a shaped host's link, both directions; {} clears them.
    void SetLink(const Host& host, const LinkShape& shape);
    // Nothing from a reaches b nor from b reaches a (dropped on arrival, by hardware address,
    // broadcasts too), until Heal.
    void Partition(const Host& a, const Host& b);
    void Heal(const Host& a, const Host& b);

    // Removes what runs that ended without their clean-up left behind; returns how many runs.
    static int Sweep();

private:
    void Hub(const std::vector<std::string>& argv) const;
    void StartShapedLink(Host& host);
    void StartWirefilter(const Host& host, const LinkShape& shape);
    void BlockMac(const Host& on, const std::string& mac, bool block);

    std::string m_run;   // "ql" + six hex digits
    std::string m_hub;   // namespace of the bridge
    std::string m_state; // /run/qrm-lab/<run>
    int m_lockFd = -1;
    std::vector<std::unique_ptr<Host>> m_hosts;
};

} // namespace qrm::lab

// In a test body: skip with the reason where the lab cannot run; under CI=true fail instead.
#define QRM_REQUIRE_LAB()                                                                          \
    do {                                                                                           \
        if (auto qrmLabWhy = ::qrm::lab::Unavailable()) {                                          \
            if (::qrm::lab::InCi())                                                                \
                FAIL() << "the network lab cannot run under CI: " << *qrmLabWhy;                   \
            GTEST_SKIP() << "the network lab cannot run here: " << *qrmLabWhy;                     \
        }                                                                                          \
    } while (0)
