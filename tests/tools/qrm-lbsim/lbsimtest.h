// Test helpers around qrm-lbsim: a simulator process with its log, and a raw UDP client.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace qrm::test {

using Bytes = std::vector<uint8_t>;

// A qrm-lbsim child whose standard output (the ready line and the log) goes to a file. The
// destructor stops it with SIGTERM (SIGKILL if it does not go).
class LbSim {
public:
    // scenarioJson is written to a file of its own; binds are the --bind addresses.
    LbSim(const std::string& scenarioJson, const std::vector<std::string>& binds,
          const std::vector<std::string>& extraArgs = {});
    ~LbSim();
    LbSim(const LbSim&) = delete;
    LbSim& operator=(const LbSim&) = delete;

    bool WaitReady(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::string Output() const;
    std::string Errors() const;
    std::vector<nlohmann::json> LogLines() const;
    // Waits for a log line that pred accepts; returns it, or nullopt after the timeout.
    std::optional<nlohmann::json>
    WaitForLine(const std::function<bool(const nlohmann::json&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends sig and waits for the exit; returns the exit code (128 + signal when killed), or -1
    // when it did not end in time.
    int Stop(int sig, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    int WaitExit(std::chrono::milliseconds timeout);
    pid_t pid() const { return m_pid; }

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    int m_status = -1;
};

// A key of a log line, null when the line lacks it (lines differ by event and kind).
inline nlohmann::json LogField(const nlohmann::json& line, const char* key) {
    return line.is_object() && line.contains(key) ? line[key] : nlohmann::json();
}

// A UDP socket on an ephemeral port for sending requests and reading replies.
class UdpClient {
public:
    UdpClient();
    ~UdpClient();
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;
    void Send(const std::string& address, const Bytes& datagram, uint16_t port = 2683);
    struct Reply {
        Bytes data;
        std::string from;
    };
    std::optional<Reply> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    int m_fd = -1;
};

// Wire texts written out by hand (ASCII and Latin-1 only), so the tests do not share the
// simulator's encoder.
Bytes Wide(const std::string& latin1);   // UTF-16LE with NUL
Bytes Narrow(const std::string& latin1); // one byte a character with NUL
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Le32(uint32_t v);
Bytes Addr(const std::string& dotted); // network order

// Requests as a client sends them.
Bytes GreetingRequest();
Bytes GroupListRequest();
Bytes AppListRequest(const std::string& group);
// type 13 (UTF-16 group) or 3 (8-bit group); empty texts are not passed.
Bytes BestHostRequest(uint8_t type, const std::string& group, const std::string& user,
                      uint32_t protocol);

} // namespace qrm::test
