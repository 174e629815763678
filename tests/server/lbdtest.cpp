#include "tests/server/lbdtest.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qrm::test {

namespace {

sockaddr_in Loopback(const std::string& address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
        (ntohl(sa.sin_addr.s_addr) >> 24) != 127)
        throw std::runtime_error("tests use loopback addresses only: " + address);
    return sa;
}

} // namespace

Child::Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string out = m_dir.file("stdout"), err = m_dir.file("stderr");
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rc = posix_spawn(&m_pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0]);
}

Child::~Child() {
    if (m_pid > 0 && m_status < 0 && Stop(SIGTERM) < 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

std::string Child::Out() const {
    return ReadFile(m_dir.file("stdout"));
}
std::string Child::Err() const {
    return ReadFile(m_dir.file("stderr"));
}

bool Child::WaitForErr(const std::string& text, std::chrono::milliseconds timeout) {
    return WaitFor([&] { return Err().find(text) != std::string::npos; }, timeout,
                   std::chrono::milliseconds(10));
}

void Child::Signal(int sig) {
    if (m_status < 0)
        kill(m_pid, sig);
}

int Child::Stop(int sig, std::chrono::milliseconds timeout) {
    if (m_status >= 0)
        return m_status;
    kill(m_pid, sig);
    int st = 0;
    if (WaitFor([&] { return waitpid(m_pid, &st, WNOHANG) == m_pid; }, timeout))
        m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return m_status;
}

PortListener::PortListener(const std::string& address, uint16_t port)
    : m_address(address), m_port(port) {
    sockaddr_in sa = Loopback(address, port);
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(m_fd, 64) != 0)
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port));
}

PortListener::~PortListener() {
    for (int fd : m_clients)
        close(fd);
    close(m_fd);
}

void PortListener::Connect() {
    sockaddr_in sa = Loopback(m_address, m_port);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        throw std::runtime_error("cannot connect to " + m_address);
    m_clients.push_back(fd);
}

UdpFrom::UdpFrom(const std::string& source) {
    sockaddr_in sa = Loopback(source, 0);
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        throw std::runtime_error("cannot bind " + source);
}

UdpFrom::~UdpFrom() {
    close(m_fd);
}

void UdpFrom::Send(const std::string& address, uint16_t port, const Bytes& datagram) {
    sockaddr_in to = Loopback(address, port);
    sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

std::optional<Bytes> UdpFrom::Receive(std::chrono::milliseconds timeout) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1)
        return std::nullopt;
    uint8_t buf[2048];
    ssize_t n = recv(m_fd, buf, sizeof buf, 0);
    if (n < 0)
        return std::nullopt;
    return Bytes(buf, buf + n);
}

std::vector<Bytes> UdpFrom::ReceiveAll(std::chrono::milliseconds quiet) {
    std::vector<Bytes> out;
    for (int n = 0; n < 100000; ++n) {
        auto d = Receive(quiet);
        if (!d)
            break;
        out.push_back(std::move(*d));
    }
    return out;
}

FarmFiles::FarmFiles() : FarmFiles(UniqueLoopbackNet()) {}

FarmFiles::FarmFiles(const std::string& net) : m_net(net) {
    RunResult r = Run({BinPath("qrm-lbd"), "keygen", keyPath()});
    if (r.exitCode != 0)
        throw std::runtime_error("keygen: " + r.err);
}

std::string FarmFiles::At(const std::string& text) const {
    std::string s;
    for (char c : text)
        if (c == '@')
            s += m_net;
        else
            s.push_back(c);
    return s;
}

void FarmFiles::WriteServerConfig(const std::string& serverLines, const std::string& body) {
    std::string text = "[server]\n"
                       "listen = [\"@.2\"]\n"
                       "allow = [\"127.0.0.0/8\"]\n"
                       "key_file = \"" +
                       keyPath() + "\"\nstatus_socket = \"" + statusSocket() + "\"\n" +
                       serverLines + "\n" + body;
    WriteFile(configPath(), At(text));
}

std::unique_ptr<Child> FarmFiles::StartServer(const std::vector<std::string>& extra) {
    std::vector<std::string> argv{BinPath("qrm-lbd"), "--config", configPath()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto c = std::make_unique<Child>(argv);
    if (!c->WaitForErr("qrm-lbd: ready"))
        throw std::runtime_error("qrm-lbd did not start: " + c->Err());
    return c;
}

std::string FarmFiles::agentStateDir(const std::string& host) const {
    return m_dir.file("agent-" + At(host));
}

std::unique_ptr<Child> FarmFiles::StartAgent(const std::string& host, const std::string& extraLines,
                                             unsigned period) {
    std::string path = m_dir.file("agent-" + At(host) + ".toml");
    WriteFile(path, At("servers = [\"@.2\"]\naddress = \"" + host +
                       "\"\nperiod = " + std::to_string(period) + "\nkey_file = \"" + keyPath() +
                       "\"\nsessions = \"ports\"\nstate_dir = \"" + agentStateDir(host) + "\"\n" +
                       extraLines + "\n"));
    auto c =
        std::make_unique<Child>(std::vector<std::string>{BinPath("qrm-lbagent"), "--config", path});
    if (!c->WaitForErr("qrm-lbagent: reporting"))
        throw std::runtime_error("qrm-lbagent did not start: " + c->Err());
    return c;
}

RunResult FarmFiles::Status() const {
    return Run({BinPath("qrm-lbd"), "status", "--socket", statusSocket()});
}

std::vector<std::string> FarmFiles::StatusRow(const std::string& host) const {
    std::istringstream in(Status().out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string w; words >> w;)
            fields.push_back(w);
        if (fields.size() == 10 && fields[0] == At(host))
            return fields;
    }
    return std::vector<std::string>(10);
}

RunResult LbQueryAt(const std::string& address, std::vector<std::string> words) {
    words.insert(words.begin(), {BinPath("qrm-lbquery"), "--server", address});
    RunOptions o;
    o.timeout = std::chrono::seconds(30);
    return Run(words, o);
}

} // namespace qrm::test
