// A scripted UDP peer for the protocol tests: a socket bound to one loopback address that the
// test reads requests from and writes replies with, usually from a thread of its own.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/winsock.h"
#include "tests/lbquery/wirebytes.h"

namespace qrm::test {

struct Datagram {
    wire::Bytes data;
    sockaddr_in from;
};

class ScriptedPeer {
public:
    // Binds address:port; the socket library must be started.
    explicit ScriptedPeer(const std::string& address, u_short port = 2683);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    DWORD address() const { return m_address; }
    // The next datagram, or nothing when none comes within the timeout.
    std::optional<Datagram> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    void SendTo(const sockaddr_in& to, const wire::Bytes& data);

private:
    SOCKET m_s = INVALID_SOCKET;
    DWORD m_address = 0;
};

// Runs a script on its own thread and joins it when it goes, so a failed assertion in the
// test body never leaves the thread running.
class Script {
public:
    explicit Script(std::function<void()> body) : m_thread(std::move(body)) {}
    ~Script() { Join(); }
    void Join() {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
};

// Serves one request on its own thread: keeps it in *pRequest (when given) and answers it
// with each reply in order, from the peer that received it.
Script AnswerOnce(ScriptedPeer& peer, std::vector<wire::Bytes> replies,
                  wire::Bytes* pRequest = nullptr);

// Datagrams waiting on a socket (its receive queue is not empty).
bool HasPending(SOCKET s);

} // namespace qrm::test
