// qrm-lbsim as a black box: raw datagrams in, replies checked byte by byte, log lines read back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "tests/tools/qrm-lbsim/lbsimtest.h"

namespace qrm::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// One simulator on this test's own /24: .1 (unicast) and .255 (broadcast).
struct Sim {
    explicit Sim(const json& scenario, std::vector<std::string> extra = {})
        : net(UniqueLoopbackNet()), unicast(net + ".1"), broadcast(net + ".255"),
          sim(scenario.dump(), {unicast, broadcast}, extra) {
        // The result is stored because gtest's fatal assertions cannot be used in a constructor.
        // Tests check it before sending, and print the child's standard error when it is false.
        ready = sim.WaitReady();
    }
    // Members are initialised in declaration order, and the constructor builds both addresses from
    // net and passes them to sim. Moving sim above them would hand it strings that do not exist
    // yet.
    std::string net, unicast, broadcast;
    LbSim sim;
    bool ready = false;
};

// Sends one request and returns the one reply.
Bytes Ask(UdpClient& c, const std::string& to, const Bytes& request) {
    // A timeout gives an empty vector, so a missing reply shows up as a failed comparison in the
    // calling test rather than as access to an empty optional.
    c.Send(to, request);
    auto r = c.Receive();
    return r ? r->data : Bytes{};
}

// The entries differ in what they leave out: Notes has no working directory or host, and
// Engineering has no host and no apps. Tests use these gaps to check what is sent for absent
// values.
json TwoGroups() {
    return json::parse(R"({
      "server_version": 4,
      "groups": [
        {"name": "Sales", "enabled": 1, "protocols": 3, "reserved": [7, 9], "program": "",
         "working_directory": "", "best_host": "192.0.2.10", "number": 42,
         "apps": [{"name": "Calculator", "program": "calc.exe", "working_directory": "C:\\w",
                   "best_host": "192.0.2.11"},
                  {"name": "Notes", "program": "notes.exe"}]},
        {"name": "Engineering", "enabled": 0, "protocols": 4, "program": "xterm",
         "working_directory": "/home"}
      ]})");
}

// The one reply of a fresh TwoGroups() simulator of the given server version.
Bytes AskTwoGroups(uint16_t version, const Bytes& request) {
    json s = TwoGroups();
    s["server_version"] = version;
    Sim sim(s);
    if (!sim.ready) {
        // ASSERT_TRUE returns without a value and so cannot be used in a function that returns
        // Bytes. The failure is recorded here and an empty reply returned.
        ADD_FAILURE() << sim.sim.Errors();
        return {};
    }
    UdpClient c;
    return Ask(c, sim.unicast, request);
}

TEST(LbSimGreeting, ReplyCarriesVersionQueryServerAndExtraWait) {
    json s = TwoGroups();
    s["server_version"] = 3;
    s["extra_wait"] = 25;
    Sim sim(s);
    ASSERT_TRUE(sim.ready) << sim.sim.Errors();
    UdpClient c;
    // Asked directly, the query server is the address asked; asked by broadcast, the unicast one.
    for (const std::string& to : {sim.unicast, sim.broadcast}) {
        // Byte 2 is the server version, 3 here, followed by the query server in network order and
        // the extra wait as a little-endian word: 4 + 4 + 4 = 12 bytes.
        Bytes expect = Cat({{2, 0, 3, 0}, Addr(sim.unicast), Le32(25)});
        EXPECT_EQ(Ask(c, to, GreetingRequest()), expect) << to;
    }
    // The loop logged two greetings, so the predicate also compares the destination to pick the
    // broadcast one. Its version is 4, the byte inside the request, although this server is
    // configured as version 3.
    auto line = sim.sim.WaitForLine([&](const json& j) {
        return LogField(j, "event") == "request" && LogField(j, "kind") == "greeting" &&
               LogField(j, "to") == sim.broadcast;
    });
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["from"], "127.0.0.1");
    EXPECT_EQ((*line)["version"], 4);
    EXPECT_EQ((*line)["query_server"], sim.unicast);
}

