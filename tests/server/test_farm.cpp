// The farm's pieces without sockets: the configuration and its errors, the agents' reports and
// their keys, and the choice of host.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "server/farm.h"
#include "server/farmconfig.h"
#include "server/report.h"
#include "tests/support/testsupport.h"

namespace {

using namespace lbfarm;
using namespace std::chrono_literals;
using qrm::test::TempDir;
using qrm::test::WriteFile;

// inet_addr gives the address in network byte order, the form in which the farm's host addresses
// are compared here, so results need no htonl.
uint32_t A(const char* dotted) {
    return inet_addr(dotted);
}

// Parses text held in memory. The name "lbd.toml" is passed only so that errors carry it as their
// prefix, which the expected strings below rely on.
std::optional<FarmConfig> Parse(const std::string& text, std::vector<std::string>& errors) {
    return ParseFarmConfig(text, "lbd.toml", errors);
}

// Ends each error with a newline, so one search covers the whole list, and an exact comparison
// also proves that there was no second error.
std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& e : v)
        s += e + "\n";
    return s;
}

// Each row is a small file with one mistake and the text that must appear among its errors. The
// number after "lbd.toml:" counts lines inside the row's own string, so adding a line to a row's
// text shifts its expected number.
TEST(FarmConfigFile, EachErrorIsNamedWithItsLine) {
    struct Case {
        // Shown only when a check fails; it plays no part in the parsing.
        const char* what;
        std::string text;
        // Searched for as a substring, so a row may leave out the prefix, as the missing key file
        // does, and the parser may report further errors beside it.
        std::string expect; // one of the errors
    } cases[] = {
        {"syntax", "[server\nversion = 4\n", "lbd.toml:1: "},
        {"unknown key", "[server]\nversion = 4\nverison = 3\n",
         "lbd.toml:3: server: unknown key \"verison\""},
        {"unknown table", "[groups]\nname = \"x\"\n", "lbd.toml:1: file: unknown key \"groups\""},
        {"duplicate group", "[[group]]\nname = \"Sales\"\n[[group]]\nname = \"sales\"\n",
         "lbd.toml:4: group \"sales\": a group or application of this name comes earlier"},
        {"application named like a group",
         "[[group]]\nname = \"Sales\"\n[[application]]\nname = \"SALES\"\ngroup = \"Sales\"\n",
         "lbd.toml:4: application \"SALES\": a group or application of this name comes earlier"},
        {"application of no group", "[[application]]\nname = \"Ed\"\ngroup = \"Nope\"\n",
         "lbd.toml:3: application \"Ed\": names no configured group"},
        {"unknown protocol", "[[group]]\nname = \"S\"\nprotocols = [\"rdp\", \"vnc\"]\n",
         "lbd.toml:3: group \"S\".protocols: unknown protocol \"vnc\""},
        // An empty label: the C library refuses the name without asking a resolver.
        {"host that does not resolve",
         "[server]\nkey_file = \"k\"\n[[group]]\nname = \"S\"\n[[group.host]]\naddress = "
         "\"no-such-host..invalid\"\n",
         "lbd.toml:6: group \"S\": host \"no-such-host..invalid\" does not resolve"},
        {"host listed twice",
         "[server]\nkey_file = \"k\"\n[[group]]\nname = \"S\"\n[[group.host]]\naddress = "
         "\"10.0.0.1\"\n"
         "[[group.host]]\naddress = \"10.0.0.1\"\n",
         "lbd.toml:8: group \"S\": host 10.0.0.1 is listed twice"},
        {"weight 0",
         "[[group]]\nname = \"S\"\n[[group.host]]\naddress = \"10.0.0.1\"\nweight = 0\ncheck = "
         "\"connect\"\n",
         "lbd.toml:5: group \"S\" host.weight: must be a whole number from 1 to 1000"},
        {"agent hosts without a key file",
         "[[group]]\nname = \"S\"\n[[group.host]]\naddress = \"10.0.0.1\"\n",
         "server.key_file: hosts with an agent need the agents' key file"},
        {"name too long", "[[group]]\nname = \"" + std::string(128, 'n') + "\"\n",
         "lbd.toml:2: group.name: longer than 127 characters"},
        {"program too long for a version-3 reply",
         "[server]\nversion = 3\n[[group]]\nname = \"S\"\nprogram = \"" + std::string(200, 'p') +
             "\"\n",
         "lbd.toml:3: group \"S\": its texts do not fit a reply of server version 3"},
        {"metrics off loopback", "[server]\nmetrics = \"0.0.0.0:9683\"\n",
         "lbd.toml:2: server.metrics: must be a loopback address and port"},
        {"bad subnet", "[server]\nallow = [\"10.0.0.0/33\"]\n",
         "lbd.toml:2: server.allow: not a subnet"},
        {"string for a number", "[server]\nrate = \"fast\"\n",
         "lbd.toml:2: server.rate: must be a number"},
        {"NUL in a group name", "[[group]]\nname = \"Sa\\u0000les\"\n",
         "lbd.toml:2: group.name: must not hold a NUL character"},
        {"NUL in a program",
         "[[group]]\nname = \"S\"\n[[application]]\nname = \"A\"\ngroup = \"S\"\n"
         "program = \"a\\u0000b\"\n",
         "lbd.toml:6: application \"A\".program: must not hold a NUL character"},
    };
    // A row passes only if both hold: no configuration comes back, and the expected text is among
    // the errors.
    for (const Case& c : cases) {
        // A fresh list for each row; otherwise an error left by an earlier row could satisfy a
        // later one.
        std::vector<std::string> errors;
        EXPECT_FALSE(Parse(c.text, errors)) << c.what;
        EXPECT_NE(Joined(errors).find(c.expect), std::string::npos)
            << c.what << ": expected \"" << c.expect << "\" in\n"
            << Joined(errors);
    }
}

