/*
 * Runs the simulator as a child process whose output goes to files, and exchanges hand-built
 * datagrams with it over loopback UDP. The constructor writes the scenario and spawns the child;
 * WaitReady must then succeed before a request can count on an answer. Log checks re-read the
 * output file on each poll, so they also work after the child has exited. The exit status is
 * stored once the child is reaped, and Stop, WaitExit and the destructor consult it before
 * touching the process id again.
 */
#include "tests/tools/qrm-lbsim/lbsimtest.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qrm::test {

LbSim::LbSim(const std::string& scenarioJson, const std::vector<std::string>& binds,
             const std::vector<std::string>& extraArgs) {
    WriteFile(m_dir.file("scenario.json"), scenarioJson);
    std::vector<std::string> args{BinPath("qrm-lbsim"), "--scenario", m_dir.file("scenario.json")};
    for (const auto& b : binds) {
        args.push_back("--bind");
        args.push_back(b);
    }
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // These pointers refer to the strings inside args, so args must be complete before this loop
    // and unchanged until posix_spawn returns. The list ends with the null pointer that
    // posix_spawn requires.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string out = m_dir.file("stdout"), err = m_dir.file("stderr");
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rc = posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args[0]);
}

LbSim::~LbSim() {
    // A stored status means the child is already reaped and its id may belong to another process,
    // so no signal is sent then. After SIGKILL the blocking waitpid collects the child and leaves
    // no zombie.
    if (m_pid > 0 && m_status < 0 && Stop(SIGTERM) < 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

bool LbSim::WaitReady(std::chrono::milliseconds timeout) {
    return WaitForLine([](const nlohmann::json& j) { return j.value("event", "") == "ready"; },
                       timeout)
        .has_value();
}

std::string LbSim::Output() const {
    return ReadFile(m_dir.file("stdout"));
}
std::string LbSim::Errors() const {
    return ReadFile(m_dir.file("stderr"));
}

// Text that is not JSON becomes a discarded value instead of throwing, because exceptions are
// turned off in the parse call. WaitForLine passes over such entries with its is_object test.
std::vector<nlohmann::json> LbSim::LogLines() const {
    std::vector<nlohmann::json> lines;
    std::istringstream in(Output());
    std::string line;
    // A last line without its newline may still be being written.
    while (std::getline(in, line))
        if (!in.eof())
            lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
}

std::optional<nlohmann::json>
LbSim::WaitForLine(const std::function<bool(const nlohmann::json&)>& pred,
                   std::chrono::milliseconds timeout) {
    std::optional<nlohmann::json> found;
    WaitFor(
        [&] {
            // Every poll starts again at the top of the log, so a line written before the call
            // matches too, and the earliest match wins.
            for (const auto& j : LogLines())
                if (j.is_object() && pred(j)) {
                    found = j;
                    return true;
                }
            return false;
        },
        timeout, std::chrono::milliseconds(10));
    return found;
}

int LbSim::WaitExit(std::chrono::milliseconds timeout) {
    if (m_status >= 0)
        return m_status;
    auto end = std::chrono::steady_clock::now() + timeout;
    int st = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(m_pid, &st, WNOHANG) == m_pid) {
            // A normal exit keeps its code, while death by signal 15 gives 128 + 15 = 143. Both
            // are at least 0, which leaves -1 free to mean not yet reaped.
            m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return m_status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

int LbSim::Stop(int sig, std::chrono::milliseconds timeout) {
    if (m_status < 0)
        kill(m_pid, sig);
    return WaitExit(timeout);
}

UdpClient::UdpClient() {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throw std::runtime_error("socket");
}

UdpClient::~UdpClient() {
    close(m_fd);
}

void UdpClient::Send(const std::string& address, const Bytes& datagram, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // The top byte in host order must be 127, so a mistyped address throws instead of sending test
    // traffic onto a real network.
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1 ||
        (ntohl(to.sin_addr.s_addr) >> 24) != 127)
        throw std::runtime_error("tests send to loopback addresses only: " + address);
    sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

std::optional<UdpClient::Reply> UdpClient::Receive(std::chrono::milliseconds timeout) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1)
        return std::nullopt;
    uint8_t buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return Reply{Bytes(buf, buf + n), text};
}

Bytes Wide(const std::string& latin1) {
    Bytes b;
    // The unsigned type keeps 0xE9 as 233, which becomes the bytes E9 00.
    for (unsigned char c : latin1)
        b.insert(b.end(), {c, 0});
    b.insert(b.end(), {0, 0});
    return b;
}

Bytes Narrow(const std::string& latin1) {
    Bytes b(latin1.begin(), latin1.end());
    b.push_back(0);
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

Bytes Le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

Bytes Addr(const std::string& dotted) {
    in_addr a{};
    if (inet_pton(AF_INET, dotted.c_str(), &a) != 1)
        throw std::runtime_error("address " + dotted);
    const auto* p = reinterpret_cast<const uint8_t*>(&a.s_addr);
    return Bytes(p, p + 4);
}

Bytes GreetingRequest() {
    return {1, 0, 4, 0};
}
Bytes GroupListRequest() {
    return {7, 0, 4, 0};
}

Bytes AppListRequest(const std::string& group) {
    return Cat({{23, uint8_t(group.size() + 1), 4, 0}, Wide(group)});
}

// Both counts include the NUL, and 0 means the text is absent. For type 13, group "Sales", user
// "alice", each count is 6 and the datagram is 16 + 12 + 12 = 40 bytes. The user stays UTF-16 even
// for type 3.
Bytes BestHostRequest(uint8_t type, const std::string& group, const std::string& user,
                      uint32_t protocol) {
    uint8_t u = user.empty() ? 0 : uint8_t(user.size() + 1);
    uint8_t g = group.empty() ? 0 : uint8_t(group.size() + 1);
    Bytes b =
        Cat({{type, u, uint8_t(type == 3 ? 1 : 4), 0}, Le32(0), Le32(protocol), {g, 0, 0, 0}});
    if (u)
        b = Cat({b, Wide(user)});
    if (g)
        b = Cat({b, type == 3 ? Narrow(group) : Wide(group)});
    return b;
}

} // namespace qrm::test