TEST(LbSimGreeting, QueryServerFromScenario) {
    json s = TwoGroups();
    s["query_server"] = "0.0.0.0"; // a greeting that fails on the client
    Sim sim(s);
    ASSERT_TRUE(sim.ready) << sim.sim.Errors();
    UdpClient c;
    EXPECT_EQ(Ask(c, sim.unicast, GreetingRequest()), Cat({{2, 0, 4, 0}, Le32(0), Le32(0)}));
}

TEST(LbSimGroupList, RecordFormsByVersion) {
    // Latin-1 é shows the 8-bit form: one byte, not two.
    json s = json::parse(R"({"groups": [{"name": "Caf\u00e9", "enabled": 5, "protocols": 3,
        "reserved": [7, 9], "program": "p", "working_directory": "w"}]})");
    // These three words open the record in every version. The value 5 for enabled shows that the
    // number is passed through as it is and not reduced to 0 or 1.
    Bytes words1 = Cat({Le32(5), Le32(3), Le32(7)});
    // Version 1 has three words and 8-bit texts, so its record is 12 + 5 + 2 = 19 bytes. Version 2
    // adds the second reserved word and switches to UTF-16, version 3 has the same form, and
    // version 4 appends the working directory.
    struct Case {
        uint16_t version;
        Bytes record;
    } cases[] = {
        {1, Cat({words1, Narrow("Caf\xe9"), Narrow("p")})},
        {2, Cat({words1, Le32(9), Wide("Caf\xe9"), Wide("p")})},
        {3, Cat({words1, Le32(9), Wide("Caf\xe9"), Wide("p")})},
        {4, Cat({words1, Le32(9), Wide("Caf\xe9"), Wide("p"), Wide("w")})},
    };
    for (const auto& c : cases) {
        s["server_version"] = c.version;
        Sim sim(s);
        ASSERT_TRUE(sim.ready) << sim.sim.Errors();
        UdpClient u;
        EXPECT_EQ(Ask(u, sim.unicast, GroupListRequest()),
                  Cat({{8, 1, uint8_t(c.version), 0, 0, 1, 0, 0}, c.record}))
            << "v" << c.version;
    }
}

TEST(LbSimGroupList, MixedVersionsTypeSixteenAndDroppedDatagram) {
    json s = TwoGroups();
    s["groups"].push_back({{"name", "Third"}, {"protocols", 1}});
    // With one record per datagram the three groups need three datagrams. The version list has
    // only two entries, and the third datagram is still expected as version 4, so the list does
    // not start over at 1. The drop entry counts datagrams from 1.
    s["group_list"] = {{"reply_type", 16},
                       {"records_per_datagram", 1},
                       {"record_versions", {1, 4}},
                       {"announce", 3},
                       {"drop", {2}}};
    Sim sim(s);
    ASSERT_TRUE(sim.ready) << sim.sim.Errors();
    UdpClient c;
    c.Send(sim.unicast, GroupListRequest());
    // Both replies come from a single request, so they are read one after the other. The
    // comparisons below rely on their order: Sales first, Third second.
    auto first = c.Receive(), second = c.Receive();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(
        first->data,
        Cat({{16, 1, 1, 0, 0, 3, 0, 0}, Le32(1), Le32(3), Le32(7), Narrow("Sales"), Narrow("")}));
    // The second datagram (Engineering) is dropped; the third keeps its own version 4.
    EXPECT_EQ(second->data, Cat({{16, 1, 4, 0, 0, 3, 0, 0},
                                 Le32(1),
                                 Le32(1),
                                 Le32(0),
                                 Le32(0),
                                 Wide("Third"),
                                 Wide(""),
                                 Wide("")}));
    auto line = sim.sim.WaitForLine([](const json& j) { return LogField(j, "kind") == "groups"; });
    ASSERT_TRUE(line);
    // This counts the datagrams really sent, whereas byte 5 of each reply carries the announced 3.
    EXPECT_EQ((*line)["datagrams"], 2);
    EXPECT_EQ((*line)["dropped"], json({2}));
    EXPECT_FALSE(c.Receive(200ms)) << "nothing beyond the two sent datagrams";
}

