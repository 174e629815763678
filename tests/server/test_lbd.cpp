// qrm-lbd as a black box on this test's own loopback network: what it answers (read by
// qrm-lbquery exactly as from qrm-lbsim), what it never answers, its reload, its agents, its
// status and metrics.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "server/report.h"
#include "tests/server/lbdtest.h"
#include "tests/tools/qrm-lbsim/lbsimtest.h"

namespace qrm::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Groups and applications as both programs are told them: Sales and Plain on host .10 (a
// listening RDP port stands for it), and 100 more groups without hosts, so the list takes
// several datagrams.
std::string FarmBody() {
    // The "@" stands for the network of the test's own hosts, and "@.10" for an address on it.
    // FarmScenario describes the same farm for the simulator, so a change here needs the same
    // change there.
    std::string s = R"(
[[group]]
name = "Sales"
protocols = ["rdp", "x"]
program = "calc"
working_directory = "/srv"
  [[group.host]]
  address = "@.10"
  check = "connect"
[[group]]
name = "Plain"
enabled = false
  [[group.host]]
  address = "@.10"
  check = "connect"
[[application]]
name = "Editor"
program = "edit.exe"
working_directory = "/apps"
group = "Sales"
[[application]]
name = "Viewer"
program = "view"
group = "Sales"
)";
    // Together with Sales and Plain these make 102 groups, the number that the test of --check
    // expects.
    for (int i = 0; i < 100; ++i)
        s += "[[group]]\nname = \"Group " + std::to_string(i) + "\"\nprotocols = [\"ica\"]\n";
    return s;
}

// Says in the simulator's terms what FarmBody says in the server's. The best host is given
// outright here, while the server has to find it. Protocols are bits: rdp 1, ica 2 and x 4.
json FarmScenario(const FarmFiles& f, int version) {
    json apps =
        json::array({{{"name", "Editor"},
                      {"program", "edit.exe"},
                      {"working_directory", "/apps"},
                      {"best_host", f.At("@.10")}},
                     {{"name", "Viewer"}, {"program", "view"}, {"best_host", f.At("@.10")}}});
    // Plain has protocols 1 although FarmBody gives it none, because rdp is the server's default.
    // Sales has rdp and x, so 1 + 4 = 5.
    json groups = json::array(
        {{{"name", "Sales"},
          {"protocols", 5},
          {"program", "calc"},
          {"working_directory", "/srv"},
          {"best_host", f.At("@.10")},
          {"apps", apps}},
         {{"name", "Plain"}, {"enabled", 0}, {"protocols", 1}, {"best_host", f.At("@.10")}}});
    for (int i = 0; i < 100; ++i)
        groups.push_back({{"name", "Group " + std::to_string(i)}, {"protocols", 2}});
    return {{"server_version", version}, {"groups", groups}};
}

// The simulator serves as the yardstick: for each protocol version the same commands run against
// it and then against the server, and the output and exit code must be equal.
TEST(LbdAnswers, QrmLbqueryReadsFromTheServerWhatItReadsFromTheSimulator) {
    // The first two words of each command are the key for its result, so no two commands may agree
    // in both.
    const std::vector<std::vector<std::string>> commands = {
        {"greet"},
        {"groups"},
        {"apps", "Sales"},
        {"apps", "Plain"},
        {"besthost", "Sales", "--user", "anna"},
        {"besthost", "Editor"},
        {"besthost", "Viewer"},
        {"besthost", "Group 7", "--protocol", "2"}, // no host: exit 1
    };
    for (int version : {4, 3, 2, 1}) {
        FarmFiles f;
        // Stands in for the host's RDP server. The server checks this port by connecting; without
        // a listener, it would offer no host.
        PortListener rdp(f.At("@.10"), 3389);
        std::map<std::string, RunResult> fromSim;
        {
            // Both programs use the same address, so the simulator lives in a block of its own and
            // is gone before the server starts.
            LbSim sim(FarmScenario(f, version).dump(), {f.server()});
            ASSERT_TRUE(sim.WaitReady()) << sim.Errors();
            for (const auto& c : commands)
                fromSim[c[0] + " " + (c.size() > 1 ? c[1] : "")] = LbQueryAt(f.server(), c);
        }
        // The files are made anew for each version, so no state is carried from one round to the
        // next.
        f.WriteServerConfig("version = " + std::to_string(version), FarmBody());
        auto lbd = f.StartServer();
        // The host is up once its port has been checked.
        ASSERT_TRUE(WaitFor([&] { return f.StatusRow("@.10")[3] == "rdp"; }, 20s))
            << f.Status().out;
        for (const auto& c : commands) {
            // Must be built exactly as in the loop above; a different key would silently add an
            // empty result to the map and compare with that.
            std::string key = c[0] + " " + (c.size() > 1 ? c[1] : "");
            RunResult r = LbQueryAt(f.server(), c);
            EXPECT_EQ(r.exitCode, fromSim[key].exitCode) << "v" << version << " " << key << r.err;
            EXPECT_EQ(r.out, fromSim[key].out) << "v" << version << " " << key;
        }
        // Guards against two outputs that are equal but cut short: the last group of the list must
        // be there. The key ends in a blank because the command has only one word.
        EXPECT_NE(fromSim["groups "].out.find("Group 99"), std::string::npos) << "v" << version;
    }
}

