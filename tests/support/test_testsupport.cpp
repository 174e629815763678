#include "tests/support/testsupport.h"
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The /24 after "127.b.c" in the order UniqueLoopbackNet walks the block.
std::string FollowingNet(const std::string& net) {
    unsigned b = 0, c = 0;
    EXPECT_EQ(sscanf(net.c_str(), "127.%u.%u", &b, &c), 2) << net;
    unsigned slot =
        ((b - qrm::test::kLoopbackTestNetFirst) * 256 + c + 1) % qrm::test::kLoopbackTestNets;
    return "127." + std::to_string(qrm::test::kLoopbackTestNetFirst + slot / 256) + "." +
           std::to_string(slot % 256);
}

// A program of an earlier test that still holds an address (its test's claim ended with the test)
// keeps its network from the next test that asks for one.
TEST(LoopbackNets, ANetworkWithABoundSocketIsNotHandedOut) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::string next = FollowingNet(qrm::test::UniqueLoopbackNet());
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(2683);
        inet_pton(AF_INET, (next + ".2").c_str(), &sa.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            close(fd); // taken by a test running beside this one: try the next pair
            continue;
        }
        std::string given = qrm::test::UniqueLoopbackNet();
        close(fd);
        EXPECT_NE(given, next);
        return;
    }
    GTEST_SKIP() << "every network tried was in use by other tests";
}

} // namespace