TEST(LbSimGroupList, FillsDatagramsUpTo512Bytes) {
    json s;
    s["groups"] = json::array();
    // Even in the short version 1 form a record with a two-digit name takes 12 + 16 + 1 = 29
    // bytes. Forty records therefore exceed 1100 bytes and cannot share one datagram of 512.
    for (int i = 0; i < 40; ++i)
        s["groups"].push_back({{"name", "Group number " + std::to_string(i)}});
    Sim sim(s);
    ASSERT_TRUE(sim.ready) << sim.sim.Errors();
    UdpClient c;
    c.Send(sim.unicast, GroupListRequest());
    unsigned records = 0, datagrams = 0, announced = 0;
    // Byte 1 is the number of records in this datagram and byte 5 the number of datagrams in the
    // whole list. The loop stops once that many have arrived, or after a second of silence, in
    // which case the checks below show what is missing.
    while (auto r = c.Receive(1s)) {
        ASSERT_LE(r->data.size(), 512u);
        ASSERT_GE(r->data.size(), 8u);
        records += r->data[1];
        announced = r->data[5];
        if (++datagrams == announced)
            break;
    }
    EXPECT_GT(datagrams, 1u);
    EXPECT_EQ(datagrams, announced);
    EXPECT_EQ(records, 40u);
}

TEST(LbSimGroupList, EmptyListIsOneDatagramWithCountZero) {
    Sim sim(json::parse(R"({"server_version": 2, "groups": []})"));
    ASSERT_TRUE(sim.ready) << sim.sim.Errors();
    UdpClient c;
    // Byte 1 is 0 records and byte 5 is 1 datagram, so a client can tell an empty list from a lost
    // reply.
    EXPECT_EQ(Ask(c, sim.unicast, GroupListRequest()), Bytes({8, 0, 2, 0, 0, 1, 0, 0}));
}