// Sends one request and returns the first datagram that comes back, or no bytes if none arrives
// within 5 seconds. Callers take an empty result to mean that the server stayed silent.
Bytes Answer(UdpFrom& u, const std::string& to, const Bytes& request) {
    u.Send(to, 2683, request);
    auto d = u.Receive(5s);
    return d ? *d : Bytes{};
}

// Sends a series of malformed datagrams followed by one good request from the same socket, so that
// silence can be told from slowness.
TEST(LbdSafety, DatagramsThatDoNotParseAreNeverAnswered) {
    FarmFiles f;
    f.WriteServerConfig("", FarmBody());
    auto lbd = f.StartServer();
    UdpFrom u(f.At("@.50"));
    // Covers an empty datagram, cut headers, types that are not requests, texts whose length or
    // ending is wrong, and good requests with bytes to spare. Each must be dropped whole, without
    // even an error reply.
    const std::vector<Bytes> bad = {
        {},
        {1},
        {1, 0, 4},
        {1, 1, 4, 0},
        {7, 0, 4, 0, 9},
        {2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}, // a reply, not a request
        {99, 0, 4, 0},
        {23, 0, 4, 0},
        Cat({{23, 2, 4, 0}, Wide("ab")}),       // count short of the NUL
        Cat({{23, 2, 4, 0}, {'a', 0, 'b', 0}}), // no NUL
        BestHostRequest(13, "Sales", "anna", 3),
        Cat({BestHostRequest(13, "Sales", "", 1), {0}}),
        Cat({GreetingRequest(), Bytes(600, 0)}),
    };
    for (const Bytes& d : bad)
        u.Send(f.server(), 2683, d);
    // The marker: once its answer is here, the server has dealt with all the datagrams before it.
    u.Send(f.server(), 2683, GreetingRequest());
    // Answers leave in the order of the requests: all that arrives is the greeting's.
    std::vector<Bytes> got = u.ReceiveAll(1500ms);
    // Exactly one answer, and its first byte shows that it is the reply to the greeting. A reply
    // to one of the bad datagrams would make it two.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], 2);
    // Dropped does not mean unnoticed: the log names the source.
    EXPECT_NE(lbd->Err().find("dropped from=" + f.At("@.50")), std::string::npos) << lbd->Err();
}

// The subnet @.128/25 holds the addresses .128 to .255, so .200 is answered and .5 is not.
TEST(LbdSafety, OnlyTheConfiguredSubnetsAreAnswered) {
    FarmFiles f;
    // The allow list of the helper is replaced by this one.
    WriteFile(f.configPath(),
              f.At("[server]\nlisten = [\"@.2\"]\nallow = [\"@.128/25\"]\nstatus_socket = \"" +
                   f.statusSocket() + "\"\n" + FarmBody()));
    auto lbd = f.StartServer();
    UdpFrom outside(f.At("@.5")), inside(f.At("@.200"));
    // Sent before the inside request. By the time that one is answered, the server has already
    // passed over this one, so the wait at the end does not depend on a slow start.
    outside.Send(f.server(), 2683, GroupListRequest());
    Bytes answer = Answer(inside, f.server(), GroupListRequest());
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[0], 8);
    // Not even a refusal is sent: a source outside the list gets no datagram at all.
    EXPECT_TRUE(outside.ReceiveAll(1s).empty());
}

