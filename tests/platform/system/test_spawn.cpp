// The host-level start that every program start goes through: descriptors, group, core limit,
// the starter link and the errors a start reports itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/spawn.h"

namespace {

struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0); // without close-on-exec: only the start's rules may close it
        r = fds[0];
        w = fds[1];
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    void CloseRead() {
        if (r >= 0)
            close(r);
        r = -1;
    }
    void CloseWrite() {
        if (w >= 0)
            close(w);
        w = -1;
    }
    std::string ReadAll() {
        CloseWrite();
        std::string out;
        char buf[256];
        ssize_t n;
        while ((n = read(r, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
};

pid_t Start(const std::string& script, const qrm::SpawnOptions& options) {
    std::vector<std::string> args{"/bin/bash", "-c", script};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return qrm::SpawnProgram(argv.data(), options);
}

// The status of a child, or -1 when it has not ended within the deadline.
int WaitFor(pid_t pid, int timeoutMs = 20000) {
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return -1;
    pollfd p{pidfd, POLLIN, 0};
    int ready = poll(&p, 1, timeoutMs);
    close(pidfd);
    int status = 0;
    if (ready != 1 || waitpid(pid, &status, 0) != pid)
        return -1;
    return status;
}

TEST(Spawn, DescriptorsArePlacedAsAskedAndNoOthersPass) {
    // Each source sits where the other goes: placing one must not overwrite the other.
    Pipe a, b, out, stray;
    int at3 = fcntl(a.w, F_DUPFD, 3), at4 = -1;
    ASSERT_GE(at3, 3);
    at4 = fcntl(b.w, F_DUPFD, at3 + 1);
    ASSERT_GT(at4, at3);
    qrm::SpawnOptions o;
    o.fds = {{at3, at4}, {at4, at3}, {out.w, 1}};
    const std::string check = "[ -e /proc/$$/fd/" + std::to_string(stray.w) + " ] && echo " +
                              "stray-open || echo stray-closed";
    pid_t pid = Start("printf a >&" + std::to_string(at4) + "; printf b >&" + std::to_string(at3) +
                          "; " + check,
                      o);
    close(at3);
    close(at4);
    ASSERT_GT(pid, 0) << strerror(errno);
    int status = WaitFor(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(a.ReadAll(), "a");
    EXPECT_EQ(b.ReadAll(), "b");
    EXPECT_EQ(out.ReadAll(), "stray-closed\n");
}

TEST(Spawn, GroupAndCoreLimit) {
    Pipe in, out;
    qrm::SpawnOptions o;
    o.newGroup = true;
    o.noCore = true;
    o.fds = {{in.r, 0}, {out.w, 1}};
    pid_t pid = Start("awk '/core file/ {print $5, $6}' /proc/$$/limits; read x; true", o);
    ASSERT_GT(pid, 0) << strerror(errno);
    EXPECT_EQ(getpgid(pid), pid);
    in.CloseWrite(); // lets the child's read end
    EXPECT_EQ(WaitFor(pid), 0);
    EXPECT_EQ(out.ReadAll(), "1 1\n"); // soft and hard

    // Without the options: this process's group and core limit.
    Pipe plain;
    qrm::SpawnOptions d;
    d.fds = {{plain.w, 1}};
    pid = Start("cut -d' ' -f5 /proc/$$/stat", d);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitFor(pid), 0);
    EXPECT_EQ(std::stoi(plain.ReadAll()), getpgrp());
}

TEST(Spawn, KilledWhenTheStartingThreadEnds) {
    Pipe in;
    pid_t pid = -1;
    std::thread starter([&] {
        qrm::SpawnOptions o;
        o.killWithStarter = true;
        o.fds = {{in.r, 0}};
        pid = Start("read x", o);
    });
    starter.join();
    ASSERT_GT(pid, 0);
    int status = WaitFor(pid);
    ASSERT_NE(status, -1) << "the child outlived its starter";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST(Spawn, StartErrorsAreReportedByTheStart) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<qrm::PassedFd> fds;
        int error;
    };
    const std::vector<Case> cases = {
        {"missing program", {"/nonexistent/program"}, {}, ENOENT},
        {"not executable", {"/etc/passwd"}, {}, EACCES},
        {"target is a kept descriptor", {"/bin/true"}, {{0, 0}, {1, 0}}, EINVAL},
        {"negative descriptor", {"/bin/true"}, {{-1, 3}}, EINVAL},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        qrm::SpawnOptions o;
        o.fds = c.fds;
        errno = 0;
        EXPECT_EQ(qrm::SpawnProgram(argv.data(), o), -1) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
    }
}

} // namespace