TEST(LbSimAppList, RecordsOfTheNamedGroup) {
    // Byte 1 counts the apps and the texts follow without any length, each ended by its NUL. Notes
    // has no working directory, so version 4 still sends an empty text to keep three texts per
    // record, while version 2 sends two. A group without apps and an unknown group give the same
    // empty reply.
    struct Case {
        uint16_t version;
        std::string group;
        Bytes expect;
    } cases[] = {
        {4, "Sales",
         Cat({{24, 2, 4, 0, 0, 1, 0, 0},
              Wide("Calculator"),
              Wide("calc.exe"),
              Wide("C:\\w"),
              Wide("Notes"),
              Wide("notes.exe"),
              Wide("")})},
        {2, "Sales",
         Cat({{24, 2, 2, 0, 0, 1, 0, 0},
              Wide("Calculator"),
              Wide("calc.exe"),
              Wide("Notes"),
              Wide("notes.exe")})},
        {4, "Engineering", {24, 0, 4, 0, 0, 1, 0, 0}},
        {4, "Nobody", {24, 0, 4, 0, 0, 1, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AskTwoGroups(c.version, AppListRequest(c.group)), c.expect) << c.group;
}

TEST(LbSimBestHost, ReplyFormsByRequestTypeAndServerVersion) {
    // The name may be an app, like Calculator, or a group, like Sales, whose number 42 fills the
    // word after the host. In the counted forms byte 1 covers the NUL: "calc.exe" is 9 units, so
    // 18 bytes in UTF-16 and 9 in 8-bit text. Request type 13 is answered by type 14, and type 3
    // by type 4. Engineering has a program but no host, and the program is withheld too.
    struct Case {
        uint16_t version;
        uint8_t requestType;
        std::string group;
        Bytes expect;
    } cases[] = {
        // Version 4: program and working directory, each with its NUL; byte 1 unused.
        {4, 13, "Calculator",
         Cat({{14, 0, 4, 0}, Addr("192.0.2.11"), Le32(0), Wide("calc.exe"), Wide("C:\\w")})},
        // Below 4: counted UTF-16 program (byte 1 = bytes with NUL), no working directory.
        {2, 13, "Calculator", Cat({{14, 18, 2, 0}, Addr("192.0.2.11"), Le32(0), Wide("calc.exe")})},
        {0, 13, "Sales", Cat({{14, 2, 0, 0}, Addr("192.0.2.10"), Le32(42), Wide("")})},
        // Version 1 asked with type 3: counted 8-bit program.
        {1, 3, "Calculator", Cat({{4, 9, 1, 0}, Addr("192.0.2.11"), Le32(0), Narrow("calc.exe")})},
        // No host configured, or an unknown name: host 0 and no texts.
        {4, 13, "Engineering", Cat({{14, 0, 4, 0}, Le32(0), Le32(0), Wide(""), Wide("")})},
        {1, 3, "Nobody", Cat({{4, 1, 1, 0}, Le32(0), Le32(0), Narrow("")})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AskTwoGroups(c.version, BestHostRequest(c.requestType, c.group, "", 1)), c.expect)
            << "v" << c.version << " " << c.group;
}

TEST(LbSimBestHost, LogsDecodedRequest) {
    Sim sim(TwoGroups());
    ASSERT_TRUE(sim.ready) << sim.sim.Errors();
    UdpClient c;
    // Waiting for each reply keeps the requests in step. Only the arrival matters here, since the
    // byte layout is checked in the test above.
    EXPECT_FALSE(Ask(c, sim.unicast, BestHostRequest(13, "Sales", "alice", 4)).empty());
    EXPECT_FALSE(Ask(c, sim.unicast, BestHostRequest(3, "Sales", "", 2)).empty());
    EXPECT_FALSE(Ask(c, sim.unicast, AppListRequest("Sales")).empty());
    EXPECT_TRUE(sim.sim.WaitForLine([](const json& j) {
        return LogField(j, "kind") == "apps" && LogField(j, "group") == "Sales";
    }));
    // A log line without a type yields null from LogField, which never equals a number, so lines
    // such as the ready event are passed over without an error.
    auto v4 = sim.sim.WaitForLine([](const json& j) { return LogField(j, "type") == 13; });
    auto v1 = sim.sim.WaitForLine([](const json& j) { return LogField(j, "type") == 3; });
    ASSERT_TRUE(v4 && v1);
    EXPECT_EQ((*v4)["user"], "alice");
    EXPECT_EQ((*v4)["group"], "Sales");
    EXPECT_EQ((*v4)["protocol"], 4);
    EXPECT_EQ((*v4)["host"], "192.0.2.10");
    // The second request passed no user, so its count byte was 0, and the log shows null rather
    // than an empty string.
    EXPECT_EQ((*v1)["user"], nullptr);
    EXPECT_EQ((*v1)["group"], "Sales");
    EXPECT_EQ((*v1)["version"], 1);
    EXPECT_EQ((*v1)["protocol"], 2);
}

TEST(LbSimBehaviour, SilentRequestTypesGetNoReply) {
    json s = TwoGroups();
    // A list entry may be a name or a type number. The name "besthost" covers type 13 but not type
    // 3, which the third request relies on.
    s["silent"] = {"besthost", 7};
    Sim sim(s);
    ASSERT_TRUE(sim.ready) << sim.sim.Errors();
    UdpClient c;
    c.Send(sim.unicast, BestHostRequest(13, "Sales", "", 1));
    c.Send(sim.unicast, GroupListRequest());
    c.Send(sim.unicast, BestHostRequest(3, "Sales", "", 1)); // not silenced: answered
    // Type 4 answers request type 3. As it is the first reply to arrive although that request was
    // sent last, the two earlier ones were not answered before it.
    auto r = c.Receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data[0], 4);
    // The log lines show that both silenced requests were received and deliberately left
    // unanswered. Without this check, a lost datagram would look the same to the client.
    for (int type : {13, 7})
        EXPECT_TRUE(sim.sim.WaitForLine([&](const json& j) {
            return LogField(j, "type") == type && LogField(j, "reply") == "silent";
        })) << type;
    EXPECT_FALSE(c.Receive(200ms));
}

TEST(LbSimBehaviour, DelayHoldsRepliesBack) {
    json s = TwoGroups();
    s["delay_ms"] = 400;
    Sim sim(s);
    ASSERT_TRUE(sim.ready) << sim.sim.Errors();
    UdpClient c;
    // The clock starts before the send, so the measured time covers the whole delay. The default
    // receive timeout of 5 seconds leaves ample room above 400 ms.
    auto start = std::chrono::steady_clock::now();
    c.Send(sim.unicast, GreetingRequest());
    ASSERT_TRUE(c.Receive());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
}

TEST(LbSimBehaviour, RepliesReachTheRequestersPort) {
    Sim sim(TwoGroups());
    ASSERT_TRUE(sim.ready) << sim.sim.Errors();
    // Two sockets have two different ports, and each sends another request type. A reply sent to
    // the wrong port would show up as the wrong first byte.
    UdpClient a, b;
    a.Send(sim.unicast, GreetingRequest());
    b.Send(sim.unicast, GroupListRequest());
    auto ra = a.Receive(), rb = b.Receive();
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->data[0], 2);
    EXPECT_EQ(rb->data[0], 8);
}

TEST(LbSimBroadcast, TwoSimulatorsOnOneBroadcastAddressBothAnswer) {
    std::string net = UniqueLoopbackNet();
    LbSim one(TwoGroups().dump(), {net + ".1", net + ".255"});
    LbSim two(TwoGroups().dump(), {net + ".2", net + ".255"});
    ASSERT_TRUE(one.WaitReady() && two.WaitReady()) << one.Errors() << two.Errors();
    UdpClient c;
    c.Send(net + ".255", GreetingRequest());
    // Bytes 4 to 7 hold the query server, which is each simulator's own unicast address even when
    // asked by broadcast. A set is used because the two replies may come in either order, and one
    // simulator answering twice would leave it one entry short.
    std::set<std::string> servers;
    for (int i = 0; i < 2; ++i) {
        auto r = c.Receive();
        ASSERT_TRUE(r) << "reply " << i + 1;
        ASSERT_EQ(r->data.size(), 12u);
        servers.insert(std::to_string(r->data[4]) + "." + std::to_string(r->data[5]) + "." +
                       std::to_string(r->data[6]) + "." + std::to_string(r->data[7]));
    }
    EXPECT_EQ(servers, (std::set<std::string>{net + ".1", net + ".2"}));
    EXPECT_FALSE(c.Receive(200ms)) << "each simulator answers once";
}

// A server's own address is not shared: a second simulator on it says why and ends, and the
// first one keeps its traffic.
TEST(LbSimBroadcast, AnAddressAnotherSimulatorServesIsRefused) {
    std::string net = UniqueLoopbackNet();
    LbSim first(TwoGroups().dump(), {net + ".2"});
    ASSERT_TRUE(first.WaitReady()) << first.Errors();
    LbSim second(TwoGroups().dump(), {net + ".2"});
    EXPECT_EQ(second.WaitExit(std::chrono::seconds(10)), 1) << second.Errors();
    EXPECT_NE(second.Errors().find("another simulator or server serves this address"),
              std::string::npos)
        << second.Errors();
    EXPECT_EQ(second.Output().find("\"ready\""), std::string::npos) << second.Output();
    UdpClient c;
    c.Send(net + ".2", GreetingRequest());
    EXPECT_TRUE(c.Receive()) << "the first simulator no longer answers";
    EXPECT_TRUE(first.WaitForLine([](const json& j) { return LogField(j, "kind") == "greeting"; }));
}

// The relay carries the address replies go to; one from another user must not be served.
TEST(LbSimBroadcast, RelayFromAnotherUserIsRefused) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to send as another user";
    Sim sim(TwoGroups());
    ASSERT_TRUE(sim.ready) << sim.sim.Errors();
    UdpClient victim;
    victim.Send(sim.unicast, GreetingRequest()); // learn the victim's port from the log
    ASSERT_TRUE(victim.Receive());
    auto line =
        sim.sim.WaitForLine([](const json& j) { return LogField(j, "kind") == "greeting"; });
    ASSERT_TRUE(line);
    // The log gives the port as a number in host order. After htons, writing the low byte first
    // yields network order on a little-endian machine: 40000 is 0x9C40, becomes 0x409C, and is
    // sent as 9C 40.
    uint16_t port = htons(uint16_t((*line)["port"].get<int>()));
    // The socket name is made of the broadcast address and the simulator's process id, so it
    // points at this one instance.
    std::string name = "qrm-lbsim/" + sim.broadcast + "/" + std::to_string(sim.sim.pid());
    // A child does the sending because setuid by root cannot be undone, and the test process must
    // keep its rights. The child leaves through _exit on every path: a normal return would run the
    // Sim destructor in the child and stop the parent's simulator.
    pid_t child = fork();
    if (child == 0) {
        if (setuid(65534) != 0)
            _exit(2);
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        // The first byte of sun_path stays zero, which on Linux selects the abstract namespace,
        // where no file exists.
        std::memcpy(un.sun_path + 1, name.data(), name.size());
        Bytes msg =
            Cat({Addr("127.0.0.1"), {uint8_t(port), uint8_t(port >> 8)}, GreetingRequest()});
        // In an abstract address every byte within the length belongs to the name. The length
        // therefore ends exactly after the name; the full structure size would add trailing zeros
        // and address a different socket.
        socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        _exit(sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&un), len) ==
                      ssize_t(msg.size())
                  ? 0
                  : 3);
    }
    int status = 0;
    // Exit code 2 means the user change failed and 3 that the message was not sent whole. Either
    // must fail the test here, since the missing reply below would otherwise prove nothing.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "relay message not sent";
    EXPECT_TRUE(
        sim.sim.WaitForLine([](const json& j) { return LogField(j, "event") == "relay_refused"; }));
    EXPECT_FALSE(victim.Receive(200ms));
}