// The limit is kept for each source. One sends 2000 greetings in 20 rounds, the other a single one
// in each round, and the second must get every answer.
TEST(LbdSafety, AFloodFromOneSourceDoesNotStarveAnother) {
    FarmFiles f;
    // The other client's 20 requests fit in its own bucket of 20, so it would lose an answer only
    // if the flood were charged to it.
    f.WriteServerConfig("rate = 20\nburst = 20", FarmBody());
    auto lbd = f.StartServer({});
    UdpFrom flood(f.At("@.5")), other(f.At("@.6"));
    auto start = std::chrono::steady_clock::now();
    int otherAnswered = 0;
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 100; ++i)
            flood.Send(f.server(), 2683, GreetingRequest());
        if (!Answer(other, f.server(), GreetingRequest()).empty())
            ++otherAnswered;
    }
    // The time is measured and not assumed, because the number of answers allowed by the rate
    // grows with it and a slow machine takes longer.
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Collected only after the rounds. This second of waiting is the one added to the measured
    // time in the bound below: a run of 2 seconds allows 20 + 20 * 3 = 80 answers.
    size_t floodAnswered = flood.ReceiveAll(1s).size();
    EXPECT_EQ(otherAnswered, 20);
    // The bucket: its size at first, then the rate.
    EXPECT_LE(floodAnswered, static_cast<size_t>(20 + 20 * (seconds + 1)));
    // The lower bound shows that the limiter lets the full bucket through and does not cut off the
    // source altogether.
    EXPECT_GE(floodAnswered, 20u);
}

// The group name holds an escape sequence for the terminal, and the user name a newline followed
// by text that looks like a log line of the server. Both must come out as visible escapes in the
// log and in the status.
TEST(LbdSafety, NamesFromTheNetworkCannotForgeLogLinesOrDriveTheTerminal) {
    FarmFiles f;
    f.WriteServerConfig("", FarmBody());
    auto lbd = f.StartServer();
    UdpFrom client(f.At("@.5"));
    // The group does not exist, yet the request is well formed, so it is answered and its names
    // reach the log.
    ASSERT_FALSE(Answer(client, f.server(),
                        BestHostRequest(13, "Sales\x1b[2J", "eve\nqrm-lbd: ready: forged", 1))
                     .empty());
    ASSERT_TRUE(lbd->WaitForErr("user=\"eve\\x0Aqrm-lbd: ready: forged\"")) << lbd->Err();
    // The same words may appear inside the quoted name, but not at the start of a line, where they
    // would pass for a message of the server.
    EXPECT_EQ(lbd->Err().find("\nqrm-lbd: ready: forged"), std::string::npos) << lbd->Err();
    std::string status = f.Status().out;
    EXPECT_NE(status.find("\"Sales\\x1B[2J\" user=\"eve\\x0Aqrm-lbd: ready: forged\""),
              std::string::npos)
        << status;
    // Not one raw escape byte may be in the listing, since it is meant to be shown on a terminal.
    EXPECT_EQ(status.find('\x1b'), std::string::npos);
}

// A list is of use only when it is complete, so it is sent even if the bucket cannot cover it. The
// cost is still charged, which delays the next answer to the same source.
TEST(LbdSafety, AListLongerThanTheBucketIsSentOnceAndThenPaced) {
    FarmFiles f;
    f.WriteServerConfig("rate = 1\nburst = 3", FarmBody());
    auto lbd = f.StartServer({});
    UdpFrom client(f.At("@.5"));
    client.Send(f.server(), 2683, GroupListRequest());
    std::vector<Bytes> first = client.ReceiveAll(1s);
    ASSERT_FALSE(first.empty());
    // Byte 5 of the answer holds its number of datagrams. If the list fitted in the bucket of 3,
    // the test would prove nothing, so this is asserted first.
    ASSERT_GT(first[0][5], 3) << "the answer needs more datagrams than the bucket holds";
    EXPECT_EQ(first.size(), first[0][5]);
    // Its datagrams were paid for: the next answer waits for the bucket to fill again.
    client.Send(f.server(), 2683, GroupListRequest());
    EXPECT_TRUE(client.ReceiveAll(1s).empty());
}

