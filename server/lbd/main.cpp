// qrm-lbd: the load-balance server of a farm of terminal hosts (docs/man/qrm-lbd.1.scd).
#include <CLI/CLI.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "server/lbd/server.h"

namespace lbfarm {
// Defined outside the unnamed namespace so that they have external linkage and other source files
// can declare and read them.
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_reload = 0;
} // namespace lbfarm

namespace {

using namespace lbfarm;

// Does nothing but set a flag, since little else is allowed in a signal handler; the real work is
// left to normal code.
void OnSignal(int sig) {
    if (sig == SIGHUP)
        g_reload = 1;
    else
        g_stop = 1;
}

// The signals are let in only while the loop waits, so none is missed between its checks.
sigset_t CatchSignals() {
    // Blocks the signals before installing the handlers and returns the mask from before, which
    // main passes to Server::Run for use while waiting. A signal that arrives in between stays
    // pending instead of being lost.
    sigset_t block, orig;
    sigemptyset(&block);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&block, s);
    sigprocmask(SIG_BLOCK, &block, &orig);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaction(s, &sa, nullptr);
    // Writing to a peer that has closed its connection then fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    return orig;
}

// Prints every problem found and returns nothing if there was one, even when the TOML itself was
// good but the key was not. The key is written only after a successful load; without a key_file
// setting it keeps the caller's value.
std::optional<FarmConfig> LoadAll(const std::string& path, Key& key) {
    std::vector<std::string> errors;
    std::optional<FarmConfig> cfg = LoadFarmConfig(path, errors);
    if (cfg && !cfg->server.keyFile.empty()) {
        std::string err;
        auto k = LoadKeyFile(cfg->server.keyFile, err);
        if (!k)
            errors.push_back(path + ": server.key_file: " + err);
        else
            key = *k;
    }
    for (const std::string& e : errors)
        std::fprintf(stderr, "%s\n", e.c_str());
    return errors.empty() ? cfg : std::nullopt;
}

int Status(const std::string& socketPath) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    // The test uses >= to keep one byte for the terminating zero, which the zero-initialised
    // structure supplies after the memcpy.
    if (socketPath.size() >= sizeof un.sun_path) {
        std::fprintf(stderr, "qrm-lbd: socket path too long\n");
        return 1;
    }
    std::memcpy(un.sun_path, socketPath.data(), socketPath.size());
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0) {
        std::fprintf(stderr, "qrm-lbd: no server answers on %s: %s\n", socketPath.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // Limits each wait for data to five seconds, not the whole transfer. A timeout makes read
    // return -1, which ends the loop just as end of file does.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // All of it first: a pager that waits for its reader must not slow the server's writing.
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    fwrite(text.data(), 1, text.size(), stdout);
    // Connecting worked but nothing came, so this is reported as a failure with exit status 1.
    if (text.empty()) {
        std::fprintf(stderr,
                     "qrm-lbd: the server sent no status (only its user and root may ask)\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"qrm-lbd: the load-balance server of a terminal-server farm (UDP port 2683)"};
    std::string config = "/etc/qrm/lbd.toml";
    bool check = false, debug = false;
    app.set_version_flag("--version", "qrm-lbd " QRM_VERSION);
    app.add_option("--config", config, "configuration file (TOML)");
    app.add_flag("--check", check, "check the configuration and the key file, then end");
    app.add_flag("--debug", debug, "log one line per answer");
    app.fallthrough(); // --config after a subcommand too
    CLI::App* status =
        app.add_subcommand("status", "show the hosts and the last answers of a running server");
    std::string socketPath;
    status->add_option("--socket", socketPath, "status socket (default: the configuration's)");
    CLI::App* keygen = app.add_subcommand("keygen", "write a new key file for the agents' reports");
    std::string keyPath;
    keygen->add_option("file", keyPath, "the key file to create (mode 600)")->required();
    app.require_subcommand(0, 1);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // For --help and --version CLI11 throws too, with exit code 0; only real usage errors go
        // on to status 2.
        if (e.get_exit_code() == 0)
            return app.exit(e);
        std::fprintf(stderr, "qrm-lbd: %s\n%s", e.what(), app.help().c_str());
        return 2;
    }

    // Handled before any configuration is read, because a configuration that names a key file does
    // not load until that file exists.
    if (*keygen) {
        std::string err;
        if (!WriteNewKeyFile(keyPath, err)) {
            std::fprintf(stderr, "qrm-lbd: %s\n", err.c_str());
            return 1;
        }
        return 0;
    }
    if (*status) {
        if (socketPath.empty()) {
            std::vector<std::string> errors;
            auto cfg = LoadFarmConfig(config, errors);
            // A configuration that does not load is no obstacle here: its errors are dropped and
            // the built-in default path is tried. An explicit --socket avoids reading the file at
            // all.
            socketPath = cfg ? cfg->server.statusSocket : ServerConf{}.statusSocket;
        }
        return Status(socketPath);
    }

    Key key;
    std::optional<FarmConfig> cfg = LoadAll(config, key);
    if (!cfg) {
        std::fprintf(stderr, "qrm-lbd: %s has errors\n", config.c_str());
        return 1;
    }
    if (check) {
        std::printf("%s: %zu groups, %zu applications: OK\n", config.c_str(), cfg->groups.size(),
                    cfg->apps.size());
        return 0;
    }
    if (geteuid() == 0)
        std::fprintf(stderr,
                     "qrm-lbd: running as root is not needed (port 2683 is not privileged)\n");
    // The command line can only switch debug on; leaving the flag out does not override a
    // configuration that enables it.
    cfg->server.debug = cfg->server.debug || debug;
    // Must come before the server is built: threads inherit the signal mask of their creator, so
    // any started later have these signals blocked as well. A signal during Open waits until Run
    // lets it in.
    sigset_t waitMask = CatchSignals();
    // Both cfg and key are moved from here and must not be used afterwards.
    Server server(config, std::move(*cfg), std::move(key));
    std::string error;
    if (!server.Open(error)) {
        std::fprintf(stderr, "qrm-lbd: %s\n", error.c_str());
        return 1;
    }
    return server.Run(waitMask);
}