// A folder, a FIFO and a device are each refused with the same message, and an ordinary file in
// the same directory still loads, so the refusal comes from the kind of file and not from the
// place.
TEST(FarmConfigFile, OnlyARegularFileIsRead) {
    TempDir dir;
    // The folder bears the usual name of the configuration file: a fitting name must not be enough
    // to have it opened as one.
    std::string folder = dir.file("lbd.toml"), fifo = dir.file("fifo.toml");
    // Asserted, as is the FIFO, because without them the loop would test a missing path and get a
    // different error.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    WriteFile(dir.file("good.toml"), "[[group]]\nname = \"S\"\n");
    // A FIFO with no writer would block an open or a read that waits for one.
    for (const std::string& path : {folder, fifo, std::string("/dev/null")}) {
        std::vector<std::string> errors;
        EXPECT_FALSE(LoadFarmConfig(path, errors)) << path;
        // Compared whole: the refusal is the only error, and it has no line number because nothing
        // was parsed.
        EXPECT_EQ(Joined(errors), path + ": is not a regular file\n");
    }
    std::vector<std::string> errors;
    auto cfg = LoadFarmConfig(dir.file("good.toml"), errors);
    ASSERT_TRUE(cfg) << Joined(errors);
    EXPECT_EQ(cfg->groups.at(0).name, "S");
}

// Tests both sides of the limit: 255 groups are accepted and one more is refused.
TEST(FarmConfigFile, TheGroupListMustFitItsAnswer) {
    // Records of 478 bytes travel one to a datagram: 255 groups fit, 256 do not.
    auto groups = [](int n) {
        // Counting from 1000 keeps the number at four digits for 1000 to 1255. Every name is then
        // 104 characters long and every record the same size, which makes the limit fall exactly
        // between 255 and 256.
        std::string s;
        for (int i = 0; i < n; ++i)
            s += "[[group]]\nname = \"" + std::to_string(1000 + i) + std::string(100, 'g') +
                 "\"\nprogram = \"" + std::string(120, 'p') + "\"\n";
        return s;
    };
    std::vector<std::string> errors;
    EXPECT_TRUE(Parse(groups(255), errors)) << Joined(errors);
    EXPECT_FALSE(Parse(groups(256), errors));
    // The error points at the first group too many: each group takes three lines, so group 256
    // starts at 255 * 3 + 1 = 766. Both calls share the list of errors, so the exact match also
    // shows that the accepted list left none.
    EXPECT_EQ(Joined(errors), "lbd.toml:766: group: the list of 256 groups does not fit in 255 "
                              "datagrams\n");
}

