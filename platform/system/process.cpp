#include "platform/system/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/base/lasterror.h"
#include "platform/base/textconv.h"
#include "platform/system/cmdline.h"
#include "platform/system/device.h"
#include "platform/system/internal.h"
#include "platform/system/oserror.h"
#include "platform/system/spawn.h"

namespace qrm {

namespace {

std::atomic<bool> g_usePidfd{true};
std::atomic<bool> g_waitidOnPidfd{true};

constexpr DWORD kAcceptedFlags =
    DETACHED_PROCESS | CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS | IDLE_PRIORITY_CLASS |
    HIGH_PRIORITY_CLASS | REALTIME_PRIORITY_CLASS | CREATE_NEW_PROCESS_GROUP |
    CREATE_UNICODE_ENVIRONMENT | INHERIT_CALLER_PRIORITY | CREATE_NO_WINDOW;

// A child process. A reaper thread per child collects its status as soon as it ends, so no
// zombie stays behind whether or not anyone waits or holds a handle.
class ProcessObject : public KernelObject {
public:
    ProcessObject(pid_t pid, int pidfd) : m_pid(pid), m_pidfd(pidfd) {}
    ~ProcessObject() override {
        if (m_pidfd >= 0)
            close(m_pidfd);
    }
    DWORD Wait(DWORD dwMilliseconds) override { return m_end.Wait(dwMilliseconds); }
    DWORD ExitCode() const {
        DWORD code;
        return m_end.Get(code) ? code : STILL_ACTIVE;
    }
    pid_t Pid() const { return m_pid; }

    void Reap() {
        siginfo_t info{};
        // WNOWAIT leaves the zombie in place, so the id cannot be reused while Terminate may
        // still signal it; the status is collected under the lock below. The wait itself runs
        // without the lock, so a kill is never held up by it.
        int rc = WaitForEnd(info, 0);
        DWORD code;
        {
            std::lock_guard lock(m_killMutex);
            if (rc != 0)
                code = 1; // collected elsewhere (SIGCHLD ignored): the status is lost
            else if (m_killed)
                code = m_killCode; // a kill that succeeded decides the code
            else if (info.si_code == CLD_EXITED)
                code = static_cast<DWORD>(info.si_status) & 0xFF;
            else
                code = 128 + static_cast<DWORD>(info.si_status);
            if (rc == 0) {
                siginfo_t done{};
                while (waitid(P_PID, m_pid, &done, WEXITED | WNOHANG) != 0 && errno == EINTR) {
                }
            }
            m_reaped = true;
        }
        m_end.Set(code);
    }

    BOOL Terminate(DWORD code) {
        std::lock_guard lock(m_killMutex);
        // Ended but not yet collected counts as ended: the kill would reach a zombie and the
        // process keeps the code it ended with.
        siginfo_t info{};
        if (m_reaped || (WaitForEnd(info, WNOHANG) == 0 && info.si_pid != 0)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        int rc = m_pidfd >= 0 ? syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0)
                              : kill(m_pid, SIGKILL);
        if (rc != 0) {
            SetLastError(errno == ESRCH ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno));
            return FALSE;
        }
        if (!m_killed)
            m_killCode = code; // the first termination's code counts
        m_killed = true;
        return TRUE;
    }

private:
    // Waits (or with WNOHANG, looks) for the end without collecting it. The pidfd guards
    // against a reused id; kernels that have pidfds but cannot wait on them fall back to the id,
    // which stays ours until the status is collected.
    int WaitForEnd(siginfo_t& info, int flags) {
        int rc;
        do {
            if (m_pidfd >= 0 && g_waitidOnPidfd) {
                rc = waitid(P_PIDFD, m_pidfd, &info, WEXITED | WNOWAIT | flags);
                if (rc != 0 && errno == EINVAL)
                    g_waitidOnPidfd = false; // no P_PIDFD here: once is enough to know
                else
                    continue;
            }
            rc = waitid(P_PID, m_pid, &info, WEXITED | WNOWAIT | flags);
        } while (rc != 0 && errno == EINTR);
        return rc;
    }