// Goes through three files: the first at the start, a good one that replaces it, and a bad one
// that must leave the second in force.
TEST(LbdReload, SighupTakesAGoodFileAndKeepsTheOldOneForABadOne) {
    FarmFiles f;
    f.WriteServerConfig("", "[[group]]\nname = \"First\"\n");
    auto lbd = f.StartServer();
    // The fields after the name are the program, enabled, the protocols and the working directory.
    // A group that gives only its name is enabled and serves rdp, which is 1.
    EXPECT_EQ(LbQueryAt(f.server(), {"groups"}).out, "group\tFirst\t\t1\t1\t\n");
    f.WriteServerConfig(
        "", "[[group]]\nname = \"First\"\n[[group]]\nname = \"Second\"\nprotocols = [\"x\"]\n");
    lbd->Signal(SIGHUP);
    // The signal returns before the server has acted on it, so the test waits for the log line
    // before it asks for the groups.
    ASSERT_TRUE(lbd->WaitForErr("configuration reloaded")) << lbd->Err();
    EXPECT_EQ(LbQueryAt(f.server(), {"groups"}).out,
              "group\tFirst\t\t1\t1\t\ngroup\tSecond\t\t1\t4\t\n");
    f.WriteServerConfig("", "[[group]]\nname = \"Third\"\nprotocol = [\"x\"]\n");
    lbd->Signal(SIGHUP);
    ASSERT_TRUE(lbd->WaitForErr("reload refused")) << lbd->Err();
    EXPECT_NE(lbd->Err().find("lbd.toml:9: group: unknown key \"protocol\""), std::string::npos)
        << lbd->Err();
    // The same list as before the bad file: neither Third nor an empty list may show.
    EXPECT_EQ(LbQueryAt(f.server(), {"groups"}).out,
              "group\tFirst\t\t1\t1\t\ngroup\tSecond\t\t1\t4\t\n");
}

// Runs the program with --check, which reads the configuration and the key file, reports and
// exits. The farm stays the same while the configuration and then the key file go wrong in turn.
TEST(LbdCheck, CheckNamesTheErrorsAndTheKeyFilesProblems) {
    FarmFiles f;
    // Reads the files anew at each call, so each step below only has to change them and call
    // again.
    auto check = [&] {
        return qrm::test::Run({BinPath("qrm-lbd"), "--check", "--config", f.configPath()});
    };
    f.WriteServerConfig("", FarmBody());
    RunResult ok = check();
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_NE(ok.out.find("102 groups, 2 applications: OK"), std::string::npos) << ok.out;

    // Two mistakes far apart, one in the server table and one in the last group. Both must be
    // reported by a single run, and "sales" collides with "Sales" despite the case.
    f.WriteServerConfig("rate = -1", FarmBody() + "[[group]]\nname = \"sales\"\n");
    RunResult bad = check();
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("lbd.toml:6: server.rate: must be a number"), std::string::npos)
        << bad.err;
    EXPECT_NE(bad.err.find("group \"sales\": a group or application of this name comes earlier"),
              std::string::npos)
        << bad.err;

    // Puts the good configuration back, so that from here on only the key file can cause a
    // failure. The hosts are checked by connection, yet the key file is still examined.
    f.WriteServerConfig("", FarmBody());
    chmod(f.keyPath().c_str(), 0644);
    RunResult open = check();
    EXPECT_EQ(open.exitCode, 1);
    EXPECT_NE(open.err.find("may be read or written by others"), std::string::npos) << open.err;
    unlink(f.keyPath().c_str());
    RunResult missing = check();
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot read the key file"), std::string::npos) << missing.err;
    WriteFile(f.keyPath(), "");
    // Restores the strict mode, so that the empty content is what gets reported and not the
    // permissions.
    chmod(f.keyPath().c_str(), 0600);
    RunResult empty = check();
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_NE(empty.err.find("is empty"), std::string::npos) << empty.err;
    // And the server does not start on it.
    RunResult run =
        qrm::test::Run({BinPath("qrm-lbd"), "--config", f.configPath()}, RunOptions{{}, "", 20s});
    EXPECT_EQ(run.exitCode, 1);
}

