#include "tests/lab/labstart.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/manager/managertest.h"

namespace qrm::lab {

using namespace std::chrono_literals;

namespace {

// Parsing runs without exceptions: a line that is not JSON, such as a last line still being
// written, comes back discarded and is skipped.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (auto j = nlohmann::json::parse(line, nullptr, false); !j.is_discarded())
            lines.push_back(j);
    return lines;
}

} // namespace

std::string BroadcastOf(const Host& host) {
    in_addr a{};
    inet_pton(AF_INET, host.address.c_str(), &a);
    // A shift of a 32-bit value by 32 is undefined, so /32 has its own case. For /24 the shift
    // gives 0xff and the inversion 0xffffff00.
    uint32_t mask = host.prefix >= 32 ? 0xffffffffu : ~(0xffffffffu >> host.prefix);
    // s_addr is in network byte order, so the host bits are converted before they are merged in.
    a.s_addr |= htonl(~mask);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// The three paths are built from m_dir, which must therefore stay declared ahead of them in the
// class.
Terminal::Terminal(Lab& lab, Host& host)
    : m_lab(lab), m_host(host), m_dir(std::make_shared<test::TempDir>()),
      m_registry(m_dir->file("registry.db")), m_deviceRoot(m_dir->file("device")),
      m_standinLog(m_dir->file("standin.log")) {
    namespace fs = std::filesystem;
    fs::create_directories(m_deviceRoot + "/windows");
    fs::create_directories(m_dir->file("xdg"));
    fs::copy_file(test::BinPath("qrm-standin-client"), m_deviceRoot + "/windows/mstsc.exe",
                  fs::copy_options::overwrite_existing);
}

// The environment belongs to the whole test process, so other threads see these values too while f
// runs.
void Terminal::InRegistry(const std::function<void()>& f) const {
    test::ScopedEnv registry("QRM_REGISTRY", m_registry);
    test::ScopedEnv stored("QRM_NETWORK_SETTINGS", "registry");
    f();
}

void Terminal::AddRecord(const std::u16string& description, const test::Record& record) const {
    InRegistry([&] { test::AddConnectionRecord(description, record); });
}

std::map<std::string, std::string> Terminal::Env(int clientLifetimeMs) const {
    return {{"QRM_REGISTRY", m_registry},
            {"QRM_DEVICE_ROOT", m_deviceRoot},
            {"XDG_DATA_HOME", m_dir->file("xdg")},
            {"QRM_NETWORK_SETTINGS", "kernel"},
            {"QRM_MESSAGEBOX", "stderr"},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"QRM_DEBUG", "1"},
            {"QRM_STANDIN_LOG", m_standinLog},
            {"QRM_STANDIN_LIFETIME_MS", std::to_string(clientLifetimeMs)}};
}

Process Terminal::StartManager(const std::string& description, int clientLifetimeMs,
                               const std::map<std::string, std::string>& extraEnv) const {
    StartOptions options;
    options.env = Env(clientLifetimeMs);
    // Applied last, so a caller can replace a value that Env sets as well as add new ones.
    for (const auto& [k, v] : extraEnv)
        options.env[k] = v;
    // Keep the returned Process: its destructor kills a manager that is still running.
    return m_lab.Start(m_host, {test::BinPath("Quorvane"), "/s", description}, options);
}

test::RunResult Terminal::RunManager(const std::string& description, int clientLifetimeMs) const {
    test::RunOptions options;
    options.env = Env(clientLifetimeMs);
    options.timeout = 120s;
    auto r = m_lab.Run(m_host, {test::BinPath("Quorvane"), "/s", description}, options);
    EXPECT_FALSE(r.timedOut) << r.err;
    // Each test checks the status it expects; anything else is a crash or a sanitizer report.
    EXPECT_TRUE(test::IsProgramExitStatus(r.exitCode)) << r.exitCode << r.err;
    return r;
}

// Only a time-out fails the test here; the exit code is left to the caller. Each call writes the
// same script file anew.
test::RunResult Terminal::RunWizard(const std::vector<std::string>& script) const {
    std::string file = m_dir->file("wizard.script");
    std::string text;
    for (const auto& line : script)
        text += line + "\n";
    test::WriteFile(file, text);
    test::RunOptions options;
    options.env = Env();
    options.env["QRM_UI_SCRIPT"] = file;
    options.timeout = 120s;
    auto r = m_lab.Run(m_host, {test::BinPath("Pellamar")}, options);
    EXPECT_FALSE(r.timedOut) << r.err;
    return r;
}

std::vector<nlohmann::json> Terminal::ClientStarts() const {
    return JsonLines(test::ReadFile(m_standinLog));
}

// Gives one entry per start line, "" included, so the indices match those of ClientStarts.
std::vector<std::string> Terminal::ServerNames() const {
    std::vector<std::string> names;
    for (const auto& line : ClientStarts()) {
        const auto& s = line.contains("settings") ? line["settings"] : nlohmann::json();
        names.push_back(s.is_object() && s.contains("ServerName") && s["ServerName"].is_string()
                            ? s["ServerName"].get<std::string>()
                            : "");
    }
    return names;
}

LbServer::LbServer(Lab& lab, Host& host, const std::string& scenarioJson, bool broadcast)
    : m_host(host), m_dir(std::make_shared<test::TempDir>()) {
    std::string scenario = m_dir->file("scenario.json");
    test::WriteFile(scenario, scenarioJson);
    std::vector<std::string> argv = {test::BinPath("qrm-lbsim"), "--scenario", scenario, "--bind",
                                     host.address};
    // On Linux a socket bound to the host's own address gets no datagrams sent to the subnet's
    // broadcast address, hence the second bind.
    if (broadcast) {
        argv.push_back("--bind");
        argv.push_back(BroadcastOf(host));
    }
    m_process = std::make_unique<Process>(lab.Start(host, argv));
    EXPECT_TRUE(test::WaitFor(
        [&] {
            // An early exit ends the wait too, so a server that fails to start is reported at once
            // instead of after 20 s.
            return m_process->Out().find("\"ready\"") != std::string::npos || !m_process->Running();
        },
        20s))
        << m_process->Err();
    // The wait also succeeds for a dead server; this check tells the two outcomes apart.
    EXPECT_TRUE(m_process->Running()) << m_process->Err();
}

LbServer::~LbServer() {
    m_process->Stop(SIGTERM);
}

// Lines without an "event" field, whatever else they hold, read as "" and drop out.
std::vector<nlohmann::json> LbServer::Requests() const {
    std::vector<nlohmann::json> out;
    for (const auto& line : JsonLines(m_process->Out()))
        if (line.value("event", "") == "request")
            out.push_back(line);
    return out;
}

std::vector<nlohmann::json> LbServer::Requests(const std::string& kind,
                                               const std::string& from) const {
    std::vector<nlohmann::json> out;
    for (const auto& line : Requests())
        if (line.value("kind", "") == kind && (from.empty() || line.value("from", "") == from))
            out.push_back(line);
    return out;
}

} // namespace qrm::lab
