/*
 * Builds small throwaway networks on one Linux machine out of network namespaces, and runs
 * commands inside them. A Lab first checks that the machine allows this, sweeps up runs whose
 * process died, then takes a locked run name and makes a hub namespace with a bridge; AddHost
 * hangs further namespaces on that bridge, by veth or through a wirefilter that can delay and drop
 * traffic. Commands go through Wrap into a host and come back as a finished result or as a
 * Process. The run name prefixes each namespace and state path, so cleaning needs only that name.
 * The lock must be held before the first namespace exists and until the last one is gone, since
 * other labs judge by it whether a run is alive.
 */
#include "tests/lab/lab.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qrm::lab {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds one "<run>.lock" file per run, and a folder per run with the switches' files, the pid
// files and the mount point used by the X socket script.
const char kStateRoot[] = "/run/qrm-lab";
const char kNetnsRoot[] = "/run/netns";
// Must match what NewRunName prints. Sweep deletes only what fits this pattern, so other
// namespaces on the machine are left alone.
const std::regex kRunName("ql[0-9a-f]{6}");
// The name becomes part of a namespace name and of file names in the state folder, so slashes,
// dots and spaces must not get in.
const std::regex kHostName("[a-z0-9]{1,12}");

// For error messages only: arguments are not quoted, so the result must not be given to a shell.
std::string Joined(const std::vector<std::string>& argv) {
    std::string s;
    for (const auto& a : argv)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

// Hands back the result whatever the exit code, for steps whose failure is an answer or may be
// ignored. The time limit keeps a stuck tool from hanging the lab.
test::RunResult Exec(const std::vector<std::string>& argv, const std::string& input = {}) {
    test::RunOptions options;
    options.input = input;
    options.timeout = 30s;
    return test::Run(argv, options);
}

// For steps that later ones build on: a non-zero exit becomes an exception carrying the command,
// its code and its output.
void MustExec(const std::vector<std::string>& argv, const std::string& input = {}) {
    auto r = Exec(argv, input);
    if (r.exitCode != 0)
        throw std::runtime_error("lab: `" + Joined(argv) + "` failed (" +
                                 std::to_string(r.exitCode) + "): " + r.err + r.out);
}

bool OnPath(const std::string& program) {
    // With PATH unset a usual list of system folders is searched. Empty entries are skipped, not
    // read as the current folder.
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

std::string NewRunName() {
    std::random_device rd;
    char buf[16];
    // Keeps 24 random bits, padded to six digits: 0xa1b2 gives "ql00a1b2". Without the padding
    // short numbers would not match kRunName.
    snprintf(buf, sizeof buf, "ql%06x", rd() & 0xffffffu);
    return buf;
}

// A new run's name with its lock held. The lock is taken under a temporary name and then
// renamed, so that a sweeper never sees a run's lock before it is held.
std::pair<std::string, int> TakeRunLock() {
    fs::create_directories(kStateRoot);
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::string run = NewRunName();
        std::string lock = std::string(kStateRoot) + "/" + run + ".lock";
        // rename replaces an existing file without complaint, so a name already in use has to be
        // passed over before it.
        if (access(lock.c_str(), F_OK) == 0)
            continue;
        // The name lacks the ".lock" ending that Sweep looks for, and the pid keeps two processes
        // that drew the same run name apart.
        std::string tmp = std::string(kStateRoot) + "/." + run + "." + std::to_string(getpid());
        // A flock belongs to the open file, not to the process. Without O_CLOEXEC a started daemon
        // would inherit it and keep the run looking alive after the lab had died.
        int fd = open(tmp.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0)
            throw std::runtime_error("lab: cannot create " + tmp + ": " + strerror(errno));
        flock(fd, LOCK_EX);
        if (rename(tmp.c_str(), lock.c_str()) != 0) {
            unlink(tmp.c_str());
            close(fd);
            continue;
        }
        // The caller owns the descriptor. The lock lasts while it stays open, and the kernel
        // releases it if the process dies, which is how Sweep recognises a dead run.
        return {run, fd};
    }
    throw std::runtime_error("lab: no free run name");
}

// Unlinks while the lock is still held. Closing first would let a sweeper lock the file in between
// and count a run that ended normally as a dead one.
void DropRunLock(const std::string& run, int fd) {
    unlink((std::string(kStateRoot) + "/" + run + ".lock").c_str());
    close(fd);
}

// Every process whose network namespace is the one named by path.
std::vector<pid_t> ProcessesIn(const std::string& nsPath) {
    std::vector<pid_t> pids;
    struct stat target {};
    if (stat(nsPath.c_str(), &target) != 0)
        return pids;
    DIR* proc = opendir("/proc");
    if (!proc)
        return pids;
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        // Skips the entries of /proc that are not process numbers, such as "self" or "meminfo".
        if (pid <= 0 || *end)
            continue;
        struct stat st {};
        std::string p = std::string("/proc/") + e->d_name + "/ns/net";
        // The named file and the ns/net entry of each member lead to the same namespace object, so
        // equal device and inode mean membership. A process that ended since the listing fails the
        // stat and is skipped.
        if (stat(p.c_str(), &st) == 0 && st.st_ino == target.st_ino && st.st_dev == target.st_dev)
            pids.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return pids;
}

// Finds the hub, the hosts and a probe alike, by the "<run>-" prefix. If the folder does not exist
// the error code takes the failure and the list is empty.
std::vector<std::string> NamespacesOf(const std::string& run) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kNetnsRoot, ec)) {
        std::string n = e.path().filename().string();
        if (n.rfind(run + "-", 0) == 0)
            names.push_back(n);
    }
    return names;
}