TEST(FarmConfigFile, EveryErrorOfAFileIsListed) {
    std::vector<std::string> errors;
    EXPECT_FALSE(Parse("[server]\nbogus = 1\n[[group]]\nname = \"S\"\nenabled = 3\n", errors));
    // Asserted, since the next checks index both entries. They also fix the order, which is that
    // of the file.
    ASSERT_EQ(errors.size(), 2u) << Joined(errors);
    EXPECT_NE(errors[0].find("lbd.toml:2:"), std::string::npos);
    EXPECT_NE(errors[1].find("lbd.toml:5:"), std::string::npos);
}

// Mixes settings that are given with ones left out, so that the same file shows both what is read
// and what is filled in.
TEST(FarmConfigFile, ValidFileGivesItsGroupsApplicationsAndDefaults) {
    std::vector<std::string> errors;
    // The first host names no check and so counts as one with an agent. That is why the file has
    // to give a key_file, although the second host is checked by connection.
    auto cfg = Parse(R"(
[server]
version = 1
query_server = "10.1.1.1"
allow = ["10.1.0.0/16", "192.168.7.9"]
key_file = "/etc/qrm/lbd.key"
[[group]]
name = "Sales"
enabled = false
protocols = ["rdp", "x"]
program = "calc"
working_directory = "/srv"
  [[group.host]]
  address = "10.1.1.10"
  weight = 3
  [[group.host]]
  address = "localhost"
  check = "connect"
[[application]]
name = "Editor"
program = "edit"
group = "sales"
)",
                     errors);
    ASSERT_TRUE(cfg) << Joined(errors);
    EXPECT_EQ(cfg->server.version, 1);
    EXPECT_EQ(cfg->server.queryServer, A("10.1.1.1"));
    ASSERT_EQ(cfg->server.allow.size(), 2u);
    EXPECT_TRUE(cfg->server.allow[0].Contains(A("10.1.200.3")));
    EXPECT_FALSE(cfg->server.allow[0].Contains(A("10.2.0.1")));
    // An entry without a prefix length stands for that single address: its neighbour .8 is
    // refused.
    EXPECT_TRUE(cfg->server.allow[1].Contains(A("192.168.7.9")));
    EXPECT_FALSE(cfg->server.allow[1].Contains(A("192.168.7.8")));
    EXPECT_FALSE(cfg->server.allowOwnSubnets);
    // The file sets no port, so this is the default, the one the server tests send their requests
    // to.
    EXPECT_EQ(cfg->server.port, 2683);
    ASSERT_EQ(cfg->groups.size(), 1u);
    const GroupConf& g = cfg->groups[0];
    EXPECT_FALSE(g.enabled);
    // Protocols are bits: rdp is 1 and x is 4, so the two together give 5. Bit 2 is ica, which the
    // file does not list.
    EXPECT_EQ(g.protocols, 5u);
    ASSERT_EQ(g.hosts.size(), 2u);
    EXPECT_EQ(g.hosts[0].weight, 3u);
    // A host may be given by name; it is held as the address it resolved to.
    EXPECT_EQ(g.hosts[1].addr, A("127.0.0.1"));
    EXPECT_EQ(g.hosts[1].check, Check::Connect);
    ASSERT_EQ(cfg->apps.size(), 1u);
    // The application's group is kept as it was written. It still matched the group "Sales", since
    // names are compared without regard to case.
    EXPECT_EQ(cfg->apps[0].group, "sales");
}

// A key of the right length made of one repeated byte. Another fill value gives a key that is well
// formed but different, as the test of forged reports needs.
Key TestKey(uint8_t fill = 7) {
    return Key(kKeyBytes, fill);
}

