/*
 * Sets up and measures load on one shared registry. SetUp lists a silent UDP server ahead of the
 * one expected to answer, so a search that tries the list in order is held up at the first entry;
 * the silent server's own thread records sender ports meanwhile, which lets a test see how many
 * searches have got there. StartAll launches one manager process per description and checks how
 * each ended. The stored list can then be read back through an export or through direct registry
 * calls.
 */
#include "tests/stress/stresstest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "platform/base/textconv.h"
#include "platform/registry/registry.h"

namespace qrm::test {

// atoi gives 0 for text that is no number, so an unset, malformed, zero or negative variable all
// fall back to 'ci'.
int StressRounds(int ci) {
    const char* v = std::getenv("QRM_STRESS_ROUNDS");
    int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : ci;
}

SilentServer::SilentServer(const std::string& address) {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(2683);
    if (m_fd < 0 || inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1 ||
        bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
        throw std::runtime_error("silent server: cannot bind " + address);
    // Started last, once the socket is bound: the loop uses m_fd, m_stop, m_mutex and m_ports from
    // its first pass.
    m_thread = std::thread([this] {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The 50 ms limit lets the loop look at m_stop again even when nothing arrives.
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            if (recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) < 0)
                continue;
            std::lock_guard lock(m_mutex);
            // The port alone tells senders apart, so repeated greetings from one socket count
            // once.
            m_ports.insert(ntohs(from.sin_port));
        }
    });
}

SilentServer::~SilentServer() {
    // The order matters: the thread may still be polling m_fd, so it is told to stop and joined
    // before the descriptor is closed.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        close(m_fd);
}

size_t SilentServer::Senders() const {
    std::lock_guard lock(m_mutex);
    return m_ports.size();
}

void SilentServer::Forget() {
    std::lock_guard lock(m_mutex);
    m_ports.clear();
}

// For example, hex(7):61,00,62,00,00,00,63,00,00,00,00,00 gives "ab" and "c".
std::vector<std::string> MultiStrings(const std::string& exported) {
    const std::string prefix = "hex(7):";
    // Other input comes back as one marked element, so a failed comparison prints the text that
    // was found.
    if (exported.compare(0, prefix.size(), prefix) != 0)
        return {"<not a list: " + exported + ">"};
    std::u16string text;
    std::string hex;
    std::vector<uint8_t> bytes;
    // Only hex digits are gathered, two to a byte; commas, spaces and line continuations drop out.
    for (char c : exported.substr(prefix.size()))
        if (std::isxdigit(static_cast<unsigned char>(c)) && (hex += c).size() == 2) {
            bytes.push_back(static_cast<uint8_t>(std::stoi(hex, nullptr, 16)));
            hex.clear();
        }
    // UTF-16 units are stored low byte first: 61,00 becomes 0x0061. An odd last byte is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    std::vector<std::string> out;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(u'\0', start);
        if (end == std::u16string::npos)
            end = text.size();
        if (end == start)
            break; // the list's closing NUL
        out.push_back(qrm::ToUtf8(text.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

RegValues Without(RegValues values, const std::set<std::string>& names) {
    for (const auto& name : names)
        values.erase(name);
    return values;
}

void LoadTest::SetUp() {
    StartTest::SetUp();
    const std::string net = m_server.substr(0, m_server.rfind('.'));
    m_dead = net + ".3";
    m_spare = net + ".4";
    m_silent = std::make_unique<SilentServer>(m_dead);
    SetDword(HKEY_LOCAL_MACHINE, kConnectionsKey, u"AutoReorder", 1);
    SetMultiString(HKEY_LOCAL_MACHINE, kConnectionsKey, u"PreferredServers", InitialServers());
    StartSimulator(WizardScenario());
    InstallClient("mstsc.exe");
}

std::vector<std::u16string> LoadTest::InitialServers() const {
    return {qrm::FromUtf8(m_dead), qrm::FromUtf8(m_server), qrm::FromUtf8(m_spare)};
}

std::vector<std::string> LoadTest::StoredServers() const {
    RegExport e = Export();
    return MultiStrings(e[kHklmConnections]["PreferredServers"]);
}

// A failed open or query gives an empty list, the same as a stored list without elements.
std::vector<std::u16string> LoadTest::ReadServers() const {
    std::vector<std::u16string> out;
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kConnectionsKey, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return out;
    std::u16string data(4096, u'\0');
    // The registry counts in bytes, the string in 16-bit units: 4096 units are offered as 8192
    // bytes, and the returned size is halved again.
    DWORD cb = static_cast<DWORD>(data.size() * 2), type = 0;
    if (RegQueryValueExW(h, u"PreferredServers", nullptr, &type,
                         reinterpret_cast<BYTE*>(data.data()), &cb) == ERROR_SUCCESS) {
        data.resize(cb / 2);
        for (size_t start = 0; start < data.size() && data[start];) {
            size_t end = data.find(u'\0', start);
            out.push_back(data.substr(start, end - start));
            start = end == std::u16string::npos ? data.size() : end + 1;
        }
    }
    RegCloseKey(h);
    return out;
}

double LoadTest::StartAll(const std::vector<std::string>& descriptions) {
    // Sized before any thread starts, so each run writes its own slot without a lock and no slot
    // moves.
    std::vector<RunResult> results(descriptions.size());
    std::vector<std::thread> runs;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < descriptions.size(); ++i)
        runs.emplace_back([&, i] {
            RunOptions options;
            options.env = ManagerEnv();
            options.env.erase("QRM_DEBUG");
            options.timeout = std::chrono::seconds(120);
            results[i] = qrm::test::Run(ManagerArgv(descriptions[i]), options);
        });
    for (auto& t : runs)
        t.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    for (size_t i = 0; i < results.size(); ++i) {
        const RunResult& r = results[i];
        EXPECT_FALSE(r.timedOut) << descriptions[i] << ": " << r.err;
        EXPECT_EQ(r.exitCode, 0) << descriptions[i] << ": " << r.err;
        EXPECT_TRUE(MessageBoxes(r.err).empty()) << descriptions[i] << ": " << r.err;
    }
    return took.count();
}

RegExport LoadTest::Export() const {
    RunResult r = qrm::test::Run({BinPath("qrm-reg"), "export", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ParseRegExport(r.out);
}

} // namespace qrm::test
