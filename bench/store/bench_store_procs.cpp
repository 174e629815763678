// Accessor Read and Write rates with several processes on one registry file at once. Each child
// runs its loop for a fixed time and reports its count through a pipe; the parent prints totals.
//   bench_store_procs [SECONDS] [PROCESSES]      (defaults: 2 s, 4 processes; also runs with 1)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "store/regvalue.h"

namespace {

const WCHAR kKey[] = u"Software\\StoreBench\\Procs";

enum class Op { Read, Write };

CRegDwordValue Aimed(int child) {
    static const WCHAR* const kNames[] = {u"V0", u"V1", u"V2", u"V3", u"V4", u"V5", u"V6", u"V7"};
    CRegDwordValue reg;
    reg.m_hRoot = HKEY_LOCAL_MACHINE;
    reg.m_strSubKey = kKey;
    reg.m_pszValueName = kNames[child % 8];
    return reg;
}

// Runs in a child; the parent never opens the registry, so no database connection crosses fork.
long Loop(Op op, int child, double seconds) {
    CRegDwordValue reg = Aimed(child);
    long count = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        reg.m_dwValue = static_cast<DWORD>(count);
        if (!(op == Op::Read ? reg.Read() : reg.Write()))
            return -1;
        ++count;
    }
    return count;
}

// fdGo[0] reaches end of file once every copy of fdGo[1] is closed: that is the common start.
pid_t Spawn(int fdOut, const int fdGo[2], Op op, int child, double seconds) {
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    close(fdGo[1]);
    char go;
    (void)!read(fdGo[0], &go, 1);
    long count = Loop(op, child, seconds);
    (void)!write(fdOut, &count, sizeof count);
    _exit(count < 0 ? 1 : 0);
}

// Total operations per second of n processes, or -1 when one of them failed.
double Measure(Op op, int n, double seconds) {
    int results[2], go[2];
    if (pipe(results) != 0 || pipe(go) != 0)
        return -1;
    std::vector<pid_t> children;
    for (int i = 0; i < n; ++i)
        children.push_back(Spawn(results[1], go, op, i, seconds));
    close(go[0]);
    close(go[1]);
    long total = 0;
    bool failed = false;
    for (int i = 0; i < n; ++i) {
        long count = -1;
        if (read(results[0], &count, sizeof count) != sizeof count || count < 0)
            failed = true;
        total += count;
    }
    for (pid_t pid : children)
        waitpid(pid, nullptr, 0);
    close(results[0]);
    close(results[1]);
    return failed ? -1 : total / seconds;
}

// The values exist before anyone reads them; written by a child for the same reason as above.
bool Prime(int n) {
    pid_t pid = fork();
    if (pid == 0) {
        for (int i = 0; i < n; ++i)
            if (!Aimed(i).Write())
                _exit(1);
        _exit(0);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const int procs = argc > 2 ? std::atoi(argv[2]) : 4;
    if (seconds <= 0 || procs < 1 || procs > 64) {
        std::fprintf(stderr, "usage: %s [SECONDS] [PROCESSES 1-64]\n", argv[0]);
        return 2;
    }
    char dir[] = "/tmp/qrm-store-procs-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    setenv("QRM_REGISTRY", (std::string(dir) + "/registry.db").c_str(), 1);

    int rc = Prime(procs) ? 0 : 1;
    for (int n : {1, procs}) {
        for (Op op : {Op::Read, Op::Write}) {
            double rate = Measure(op, n, seconds);
            if (rate < 0)
                rc = 1;
            std::printf("%-5s %2d process%s  %10.0f ops/s total  %10.0f ops/s each\n",
                        op == Op::Read ? "Read" : "Write", n, n == 1 ? "  " : "es", rate, rate / n);
        }
    }
    std::error_code error;
    if (std::filesystem::remove_all(dir, error) == static_cast<std::uintmax_t>(-1)) {
        std::fprintf(stderr, "%s: cannot remove %s: %s\n", argv[0], dir, error.message().c_str());
        rc = 1;
    }
    return rc;
}
