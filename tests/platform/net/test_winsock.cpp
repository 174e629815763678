/*
 * Checks the Winsock 1.1 calls over Linux sockets, with UDP datagrams between loopback addresses:
 * startup counting, error numbers, truncated datagrams, select, address parsing and name lookup.
 * The fixture brackets each of its tests with WSAStartup and WSACleanup and picks a loopback
 * network, on which its helpers bind sockets by host number. The startup count belongs to the
 * process, so a start left open by one test would break those that expect WSANOTINITIALISED. Error
 * codes are read right after the failing call, before another call can replace them.
 */
#include "platform/net/winsock.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "tests/support/testsupport.h"

namespace {

class Winsock : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(0x0101, &data), 0);
        m_net = qrm::test::UniqueLoopbackNet();
    }
    // Balances the start in SetUp, bringing the count back to where it was.
    void TearDown() override { WSACleanup(); }

    // The result is already in network byte order, ready for s_addr.
    DWORD Address(int host) const {
        return inet_addr((m_net + "." + std::to_string(host)).c_str());
    }

    // Port 0 lets the kernel choose a free port, which LocalOf can read back. The caller closes
    // the socket.
    SOCKET Bound(int host, u_short port = 0) const {
        SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        EXPECT_NE(s, INVALID_SOCKET);
        sockaddr_in a = To(Address(host), port);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << WSAGetLastError();
        return s;
    }

    // Takes the address in network order but the port in host order.
    static sockaddr_in To(DWORD addr, u_short port) {
        sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = addr;
        a.sin_port = htons(port);
        return a;
    }

    // A SOCKET here holds the plain descriptor number, so the system's own getsockname accepts it
    // after the cast.
    static sockaddr_in LocalOf(SOCKET s) {
        sockaddr_in a;
        socklen_t len = sizeof a;
        getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&a), &len);
        return a;
    }

    // Sends to whatever address and port the receiver is bound to, so tests need not know the
    // port.
    static void SendTo(SOCKET from, SOCKET to, const std::string& data) {
        sockaddr_in a = LocalOf(to);
        ASSERT_EQ(
            sendto(from, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
            static_cast<int>(data.size()))
            << WSAGetLastError();
    }

    // The first three octets without a trailing dot; Address adds the dot and the host number.
    std::string m_net;
};

