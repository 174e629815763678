// The lab itself: hosts with their own interface, address and hardware address on one subnet,
// nothing outside it, links that delay and lose, partitions, and nothing left behind, even
// after a crash.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "tests/lab/lab.h"
#include "tests/platform/x11/xfixture.h"
#include "tests/support/testsupport.h"

namespace qrm::lab {
namespace {

using namespace std::chrono_literals;
using test::BinPath;

// Empty lines are dropped, so empty output gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// Runs ip in the test's own namespace, not in a host. With -o each interface is one line such as
// "2: eth0: <...>", whose second word is the name; the colon stays on it, which does no harm when
// two lists are compared.
std::vector<std::string> RootLinks() {
    auto r = test::Run({"ip", "-o", "link", "show"});
    std::vector<std::string> names;
    for (const auto& line : Lines(r.out)) {
        std::stringstream s(line);
        std::string index, name;
        s >> index >> name;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// iproute2 keeps each named namespace as a file of that name in this folder.
bool NamespaceExists(const std::string& name) {
    return std::filesystem::exists("/run/netns/" + name);
}

// A listener on port 9000 in host, ready to receive.
Process Listen(const Lab& lab, const Host& host, int seconds) {
    // The listener counts its seconds from about the moment it prints "ready", so whatever a test
    // sends must fit into that time. Without the wait for that line, a datagram could arrive
    // before the port is bound and be lost.
    Process p =
        lab.Start(host, {BinPath("qrm-lab-udp"), "listen", "9000", std::to_string(seconds)});
    EXPECT_TRUE(test::WaitFor([&] { return p.Out().find("ready") != std::string::npos; }, 20s))
        << p.Err();
    return p;
}

// A failed ASSERT returns from this helper, not from the calling test, which goes on with its
// later checks.
void Send(const Lab& lab, const Host& from, const std::string& to, const std::string& text) {
    auto r = lab.Run(from, {BinPath("qrm-lab-udp"), "send", to, "9000", text});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

std::vector<std::string> Received(Process& listener) {
    // The listener ends by itself when its time is up. Waiting for that, instead of for a first
    // line, is what lets a test show that nothing arrived.
    EXPECT_TRUE(listener.Wait(30s).has_value());
    auto lines = Lines(listener.Out());
    // Needs the ready line to be there, which Listen has waited for.
    lines.erase(lines.begin()); // "ready"
    return lines;
}

// Needs an echo running on port 9001 of the target. Each datagram gives one entry, a time in ms or
// "lost".
std::vector<std::string> Pings(const Lab& lab, const Host& from, const Host& to, int count) {
    auto r =
        lab.Run(from, {BinPath("qrm-lab-udp"), "ping", to.address, "9001", std::to_string(count)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Lines(r.out);
}

// Lost pings do not count. When every ping is lost the result is -1, so a caller's check for at
// least 0 doubles as a check that some echo came back.
double Median(std::vector<std::string> pings) {
    std::vector<double> ms;
    for (const auto& p : pings)
        if (p != "lost")
            ms.push_back(std::stod(p));
    if (ms.empty())
        return -1;
    std::sort(ms.begin(), ms.end());
    // For an even count this is the upper of the two middle values: index 2 of four, as well as of
    // five.
    return ms[ms.size() / 2];
}

TEST(LabHosts, EachHostHasItsInterfaceAddressAndHardwareAddressAndNoRouteOut) {
    QRM_REQUIRE_LAB();
    // Taken before the lab exists, so that the comparison shows any interface its set-up adds
    // here.
    auto before = RootLinks();
    Lab lab;
    auto& a =
        lab.AddHost({.name = "alpha", .address = "198.18.0.10/24", .mac = "02:51:aa:00:00:01"});
    auto& b = lab.AddHost({.name = "beta", .shaped = true});
    EXPECT_EQ(RootLinks(), before) << "the lab made an interface in this machine's namespace";

    struct Case {
        const Host* host;
        std::string address, mac;
    } cases[] = {{&a, "198.18.0.10", "02:51:aa:00:00:01"}, {&b, "198.18.0.1", "02:51:00:00:00:02"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host->name);
        EXPECT_EQ(c.host->address, c.address);
        auto link = lab.Run(*c.host, {"ip", "-o", "link", "show", "dev", "eth0"});
        EXPECT_NE(link.out.find("link/ether " + c.mac), std::string::npos) << link.out;
        // The comma matters: in "<BROADCAST,MULTICAST,UP,LOWER_UP>" it matches the UP flag itself
        // and not the end of LOWER_UP.
        EXPECT_NE(link.out.find(",UP"), std::string::npos) << link.out;
        auto addr = lab.Run(*c.host, {"ip", "-o", "-4", "addr", "show"});
        EXPECT_NE(addr.out.find("inet 127.0.0.1/8"), std::string::npos)
            << "loopback up: " << addr.out;
        EXPECT_NE(addr.out.find("inet " + c.address + "/24 brd 198.18.0.255"), std::string::npos)
            << addr.out;
        EXPECT_EQ(lab.Run(*c.host, {"ip", "-4", "route", "show", "default"}).out, "");
        EXPECT_EQ(lab.Run(*c.host, {"ip", "-4", "route", "get", "192.0.2.1"}).exitCode == 0, false)
            << "a route out of the subnet";
    }
}

TEST(LabHosts, RefusesAddressesOutsideTheTestRangeAndBadNames) {
    QRM_REQUIRE_LAB();
    Lab lab;
    struct Case {
        HostOptions host;
    } cases[] = {{{.name = "h1", .address = "10.0.0.1/24"}},
                 {{.name = "h2", .address = "198.20.0.1/24"}},
                 {{.name = "h3", .address = "198.18.0.1/8"}},
                 {{.name = "Upper"}},
                 {{.name = "waytoolongname"}},
                 {{.name = ""}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host.name + " " + c.host.address);
        EXPECT_THROW(lab.AddHost(c.host), std::invalid_argument);
        // The refusal must come before anything is made: no namespace may remain under the refused
        // name.
        EXPECT_FALSE(NamespaceExists(lab.prefix() + "-" + c.host.name));
    }
}

TEST(LabTraffic, UnicastAndSubnetBroadcastReachTheOtherHosts) {
    QRM_REQUIRE_LAB();
    Lab lab;
    auto& a = lab.AddHost({.name = "a"});
    auto& b = lab.AddHost({.name = "b"});
    // c is shaped so that the broadcast has to cross the switches and the wirefilter as well as
    // the bridge.
    auto& c = lab.AddHost({.name = "c", .shaped = true});
    auto lb = Listen(lab, b, 3), lc = Listen(lab, c, 3);
    Send(lab, a, "198.18.0.255", "everyone");
    // Each Send returns after its program has ended, so b gets the two datagrams in this order. c
    // listens on the same port and must not see the second.
    Send(lab, a, b.address, "justb");
    auto rb = Received(lb), rc = Received(lc);
    EXPECT_EQ(rb, (std::vector<std::string>{a.address + " everyone", a.address + " justb"}));
    EXPECT_EQ(rc, (std::vector<std::string>{a.address + " everyone"}));
}

TEST(LabTraffic, AnAddressChangedMovesTheHostToTheNewSubnet) {
    QRM_REQUIRE_LAB();
    Lab lab;
    auto& a = lab.AddHost({.name = "a", .address = "198.18.0.5/24"});
    auto& old = lab.AddHost({.name = "old", .address = "198.18.0.6/24"});
    auto& fresh = lab.AddHost({.name = "fresh", .address = "198.18.1.6/24"});
    // All three hosts stay on the one bridge; only the address and its subnet set a apart from old
    // afterwards.
    lab.SetAddress(a, "198.18.1.5/24");
    EXPECT_EQ(a.address, "198.18.1.5");
    auto lo = Listen(lab, old, 3), lf = Listen(lab, fresh, 3);
    Send(lab, a, "198.18.1.255", "moved");
    EXPECT_EQ(Received(lf), (std::vector<std::string>{"198.18.1.5 moved"}));
    EXPECT_EQ(Received(lo), std::vector<std::string>{})
        << "the old subnet's host took the new broadcast";
}

// Each SetLink call gives the whole shape, with fields left out back at 0, so the 100 percent loss
// step no longer has the 60 ms delay.
TEST(LabLinks, DelayAndLossFollowTheShapeSetAndCleared) {
    QRM_REQUIRE_LAB();
    Lab lab;
    auto& a = lab.AddHost({.name = "a"});
    auto& slow = lab.AddHost({.name = "slow", .shaped = true});
    Process echo = lab.Start(slow, {BinPath("qrm-lab-udp"), "echo", "9001"});
    ASSERT_TRUE(test::WaitFor([&] { return echo.Out().find("ready") != std::string::npos; }, 20s));

    EXPECT_GE(Median(Pings(lab, a, slow, 5)), 0) << "no echo through the unshaped wirefilter";
    lab.SetLink(slow, {.delayMs = 60});
    double delayed = Median(Pings(lab, a, slow, 5));
    // 60 ms each way makes 120 ms for the round trip; the bound of 110 leaves some room for
    // timing.
    EXPECT_GE(delayed, 110) << "60 ms each way, round trip";
    lab.SetLink(slow, {.lossPercent = 100});
    // Each lost ping waits out its 2 s, so this step takes about 6 s.
    auto lost = Pings(lab, a, slow, 3);
    EXPECT_EQ(std::count(lost.begin(), lost.end(), "lost"), 3);
    lab.SetLink(slow, {});
    double cleared = Median(Pings(lab, a, slow, 5));
    EXPECT_GE(cleared, 0);
    // Compared with the delayed median and not with a fixed time, so a slow machine does not fail
    // it.
    EXPECT_LT(cleared, delayed);

    EXPECT_THROW(lab.SetLink(a, {.delayMs = 5}), std::invalid_argument) << "a has a plain link";
}

TEST(LabLinks, PartitionDropsBothWaysUntilHealed) {
    QRM_REQUIRE_LAB();
    Lab lab;
    auto& a = lab.AddHost({.name = "a"});
    auto& b = lab.AddHost({.name = "b"});
    auto& c = lab.AddHost({.name = "c"});
    lab.Partition(a, b);
    {
        auto la = Listen(lab, a, 2), lb = Listen(lab, b, 2), lc = Listen(lab, c, 2);
        Send(lab, a, "198.18.0.255", "froma");
        // The send itself still succeeds across the partition, since UDP reports no loss to the
        // sender; only what the listeners print shows the drop.
        Send(lab, b, a.address, "fromb");
        EXPECT_EQ(Received(lb), std::vector<std::string>{});
        // A host hears its own broadcast, nothing of b.
        EXPECT_EQ(Received(la), (std::vector<std::string>{a.address + " froma"}));
        // c proves that the broadcast did leave a, so b's empty list comes from the partition and
        // not from a failed send.
        EXPECT_EQ(Received(lc), (std::vector<std::string>{a.address + " froma"}));
    }
    lab.Heal(a, b);
    // Repeats the direction that was blocked before, b to a, with a new listener because the first
    // one's time has run out.
    auto la = Listen(lab, a, 2);
    Send(lab, b, a.address, "healed");
    EXPECT_EQ(Received(la), (std::vector<std::string>{b.address + " healed"}));
}

// The process that listens on the socket at path, or -1 where nothing answers there.
pid_t ListenerAt(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The copy stops one byte short, so the zeroed structure keeps its terminating zero; a longer
    // path would be cut.
    path.copy(sa.sun_path, sizeof sa.sun_path - 1);
    pid_t pid = -1;
    ucred cred{};
    socklen_t len = sizeof cred;
    // For a connected Unix socket, SO_PEERCRED on the client's side gives the credentials of the
    // process that called listen, which is how a replaced socket file shows up as another pid.
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0)
        pid = cred.pid;
    close(fd);
    return pid;
}

// A host sees none of the machine's abstract X sockets, so an X server there that looked only at
// the shared socket folder would take display 0 or the very number of the display it runs on,
// replacing the machine's socket (and Xnest, opening its DISPLAY after it listens, would reach
// itself). It takes another number, the machine's sockets stay, and the DISPLAY stays reachable.
TEST(LabX, AServerInAHostTakesANumberOfItsOwnAndLeavesTheMachinesSockets) {
    QRM_REQUIRE_LAB();
    test::XvfbServer machine;
    ASSERT_TRUE(machine.running());
    // A display such as ":99" loses its colon here and gives the socket name "X99".
    std::string machineSocket = "/tmp/.X11-unix/X" + machine.display().substr(1);
    Lab lab;
    auto& host = lab.AddHost({.name = "x"});
    // No display number is given: with -displayfd 1 Xvfb picks a free one itself and writes it to
    // its standard output, followed by a newline.
    Process server =
        lab.Start(host, {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "64x64x8"});
    // Waiting for the newline makes sure the number is complete before it is read.
    ASSERT_TRUE(test::WaitFor([&] { return server.Out().find('\n') != std::string::npos; }, 20s))
        << server.Err();
    std::string number = server.Out().substr(0, server.Out().find('\n'));
    EXPECT_NE(":" + number, machine.display());
    EXPECT_NE(ListenerAt("/tmp/.X11-unix/X" + number), server.pid())
        << "the host's server replaced the machine's socket of display :" << number;
    EXPECT_EQ(ListenerAt(machineSocket), machine.pid());
    // Without a -display argument xdpyinfo uses the DISPLAY of its environment, so this reaches
    // the machine's server from inside the host.
    auto r = lab.Run(host, {"xdpyinfo"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("name of display:    " + machine.display()), std::string::npos) << r.out;
    server.Stop(SIGTERM);
    // Checked again after the stop, because an X server removes its socket file as it exits and
    // must not take the machine's with it.
    EXPECT_EQ(ListenerAt(machineSocket), machine.pid());
}

TEST(LabCleanUp, NothingIsLeftWhenTheLabEnds) {
    QRM_REQUIRE_LAB();
    std::string prefix;
    std::optional<Process> echo; // outlives the lab, which must end it all the same
    {
        Lab lab;
        prefix = lab.prefix();
        auto& s = lab.AddHost({.name = "s", .shaped = true});
        echo.emplace(lab.Start(s, {BinPath("qrm-lab-udp"), "echo", "9001"}));
        ASSERT_TRUE(NamespaceExists(prefix + "-s"));
        ASSERT_TRUE(NamespaceExists(prefix + "-hub"));
        ASSERT_TRUE(echo->Running());
    }
    for (const auto& n : {"-s", "-hub"})
        EXPECT_FALSE(NamespaceExists(prefix + n)) << n;
    EXPECT_FALSE(std::filesystem::exists("/run/qrm-lab/" + prefix));
    EXPECT_FALSE(std::filesystem::exists("/run/qrm-lab/" + prefix + ".lock"));
    // The program runs for ever on its own, so an exit code here means that the lab ended it.
    EXPECT_TRUE(echo->Wait(10s).has_value()) << "the lab's program still runs";
    // With -f, pgrep matches whole command lines, so it finds programs started with a path in this
    // run's state folder. It does not list itself.
    auto vde = test::Run({"pgrep", "-f", "/run/qrm-lab/" + prefix});
    EXPECT_EQ(vde.out, "") << "the lab's switches still run";
}

// A test process that dies without its clean-up: the next sweep removes its namespaces, its
// switches and its state, and leaves a live lab alone.
TEST(LabCleanUp, ASweepRemovesWhatACrashedRunLeftAndSparesLiveOnes) {
    QRM_REQUIRE_LAB();
    // Created before the crash because starting a Lab sweeps too; one started later could remove
    // the leftovers before the explicit call below.
    Lab live;
    live.AddHost({.name = "keep"});

    // The child sends its lab's prefix through this pipe, and only once the lab and its host are
    // complete.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        try {
            auto* lab = new Lab; // never destroyed: the process is killed
            lab->AddHost({.name = "gone", .shaped = true});
            std::string line = lab->prefix() + "\n";
            if (write(fds[1], line.data(), line.size()) < 0)
                _exit(3);
            // Keeps the lab alive until the SIGKILL, which lets no destructor run.
            pause();
        } catch (...) {
        }
        // A child that fails must end here without returning into the test runner, whose other
        // tests it would otherwise carry on with.
        _exit(2);
    }
    // With the parent's write end closed, a child that dies without writing gives end of file
    // instead of a read that blocks for ever.
    close(fds[1]);
    char buf[64] = {};
    ssize_t n = 0;
    for (int tries = 0; tries < 100 && n <= 0; ++tries)
        n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    kill(child, SIGKILL);
    // Once this returns the child's open files are closed, its lab's lock among them, so the sweep
    // can see the run as dead.
    waitpid(child, nullptr, 0);
    // A complete message is 9 bytes: "ql", six hex digits and the newline. The first 8 are the
    // prefix.
    ASSERT_GT(n, 8) << "the crashing run made no lab";
    std::string crashed(buf, 8);
    ASSERT_TRUE(NamespaceExists(crashed + "-gone"));

    // At least one, not exactly one: other dead runs on this machine may be swept in the same
    // call.
    EXPECT_GE(Lab::Sweep(), 1);
    EXPECT_FALSE(NamespaceExists(crashed + "-gone"));
    EXPECT_FALSE(NamespaceExists(crashed + "-hub"));
    EXPECT_FALSE(std::filesystem::exists("/run/qrm-lab/" + crashed));
    auto vde = test::Run({"pgrep", "-f", "/run/qrm-lab/" + crashed});
    EXPECT_EQ(vde.out, "") << "switches of the crashed run still run";
    EXPECT_TRUE(NamespaceExists(live.prefix() + "-keep"));
    // Running a program shows that the spared host still works, beyond its name still existing.
    EXPECT_EQ(live.Run(live.host("keep"), {"true"}).exitCode, 0);
}

// Where the lab cannot run, its tests say so: skipped with the reason, failed under CI.
TEST(LabCleanUp, WithoutItsToolsTheLabSkipsHereAndFailsUnderCi) {
    // Unavailable keeps its answer for the life of a process, so a changed environment needs a new
    // one. The test runs its own binary by absolute path, which works without a usable PATH.
    std::string self = std::filesystem::canonical("/proc/self/exe").string();
    struct Case {
        std::optional<std::string> ci;
        bool fails;
        std::string says;
    } cases[] = {{std::nullopt, false, "the network lab cannot run here: "},
                 {"true", true, "the network lab cannot run under CI: "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ci.value_or("unset"));
        test::RunOptions options;
        options.env["PATH"] = "/nonexistent";
        // The unset case passes an empty CI, so a value of "true" inherited from the outer run
        // does not reach the child.
        options.env["CI"] = c.ci.value_or("");
        auto r = test::Run(
            {self, "--gtest_filter=LabTraffic.UnicastAndSubnetBroadcastReachTheOtherHosts"},
            options);
        // A skipped test leaves GoogleTest's exit code at 0 and a failed one makes it non-zero,
        // which tells the two cases apart.
        EXPECT_EQ(r.exitCode != 0, c.fails) << r.out << r.err;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
}

} // namespace
} // namespace qrm::lab
