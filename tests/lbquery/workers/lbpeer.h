// A scripted load-balance server for the worker tests: answers greetings, group and
// application lists and best-host requests on UDP port 2683 of loopback addresses, and counts
// what it receives.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qrm::test {

struct PeerApp {
    std::u16string name, program, workDir;
};

struct PeerGroup {
    std::u16string name, program, workDir;
    uint32_t enabled = 1, protocols = 1;
    std::vector<PeerApp> apps;
    bool failApps = false; // the application list is answered with a wrong type
};

struct PeerScript {
    uint16_t version = 4;
    std::string queryServer; // dotted; empty: the address the greeting came to
    uint32_t extraWait = 0;
    bool failGroupList = false; // the group list is answered with a wrong type
    std::vector<PeerGroup> groups;
    std::string bestHost; // dotted; empty: host 0
    std::u16string program, workDir;
};

class LbPeer {
public:
    // Binds port 2683 on every address given (127.x.y.z only) and serves until destroyed.
    LbPeer(const std::vector<std::string>& addresses, PeerScript script);
    ~LbPeer();
    LbPeer(const LbPeer&) = delete;
    LbPeer& operator=(const LbPeer&) = delete;

    int Received(uint8_t type) const; // datagrams of that type so far
    int ReceivedTotal() const;
    std::vector<uint8_t> LastRequest(uint8_t type) const;

private:
    void Serve();
    std::vector<std::vector<uint8_t>> Answer(const std::vector<uint8_t>& request,
                                             uint32_t localAddress) const;

    PeerScript m_script;
    std::vector<int> m_sockets;
    std::vector<uint32_t> m_addresses;
    mutable std::mutex m_mu;
    std::map<uint8_t, int> m_counts;
    std::map<uint8_t, std::vector<uint8_t>> m_last;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Network-order address of a dotted text (loopback only in these tests).
uint32_t PeerAddress(const std::string& dotted);

} // namespace qrm::test