TEST(LbSimLifecycle, StopsOnSignals) {
    for (int sig : {SIGTERM, SIGINT}) {
        Sim sim(TwoGroups());
        ASSERT_TRUE(sim.ready) << sim.sim.Errors();
        // Code 0 shows that the simulator handled the signal and ended by itself. Death from an
        // unhandled SIGTERM would be reported as 143, and from SIGINT as 130.
        EXPECT_EQ(sim.sim.Stop(sig), 0) << sig;
        EXPECT_TRUE(sim.sim.WaitForLine(
            [](const json& j) {
                return LogField(j, "event") == "stop" && LogField(j, "reason") == "signal";
            },
            1s));
    }
}

TEST(LbSimLifecycle, StopsAfterDuration) {
    Sim sim(TwoGroups(), {"--duration", "0.5"});
    ASSERT_TRUE(sim.ready) << sim.sim.Errors();
    // No signal is sent here, so the exit can only come from the duration option. The 10 seconds
    // are just an upper limit for a run of half a second.
    EXPECT_EQ(sim.sim.WaitExit(10s), 0);
    EXPECT_TRUE(sim.sim.WaitForLine(
        [](const json& j) {
            return LogField(j, "event") == "stop" && LogField(j, "reason") == "duration";
        },
        1s));
}