// Ends every process in the run's namespaces, deletes them and the run's state.
void CleanRun(const std::string& run) {
    auto names = NamespacesOf(run);
    // Lists again after each round of kills, because a process may have forked between the listing
    // and its kill. It gives up after 50 rounds, about a second of sleeping, rather than wait for
    // ever.
    for (int round = 0; round < 50; ++round) {
        bool any = false;
        for (const auto& n : names)
            for (pid_t pid : ProcessesIn(std::string(kNetnsRoot) + "/" + n)) {
                kill(pid, SIGKILL);
                any = true;
            }
        if (!any)
            break;
        std::this_thread::sleep_for(20ms); // killed processes leave the namespace when reaped
    }
    // Exec rather than MustExec: one failed deletion must not stop the others, and this also runs
    // from Lab's destructor, where an exception would end the program.
    for (const auto& n : names)
        Exec({"ip", "netns", "del", n});
    std::error_code ec;
    fs::remove_all(std::string(kStateRoot) + "/" + run, ec);
}

// Returns the first reason why a lab cannot run here, or nothing. The cheap checks come first;
// then a namespace and an nft table are really made, since root in a container may still be
// refused either.
std::optional<std::string> Probe() {
    if (geteuid() != 0)
        return "needs root (network namespaces, bridges and taps)";
    for (const char* tool : {"ip", "nft", "vde_switch", "wirefilter"})
        if (!OnPath(tool))
            return std::string(tool) + " is not installed (scripts/setup.sh installs it)";
    if (access("/dev/net/tun", R_OK | W_OK) != 0)
        return "/dev/net/tun is missing";
    // The probe's namespace is a run of its own, locked like any other, or a sweep by a lab
    // starting beside it would take it for a crashed run's and delete it mid-probe.
    std::pair<std::string, int> held;
    try {
        held = TakeRunLock();
    } catch (const std::exception& e) {
        return e.what();
    }
    auto [run, lockFd] = held;
    std::string probe = run + "-probe";
    auto r = Exec({"ip", "netns", "add", probe});
    if (r.exitCode != 0) {
        DropRunLock(run, lockFd);
        return "cannot make a network namespace: " + r.err;
    }
    // The result is judged only after the namespace and the lock are gone, so a refusal leaves
    // nothing behind.
    auto nft = Exec({"ip", "netns", "exec", probe, "nft", "add", "table", "inet", "probe"});
    Exec({"ip", "netns", "del", probe});
    DropRunLock(run, lockFd);
    if (nft.exitCode != 0)
        return "nftables refused in a namespace: " + nft.err;
    return std::nullopt;
}

