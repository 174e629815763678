// Test helpers around qrm-lbd and qrm-lbagent: the programs as children with their output in
// files, a farm's files (configuration, key) in a private folder on this test's own loopback
// network, listening ports that stand for a terminal host's RDP server, and raw UDP sockets
// bound to a chosen source address.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace qrm::test {

using Bytes = std::vector<uint8_t>;

// A program started with argv; standard output and error go to files of its own.
class Child {
public:
    explicit Child(std::vector<std::string> argv);
    ~Child(); // SIGTERM, then SIGKILL when it does not go
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    std::string Out() const;
    std::string Err() const;
    bool WaitForErr(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void Signal(int sig);
    pid_t pid() const { return m_pid; }
    // Exit code (128 + signal when killed), or -1 when it did not end in time.
    int Stop(int sig = 15, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    int m_status = -1;
};

// A TCP socket listening on address:port, standing for a host's protocol server; the kernel
// completes connections to it without an accept.
class PortListener {
public:
    PortListener(const std::string& address, uint16_t port);
    ~PortListener();
    PortListener(const PortListener&) = delete;
    PortListener& operator=(const PortListener&) = delete;
    // Opens a connection to it (a session in the kernel's table); kept until the object goes.
    void Connect();

private:
    int m_fd = -1;
    std::string m_address;
    uint16_t m_port;
    std::vector<int> m_clients;
};

// A UDP socket bound to a given source address.
class UdpFrom {
public:
    explicit UdpFrom(const std::string& source);
    ~UdpFrom();
    UdpFrom(const UdpFrom&) = delete;
    UdpFrom& operator=(const UdpFrom&) = delete;
    void Send(const std::string& address, uint16_t port, const Bytes& datagram);
    std::optional<Bytes> Receive(std::chrono::milliseconds timeout);
    // Every datagram that arrives until none comes for quiet.
    std::vector<Bytes> ReceiveAll(std::chrono::milliseconds quiet);

private:
    int m_fd = -1;
};

// A farm's files: lbd.toml, the key file, one agent configuration a host. Addresses in the
// texts given are written with @ for this test's network ("@.2" is 127.N.M.2).
class FarmFiles {
public:
    FarmFiles();
    explicit FarmFiles(const std::string& net);    // "127.N.M" of a harness that owns it
    std::string At(const std::string& text) const; // every @ replaced by the network
    const std::string& net() const { return m_net; }
    std::string server() const { return m_net + ".2"; }
    std::string keyPath() const { return m_dir.file("farm.key"); }
    std::string configPath() const { return m_dir.file("lbd.toml"); }
    std::string statusSocket() const { return m_dir.file("status.sock"); }
    std::string file(const std::string& name) const { return m_dir.file(name); }
    // Writes lbd.toml: a [server] table (listen, allow, key file, status socket and the extra
    // lines) followed by body.
    void WriteServerConfig(const std::string& serverLines, const std::string& body);
    std::unique_ptr<Child> StartServer(const std::vector<std::string>& extra = {"--debug"});
    // Writes the agent's configuration for host (e.g. "@.10") and starts it.
    std::unique_ptr<Child> StartAgent(const std::string& host, const std::string& extraLines = "",
                                      unsigned period = 1);
    std::string agentStateDir(const std::string& host) const;
    RunResult Status() const;
    // The fields of a host's row in the status (HOST STATE CHECK ACCEPTS SESSIONS PENDING LAST
    // LOAD FREE_MIB ANSWERS; host as in At); ten empty fields when it is not listed.
    std::vector<std::string> StatusRow(const std::string& host) const;

private:
    TempDir m_dir;
    std::string m_net;
};

// qrm-lbquery --server ADDRESS words...
RunResult LbQueryAt(const std::string& address, std::vector<std::string> words);

} // namespace qrm::test