TEST(LbSimLifecycle, LogsToFile) {
    // Declared before sim so that it is destroyed after it, which keeps the directory in place
    // until the simulator has stopped writing its log.
    TempDir dir;
    Sim sim(TwoGroups(), {"--log", dir.file("log.jsonl")});
    ASSERT_TRUE(sim.ready) << sim.sim.Errors();
    UdpClient c;
    ASSERT_FALSE(Ask(c, sim.unicast, GroupListRequest()).empty());
    EXPECT_TRUE(WaitFor([&] {
        return ReadFile(dir.file("log.jsonl")).find("\"kind\":\"groups\"") != std::string::npos;
    }));
    // The ready line still goes to standard output, where WaitReady found it, so the check looks
    // for a request key rather than for empty output.
    EXPECT_EQ(sim.sim.Output().find("\"kind\""), std::string::npos) << "requests go to the file";
}

TEST(LbSimRobustness, MalformedDatagramsAreLoggedAndIgnored) {
    Sim sim(TwoGroups());
    ASSERT_TRUE(sim.ready) << sim.sim.Errors();
    // The counts claim more than is there: the type 23 case announces 5 units, or 10 bytes, and
    // carries 2, and the type 3 case announces 9 bytes and carries 3. The cut type 13 header has
    // 12 of its 16 bytes. The type 99 case is an unknown request.
    const Bytes cases[] = {
        {},
        {1},
        {23, 5, 4, 0, 'S', 0},                                           // name runs past the end
        {13, 0, 4, 0, 0, 0, 0, 0, 1, 0, 0, 0},                           // header cut short
        Cat({{13, 3, 4, 0}, Le32(0), Le32(1), {0, 0, 0, 0}, Wide("a")}), // user of 3 units, 2 sent
        Cat({{3, 0, 1, 0}, Le32(0), Le32(1), {9, 0, 0, 0}, Narrow("ab")}),
        {99, 0, 4, 0},
        {2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}, // a reply sent to the server
    };
    UdpClient c;
    for (const Bytes& d : cases)
        c.Send(sim.unicast, d);
    // The count must match exactly, one log line for each datagram, including the empty one. Each
    // attempt counts the whole log afresh, so malformed starts at 0 inside the lambda.
    EXPECT_TRUE(WaitFor([&] {
        int malformed = 0;
        for (const auto& j : sim.sim.LogLines())
            malformed += LogField(j, "event") == "malformed";
        return malformed == int(std::size(cases));
    })) << sim.sim.Output();
    EXPECT_FALSE(c.Receive(100ms)) << "malformed requests get no reply";
    // A full greeting reply of 12 bytes shows that the simulator still serves after the bad input.
    EXPECT_EQ(Ask(c, sim.unicast, GreetingRequest()).size(), 12u);
}