// Each number differs from the others and from zero, so a field that is dropped or swapped with
// another on the way shows up in the round trip.
Report SampleReport() {
    Report r;
    r.drained = true;
    r.periodSeconds = 5;
    // Eight different bytes, so a wrong byte order or a lost half changes the value.
    r.sequence = 0x0102030405060708ull;
    r.hostNet = A("198.18.1.11");
    r.protocols = 5;
    r.sessions = 3;
    r.loadPerCpuMilli = 1250;
    r.availableMiB = 2048;
    r.users = {"anna", "bo"};
    return r;
}

TEST(AgentReport, RoundTripsEveryField) {
    std::vector<uint8_t> d = EncodeReport(SampleReport(), TestKey());
    // EncodeReport signals a report it cannot encode by returning no bytes.
    ASSERT_FALSE(d.empty());
    DecodedReport got = DecodeReport(d.data(), d.size(), TestKey());
    // Asserted before the report is dereferenced; on a refusal got.error gives the reason.
    ASSERT_TRUE(got.report) << got.error;
    const Report& r = *got.report;
    EXPECT_TRUE(r.drained);
    EXPECT_EQ(r.periodSeconds, 5);
    EXPECT_EQ(r.sequence, 0x0102030405060708ull);
    EXPECT_EQ(r.hostNet, A("198.18.1.11"));
    EXPECT_EQ(r.protocols, 5u);
    EXPECT_EQ(r.sessions, 3u);
    EXPECT_EQ(r.loadPerCpuMilli, 1250u);
    EXPECT_EQ(r.availableMiB, 2048u);
    EXPECT_EQ(r.users, (std::vector<std::string>{"anna", "bo"}));
}

// Covers both ends: the decoder refuses whatever differs from what was signed, and the encoder
// refuses to build a report beyond its limits.
TEST(AgentReport, ForgedTamperedOrCutReportsAreRefused) {
    std::vector<uint8_t> good = EncodeReport(SampleReport(), TestKey());
    ASSERT_FALSE(good.empty());
    EXPECT_FALSE(DecodeReport(good.data(), good.size(), TestKey(8)).report) << "another key";
    // Flips the lowest bit of one byte at a time. No position may be left out of the check, header
    // and MAC included.
    for (size_t i = 0; i < good.size(); ++i) {
        std::vector<uint8_t> d = good;
        d[i] ^= 0x01;
        EXPECT_FALSE(DecodeReport(d.data(), d.size(), TestKey()).report) << "byte " << i;
    }
    // Tries each shorter length from 0 up. The full length is left out because that report is
    // valid.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(DecodeReport(good.data(), n, TestKey()).report) << "cut to " << n;
    // One user over the limit. The encoder does not cut the list itself: it returns nothing, so a
    // caller with more users has to choose which to send.
    Report tooMany = SampleReport();
    tooMany.users.assign(kMaxUsers + 1, "u");
    EXPECT_TRUE(EncodeReport(tooMany, TestKey()).empty());
    // The same for a single name one character over its limit, with the number of users well
    // within bounds.
    Report longName = SampleReport();
    longName.users = {std::string(kMaxUserName + 1, 'u')};
    EXPECT_TRUE(EncodeReport(longName, TestKey()).empty());
}