// Agents on hosts .10 and .11 (each with its RDP port), reporting every second.
std::string AgentFarm() {
    // None of the hosts names a check, so each stays down until an agent reports for it. Which of
    // them have an agent is up to the test; the third lets a test show a host without reports or
    // speak for it itself.
    return R"(
[[group]]
name = "Desk"
protocols = ["rdp"]
  [[group.host]]
  address = "@.10"
  [[group.host]]
  address = "@.11"
  [[group.host]]
  address = "@.12"
)";
}

// Runs qrm-lbquery once for each start and counts the hosts it names. Each answer may leave a
// pending session in the server, so calling this changes later choices.
std::map<std::string, int> Starts(const FarmFiles& f, int n, const std::string& user = "") {
    std::map<std::string, int> where;
    for (int i = 0; i < n; ++i) {
        std::vector<std::string> words{"besthost", "Desk"};
        if (!user.empty())
            words.insert(words.end(), {"--user", user});
        RunResult r = LbQueryAt(f.server(), words);
        // Skips the five characters before the address and takes the text up to the next tab: with
        // the tab at position 15, the address has 15 - 5 = 10 characters. A failed query counts as
        // "none".
        std::string host = r.exitCode == 0 ? r.out.substr(5, r.out.find('\t', 5) - 5) : "none";
        ++where[host];
    }
    return where;
}

// Compares the STATE column. The agents report with a delay, so callers usually put this in
// WaitFor.
bool StatusShows(const FarmFiles& f, const std::string& host, const std::string& state) {
    return f.StatusRow(host)[1] == state;
}

// Takes two hosts through the events of a working day in one run: both up, one drained, the
// other's RDP server gone, the first taken back, and at last its agent stopped. Each step builds
// on the state left by the one before.
TEST(LbdAgents, StartsFollowTheReportsOfTheAgents) {
    FarmFiles f;
    // Far longer than the test takes, so no pending session expires on the way and shifts the even
    // shares.
    f.WriteServerConfig("pending_seconds = 600", AgentFarm());
    auto lbd = f.StartServer();
    // Held by pointer so that the test can close a port at a chosen moment.
    auto rdp10 = std::make_unique<PortListener>(f.At("@.10"), 3389);
    auto rdp11 = std::make_unique<PortListener>(f.At("@.11"), 3389);
    auto a10 = f.StartAgent("@.10");
    auto a11 = f.StartAgent("@.11");
    ASSERT_TRUE(
        WaitFor([&] { return StatusShows(f, "@.10", "up") && StatusShows(f, "@.11", "up"); }, 20s))
        << f.Status().out;
    // .12 has no agent: down, never chosen. The others share the starts.
    EXPECT_EQ(Starts(f, 6), (std::map<std::string, int>{{f.At("@.10"), 3}, {f.At("@.11"), 3}}));

    // A user whose session the agent sees goes back to that host.
    EXPECT_EQ(Starts(f, 1, "zoe").size(), 1u);
    // The first request leaves a pending session for zoe, and this one learns which host it was.
    // The test does not assume a host, since the two are level at that point.
    std::string zoeHost = Starts(f, 1, "zoe").begin()->first;
    EXPECT_EQ(Starts(f, 3, "zoe"), (std::map<std::string, int>{{zoeHost, 3}}));

    // Draining is asked of the agent through its own configuration file, not of the server. The
    // server learns of it from a report, hence the wait afterwards.
    RunResult drain = qrm::test::Run(
        {BinPath("qrm-lbagent"), "--config", f.file("agent-" + f.At("@.10") + ".toml"), "drain"});
    ASSERT_EQ(drain.exitCode, 0) << drain.err;
    ASSERT_TRUE(WaitFor([&] { return StatusShows(f, "@.10", "drained"); }, 10s)) << f.Status().out;
    EXPECT_EQ(Starts(f, 4), (std::map<std::string, int>{{f.At("@.11"), 4}}));

    // .11's RDP server goes: within three periods it gets none; .10 is drained: nobody is left.
    rdp11.reset();
    // Waits on the ACCEPTS column and not on the state: the agent is still running and reporting,
    // but it no longer has a protocol to offer.
    ASSERT_TRUE(WaitFor([&] { return f.StatusRow("@.11")[3] == "-"; }, 10s)) << f.Status().out;
    EXPECT_EQ(Starts(f, 2), (std::map<std::string, int>{{"none", 2}}));
    RunResult undrain = qrm::test::Run(
        {BinPath("qrm-lbagent"), "--config", f.file("agent-" + f.At("@.10") + ".toml"), "undrain"});
    ASSERT_EQ(undrain.exitCode, 0) << undrain.err;
    ASSERT_TRUE(WaitFor([&] { return StatusShows(f, "@.10", "up"); }, 10s)) << f.Status().out;
    EXPECT_EQ(Starts(f, 2), (std::map<std::string, int>{{f.At("@.10"), 2}}));

    // An agent that stops: its host is down after three periods.
    a10->Stop();
    ASSERT_TRUE(WaitFor([&] { return StatusShows(f, "@.10", "down"); }, 10s)) << f.Status().out;
}