bool InLabRange(const std::string& address) {
    unsigned a, b, c, d;
    char tail;
    if (sscanf(address.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4)
        return false;
    // A /15 spans two values of the second number, 18 and 19. The last two are checked because %u
    // also reads 300.
    return a == 198 && (b == 18 || b == 19) && c < 256 && d < 256;
}

// "198.18.A.B/P" into address and prefix; throws outside the lab's range.
std::pair<std::string, int> ParseCidr(const std::string& cidr) {
    auto slash = cidr.find('/');
    std::string address = cidr.substr(0, slash);
    int prefix = slash == std::string::npos ? 24 : atoi(cidr.c_str() + slash + 1);
    if (!InLabRange(address) || prefix < 15 || prefix > 30)
        throw std::invalid_argument("lab: " + cidr + " is not a subnet address in 198.18.0.0/15");
    return {address, prefix};
}

// A missing or still empty file gives nothing rather than an error, so a caller can poll until a
// daemon has written its pid.
std::optional<pid_t> ReadPidFile(const std::string& path) {
    std::ifstream in(path);
    long pid = 0;
    if (in >> pid && pid > 0)
        return static_cast<pid_t>(pid);
    return std::nullopt;
}

bool Alive(pid_t pid) {
    // EPERM means that the process exists but may not be signalled, so it counts as alive.
    return kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

std::optional<std::string> Unavailable() {
    // Probed once per process; later calls get the same answer without making another namespace.
    static const std::optional<std::string> why = Probe();
    return why;
}

bool InCi() {
    const char* ci = getenv("CI");
    return ci && std::string(ci) == "true";
}

// ---- Process ----

Process::Process(Process&& o) noexcept
    : m_pid(o.m_pid), m_code(o.m_code), m_out(std::move(o.m_out)), m_err(std::move(o.m_err)),
      m_dir(std::move(o.m_dir)) {
    // The object moved from no longer owns the child, so its destructor must not kill it.
    o.m_pid = -1;
}

Process& Process::operator=(Process&& o) noexcept {
    if (this != &o) {
        // The child held so far would otherwise lose its only owner and run on.
        if (m_pid > 0 && !m_code)
            Stop(SIGKILL);
        m_pid = o.m_pid;
        m_code = o.m_code;
        m_out = std::move(o.m_out);
        m_err = std::move(o.m_err);
        m_dir = std::move(o.m_dir);
        o.m_pid = -1;
    }
    return *this;
}

// A child whose exit code is already known is left alone: its pid has been reaped and may belong
// to another process by now.
Process::~Process() {
    if (m_pid > 0 && !m_code)
        Stop(SIGKILL);
}

// Polls until the child ends or the time is up; an empty result means it still runs. The exit code
// is kept in m_code, because a child can be reaped only once and a second waitpid would fail.
std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
    if (m_code || m_pid <= 0)
        return m_code;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            // A death by signal is reported as shells do it: SIGKILL, number 9, gives 137.
            m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_code;
        }
        // There is no such child to wait for, so -1 is stored and later calls stop asking.
        if (r < 0 && errno != EINTR) {
            m_code = -1;
            return m_code;
        }
        // Tested after waitpid, so a timeout of zero still looks once; Running depends on that.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

// Not a pure query: if the child has ended, this reaps it and stores its exit code.
bool Process::Running() {
    return m_pid > 0 && !Wait(0ms);
}

// Signals the whole process group, which Start creates with the child's pid as its number, so that
// the command's own children get the signal too. If the child outlasts the timeout, SIGKILL
// follows. Returns the exit code, or -1 if there is none.
int Process::Stop(int sig, std::chrono::milliseconds timeout) {
    if (m_pid > 0 && !m_code) {
        kill(-m_pid, sig);
        if (!Wait(timeout)) {
            kill(-m_pid, SIGKILL);
            Wait(60s);
        }
    }
    return m_code.value_or(-1);
}

std::string Process::Out() const {
    return test::ReadFile(m_out);
}
std::string Process::Err() const {
    return test::ReadFile(m_err);
}

// ---- ThreadInHost ----

ThreadInHost::ThreadInHost(const Host& host)
    : m_home(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    // setns moves only the calling thread; the others stay where they are. m_home was opened
    // before it, as the way back.
    int fd = open((std::string(kNetnsRoot) + "/" + host.ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (m_home < 0 || fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
        // Read before the close calls below, which may change errno.
        std::string why = strerror(errno);
        if (fd >= 0)
            close(fd);
        if (m_home >= 0)
            close(m_home);
        throw std::runtime_error("lab: cannot enter " + host.ns + ": " + why);
    }
    close(fd);
}

// Must run on the thread that built the object, since it is the calling thread that gets moved
// back.
ThreadInHost::~ThreadInHost() {
    if (setns(m_home, CLONE_NEWNET) != 0)
        abort(); // a thread left in a lab host would reach into it long after the test
    close(m_home);
}

// ---- Lab ----

Lab::Lab() {
    if (auto why = Unavailable())
        throw std::runtime_error("lab: " + *why);
    // Clears what dead runs left behind before this run takes a name of its own.
    Sweep();
    // The lock comes before anything that carries the run's name, or a lab starting now would take
    // the new namespaces for orphans and delete them.
    std::tie(m_run, m_lockFd) = TakeRunLock();
    m_state = std::string(kStateRoot) + "/" + m_run;
    fs::create_directories(m_state +
                           "/x11"); // where a host's command finds the machine's X sockets
    m_hub = m_run + "-hub";
    try {
        MustExec({"ip", "netns", "add", m_hub});
        MustExec({"ip", "-n", m_hub, "-batch", "-"},
                 "link set lo up\nlink add br0 type bridge\nlink set br0 up\n");
    } catch (...) {
        // No destructor runs for an object whose constructor throws, so what was made so far is
        // removed here.
        CleanRun(m_run);
        throw;
    }
}

Lab::~Lab() {
    // The lock is still held while cleaning, so no other lab sweeps the same run at the same time.
    CleanRun(m_run);
    DropRunLock(m_run, m_lockFd);
}

// Cleans up after dead runs and returns how many. The first pass goes by lock files, the second by
// namespaces that have none.
int Lab::Sweep() {
    int swept = 0;
    std::error_code ec;
    std::vector<std::string> locked;
    for (const auto& e : fs::directory_iterator(kStateRoot, ec)) {
        std::string file = e.path().filename().string();
        if (file.size() < 5 || file.substr(file.size() - 5) != ".lock")
            continue;
        std::string run = file.substr(0, file.size() - 5);
        if (!std::regex_match(run, kRunName))
            continue;
        int fd = open(e.path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Getting the lock without waiting proves that its owner is gone. A live lab in this same
        // process is spared too, because a second open of the file conflicts with the first one's
        // lock.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            CleanRun(run);
            unlink(e.path().c_str());
            ++swept;
        } else {
            // Remembered so that the second pass spares this run even if its lock file has been
            // removed by then.
            locked.push_back(run);
        }
        close(fd);
    }
    // Namespaces of runs without a lock at all (a sweep that was itself cut off).
    std::vector<std::string> orphans;
    for (const auto& e : fs::directory_iterator(kNetnsRoot, ec)) {
        std::string n = e.path().filename().string();
        auto dash = n.find('-');
        // "ql00a1b2-hub" gives "ql00a1b2". A namespace without a dash, or with another kind of
        // name, is not a lab's.
        std::string run = n.substr(0, dash);
        if (dash == std::string::npos || !std::regex_match(run, kRunName))
            continue;
        // Looks at the disk again for labs that started after the first pass; their lock file is
        // there before their first namespace.
        bool live = std::find(locked.begin(), locked.end(), run) != locked.end() ||
                    access((std::string(kStateRoot) + "/" + run + ".lock").c_str(), F_OK) == 0;
        // A run usually has several namespaces but must be cleaned and counted once.
        if (!live && std::find(orphans.begin(), orphans.end(), run) == orphans.end())
            orphans.push_back(run);
    }
    for (const auto& run : orphans) {
        CleanRun(run);
        ++swept;
    }
    return swept;
}

void Lab::Hub(const std::vector<std::string>& argv) const {
    std::vector<std::string> full = {"ip", "-n", m_hub};
    full.insert(full.end(), argv.begin(), argv.end());
    MustExec(full);
}

Host& Lab::AddHost(const HostOptions& wanted) {
    if (!std::regex_match(wanted.name, kHostName))
        throw std::invalid_argument("lab: host name '" + wanted.name +
                                    "' is not 1 to 12 of [a-z0-9]");
    for (const auto& h : m_hosts)
        if (h->name == wanted.name)
            throw std::invalid_argument("lab: host '" + wanted.name + "' exists already");

    auto host = std::make_unique<Host>();
    host->name = wanted.name;
    host->ns = m_run + "-" + wanted.name;
    // Counts from 1 and sets both the hub port and the default hardware address: the third host
    // gets p3 or s3 and an address ending in 00:03.
    host->index = static_cast<int>(m_hosts.size()) + 1;
    host->shaped = wanted.shaped;
    if (wanted.address.empty()) {
        // Takes the lowest free number from 1 to 254. Addresses that were given by hand count as
        // used as well.
        for (int n = 1; n < 255 && host->address.empty(); ++n) {
            std::string candidate = "198.18.0." + std::to_string(n);
            bool used = false;
            for (const auto& h : m_hosts)
                used = used || h->address == candidate;
            if (!used)
                host->address = candidate;
        }
        if (host->address.empty())
            throw std::runtime_error("lab: no free address in 198.18.0.0/24");
    } else {
        std::tie(host->address, host->prefix) = ParseCidr(wanted.address);
    }
    if (wanted.mac.empty()) {
        char mac[24];
        // The leading 02 marks a locally administered address. The index fills the last two bytes:
        // 258 gives 01:02.
        snprintf(mac, sizeof mac, "02:51:00:00:%02x:%02x", (host->index >> 8) & 0xff,
                 host->index & 0xff);
        host->mac = mac;
    } else {
        host->mac = wanted.mac;
    }

    MustExec({"ip", "netns", "add", host->ns});
    // Either way the host ends up with an eth0 and the hub with a port on br0, so the steps after
    // this do not care which kind of link it is.
    if (host->shaped) {
        StartShapedLink(*host);
    } else {
        std::string port = "p" + std::to_string(host->index);
        Hub({"link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", host->ns});
        Hub({"link", "set", port, "master", "br0", "up"});
    }
    std::string cidr = host->address + "/" + std::to_string(host->prefix);
    MustExec({"ip", "-n", host->ns, "-batch", "-"},
             "link set lo up\nlink set eth0 address " + host->mac +
                 "\nlink set eth0 up\naddr add " + cidr + " broadcast + dev eth0\n");
    // Registered only when fully set up; if a step above throws, the namespace is still found by
    // its prefix when the run is cleaned. The vector holds pointers, so the returned reference
    // stays valid as more hosts are added.
    m_hosts.push_back(std::move(host));
    return *m_hosts.back();
}

Host& Lab::host(const std::string& name) {
    for (auto& h : m_hosts)
        if (h->name == name)
            return *h;
    throw std::invalid_argument("lab: no host '" + name + "'");
}

// A tap in the host and one in the hub, each owned by a vde switch, with a wirefilter between
// the two switches.
void Lab::StartShapedLink(Host& host) {
    // StartWirefilter builds the same ".h" and ".b" paths by itself, so the two must change
    // together.
    std::string hostSwitch = m_state + "/" + host.name + ".h";
    std::string hubSwitch = m_state + "/" + host.name + ".b";
    std::string port = "s" + std::to_string(host.index);
    MustExec({"ip", "netns", "exec", host.ns, "vde_switch", "-s", hostSwitch, "-t", "eth0", "-d",
              "-p", hostSwitch + ".pid"});
    MustExec({"ip", "netns", "exec", m_hub, "vde_switch", "-s", hubSwitch, "-t", port, "-d", "-p",
              hubSwitch + ".pid"});
    // Both switches daemonise before their taps are up; wait for the taps.
    bool up = test::WaitFor(
        [&] {
            // The ctl sockets are awaited as well, since the wirefilter plugs into the switches
            // through them.
            return Exec({"ip", "-n", host.ns, "link", "show", "dev", "eth0"}).exitCode == 0 &&
                   Exec({"ip", "-n", m_hub, "link", "show", "dev", port}).exitCode == 0 &&
                   access((hostSwitch + "/ctl").c_str(), F_OK) == 0 &&
                   access((hubSwitch + "/ctl").c_str(), F_OK) == 0;
        },
        20s, 20ms);
    if (!up)
        throw std::runtime_error("lab: the vde switches of " + host.name + " did not come up");
    Hub({"link", "set", port, "master", "br0", "up"});
    StartWirefilter(host, {});
}

// The shape is fixed by the command line, so a change means replacing the running wirefilter. The
// link carries nothing in between.
void Lab::StartWirefilter(const Host& host, const LinkShape& shape) {
    std::string pidFile = m_state + "/" + host.name + ".wf.pid";
    if (auto old = ReadPidFile(pidFile)) {
        kill(*old, SIGTERM);
        if (!test::WaitFor([&] { return !Alive(*old); }, 10s))
            kill(*old, SIGKILL);
        test::WaitFor([&] { return !Alive(*old); }, 10s);
        // Otherwise the wait at the end could read the old pid and report the new wirefilter as
        // started too early.
        unlink(pidFile.c_str());
    }
    std::vector<std::string> argv = {"ip",
                                     "netns",
                                     "exec",
                                     m_hub,
                                     "wirefilter",
                                     "-v",
                                     m_state + "/" + host.name + ".h:" + m_state + "/" + host.name +
                                         ".b",
                                     "--daemon",
                                     "--pidfile",
                                     pidFile};
    // A delay of 20 with a jitter of 5 becomes "20+5U", where U asks for an even spread. With both
    // at zero the option is left out.
    if (shape.delayMs > 0 || shape.jitterMs > 0) {
        argv.push_back("-d");
        argv.push_back(std::to_string(shape.delayMs) +
                       (shape.jitterMs > 0 ? "+" + std::to_string(shape.jitterMs) + "U" : ""));
    }
    if (shape.lossPercent > 0) {
        char loss[32];
        // %g drops trailing zeros: 2.5 stays "2.5" and 10 becomes "10".
        snprintf(loss, sizeof loss, "%g", shape.lossPercent);
        argv.push_back("-l");
        argv.push_back(loss);
    }
    MustExec(argv);
    // The wire is plugged into both switches before the pid file is written.
    if (!test::WaitFor([&] { return ReadPidFile(pidFile).has_value(); }, 20s))
        throw std::runtime_error("lab: the wirefilter of " + host.name + " did not start");
}

void Lab::SetLink(const Host& host, const LinkShape& shape) {
    // A host joined by veth has no switches for a wirefilter to plug into.
    if (!host.shaped)
        throw std::invalid_argument("lab: host " + host.name + " was not made with shaped = true");
    StartWirefilter(host, shape);
}

// A host sees none of the machine's abstract X sockets and shares its socket folder, so an X
// server started there with -displayfd takes display 0 (or whatever the machine uses), removes
// the machine's socket of that number, and one that opens the display it runs on after listening
// (Xnest) then reaches itself and hangs. So each command gets a folder of its own (`ip netns
// exec` gives it a mount namespace of its own already) holding only the socket of its DISPLAY,
// mounted there: that number stays taken, and nothing of the machine's folder is touched.
const char* const kPrivateXSockets = R"(set -e
path=$PATH
PATH=/usr/sbin:/usr/bin:/sbin:/bin # the command's own PATH may lack these
d=/tmp/.X11-unix
[ -d "$d" ] || mkdir -m 1777 "$d"
mount --bind "$d" "$0"
mount -t tmpfs -o mode=1777,size=64k qrm-lab-x11 "$d"
n=${DISPLAY#*:}
n=${n%%.*}
if [ -n "$n" ] && [ -S "$0/X$n" ]; then
    : > "$d/X$n"
    mount --bind "$0/X$n" "$d/X$n"
fi
umount "$0"
PATH=$path
exec "$@")";

// After "sh -c script" the next argument becomes the script's $0, here the run's x11 folder, and
// the rest become "$@". The script ends in exec, so the command replaces the shell and its exit
// code and signals pass straight through.
std::vector<std::string> Lab::Wrap(const Host& host, const std::vector<std::string>& argv) const {
    std::vector<std::string> full = {"ip",      "netns", "exec",           host.ns,
                                     "/bin/sh", "-c",    kPrivateXSockets, m_state + "/x11"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

test::RunResult Lab::Run(const Host& host, const std::vector<std::string>& argv,
                         const test::RunOptions& options) const {
    return test::Run(Wrap(host, argv), options);
}

void Lab::Must(const Host& host, const std::vector<std::string>& argv) const {
    MustExec(Wrap(host, argv));
}

// Returns as soon as the command is started. Its output goes to files in a temporary folder that
// the Process keeps hold of.
Process Lab::Start(const Host& host, const std::vector<std::string>& argv,
                   const StartOptions& options) const {
    Process p;
    p.m_dir = std::make_shared<test::TempDir>();
    p.m_out = p.m_dir->file("out");
    p.m_err = p.m_dir->file("err");

    // Merged in a map so that a variable from the options replaces the inherited one instead of
    // appearing twice.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string::npos)
            env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : options.env)
        env[k] = v;
    std::vector<std::string> envStrings, args = Wrap(host, argv);
    for (const auto& [k, v] : env)
        envStrings.push_back(k + "=" + v);
    // These point into envStrings and args, which must not change until the spawn has returned.
    std::vector<char*> envp, argp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : args)
        argp.push_back(s.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // A command that reads its input sees the end at once instead of taking the test's terminal.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, p.m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, p.m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!options.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Zero makes the child the leader of a new group numbered by its own pid; Process::Stop
    // signals that group.
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = posix_spawnp(&p.m_pid, argp[0], &fa, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number instead of setting errno. It covers only starting ip
    // itself; a command that cannot run inside the host shows up as an exit code.
    if (rc != 0)
        throw std::runtime_error("lab: cannot start " + Joined(argv) + ": " + strerror(rc));
    return p;
}

void Lab::SetAddress(Host& host, const std::string& cidr) {
    // Throws on a bad address before anything is changed. The host's record is updated only after
    // ip has succeeded, so the two stay in step.
    auto [address, prefix] = ParseCidr(cidr);
    MustExec({"ip", "-n", host.ns, "-batch", "-"}, "addr flush dev eth0\naddr add " + address +
                                                       "/" + std::to_string(prefix) +
                                                       " broadcast + dev eth0\n");
    host.address = address;
    host.prefix = prefix;
}

void Lab::BlockMac(const Host& on, const std::string& mac, bool block) {
    // One table per host, made on first use: a set of hardware addresses dropped on arrival.
    std::string script = "add table inet qrmlab\n"
                         "add set inet qrmlab blocked { type ether_addr; }\n"
                         "add chain inet qrmlab in { type filter hook input priority -300; }\n";
    // Listing fails while the chain does not exist, which marks the first use on this host. Adding
    // a table, set or chain again is harmless, but a rule would be appended a second time, so it
    // is added only then.
    auto listed = Exec(Wrap(on, {"nft", "list", "chain", "inet", "qrmlab", "in"}));
    if (listed.exitCode != 0)
        script += "add rule inet qrmlab in ether saddr @blocked drop\n";
    script +=
        std::string(block ? "add" : "delete") + " element inet qrmlab blocked { " + mac + " }\n";
    // Nothing was ever blocked on this host, so there is nothing to take out and no table needs
    // making.
    if (!block && listed.exitCode != 0)
        return;
    // nft applies the whole script or none of it, so a failure leaves no half-made table.
    auto r = Exec(Wrap(on, {"nft", "-f", "-"}), script);
    // Deleting an address that is not in the set fails, and that is ignored so that healing twice
    // does no harm.
    if (r.exitCode != 0 && block)
        throw std::runtime_error("lab: nft on " + on.name + " failed: " + r.err);
}

// Each host drops what arrives from the other, so both directions are cut while their traffic with
// further hosts goes on.
void Lab::Partition(const Host& a, const Host& b) {
    BlockMac(a, b.mac, true);
    BlockMac(b, a.mac, true);
}

void Lab::Heal(const Host& a, const Host& b) {
    BlockMac(a, b.mac, false);
    BlockMac(b, a.mac, false);
}

} // namespace qrm::lab