TEST(LbSimRobustness, SurvivesRandomDatagrams) {
    Sim sim(TwoGroups());
    ASSERT_TRUE(sim.ready) << sim.sim.Errors();
    // The fixed seed gives the same sequence of datagrams on every run, so a failure can be
    // repeated.
    std::mt19937 rng(2683);
    UdpClient c;
    const uint8_t types[] = {1, 3, 7, 13, 23};
    for (int i = 0; i < 3000; ++i) {
        // Lengths run from 0 to 599, so empty datagrams and ones above 512 bytes both occur. The
        // type byte is only overwritten when there is one.
        Bytes d(rng() % 600);
        for (auto& b : d)
            b = uint8_t(rng());
        // Mostly known types, so the decoders past the header get exercised.
        if (!d.empty() && rng() % 4)
            d[0] = types[rng() % std::size(types)];
        c.Send(sim.unicast, d);
        if (i % 100 == 0) // pace the flood so the socket buffer does not just drop it
            while (c.Receive(0ms)) {
            }
    }
    // Some random datagrams are valid requests and get answers. They are read off until 50 ms pass
    // without one, because a leftover reply would otherwise be taken for the greeting's.
    while (c.Receive(50ms)) {
    }
    EXPECT_EQ(Ask(c, sim.unicast, GreetingRequest()).size(), 12u);
    // A crash during the flood would give 128 plus the signal number here, so code 0 also confirms
    // that the process survived to a regular stop.
    EXPECT_EQ(sim.sim.Stop(SIGTERM), 0) << sim.sim.Errors();
}

