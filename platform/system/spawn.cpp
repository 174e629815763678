#include "platform/system/spawn.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace qrm {

namespace {

// The child's part, on the parent's memory until exec: system calls only. Returns the errno
// that stopped it.
int RunChild(char* const argv[], char* const envp[], const SpawnOptions& o, pid_t parent, int floor,
             int* moved) {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP)
            continue;
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(sig, &dfl, nullptr);
    }
    if (o.newGroup && setpgid(0, 0) != 0)
        return errno;
    if (o.killWithStarter) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            return errno;
        if (getppid() != parent)
            return ECHILD; // the starter ended before the link was made
    }
    if (o.noCore) {
        // Both limits, so that the program cannot raise them. 1 and not 0: a handler program of
        // a "|" core pattern gets the core whatever the limit, but for a limit of 1 (its own
        // guard against dumping itself), which is also below any core file's size.
        struct rlimit noCore = {1, 1};
        if (setrlimit(RLIMIT_CORE, &noCore) != 0)
            return errno;
    }
    if (o.folder >= 0 && fchdir(o.folder) != 0)
        return errno;
    // Copies first, so that placing one descriptor cannot overwrite another's source.
    for (size_t i = 0; i < o.fds.size(); ++i)
        if (o.fds[i].fd != o.fds[i].as &&
            (moved[i] = fcntl(o.fds[i].fd, F_DUPFD_CLOEXEC, floor)) < 0)
            return errno;
    // Everything but standard input, output and error closes at exec: no registry file, no
    // socket reaches the program unless it was named.
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
        return errno;
    for (size_t i = 0; i < o.fds.size(); ++i) {
        const PassedFd& p = o.fds[i];
        if (p.fd == p.as ? fcntl(p.as, F_SETFD, 0) != 0 : dup3(moved[i], p.as, 0) < 0)
            return errno;
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (o.exe >= 0)
        syscall(SYS_execveat, o.exe, "", argv, envp, AT_EMPTY_PATH);
    else
        execve(argv[0], argv, envp);
    return errno;
}

} // namespace

pid_t SpawnProgram(char* const argv[], const SpawnOptions& options) {
    if (!argv || !argv[0]) {
        errno = EINVAL;
        return -1;
    }
    auto kept = [&](int fd) {
        return std::any_of(options.fds.begin(), options.fds.end(),
                           [&](const PassedFd& k) { return k.fd == k.as && k.as == fd; });
    };
    for (const PassedFd& p : options.fds)
        if (p.fd < 0 || p.as < 0 || (p.fd != p.as && (p.as == options.exe || kept(p.as)))) {
            errno = EINVAL;
            return -1;
        }
    char* const* envp = options.envp ? options.envp : environ;
    std::vector<int> moved(options.fds.size(), -1);
    // The child's own descriptors lie above every one it places, so that none is overwritten.
    int floor = 3;
    for (const PassedFd& p : options.fds)
        floor = std::max(floor, p.as + 1);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return -1;
    for (int& fd : report)
        if (fd < floor) {
            int high = fcntl(fd, F_DUPFD_CLOEXEC, floor);
            close(fd);
            fd = high;
        }
    if (report[0] < 0 || report[1] < 0) {
        int err = errno;
        for (int fd : report)
            if (fd >= 0)
                close(fd);
        errno = err;
        return -1;
    }
    const pid_t parent = getpid();
    // No handler may run in the child while it shares this process's memory.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid = vfork();
    if (pid == 0) {
        int err = RunChild(argv, envp, options, parent, floor, moved.data());
        while (write(report[1], &err, sizeof err) < 0 && errno == EINTR) {
        }
        _exit(127);
    }
    int spawnError = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        errno = spawnError;
        return -1;
    }
    // Also from here, so the group exists before anyone signals it.
    if (options.newGroup)
        setpgid(pid, pid);
    int err = 0;
    ssize_t n;
    while ((n = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof err)) {
        // The child ended without running the program: collect it and report why.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        errno = err;
        return -1;
    }
    return pid;
}

} // namespace qrm
