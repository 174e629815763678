// A hostile neighbour on loopback: a socket bound to an address of its own that sends datagrams
// to one client port at a bounded rate, for at most a given count and time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace qrm::test {

class LbSim;

using Datagram = std::vector<uint8_t>;

// Byte soup that no reply parser accepts as a whole reply: random bytes of random lengths
// (empty and over 512 bytes among them) that never start with a reply's type, reply heads cut
// short, list heads announcing records that are not there. Seeded, so a failure repeats.
std::vector<Datagram> Junk(unsigned seed, int count);

class Flooder {
public:
    struct Limits {
        int maxDatagrams = 20000;
        std::chrono::milliseconds maxTime{4000};
        int perMillisecond = 4; // the rate: datagrams sent in each millisecond's burst
    };
    // Sends the datagrams in turn, round and round, once Start names the target.
    Flooder(const std::string& bindAddress, std::vector<Datagram> datagrams, Limits limits);
    ~Flooder();
    Flooder(const Flooder&) = delete;
    Flooder& operator=(const Flooder&) = delete;

    bool ok() const { return m_fd >= 0; }
    void Start(const std::string& address, uint16_t port);
    // Stops sending (at the latest when the limits are reached) and waits for the thread.
    void Stop();
    int Sent() const { return m_sent; }
    // Datagrams per second over the time it sent.
    double Rate() const;

private:
    void Run(uint32_t address, uint16_t port);

    int m_fd = -1;
    std::vector<Datagram> m_datagrams;
    Limits m_limits;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::atomic<double> m_seconds{0};
    std::thread m_thread;
};

// Once the simulator has logged the nth greeting (from 1), floods the port it came from; false
// when it was not logged in time.
bool AimAtGreeting(const LbSim& sim, Flooder& flooder, size_t nth,
                   std::chrono::milliseconds timeout);

// CPU time of the calling thread, in seconds.
double ThreadCpuSeconds();

} // namespace qrm::test