TEST(LbSimScenarios, EveryFixtureIsServed) {
    int fixtures = 0;
    for (const auto& e :
         std::filesystem::directory_iterator(SourcePath("tests/fixtures/scenarios"))) {
        if (e.path().extension() != ".json")
            continue;
        ++fixtures;
        // Each fixture gets a simulator of its own, which is stopped at the end of the iteration.
        // A scenario that is refused shows up as not ready, with the reason from standard error.
        Sim sim(json::parse(ReadFile(e.path().string())));
        ASSERT_TRUE(sim.ready) << e.path() << ": " << sim.sim.Errors();
        UdpClient c;
        EXPECT_EQ(Ask(c, sim.unicast, GreetingRequest()).size(), 12u) << e.path();
    }
    EXPECT_GT(fixtures, 0) << "no scenario fixtures found";
}

TEST(LbSimCommandLine, RefusesBadUsageAndScenarios) {
    TempDir dir;
    // Missing options end with code 2, and bad addresses or scenarios with code 1. Each message
    // must name the culprit, down to the list index as in groups[0].best_host. The addresses
    // "127.0.0" and "10.1" are short forms that inet_aton accepts, so four parts are required
    // here. In UTF-16 the 300-letter name needs 602 bytes, more than a 512-byte datagram.
    struct Case {
        std::string scenario; // empty: the file is not written
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } cases[] = {
        {"{}", {}, 2, "--bind"},
        {"{}", {"--bind", "127.0.0"}, 1, "not a dotted IPv4 address"},
        {"", {"--bind", "127.0.0.1"}, 1, "cannot read scenario"},
        {"{", {"--bind", "127.0.0.1"}, 1, "not valid JSON"},
        {R"({"sever_version": 4})", {"--bind", "127.0.0.1"}, 1, "unknown key \"sever_version\""},
        {R"({"groups": [{"name": "a", "best_host": "10.1"}]})",
         {"--bind", "127.0.0.1"},
         1,
         "groups[0].best_host"},
        {R"({"server_version": 70000})", {"--bind", "127.0.0.1"}, 1, "server_version"},
        {R"({"group_list": {"drop": [0]}})", {"--bind", "127.0.0.1"}, 1, "group_list.drop"},
        {R"({"silent": ["everything"]})", {"--bind", "127.0.0.1"}, 1, "silent"},
        // A program that cannot fit the counted best-host form of a version-2 server.
        {R"({"server_version": 2, "groups": [{"name": "a", "best_host": "192.0.2.1", "program": ")" +
             std::string(200, 'p') + "\"}]}",
         {"--bind", "127.0.0.1"},
         1,
         "best host of a"},
        {R"({"groups": [{"name": ")" + std::string(300, 'n') + "\"}]}",
         {"--bind", "127.0.0.1"},
         1,
         "does not fit"},
    };
    for (const auto& c : cases) {
        std::string path = dir.file("s.json");
        // All cases share one path, so the previous scenario has to go first. Otherwise the case
        // without a scenario would read its predecessor's file.
        std::remove(path.c_str());
        if (!c.scenario.empty())
            WriteFile(path, c.scenario);
        std::vector<std::string> argv{BinPath("qrm-lbsim"), "--scenario", path};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunOptions options;
        // The limit matters when a bad scenario is accepted by mistake, since the simulator would
        // then keep serving and the test would hang.
        options.timeout = 10s;
        // The name is qualified because gtest's Test base class has a member called Run, which an
        // unqualified call would find first.
        RunResult r = qrm::test::Run(argv, options);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.scenario << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace qrm::test