// Checks the key file's kind, mode and content one by one, then that a key file made by
// WriteNewKeyFile passes the same checks.
TEST(AgentKeyFile, ReadableOnlyByItsOwnersAndWellFormed) {
    TempDir dir;
    // Two digits make a byte, so 64 digits give a 32-byte key. The first two rows show that a
    // newline at the end is optional.
    const std::string hex(64, 'a');
    struct Case {
        const char* what;
        // Without content the loop makes a folder or a FIFO if the row is named so, and otherwise
        // leaves the path missing.
        std::optional<std::string> content; // none: no file
        mode_t mode;
        std::string expect; // empty: accepted
    } cases[] = {
        {"good", hex + "\n", 0600, ""},
        {"group may read", hex, 0640, ""},
        {"missing", std::nullopt, 0600, "cannot read the key file"},
        {"empty", "", 0600, "is empty"},
        {"others may read", hex, 0644, "may be read or written by others (mode 644)"},
        {"short", std::string(62, 'a'), 0600, "64 hexadecimal digits"},
        {"not hex", std::string(64, 'g'), 0600, "64 hexadecimal digits"},
        {"a folder", std::nullopt, 0700, "is not a readable regular file"},
        {"a FIFO", std::nullopt, 0600, "is not a readable regular file"},
    };
    // Numbers the paths so that each row gets a new one and does not inherit the file or mode of
    // the row before.
    int n = 0;
    for (const Case& c : cases) {
        std::string path = dir.file("key" + std::to_string(n++));
        if (c.content) {
            WriteFile(path, *c.content);
            // Set explicitly, because the mode of a newly created file depends on the umask, and
            // some rows differ only in their mode.
            chmod(path.c_str(), c.mode);
        } else if (std::string(c.what) == "a folder") {
            mkdir(path.c_str(), c.mode);
        } else if (std::string(c.what) == "a FIFO") {
            // Nobody opens the other end, so a loader that waited for a writer would hang here
            // instead of returning its error.
            mkfifo(path.c_str(), c.mode);
        }
        std::string error;
        auto key = LoadKeyFile(path, error);
        if (c.expect.empty()) {
            EXPECT_TRUE(key) << c.what << ": " << error;
        } else {
            EXPECT_FALSE(key) << c.what;
            // The message must name the actual problem; a refusal for some other reason does not
            // pass.
            EXPECT_NE(error.find(c.expect), std::string::npos) << c.what << ": " << error;
        }
    }
    std::string made = dir.file("made"), error;
    ASSERT_TRUE(WriteNewKeyFile(made, error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
    // the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(LoadKeyFile(made, error)) << error;
    // The second call finds the file made by the first one. Overwriting it would cut off each
    // agent that still holds the old key.
    EXPECT_FALSE(WriteNewKeyFile(made, error)) << "an existing key is never replaced";
}

// A farm of hosts .1 to .n of 10.9.0.0/24 in group "G" (RDP and X), all with agents.
class FarmChoice : public ::testing::Test {
protected:
    // Builds a new farm with one host for each weight, none of which has reported yet. The
    // application names its group "g" while the group is "G", so each test also depends on names
    // matching without regard to case. The fixed seed keeps the choices repeatable.
    void Make(std::vector<unsigned> weights, uint32_t seed = 1) {
        FarmConfig cfg;
        cfg.server.pendingSeconds = 60;
        cfg.server.minFreeMiB = 100;
        GroupConf g;
        g.name = "G";
        g.protocols = 5;
        g.program = "desk";
        for (size_t i = 0; i < weights.size(); ++i)
            g.hosts.push_back({"h", Host(i), weights[i], Check::Agent});
        cfg.groups.push_back(g);
        cfg.apps.push_back({"App", "app.exe", "/w", "g"});
        // A new object and not another Configure on the old one, because Configure keeps what
        // hosts have reported. Calling Make again therefore forgets the last sequences too.
        m_farm = std::make_unique<Farm>(seed);
        m_farm->Configure(cfg);
    }
    static uint32_t Host(size_t i) { return htonl(0x0A090001u + static_cast<uint32_t>(i)); }
    // Reports for host i as its agent would. The defaults describe a healthy host: both protocols,
    // not drained, and memory far above the floor of 100 MiB that Make sets.
    ReportResult Send(size_t i, uint32_t sessions, std::vector<std::string> users = {},
                      uint32_t protocols = 5, bool drained = false, uint32_t freeMiB = 4096,
                      uint32_t load = 100) {
        Report r;
        r.periodSeconds = 5;
        // The increment comes first, and Accept below gets the same sum as its wall clock. Each
        // report is thus newer than the one before and exactly on time, so it is neither replayed
        // nor stale.
        r.sequence = ++m_seq + m_wall;
        r.hostNet = Host(i);
        r.protocols = protocols;
        r.sessions = sessions;
        r.users = std::move(users);
        r.drained = drained;
        r.availableMiB = freeMiB;
        r.loadPerCpuMilli = load;
        return m_farm->Accept(r, m_now, m_wall + m_seq);
    }
    // Asks for n hosts and counts the answers by address. Time stands still meanwhile, so pending
    // sessions add up and none expires. An answer without a host would be counted under address 0.
    std::map<uint32_t, int> Starts(int n, const std::string& user = "") {
        std::map<uint32_t, int> count;
        for (int i = 0; i < n; ++i)
            ++count[m_farm->Choose("G", 1, user, m_now).hostNet];
        return count;
    }
    std::unique_ptr<Farm> m_farm;
    // The tests move this time forward by hand, so expiry is tested without waiting.
    Clock::time_point m_now = Clock::now();
    // The wall clock in microseconds, the unit of the sequences. It is fixed, and m_seq supplies
    // the small steps between reports.
    uint64_t m_wall = 1'700'000'000'000'000ull, m_seq = 0;
};

// The hosts report no sessions and do not report again during the burst, so only the pending
// sessions can spread it: 300 starts over 10 hosts make 30 each. Their loads differ slightly,
// which must not tilt the shares.
TEST_F(FarmChoice, BurstIsSpreadEvenlyByPendingSessions) {
    Make({1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    for (size_t i = 0; i < 10; ++i)
        ASSERT_EQ(Send(i, 0, {}, 5, false, 4096, 100 + static_cast<uint32_t>(i)),
                  ReportResult::Accepted);
    auto count = Starts(300);
    ASSERT_EQ(count.size(), 10u);
    for (auto [host, n] : count)
        EXPECT_EQ(n, 30) << host;
}

// The starts even out sessions per unit of weight. 4 reported and 16 new sessions make 20 over a
// total weight of 4, so each unit gets 5: host 0 ends with 10, host 1 with 4 + 1 and host 2 with
// 5.
TEST_F(FarmChoice, WeightsScaleTheShareAndSessionsCount) {
    Make({2, 1, 1});
    Send(0, 0);
    Send(1, 4); // already busy: gets nothing until the others catch up
    Send(2, 0);
    auto count = Starts(16);
    EXPECT_EQ(count[Host(0)], 10);
    EXPECT_EQ(count[Host(1)], 1);
    EXPECT_EQ(count[Host(2)], 5);
}

// Each host but one fails for a different reason. The remaining one has the most sessions, so a
// filter that let another host through would show at once.
TEST_F(FarmChoice, OnlyHostsUpAcceptingAndNotDrainedAreChosen) {
    Make({1, 1, 1, 1, 1});
    Send(0, 0, {}, 5, true);      // drained
    Send(1, 0, {}, 4);            // X only
    Send(2, 0, {}, 5, false, 50); // below the memory floor
    Send(3, 9);                   // busy but the only good one
    // host 4 never reported
    auto count = Starts(5);
    EXPECT_EQ(count, (std::map<uint32_t, int>{{Host(3), 5}}));
    // The reports give a period of 5 seconds, so a host counts as down once 15 have passed; 16 is
    // just beyond.
    m_now += 16s; // three periods without a report
    EXPECT_EQ(m_farm->Choose("G", 1, "", m_now).hostNet, 0u);
    EXPECT_EQ(m_farm->Choose("G", 1, "", m_now).why, "no host up");
    // Only host 1 reports again, and it takes only X. A request for protocol 4 therefore has
    // exactly one candidate.
    Send(1, 0, {}, 4);
    EXPECT_EQ(m_farm->Choose("G", 4, "", m_now).hostNet, Host(1));
    // The group serves 1 and 4. Bit 2 is refused because of the group itself, with another reason
    // than when no host is up.
    EXPECT_EQ(m_farm->Choose("G", 2, "", m_now).why, "protocol not served by the group");
    // An unknown name is told apart from a known group that has no host to offer.
    EXPECT_FALSE(m_farm->Choose("Nope", 1, "", m_now).known);
}

// Host 1 is the busiest, so a choice by score would avoid it; only the user's name can lead there.
// The agent reported "Anna" and the request says "anna", so case does not matter.
TEST_F(FarmChoice, UserGoesBackToTheHostOfTheirSession) {
    Make({1, 1, 1});
    Send(0, 0);
    Send(1, 5, {"carl", "Anna"});
    Send(2, 0);
    Choice c = m_farm->Choose("G", 1, "anna", m_now);
    EXPECT_EQ(c.hostNet, Host(1));
    EXPECT_EQ(c.why, "user");
    // A new user is sent by score; asking again while pending goes to the same host.
    Choice first = m_farm->Choose("G", 1, "dora", m_now);
    EXPECT_NE(first.hostNet, Host(1));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_farm->Choose("G", 1, "dora", m_now).hostNet, first.hostNet);
    // Dora asked four times, but only the first answer counts as a session to come. Otherwise a
    // client that retries would make its host look busier than it is.
    HostState& h = m_farm->Hosts().at(first.hostNet);
    EXPECT_EQ(m_farm->PendingCount(h, m_now), 1u) << "going back adds no pending session";
}

// Follows pending sessions through the three ways they end: the reported count rises, a report
// names the user, or their time runs out.
TEST_F(FarmChoice, PendingSessionsClearWhenReportedOrExpired) {
    Make({1, 1});
    Send(0, 0);
    Send(1, 0);
    Starts(4); // two pending each
    HostState& h0 = m_farm->Hosts().at(Host(0));
    HostState& h1 = m_farm->Hosts().at(Host(1));
    ASSERT_EQ(m_farm->PendingCount(h0, m_now), 2u);
    Send(0, 1); // one of them arrived
    EXPECT_EQ(m_farm->PendingCount(h0, m_now), 1u);
    // One reported session and one still pending, divided by the weight of 1, give 2.0.
    EXPECT_DOUBLE_EQ(m_farm->Score(h0, 1, m_now), 2.0);
    m_farm->Choose("G", 1, "eve", m_now);
    // Both hosts now stand at two sessions, so either may be chosen for eve. Host 1 had two
    // pending, so a third there means that she went to it.
    HostState& eveHost = m_farm->PendingCount(h1, m_now) == 3 ? h1 : h0;
    size_t before = m_farm->PendingCount(eveHost, m_now);
    // Repeats the session count already known and adds only the name, so the drop by one cannot
    // come from a higher count.
    Send(eveHost.addr == Host(0) ? 0 : 1, eveHost.report.sessions, {"eve"});
    EXPECT_EQ(m_farm->PendingCount(eveHost, m_now), before - 1) << "listed by name";
    // One second more than the 60 that Make sets as the life of a pending session.
    m_now += 61s;
    EXPECT_EQ(m_farm->PendingCount(h0, m_now), 0u);
    EXPECT_EQ(m_farm->PendingCount(h1, m_now), 0u);
}

// Requests without a user name each count as a new start, so they would pile up without limit. The
// 100 beyond the maximum must add nothing.
TEST_F(FarmChoice, AFloodOfRequestsKeepsABoundedNumberOfPendingSessions) {
    Make({1});
    Send(0, 0);
    Starts(static_cast<int>(kMaxPendingPerHost) + 100);
    EXPECT_EQ(m_farm->PendingCount(m_farm->Hosts().at(Host(0)), m_now), kMaxPendingPerHost);
}

// Fills in the report by hand, because Send would give it a new sequence each time.
TEST_F(FarmChoice, ReplayedStaleAndUnknownReportsChangeNothing) {
    Make({1});
    Report r;
    r.periodSeconds = 5;
    r.hostNet = Host(0);
    r.protocols = 1;
    r.availableMiB = 4096;
    r.sequence = m_wall;
    ASSERT_EQ(m_farm->Accept(r, m_now, m_wall), ReportResult::Accepted);
    // The replays differ from the accepted report in this field, so a replay that was taken over
    // by mistake would be visible in the host's state below.
    r.drained = true;
    EXPECT_EQ(m_farm->Accept(r, m_now, m_wall), ReportResult::Replayed) << "same sequence";
    r.sequence = m_wall - 1;
    EXPECT_EQ(m_farm->Accept(r, m_now, m_wall), ReportResult::Replayed) << "older sequence";
    EXPECT_FALSE(m_farm->Hosts().at(Host(0)).report.drained);
    // A server that has just started has no last sequence: the clock bound refuses old ones.
    Make({1});
    // 61 seconds behind the clock. The next case is as far ahead: a sequence from the future is
    // refused too, since accepting it would make the agent's later, correct reports look replayed.
    r.sequence = m_wall - 61'000'000;
    EXPECT_EQ(m_farm->Accept(r, m_now, m_wall), ReportResult::Stale);
    r.sequence = m_wall + 61'000'000;
    EXPECT_EQ(m_farm->Accept(r, m_now, m_wall), ReportResult::Stale);
    // An address that is not in the configuration. Its sequence is right on time, so the unknown
    // host is the only reason left for the refusal.
    r.hostNet = A("10.200.0.1");
    r.sequence = m_wall;
    EXPECT_EQ(m_farm->Accept(r, m_now, m_wall), ReportResult::UnknownHost);
    // None of the refused reports may have brought the host up.
    EXPECT_EQ(m_farm->Choose("G", 1, "", m_now).hostNet, 0u);
}

// An application has no hosts of its own: the report for the group's host is enough to answer for
// it. The program and folder are those of the application, while asking for the group still gives
// "desk".
TEST_F(FarmChoice, ApplicationsUseTheirGroupsHostsAndTheirOwnProgram) {
    Make({1});
    Send(0, 0);
    Choice c = m_farm->Choose("app", 1, "", m_now);
    EXPECT_EQ(c.hostNet, Host(0));
    EXPECT_EQ(c.program, "app.exe");
    EXPECT_EQ(c.workingDirectory, "/w");
    Choice g = m_farm->Choose("g", 1, "", m_now);
    EXPECT_EQ(g.program, "desk");
}

TEST_F(FarmChoice, ReloadKeepsWhatAgentsReported) {
    Make({1, 1});
    Send(0, 3, {"anna"});
    // A copy to edit. The farm keeps its old configuration until Configure is called with the new
    // one.
    FarmConfig cfg = m_farm->Config();
    cfg.groups[0].hosts.pop_back();
    cfg.groups[0].name = "Renamed";
    m_farm->Configure(cfg);
    // The host that was taken out of the list is forgotten together with its state.
    ASSERT_EQ(m_farm->Hosts().size(), 1u);
    // No report came after the reload, so finding anna shows that the host's state survived, even
    // though its group was renamed.
    Choice c = m_farm->Choose("Renamed", 1, "anna", m_now);
    EXPECT_EQ(c.hostNet, Host(0));
    EXPECT_EQ(c.why, "user");
}

// Uses a farm of its own, since Make builds hosts that have agents. Checked plays the part of the
// connection checks: it passes the protocols whose ports answered.
TEST_F(FarmChoice, ConnectCheckedHostsAreUpWhileTheirPortsAnswer) {
    FarmConfig cfg;
    GroupConf g;
    g.name = "G";
    g.protocols = 1;
    g.hosts.push_back({"h", Host(0), 1, Check::Connect});
    cfg.groups.push_back(g);
    cfg.server.checkSeconds = 5;
    Farm farm(1);
    farm.Configure(cfg);
    // A host that has not been checked yet counts as down, not as up until proven otherwise.
    EXPECT_EQ(farm.Choose("G", 1, "", m_now).hostNet, 0u);
    farm.Checked(Host(0), 1, m_now);
    EXPECT_EQ(farm.Choose("G", 1, "", m_now).hostNet, Host(0));
    // No port answered: a single failed check takes the host out at once.
    farm.Checked(Host(0), 0, m_now + 1s);
    EXPECT_EQ(farm.Choose("G", 1, "", m_now + 1s).hostNet, 0u);
    // A report cannot override the checks: a host set to be checked by connection refuses it,
    // whatever it says.
    Report r;
    r.hostNet = Host(0);
    r.sequence = m_wall;
    EXPECT_EQ(farm.Accept(r, m_now, m_wall), ReportResult::NotAgentHost);
}

} // namespace