    const pid_t m_pid;
    const int m_pidfd;
    EndSignal m_end;
    std::mutex m_killMutex;
    bool m_reaped = false, m_killed = false;
    DWORD m_killCode = 0;
};

// The first thread of a child: ends with it and reports its exit code.
class FirstThreadObject : public ThreadLikeObject {
public:
    explicit FirstThreadObject(std::shared_ptr<ProcessObject> process)
        : m_process(std::move(process)) {}
    DWORD Wait(DWORD dwMilliseconds) override { return m_process->Wait(dwMilliseconds); }
    DWORD ExitCode() override { return m_process->ExitCode(); }

private:
    std::shared_ptr<ProcessObject> m_process;
};

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The read end of this process's parent link (-1 when it cannot be made). Only this process
// holds the write end (close-on-exec, never written), so the pipe reads end-of-file in every
// child exactly when this process has ended, however it ended.
int ParentLinkReadEnd() {
    static int readEnd = [] {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return -1;
        return fds[0]; // the write end stays open, unused, until the process ends
    }();
    return readEnd;
}

// This process's environment for a child, with the parent link's variable naming link.
std::vector<std::string> ChildEnvironment(int link) {
    std::vector<std::string> env;
    const std::string prefix = std::string(kParentLinkVariable) + "=";
    for (char** e = environ; e && *e; ++e)
        if (std::string_view(*e).substr(0, prefix.size()) != prefix)
            env.emplace_back(*e);
    if (link >= 0)
        env.push_back(prefix + std::to_string(link));
    return env;
}

// Whether the open file is a script for an interpreter ("#!").
bool IsScript(int fd) {
    char head[2];
    return pread(fd, head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!';
}

} // namespace

void UsePidfdForNewProcesses(bool use) {
    g_usePidfd = use;
}

void UseWaitidOnPidfd(bool use) {
    g_waitidOnPidfd = use;
}

} // namespace qrm

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags, LPVOID lpEnvironment,
                    LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW,
                    LPPROCESS_INFORMATION lpProcessInformation) {
    using namespace qrm;
    if (!lpProcessInformation || lpEnvironment || (dwCreationFlags & ~kAcceptedFlags))
        return Fail(ERROR_INVALID_PARAMETER);

    std::u16string program;
    std::u16string_view argText;
    if (lpApplicationName) {
        program = lpApplicationName;
        if (lpCommandLine)
            argText = lpCommandLine;
    } else {
        if (!lpCommandLine)
            return Fail(ERROR_INVALID_PARAMETER);
        program = SplitProgramName(lpCommandLine, argText);
    }
    DeviceEntry programEntry;
    if (!ResolveProgramPath(program.c_str(), programEntry))
        return FALSE;
    // Opened once: the file checked is the file that runs, whatever changes below the root
    // meanwhile. A program this process may not read is opened for running only.
    UniqueFd exe(programEntry.Open(O_RDONLY));
    if (!exe && errno == EACCES)
        exe = UniqueFd(programEntry.Open(O_PATH));
    struct stat st;
    if (!exe || fstat(exe.get(), &st) != 0)
        return Fail(programEntry.ErrorFor(errno));
    if (S_ISDIR(st.st_mode))
        return Fail(ERROR_ACCESS_DENIED);

    UniqueFd folder;
    if (lpCurrentDirectory) {
        DeviceEntry folderEntry;
        if (!ResolveDevicePath(lpCurrentDirectory, folderEntry))
            return FALSE;
        folder = UniqueFd(folderEntry.Open(O_PATH | O_DIRECTORY));
        if (!folder)
            return Fail(ERROR_DIRECTORY);
    }

    std::vector<std::string> args{programEntry.HostPath()};
    for (const std::u16string& arg : SplitCommandLine(argText))
        args.push_back(ToUtf8(arg));
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int link = ParentLinkReadEnd();
    std::vector<std::string> env = ChildEnvironment(link);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // A script keeps its own file, which its interpreter reads through /dev/fd.
    SpawnOptions options;
    options.exe = exe.get();
    options.folder = folder.get();
    options.envp = envp.data();
    if (IsScript(exe.get()))
        options.fds.push_back({exe.get(), exe.get()});
    if (link >= 0)
        options.fds.push_back({link, link});
    pid_t pid = SpawnProgram(argv.data(), options);
    if (pid < 0)
        return Fail(programEntry.ErrorFor(errno));

    // The child cannot be reaped before the reaper starts, so its id is still ours here.
    // (Called directly: this C library's header lacks C++ linkage for its wrapper.)
    int pidfd = g_usePidfd ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
    std::shared_ptr<ProcessObject> process;
    std::shared_ptr<FirstThreadObject> firstThread;
    try {
        process = std::make_shared<ProcessObject>(pid, pidfd);
        firstThread = std::make_shared<FirstThreadObject>(process);
        std::thread([process] { process->Reap(); }).detach();
    } catch (const std::exception&) {
        if (process) {
            process->Terminate(ERROR_NOT_ENOUGH_MEMORY);
            process->Reap();
        } else {
            if (pidfd >= 0)
                close(pidfd);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }

    HANDLE hProcess = RegisterObject(process);
    HANDLE hThread = hProcess ? RegisterObject(std::move(firstThread)) : nullptr;
    if (!hThread) {
        if (hProcess)
            CloseHandle(hProcess);
        process->Terminate(ERROR_NOT_ENOUGH_MEMORY);
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    lpProcessInformation->hProcess = hProcess;
    lpProcessInformation->hThread = hThread;
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    auto process = qrm::LookupObjectAs<qrm::ProcessObject>(hProcess);
    if (!process)
        return FALSE;
    if (!lpExitCode)
        return qrm::Fail(ERROR_INVALID_PARAMETER);
    *lpExitCode = process->ExitCode();
    return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    auto process = qrm::LookupObjectAs<qrm::ProcessObject>(hProcess);
    if (!process)
        return FALSE;
    return process->Terminate(uExitCode);
}

int qrm::TakeParentLink() {
    const char* text = std::getenv(kParentLinkVariable);
    if (!text)
        return -1;
    char* end = nullptr;
    long fd = std::strtol(text, &end, 10);
    unsetenv(kParentLinkVariable); // nothing this process starts sees a stale number
    struct stat st {};
    if (end == text || *end || fd < 3 || fd > 65535 || fstat(static_cast<int>(fd), &st) != 0 ||
        !S_ISFIFO(st.st_mode) || (fcntl(static_cast<int>(fd), F_GETFL) & O_ACCMODE) != O_RDONLY)
        return -1;
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
}

namespace {

// The file a process runs (its /proc entry's exe), as device and inode; false when unreadable.
bool ImageOf(pid_t pid, dev_t& dev, ino_t& ino) {
    struct stat st {};
    if (stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &st) != 0)
        return false;
    dev = st.st_dev;
    ino = st.st_ino;
    return true;
}

// The state letter and the parent of a process, from /proc/PID/stat.
bool StatOf(pid_t pid, char& state, pid_t& parent) {
    qrm::UniqueFd fd(
        open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    char buffer[1024];
    ssize_t n = read(fd.get(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return false;
    std::string_view line(buffer, static_cast<size_t>(n));
    // The state follows the command name, which is in parentheses and may hold anything.
    size_t close = line.rfind(')');
    if (close == std::string_view::npos || close + 4 >= line.size())
        return false;
    state = line[close + 2];
    parent =
        static_cast<pid_t>(std::strtol(std::string(line.substr(close + 4)).c_str(), nullptr, 10));
    return true;
}

// Whether a process's arguments after its program are these.
bool HasArguments(pid_t pid, const std::vector<std::u16string>& want) {
    qrm::UniqueFd fd(
        open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (text.size() < 65536 && (n = read(fd.get(), buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    std::vector<std::string> args;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\0', at);
        if (end == std::string::npos)
            end = text.size();
        args.emplace_back(text, at, end - at);
        at = end + 1;
    }
    if (args.size() != want.size() + 1)
        return false;
    for (size_t i = 0; i < want.size(); ++i)
        if (args[i + 1] != qrm::ToUtf8(want[i]))
            return false;
    return true;
}

bool SameImage(pid_t a, pid_t b) {
    dev_t da, db;
    ino_t ia, ib;
    return ImageOf(a, da, ia) && ImageOf(b, db, ib) && da == db && ia == ib;
}

} // namespace

qrm::RecordedProcess qrm::LookUpRecordedProcess(DWORD dwProcessId, LPCWSTR program,
                                                LPCWSTR arguments) {
    // An id above the kernel's range names no process.
    if (dwProcessId == 0 || dwProcessId > 0x3fffffff)
        return RecordedProcess::Gone;
    const pid_t pid = static_cast<pid_t>(dwProcessId);
    char state = 0;
    pid_t parent = 0;
    if (!StatOf(pid, state, parent) || state == 'Z' || state == 'X')
        return RecordedProcess::Gone;
    DeviceEntry entry;
    struct stat want {};
    dev_t dev;
    ino_t ino;
    if (!program || !ResolveProgramPath(program, entry))
        return RecordedProcess::Other;
    UniqueFd exe(entry.Open(O_PATH));
    if (!exe || fstat(exe.get(), &want) != 0 || !ImageOf(pid, dev, ino) || dev != want.st_dev ||
        ino != want.st_ino)
        return RecordedProcess::Other;
    if (arguments && !HasArguments(pid, SplitCommandLine(arguments)))
        return RecordedProcess::Other;
    return parent > 1 && SameImage(parent, getpid()) ? RecordedProcess::Running
                                                     : RecordedProcess::Orphaned;
}

BOOL qrm::EndRecordedProcess(DWORD dwProcessId, DWORD dwGraceMs) {
    const pid_t pid = static_cast<pid_t>(dwProcessId);
    // Held from the first look: the signals cannot reach another process that got the id.
    UniqueFd fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!fd)
        return errno == ESRCH;
    auto gone = [&](int timeoutMs) {
        struct pollfd p = {fd.get(), POLLIN, 0};
        int rc;
        while ((rc = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
        }
        return rc > 0;
    };
    syscall(SYS_pidfd_send_signal, fd.get(), SIGTERM, nullptr, 0);
    if (gone(static_cast<int>(dwGraceMs)))
        return TRUE;
    syscall(SYS_pidfd_send_signal, fd.get(), SIGKILL, nullptr, 0);
    return gone(2000);
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}
