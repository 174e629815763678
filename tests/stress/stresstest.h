// Harness of the load tests: the start tests' private registry, device root and simulator, a
// first preferred server that takes greetings and never answers (so every search waits on it,
// fails over to the simulator and stores the list reordered), and the registry as qrm-reg
// exports it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/manager/starttest.h"
#include "tests/wizard/wizardtest.h"

namespace qrm::test {

// Rounds of the load tests: QRM_STRESS_ROUNDS when set (the long form), else 'ci'.
int StressRounds(int ci);

// A UDP socket on ADDRESS:2683 that reads and never answers; counts the distinct senders.
class SilentServer {
public:
    explicit SilentServer(const std::string& address);
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    size_t Senders() const;
    void Forget();

private:
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::set<uint16_t> m_ports;
    std::thread m_thread;
};

// A REG_MULTI_SZ as qrm-reg exports it (hex(7):...), as its elements.
std::vector<std::string> MultiStrings(const std::string& exported);

// A key's exported values less the named ones.
RegValues Without(RegValues values, const std::set<std::string>& names);

class LoadTest : public StartTest {
protected:
    void SetUp() override;

    // The list the searches start from: the silent server, the simulator, a spare that is
    // never reached.
    std::vector<std::u16string> InitialServers() const;
    std::vector<std::string> StoredServers() const;
    // The same through this process's own registry calls (inside its transactions too).
    std::vector<std::u16string> ReadServers() const;

    // Runs of "Quorvane /s", all at once, one a description; each must end by itself, without
    // a message. Returns the seconds from the first spawn to the last end.
    double StartAll(const std::vector<std::string>& descriptions);

    RegExport Export() const;

    std::string m_dead, m_spare; // 127.N.M.3 (silent), 127.N.M.4 (nothing)
    std::unique_ptr<SilentServer> m_silent;
};

} // namespace qrm::test
