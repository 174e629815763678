// qrm-lbagent: the agent of one terminal host (docs/man/qrm-lbagent.1.scd).
#include <CLI/CLI.hpp>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "server/lbagent/agent.h"
#include "server/lbreply.h"

namespace {

using namespace lbfarm;
using Clock = std::chrono::steady_clock;

// Written by the signal handler and polled by the loop in Run, hence volatile sig_atomic_t.
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) {
    g_stop = 1;
}

// The address this host sends from toward the server: what the servers know it by.
uint32_t SourceAddressToward(uint32_t server, uint16_t port) {
    // Connecting a UDP socket sends nothing: the kernel only picks a route and binds the matching
    // local address, which getsockname then reads. If any step fails the result stays 0, which Run
    // takes as "no address".
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = server;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    uint32_t a = 0;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
        a = local.sin_addr.s_addr;
    if (fd >= 0)
        close(fd);
    return a;
}

// Drain state is an empty file, so it outlasts restarts of the agent and needs no contact with a
// running one, whose loop notices the change by itself. The result is the exit status of the
// process.
int SetDrain(const AgentConfig& cfg, bool drain) {
    std::string path = DrainFlagPath(cfg);
    if (drain) {
        // The result is ignored because the directory usually exists already; if it cannot be
        // made, the open below fails and reports it.
        mkdir(cfg.stateDir.c_str(), 0755);
        // Without O_EXCL, draining a host that is already drained succeeds too. Likewise ENOENT
        // below lets undrain succeed when no flag is set.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "qrm-lbagent: cannot create %s: %s\n", path.c_str(),
                         std::strerror(errno));
            return 1;
        }
        close(fd);
    } else if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        std::fprintf(stderr, "qrm-lbagent: cannot remove %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::printf("%s: new sessions %s within one report period\n", drain ? "drained" : "undrained",
                drain ? "go to other hosts" : "may come here again");
    return 0;
}

// Needs at least one server in cfg, which LoadAgentConfig ensures. The address is settled once,
// before the loop, and identifies the host in every report of this run.
int Run(const AgentConfig& cfg, const Key& key, bool once) {
    uint32_t address =
        cfg.address ? cfg.address : SourceAddressToward(cfg.servers[0], cfg.reportPort);
    if (!address) {
        std::fprintf(stderr, "qrm-lbagent: no address of this host reaches %s; set address\n",
                     lbreply::DottedAddress(cfg.servers[0]).c_str());
        return 1;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, "qrm-lbagent: socket: %s\n", std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "qrm-lbagent: reporting %s to %zu server(s) every %us\n",
                 lbreply::DottedAddress(address).c_str(), cfg.servers.size(), cfg.period);
    uint64_t sequence = 0;
    bool lastDrained = false, first = true;
    Clock::time_point next = Clock::now();
    while (!g_stop) {
        struct stat st {};
        // Tested on every turn, about five times a second, while the costly probes run only when a
        // report is due.
        bool drained = stat(DrainFlagPath(cfg).c_str(), &st) == 0;
        // A drain is reported at once, not at the next period.
        if (Clock::now() >= next || drained != lastDrained || first) {
            Report r = Observe(cfg, address);
            // Keeps the sequence strictly rising even if the wall clock is set back: after 1000, a
            // clock reading 900 gives 1001. Starting from the clock rather than from 1 lets a
            // restarted agent normally go on above its earlier numbers without storing them.
            sequence = std::max(sequence + 1, WallMicros());
            r.sequence = sequence;
            std::vector<uint8_t> d = EncodeReport(r, key);
            if (d.empty())
                std::fprintf(stderr, "qrm-lbagent: the report does not fit a datagram\n");
            for (uint32_t server : cfg.servers) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(cfg.reportPort);
                to.sin_addr.s_addr = server;
                // A server that is down misses this report only; it has the next one.
                (void)sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to),
                             sizeof to);
            }
            // Takes the value that was sent, not the one tested above. If the flag changed between
            // the two tests, the next turn compares with what the servers were told.
            lastDrained = r.drained;
            first = false;
            // Counted from the end of the work, so the time spent probing adds to the period: 5 s
            // plus 2 s of timeouts puts reports 7 s apart.
            next = Clock::now() + std::chrono::seconds(cfg.period);
            if (once)
                break;
        }
        // A plain sleep of 200 ms. A signal cuts it short, and one that lands just before it
        // delays the end by no more than this.
        poll(nullptr, 0, 200);
    }
    close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"qrm-lbagent: reports this terminal host to the load-balance servers"};
    std::string config = "/etc/qrm/lbagent.toml";
    bool check = false, once = false;
    app.set_version_flag("--version", "qrm-lbagent " QRM_VERSION);
    app.add_option("--config", config, "configuration file (TOML)");
    app.add_flag("--check", check, "check the configuration and the key file, then end");
    app.add_flag("--once", once, "send one report and end");
    // Lets --config also stand after drain or undrain.
    app.fallthrough();
    CLI::App* drain = app.add_subcommand("drain", "send no new sessions here (until undrain)");
    CLI::App* undrain = app.add_subcommand("undrain", "take new sessions again");
    app.require_subcommand(0, 1);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version as exceptions with exit code 0; app.exit prints their
        // text.
        if (e.get_exit_code() == 0)
            return app.exit(e);
        std::fprintf(stderr, "qrm-lbagent: %s\n%s", e.what(), app.help().c_str());
        return 2;
    }
    std::vector<std::string> errors;
    std::optional<AgentConfig> cfg = LoadAgentConfig(config, errors);
    for (const std::string& e : errors)
        std::fprintf(stderr, "%s\n", e.c_str());
    if (!cfg)
        return 1;
    // Comes before the key is loaded, so draining works even when the key file cannot be read.
    if (*drain || *undrain)
        return SetDrain(*cfg, drain->parsed());
    std::string err;
    std::optional<Key> key = LoadKeyFile(cfg->keyFile, err);
    if (!key) {
        std::fprintf(stderr, "qrm-lbagent: %s\n", err.c_str());
        return 1;
    }
    if (check) {
        std::printf("%s: %zu server(s): OK\n", config.c_str(), cfg->servers.size());
        return 0;
    }
    // Until this point a signal ends the process in the default way, which is fine as no loop is
    // running yet.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    return Run(*cfg, *key, once);
}