// The number of sessions and the list of names are separate in a report: the count must arrive in
// full even if the names have to be cut.
TEST(LbdAgents, ABusyHostWhoseUserNamesFillMoreThanAReportStillReports) {
    FarmFiles f;
    f.WriteServerConfig("rate = 1000\nburst = 1000", AgentFarm()); // 70 starts from one client
    auto lbd = f.StartServer();
    PortListener rdp(f.At("@.10"), 3389);
    // 70 remote sessions whose names together pass the size of one report.
    std::string sessions = f.file("logind");
    ASSERT_EQ(mkdir(sessions.c_str(), 0700), 0);
    // Starting at 10 keeps the number at two digits for all 70 users, so each name has the same
    // length and the number that fit can be worked out.
    auto user = [](int i) {
        return "member.of.the.accounts.department." + std::to_string(10 + i); // 36 characters each
    };
    // One small file for each session, in the form the agent reads when its sessions setting is
    // "logind".
    for (int i = 0; i < 70; ++i)
        WriteFile(sessions + "/" + std::to_string(i + 1),
                  "REMOTE=1\nSTATE=active\nUSER=" + user(i) + "\n");
    std::string config = f.file("busy-agent.toml");
    // Written by hand and not through StartAgent, because the agent must read its sessions from
    // the folder made above.
    WriteFile(config, f.At("servers = [\"@.2\"]\naddress = \"@.10\"\nperiod = 1\nkey_file = \"" +
                           f.keyPath() + "\"\nsessions = \"logind\"\nlogind_dir = \"" + sessions +
                           "\"\nstate_dir = \"" + f.file("busy-state") + "\"\n"));
    Child agent({BinPath("qrm-lbagent"), "--config", config});
    // All 70 sessions are counted, although their names would need 70 * 37 = 2590 bytes.
    ASSERT_TRUE(WaitFor([&] { return f.StatusRow("@.10")[4] == "70"; }, 20s))
        << f.Status().out << lbd->Err() << agent.Err();
    EXPECT_EQ(f.StatusRow("@.10")[1], "up");
    // As many names as fit travel: those users are known to hold a session.
    for (int i = 0; i < 70; ++i)
        Starts(f, 1, user(i));
    // Counts the answers that the log explains by the user's own session. Only .10 has an agent,
    // so each answer names that host and only the reason tells the two kinds apart.
    auto held = [&] {
        size_t n = 0;
        std::string err = lbd->Err();
        for (size_t at = 0; (at = err.find(" why=user", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    // 37 bytes a name in the 1,331 a report has for them.
    EXPECT_TRUE(WaitFor([&] { return held() == 35; }, 10s)) << lbd->Err();
}

// The test plays the agent of .12 and goes through the refusals in turn, checking after each that
// the host's state is what it was before.
TEST(LbdAgents, ForgedReplayedAndStaleReportsChangeNothing) {
    FarmFiles f;
    f.WriteServerConfig("", AgentFarm());
    auto lbd = f.StartServer();
    std::string err;
    // The same file that the server uses, so a report signed with this key fails only for the
    // reason being tested.
    auto key = lbfarm::LoadKeyFile(f.keyPath(), err);
    ASSERT_TRUE(key) << err;
    auto report = [&](uint64_t sequence, bool drained, const lbfarm::Key& k) {
        lbfarm::Report r;
        // A long period keeps the host up for three times 30 seconds after one report, so it does
        // not go down by itself while the test is running.
        r.periodSeconds = 30;
        r.sequence = sequence;
        r.hostNet = inet_addr(f.At("@.12").c_str());
        r.protocols = 1;
        r.availableMiB = 4096;
        r.drained = drained;
        return lbfarm::EncodeReport(r, k);
    };
    UdpFrom agent(f.At("@.12"));
    uint64_t now = lbfarm::WallMicros();
    // Well formed and on time but signed with a different key, so it must fail on the MAC and the
    // host must stay down.
    agent.Send(f.server(), 2684, report(now, false, lbfarm::Key(lbfarm::kKeyBytes, 1)));
    ASSERT_TRUE(lbd->WaitForErr("refused: bad MAC")) << lbd->Err();
    EXPECT_TRUE(StatusShows(f, "@.12", "down"));
    // Correctly signed, but two minutes old. The host has no earlier sequence to compare with, so
    // the clock alone refuses it.
    agent.Send(f.server(), 2684, report(now - 120'000'000, false, *key));
    ASSERT_TRUE(lbd->WaitForErr("refused: stale")) << lbd->Err();
    EXPECT_TRUE(StatusShows(f, "@.12", "down"));

    // Kept so that the very same bytes can be sent again later.
    Bytes first = report(now, false, *key);
    agent.Send(f.server(), 2684, first);
    ASSERT_TRUE(WaitFor([&] { return StatusShows(f, "@.12", "up"); }, 10s)) << f.Status().out;
    // One microsecond newer is enough to be accepted. Draining the host gives it a state that the
    // replayed report would undo.
    agent.Send(f.server(), 2684, report(now + 1, true, *key));
    ASSERT_TRUE(WaitFor([&] { return StatusShows(f, "@.12", "drained"); }, 10s)) << f.Status().out;
    // Valid in every respect except its age: its sequence is below the last one accepted. If it
    // were taken, the host would be back in service.
    agent.Send(f.server(), 2684, first);
    ASSERT_TRUE(lbd->WaitForErr("refused: replayed")) << lbd->Err();
    EXPECT_TRUE(StatusShows(f, "@.12", "drained")) << f.Status().out;
    // The other two hosts have no agent in this test, so with .12 still drained there is nothing
    // to choose.
    EXPECT_EQ(Starts(f, 1), (std::map<std::string, int>{{"none", 1}}));
}

// Reads the status slowly on one connection while another client sends greetings. A server that
// waited for the reader would leave them without an answer.
TEST(LbdOperation, ASlowStatusReaderDoesNotHoldOffTheAnswers) {
    FarmFiles f;
    // Enough hosts for a listing far larger than what the socket buffers hold.
    std::string body = "[[group]]\nname = \"Big\"\n";
    for (int i = 0; i < 10000; ++i)
        body += "[[group.host]]\naddress = \"10.77." + std::to_string(i / 250) + "." +
                std::to_string(i % 250 + 1) + "\"\n";
    f.WriteServerConfig("", body);
    auto lbd = f.StartServer({});
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connecting. A small buffer on this side makes the server's writes back up soon
    // instead of vanishing into the kernel.
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::snprintf(un.sun_path, sizeof un.sun_path, "%s", f.statusSocket().c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
    // Shared between the two threads: the test sets done to end the reader early, and the reader
    // adds to got to show that the listing has begun.
    std::atomic<bool> done{false};
    std::atomic<size_t> got{0};
    // 16 KiB every 400 ms: half a minute for the whole listing.
    std::thread reader([&] {
        char buf[16384];
        for (int i = 0; i < 400 && !done; ++i) {
            pollfd p{fd, POLLIN, 0};
            // The short limit keeps the thread from blocking in read, so it comes round to look at
            // done even when no data arrives.
            if (poll(&p, 1, 20) == 1) {
                ssize_t n = read(fd, buf, sizeof buf);
                // The end of the listing or an error: either way there is nothing more to read.
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            std::this_thread::sleep_for(400ms);
        }
    });
    // The server is writing the listing; requests come while the reader is still at it.
    ASSERT_TRUE(WaitFor([&] { return got > 0; }, 10s));
    UdpFrom client(f.At("@.7"));
    int answered = 0;
    for (int i = 0; i < 4; ++i)
        answered += !Answer(client, f.server(), GreetingRequest()).empty();
    done = true;
    // Joined before the socket is closed, because the reader uses the descriptor and the local
    // variables by reference.
    reader.join();
    close(fd);
    // Every greeting was answered within the 5 seconds that Answer allows, with the listing still
    // under way.
    EXPECT_EQ(answered, 4);
    EXPECT_GT(got, 0u);
}

// Sets up one host with two sessions and one answered request, then looks for the same facts in
// the status listing, in the log and in the metrics.
TEST(LbdOperation, StatusAndMetricsShowHostsAndAnswers) {
    FarmFiles f;
    f.WriteServerConfig("metrics = \"@.2:9683\"", AgentFarm());
    auto lbd = f.StartServer();
    PortListener rdp(f.At("@.10"), 3389);
    // Two connections to the RDP port, which the agent reports as two sessions.
    rdp.Connect();
    rdp.Connect();
    auto a10 = f.StartAgent("@.10");
    ASSERT_TRUE(WaitFor([&] { return f.StatusRow("@.10")[4] == "2"; }, 20s)) << f.Status().out;
    // The only request for a host in this test. The counts of 1 below, pending sessions and
    // answers alike, depend on that.
    EXPECT_EQ(Starts(f, 1, "ulla"), (std::map<std::string, int>{{f.At("@.10"), 1}}));
    std::string status = f.Status().out;
    EXPECT_NE(status.find("HOST             STATE    CHECK   ACCEPTS     SESSIONS PENDING"),
              std::string::npos)
        << status;
    std::vector<std::string> up = f.StatusRow("@.10"), down = f.StatusRow("@.11");
    // Only the first six columns are compared, as the later ones depend on time and on the load of
    // the machine.
    EXPECT_EQ(std::vector<std::string>(up.begin(), up.begin() + 6),
              (std::vector<std::string>{f.At("@.10"), "up", "agent", "rdp", "2", "1"}));
    // A host that never reported has no changing values, so its whole row can be compared.
    EXPECT_EQ(down, (std::vector<std::string>{f.At("@.11"), "down", "agent", "-", "-", "0", "never",
                                              "-", "-", "0"}));
    // The listing also shows recent answers with their reason: ulla has no session yet, so her
    // host was chosen by score.
    EXPECT_NE(status.find("besthost \"Desk\" user=\"ulla\" rdp -> " + f.At("@.10") + " (score)"),
              std::string::npos)
        << status;
    EXPECT_NE(
        lbd->Err().find(
            "answer from=127.0.0.1 kind=besthost name=\"Desk\" user=\"ulla\" protocol=1 host=" +
            f.At("@.10")),
        std::string::npos)
        << lbd->Err();

    // The metrics: one plain HTTP GET.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(9683);
    sa.sin_addr.s_addr = inet_addr(f.server().c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // HTTP/1.0 without keep-alive: the server closes the connection after the page, and the loop
    // below takes that as its end.
    std::string get = "GET /metrics HTTP/1.0\r\n\r\n";
    ASSERT_EQ(write(fd, get.data(), get.size()), static_cast<ssize_t>(get.size()));
    std::string page;
    char buf[4096];
    // A page may arrive in several pieces, so it reads until the connection ends and searches only
    // the whole text.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        page.append(buf, static_cast<size_t>(n));
    close(fd);
    EXPECT_NE(page.find("qrm_lbd_best_host_answers_total{result=\"host\"} 1"), std::string::npos)
        << page;
    EXPECT_NE(page.find("qrm_lbd_host_up{host=\"" + f.At("@.10") + "\"} 1"), std::string::npos)
        << page;
    EXPECT_NE(page.find("qrm_lbd_host_sessions{host=\"" + f.At("@.10") + "\"} 2"),
              std::string::npos)
        << page;
    // Looked for without its number, because how many reports have arrived by now depends on
    // timing.
    EXPECT_NE(page.find("qrm_lbd_reports_total{result=\"accepted\"}"), std::string::npos) << page;
}

} // namespace
} // namespace qrm::test
