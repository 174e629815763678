// The real client's process as the bridges hold it: an ended client is reaped only once its
// group has been ended, so no signal meant for its group can reach a process that was given the
// same id later, and helpers it left behind in its group are ended with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "clients/common/childproc.h"
#include "tests/support/testsupport.h"

namespace qrm::test {
namespace {

using qrm::bridge::ClientProcess;

// The state letter of /proc/PID/stat ('Z' for a zombie), or 0 when there is no such process.
char ProcessState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

TEST(ClientProcess, AnEndedClientKeepsItsIdUntilItsGroupIsEnded) {
    ClientProcess client;
    std::string error;
    ASSERT_TRUE(client.Start({"/bin/sh", "-c", "exit 7"}, true, &error)) << error;
    pid_t pid = client.Pid();
    EXPECT_EQ(client.WaitWithOutput([](const std::string&) {}), 7);
    EXPECT_FALSE(client.Running());
    // Still a zombie: the id (and with it the group's) cannot have gone to anyone else.
    EXPECT_EQ(ProcessState(pid), 'Z');
    EXPECT_EQ(ClientProcess::CurrentGroup(), pid);
    client.EndGroup(500);
    EXPECT_EQ(ProcessState(pid), 0);
    EXPECT_EQ(ClientProcess::CurrentGroup(), 0);
    // Once reaped, nothing more is sent and the status stays the client's.
    client.Signal(SIGKILL);
    client.EndGroup(500);
    EXPECT_EQ(client.WaitWithOutput([](const std::string&) {}), 7);
}

TEST(ClientProcess, EndingTheGroupEndsHelpersTheClientLeftBehind) {
    TempDir dir;
    std::string pidFile = dir.path() + "/helper.pid";
    ClientProcess client;
    std::string error;
    ASSERT_TRUE(client.Start({"/bin/sh", "-c",
                              "trap '' TERM; sleep 120 & echo $! > " + pidFile + "; exit 3"},
                             false, &error))
        << error;
    EXPECT_EQ(client.WaitWithOutput([](const std::string&) {}), 3);
    pid_t helper = std::stoi(ReadFile(pidFile));
    EXPECT_NE(ProcessState(helper), 0);
    client.EndGroup(500);
    EXPECT_TRUE(WaitFor([&] { char s = ProcessState(helper); return s == 0 || s == 'Z'; }))
        << helper;
}

} // namespace
} // namespace qrm::test