// Needs a process with no start outstanding. Resetting the error to 0 between calls shows that the
// next code is set anew and not left from the call before.
TEST(WinsockStartup, CallsBeforeStartupFailWithNotInitialised) {
    EXPECT_EQ(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    fd_set fds;
    FD_ZERO(&fds);
    timeval tv = {0, 0};
    WSASetLastError(0);
    EXPECT_EQ(select(0, &fds, nullptr, nullptr, &tv), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    WSASetLastError(0);
    EXPECT_EQ(gethostbyname("localhost"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(WinsockStartup, IsCountedPerProcessAndGrantsOnePointOne) {
    WSADATA data;
    // The low byte is the major version, the high byte the minor. This refusal and the one for a
    // null pointer must not count as starts, or the two cleanups below would not reach zero.
    EXPECT_EQ(WSAStartup(0x0001, &data), WSAVERNOTSUPPORTED); // 1.0
    EXPECT_EQ(WSAStartup(0x0101, nullptr), WSAEFAULT);
    // A request for 2.2 succeeds but is granted 1.1, as wVersion shows.
    ASSERT_EQ(WSAStartup(0x0202, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0101);
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    ASSERT_EQ(WSACleanup(), 0);
    // One start is still outstanding, on any thread.
    SOCKET s = INVALID_SOCKET;
    // The thread is joined before s is read. It never calls WSAStartup itself, so the socket shows
    // that the count is not kept per thread.
    std::thread([&] { s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP); }).join();
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(closesocket(s), 0);
    // The second cleanup matches the second start; the count is now zero and sockets are refused
    // again.
    ASSERT_EQ(WSACleanup(), 0);
    EXPECT_EQ(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST_F(Winsock, ErrorsCarryWinsockNumbers) {
    // A fixed port is needed so that the second bind collides with this one.
    SOCKET a = Bound(1, 40123);
    SOCKET b = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in same = To(Address(1), 40123);
    EXPECT_EQ(bind(b, reinterpret_cast<sockaddr*>(&same), sizeof same), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    // A length of 2 is too short for a sockaddr_in, which is reported as a bad address argument.
    EXPECT_EQ(bind(b, reinterpret_cast<sockaddr*>(&same), 2), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A pipe end is a valid descriptor but no socket. closesocket has to refuse it and leave it
    // open, as the test closes it itself below.
    EXPECT_EQ(closesocket(static_cast<SOCKET>(fds[0])), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(closesocket(INVALID_SOCKET), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    close(fds[0]);
    close(fds[1]);

    int one = 1;
    EXPECT_EQ(setsockopt(a, 12345, 1, reinterpret_cast<const char*>(&one), sizeof one),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);

    // A datagram for 0.0.0.0 would reach this host on Linux; Winsock refuses the address.
    sockaddr_in any = To(INADDR_ANY, 2683);
    EXPECT_EQ(sendto(a, "x", 1, 0, reinterpret_cast<sockaddr*>(&any), sizeof any), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);

    char buf[4];
    int nonblocking = 1;
    // Without this, recv on the empty queue would block the test for good.
    ASSERT_EQ(ioctl(static_cast<int>(a), FIONBIO, &nonblocking), 0);
    EXPECT_EQ(recv(a, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    closesocket(a);
    closesocket(b);
}

TEST_F(Winsock, DatagramLongerThanBufferFillsItAndFailsWithMsgSize) {
    SOCKET a = Bound(1), b = Bound(2);
    SendTo(b, a, "0123456789");
    SendTo(b, a, "ab");
    char buf[4] = {};
    sockaddr_in from;
    int fromLen = sizeof from;
    // Ten bytes meet a buffer of four: "0123" is stored, the other six are lost, and the sender's
    // address is still filled in.
    EXPECT_EQ(recvfrom(a, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(from.sin_addr.s_addr, Address(2));
    // The long datagram is consumed; the next one is whole.
    EXPECT_EQ(recv(a, buf, sizeof buf, 0), 2);
    EXPECT_EQ(std::string(buf, 2), "ab");
    closesocket(a);
    closesocket(b);
}

TEST_F(Winsock, SelectReportsOnlyReadySocketsAndTimesOut) {
    SOCKET a = Bound(1), b = Bound(2), c = Bound(3);
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(a, &fds);
    FD_SET(b, &fds);
    FD_SET(a, &fds); // no duplicates
    EXPECT_EQ(fds.fd_count, 2u);
    timeval zero = {0, 0};
    // The first argument is 0 throughout, as Winsock ignores it. A timeout empties the set, so it
    // has to be filled again before the next call.
    EXPECT_EQ(select(0, &fds, nullptr, nullptr, &zero), 0);
    EXPECT_EQ(fds.fd_count, 0u);

    SendTo(c, b, "x");
    FD_ZERO(&fds);
    FD_SET(a, &fds);
    FD_SET(b, &fds);
    timeval wait = {5, 0};
    // The result counts ready sockets, and the set is rewritten to hold just those, here b.
    EXPECT_EQ(select(0, &fds, nullptr, nullptr, &wait), 1);
    EXPECT_FALSE(FD_ISSET(a, &fds));
    EXPECT_TRUE(FD_ISSET(b, &fds));

    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(c, &writable);
    FD_ZERO(&fds);
    FD_SET(a, &fds);
    FD_SET(b, &fds);
    // The count runs over both sets: b, whose datagram is still unread, and c, which can send,
    // make 2.
    EXPECT_EQ(select(0, &fds, &writable, nullptr, &zero), 2);

    fd_set empty;
    FD_ZERO(&empty);
    // With no socket in any set the call fails at once and does not act as a sleep.
    EXPECT_EQ(select(0, &empty, nullptr, nullptr, &zero), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    closesocket(a);
    closesocket(b);
    closesocket(c);
}

// The Winsock set is a list of sockets, not a bitmap: numbers past the C library's
// FD_SETSIZE (1024) must work.
TEST_F(Winsock, SelectWaitsOnDescriptorsAbove1024) {
    rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_max < 1600)
        GTEST_SKIP() << "descriptor limit too low";
    // Raises the soft limit to the hard one so that descriptor 1500 is allowed; the change lasts
    // for the rest of the process.
    lim.rlim_cur = lim.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    SOCKET low = Bound(1), sender = Bound(2);
    const int high = 1500;
    // Descriptor 1500 now refers to the same socket, which therefore stays open and bound when low
    // is closed.
    ASSERT_EQ(dup2(static_cast<int>(low), high), high);
    closesocket(low);
    SOCKET s = static_cast<SOCKET>(high);
    SendTo(sender, s, "hello");
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(s, &fds);
    timeval wait = {5, 0};
    EXPECT_EQ(select(0, &fds, nullptr, nullptr, &wait), 1);
    EXPECT_TRUE(FD_ISSET(s, &fds));
    closesocket(s);
    closesocket(sender);
}

TEST(WinsockFdSet, ClearShiftsAndAFullSetIgnoresMore) {
    fd_set fds;
    FD_ZERO(&fds);
    // The numbers are only stored and never used as sockets, so no startup is needed. The last
    // five find the set full and are dropped without an error.
    for (SOCKET s = 100; s < 100 + FD_SETSIZE + 5; ++s)
        FD_SET(s, &fds);
    EXPECT_EQ(fds.fd_count, static_cast<u_int>(FD_SETSIZE));
    EXPECT_FALSE(FD_ISSET(100 + FD_SETSIZE, &fds));
    // 101 is the second entry. Removing it moves the later ones down, so both its neighbour 102
    // and the last entry must still be found.
    FD_CLR(101, &fds);
    EXPECT_EQ(fds.fd_count, static_cast<u_int>(FD_SETSIZE) - 1);
    EXPECT_FALSE(FD_ISSET(101, &fds));
    EXPECT_TRUE(FD_ISSET(102, &fds));
    EXPECT_TRUE(FD_ISSET(100 + FD_SETSIZE - 1, &fds));
}

TEST(WinsockInetAddr, ParsesTheClassicFormsAndRejectsTheRest) {
    struct Case {
        const char* text;
        uint32_t expected; // host order; INADDR_NONE for a failure
    } cases[] = {
        {"10.1.2.3", 0x0A010203},
        {"0.0.0.0", 0},
        {"127.10.20.255", 0x7F0A14FF},
        {"255.255.255.255", INADDR_NONE},
        {"10.1.515", 0x0A010203},
        {"10.66051", 0x0A010203},
        {"167838211", 0x0A010203},
        {"0x0A.0x1.0X2.3", 0x0A010203},
        {"012.1.2.3", 0x0A010203},
        {"1.2.65535", 0x0102FFFF},
        {"1.2.3.256", INADDR_NONE},
        {"1.2.65536", INADDR_NONE},
        {"4294967296", INADDR_NONE},
        {"1.2.3.4.5", INADDR_NONE},
        {"", INADDR_NONE},
        {" 1.2.3.4", INADDR_NONE},
        {"1.2.3.4 ", INADDR_NONE},
        {"1..2.3", INADDR_NONE},
        {"1.2.3.", INADDR_NONE},
        {"0x", INADDR_NONE},
        {"08.1.1.1", INADDR_NONE},
        {"-1.2.3.4", INADDR_NONE},
        {"host.example", INADDR_NONE},
        {"99999999999999999999", INADDR_NONE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(inet_addr(c.text), c.expected == INADDR_NONE ? INADDR_NONE : htonl(c.expected))
            << c.text;
    EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
}

TEST_F(Winsock, GetHostByNameGivesIPv4AddressesPerThread) {
    hostent* h = gethostbyname("localhost");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_addrtype, AF_INET);
    EXPECT_EQ(h->h_length, 4);
    ASSERT_NE(h->h_addr_list[0], nullptr);
    bool bLoopback = false;
    // The list ends with a null pointer. It is searched whole, since the loopback address need not
    // come first.
    for (char** p = h->h_addr_list; *p; ++p)
        bLoopback = bLoopback || reinterpret_cast<in_addr*>(*p)->s_addr == htonl(0x7F000001);
    EXPECT_TRUE(bLoopback);

    const DWORD first = reinterpret_cast<in_addr*>(h->h_addr_list[0])->s_addr;
    std::string dotted = m_net + ".9";
    hostent* other = nullptr;
    DWORD otherAddr = 0;
    // The address is copied inside the thread, because the result belongs to that thread; after
    // the join only the pointer itself is compared.
    std::thread([&] {
        other = gethostbyname(dotted.c_str());
        if (other)
            otherAddr = reinterpret_cast<in_addr*>(other->h_addr_list[0])->s_addr;
    }).join();
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, h);
    EXPECT_EQ(otherAddr, Address(9));
    // This thread's result is untouched by the other thread's call.
    EXPECT_EQ(reinterpret_cast<in_addr*>(h->h_addr_list[0])->s_addr, first);

    WSASetLastError(0);
    EXPECT_EQ(gethostbyname(qrm::test::kUnresolvableHost), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
}

} // namespace
