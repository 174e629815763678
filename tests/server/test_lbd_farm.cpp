// A farm in the network lab, real programs only: three terminal hosts, each an Xvfb display shared
// by FreeRDP's shadow server on the host's own address with an agent beside it; two qrm-lbd; a
// thin client that runs Quorvane /s with the default search (the local subnet's broadcast) and
// the real RDP bridge on its own Xvfb. Each start's host is printed ("start N -> host").
//
// QRM_FARM_WHOLE=1 (scripts/demo.sh farm) adds the steps that take longest: nine starts instead
// of three before the rest, and the flood of list requests from outside the configured subnet.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>

#include "platform/base/textconv.h"
#include "platform/registry/registry.h"
#include "server/report.h"
#include "tests/clients/rdpserver.h"
#include "tests/lab/lab.h"
#include "tests/manager/starttest.h"
#include "tests/platform/x11/xfixture.h"

namespace qrm::test {
namespace {

using namespace std::chrono_literals;

// What the demo shows goes out at once, so a run cut short still shows how far it got.
void Say(const char* format, const std::string& a = "") {
    std::printf(format, a.c_str());
    std::fflush(stdout);
}

bool Whole() {
    const char* v = getenv("QRM_FARM_WHOLE");
    return v && std::string(v) == "1";
}

std::vector<std::string> Fields(const std::string& line) {
    std::istringstream words(line);
    std::vector<std::string> f;
    for (std::string w; words >> w;)
        f.push_back(w);
    return f;
}

class LabFarm : public StartTest {
protected:
    void SetUp() override {
        QRM_REQUIRE_LAB();
        StartTest::SetUp();
        // The default search: a broadcast on the local subnet.
        SetDword(HKEY_LOCAL_MACHINE, kConnectionsKey, u"LocalSubnetBroadcast", 1);
        SetDword(HKEY_LOCAL_MACHINE, kConnectionsKey, u"UsePreferredServerList", 0);
        m_lab = std::make_unique<lab::Lab>();
        m_home = m_env.root() + "/home";
        std::filesystem::create_directories(m_home);
        m_key = m_env.root() + "/farm.key";
        ASSERT_EQ(qrm::test::Run({BinPath("qrm-lbd"), "keygen", m_key}).exitCode, 0);
        for (int i = 0; i < 3; ++i) {
            std::string name = "term" + std::to_string(i + 1);
            m_terms.push_back(&m_lab->AddHost(
                {.name = name, .address = "198.18.0." + std::to_string(11 + i) + "/24"}));
            m_displays.push_back(std::make_unique<SharedDisplay>());
            ASSERT_TRUE(m_displays.back()->ok());
            StartShadow(i);
            StartAgent(i, "sessions = \"ports\"\n");
        }
        std::string body = "[[group]]\nname = \"Desk\"\nprotocols = [\"rdp\"]\n";
        for (auto* t : m_terms)
            body += "[[group.host]]\naddress = \"" + t->address + "\"\n";
        for (int s = 0; s < 2; ++s) {
            m_servers.push_back(
                &m_lab->AddHost({.name = "lbd" + std::to_string(s + 1),
                                 .address = "198.18.0." + std::to_string(2 + s) + "/24"}));
            std::string config = m_env.root() + "/lbd" + std::to_string(s + 1) + ".toml";
            WriteFile(config, "[server]\nallow = [\"198.18.0.0/24\"]\nkey_file = \"" + m_key +
                                  "\"\nstatus_socket = \"" + StatusSocket(s) +
                                  "\"\ndebug = true\n" + body);
            m_lbd.push_back(std::make_unique<lab::Process>(
                m_lab->Start(*m_servers[s], {BinPath("qrm-lbd"), "--config", config})));
        }
        m_client = &m_lab->AddHost({.name = "thin1", .address = "198.18.0.50/24"});
        // The thin client's own display, reached from its host as its programs reach it.
        m_screen = std::make_unique<XvfbServer>();
        ASSERT_TRUE(m_screen->running());
        RunResult reach = m_lab->Run(*m_client, {"xdpyinfo", "-display", m_screen->display()});
        ASSERT_EQ(reach.exitCode, 0) << reach.err;
        // The thin client's adapter settings, as the device's platform keeps them.
        const std::u16string adapter = u"Comm\\PCI\\rtl81391\\Parms\\TcpIp";
        SetDword(HKEY_LOCAL_MACHINE, adapter, u"EnableDHCP", 0);
        SetString(HKEY_LOCAL_MACHINE, adapter, u"IpAddress", u"198.18.0.50");
        SetString(HKEY_LOCAL_MACHINE, adapter, u"Subnetmask", u"255.255.255.0");
        std::filesystem::create_directories(m_env.deviceRoot() + "/windows");
        std::filesystem::copy_file(BinPath("mstsc"), m_env.deviceRoot() + "/windows/mstsc.exe");
    }

    std::string ServerLogs() const {
        std::string logs;
        for (const auto& p : m_lbd)
            if (p)
                logs += p->Err();
        return logs;
    }

    std::string StatusSocket(int s) const {
        return m_env.root() + "/lbd" + std::to_string(s + 1) + ".sock";
    }

    void StartShadow(int i) {
        std::string home = m_env.root() + "/shadow" + std::to_string(i);
        std::filesystem::create_directories(home);
        m_shadows[i] = std::make_unique<lab::Process>(m_lab->Start(
            *m_terms[i],
            {"freerdp-shadow-cli", "/bind-address:" + m_terms[i]->address, "/port:3389", "-auth"},
            {.env = {{"DISPLAY", m_displays[i]->display()}, {"HOME", home}}}));
    }

    // sessions: the agent's lines that say where it counts sessions.
    void StartAgent(int i, const std::string& sessions) {
        if (m_agents[i])
            m_agents[i]->Stop(SIGTERM);
        std::string config = m_env.root() + "/agent" + std::to_string(i) + ".toml";
        WriteFile(config, "servers = [\"198.18.0.2\", \"198.18.0.3\"]\naddress = \"" +
                              m_terms[i]->address + "\"\nperiod = 1\nkey_file = \"" + m_key +
                              "\"\nstate_dir = \"" + m_env.root() + "/agent" + std::to_string(i) +
                              "\"\n" + sessions);
        m_agentConfig[i] = config;
        m_agents[i] = std::make_unique<lab::Process>(
            m_lab->Start(*m_terms[i], {BinPath("qrm-lbagent"), "--config", config}));
    }

    // Host address -> its status row, as server s sees it.
    std::map<std::string, std::vector<std::string>> Status(int s) const {
        std::map<std::string, std::vector<std::string>> rows;
        RunResult r = qrm::test::Run({BinPath("qrm-lbd"), "status", "--socket", StatusSocket(s)});
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            auto f = Fields(line);
            if (f.size() == 10 && f[0].rfind("198.18.", 0) == 0)
                rows[f[0]] = f;
        }
        return rows;
    }
    std::string StatusText(int s) const {
        if (!m_lbd[s])
            return "(stopped)";
        return qrm::test::Run({BinPath("qrm-lbd"), "status", "--socket", StatusSocket(s)}).out;
    }
    // Every live server sees host i as state, accepting what.
    bool AllSee(int i, const std::string& state, const std::string& accepts) const {
        for (int s = 0; s < 2; ++s) {
            if (!m_lbd[s])
                continue;
            auto rows = Status(s);
            auto it = rows.find(m_terms[i]->address);
            if (it == rows.end() || it->second[1] != state || it->second[3] != accepts)
                return false;
        }
        return true;
    }
    int Sessions(int s, int i) const {
        auto rows = Status(s);
        auto it = rows.find(m_terms[i]->address);
        return it == rows.end() || it->second[4] == "-" ? -1 : std::stoi(it->second[4]);
    }

    std::map<std::string, std::string> ManagerEnvironment() const {
        auto env = ManagerEnv(0);
        env["QT_QPA_PLATFORM"] = "xcb";
        env["DISPLAY"] = m_screen->display();
        env["HOME"] = m_home;
        return env;
    }

    // Starts connection "Desk N" (RDP user as given) and waits until its host is written and
    // the session is up there; returns the host, printed as the demo shows it.
    std::string StartSession(int n, const std::u16string& user = u"") {
        std::u16string desc = u"Desk " + qrm::FromUtf8(std::to_string(n));
        Record record;
        record.group = u"Desk";
        AddRecord(desc, record);
        std::u16string client = Below(kRdpClientsKey, desc);
        SetString(HKEY_CURRENT_USER, client, u"UserName", user);
        SetDword(HKEY_CURRENT_USER, client, u"StartFullScreen", 0);
        m_sessions.push_back(std::make_unique<lab::Process>(m_lab->Start(
            *m_client, ManagerArgv(qrm::ToUtf8(desc)), {.env = ManagerEnvironment()})));
        std::string host;
        EXPECT_TRUE(WaitFor(
            [&] {
                host =
                    qrm::ToUtf8(GetString(HKEY_CURRENT_USER, client, u"ServerName").value_or(u""));
                return !host.empty();
            },
            60s))
            << m_sessions.back()->Err() << ServerLogs();
        std::printf("start %d -> %s\n", n, host.empty() ? "(none)" : host.c_str());
        std::fflush(stdout);
        return host;
    }

    // One best-host question through the thin client's configured search (what a start asks).
    std::string Ask(const std::string& user = "") {
        std::vector<std::string> argv{BinPath("qrm-lbquery"), "besthost", "Desk"};
        if (!user.empty())
            argv.insert(argv.end(), {"--user", user});
        RunResult r = m_lab->Run(*m_client, argv);
        auto f = Fields(r.out);
        std::string host = r.exitCode == 0 && f.size() >= 2 ? f[1] : "none";
        std::printf("  asked%s -> %s\n", user.empty() ? "" : (" for " + user).c_str(),
                    host.c_str());
        // An answer of none under load is otherwise hard to tell apart: no server answered, or
        // a server found no host; say which and what each server saw.
        if (host == "none")
            std::printf("  (qrm-lbquery exit %d: %s%s)\n  status: %s | %s\n", r.exitCode,
                        r.out.c_str(), r.err.c_str(), StatusText(0).c_str(), StatusText(1).c_str());
        std::fflush(stdout);
        return host;
    }

    // A datagram sent from a lab host (bash's /dev/udp: the bytes as given).
    void SendFrom(const lab::Host& from, const std::string& to, int port,
                  const std::vector<uint8_t>& bytes) {
        std::string path = m_env.root() + "/datagram";
        WriteFile(path, std::string(bytes.begin(), bytes.end()));
        RunResult r = m_lab->Run(
            from, {"bash", "-c", "cat " + path + " > /dev/udp/" + to + "/" + std::to_string(port)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    std::unique_ptr<lab::Lab> m_lab;
    std::vector<lab::Host*> m_terms, m_servers;
    lab::Host* m_client = nullptr;
    std::vector<std::unique_ptr<SharedDisplay>> m_displays;
    std::unique_ptr<XvfbServer> m_screen;
    std::unique_ptr<lab::Process> m_shadows[3], m_agents[3];
    std::string m_agentConfig[3];
    std::vector<std::unique_ptr<lab::Process>> m_lbd;
    std::vector<std::unique_ptr<lab::Process>> m_sessions;
    std::string m_home, m_key;
};

TEST_F(LabFarm, StartsAreSharedDrainedAndWatchedAndSurviveAServer) {
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(WaitFor([&] { return AllSee(i, "up", "rdp"); }, 60s))
            << "host " << i << "\n"
            << m_lbd[0]->Err() << m_agents[i]->Err() << m_shadows[i]->Err();

    // Starts one after the other, each session up before the next: an even share per host.
    const int starts = Whole() ? 9 : 3;
    std::map<std::string, int> where;
    for (int n = 1; n <= starts; ++n) {
        std::string host = StartSession(n);
        ++where[host];
        int i = host == m_terms[0]->address ? 0 : host == m_terms[1]->address ? 1 : 2;
        int expected = where[host];
        // The agent reports the connection to both servers, which then count it alike.
        ASSERT_TRUE(
            WaitFor([&] { return Sessions(0, i) == expected && Sessions(1, i) == expected; }, 30s))
            << "start " << n << " on " << host << "\n"
            << m_sessions.back()->Err();
    }
    for (auto* t : m_terms)
        EXPECT_EQ(where[t->address], starts / 3) << t->address;
    m_sessions.clear(); // the managers, bridges and clients end
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(WaitFor([&] { return Sessions(0, i) == 0 && Sessions(1, i) == 0; }, 30s));

    Say("-- a user with a session on %s (logind)\n", m_terms[1]->address);
    // A user who holds a session on term2 (logind's record of it) is sent there again.
    std::string sessions = m_env.root() + "/logind2";
    std::filesystem::create_directories(sessions);
    WriteFile(sessions + "/c7", "UID=1000\nUSER=uma\nACTIVE=1\nSTATE=active\nREMOTE=1\nTYPE=x11\n");
    StartAgent(1, "sessions = \"logind\"\nlogind_dir = \"" + sessions + "\"\n");
    ASSERT_TRUE(WaitFor([&] { return Sessions(0, 1) == 1 && Sessions(1, 1) == 1; }, 30s));
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(Ask("uma"), m_terms[1]->address);

    // Forged (another key) and replayed (older than the agent's last) reports change nothing.
    {
        lbfarm::Report r;
        r.periodSeconds = 1;
        r.hostNet = inet_addr(m_terms[0]->address.c_str());
        r.protocols = 1;
        r.availableMiB = 4096;
        r.drained = true;
        r.sequence = lbfarm::WallMicros();
        SendFrom(*m_client, "198.18.0.2", 2684,
                 lbfarm::EncodeReport(r, lbfarm::Key(lbfarm::kKeyBytes, 9)));
        std::string err;
        auto key = lbfarm::LoadKeyFile(m_key, err);
        ASSERT_TRUE(key) << err;
        r.sequence = lbfarm::WallMicros() - 5'000'000;
        SendFrom(*m_client, "198.18.0.2", 2684, lbfarm::EncodeReport(r, *key));
        ASSERT_TRUE(WaitFor(
            [&] {
                std::string e = m_lbd[0]->Err();
                return e.find("refused: bad MAC") != std::string::npos &&
                       e.find("report for " + m_terms[0]->address + " refused: replayed") !=
                           std::string::npos;
            },
            20s))
            << m_lbd[0]->Err();
        EXPECT_TRUE(AllSee(0, "up", "rdp"));
        Say("-- a forged and a replayed report for %s: refused, still up\n", m_terms[0]->address);
    }

    Say("-- %s drained\n", m_terms[0]->address);
    // A drained host gets none.
    RunResult drain =
        m_lab->Run(*m_terms[0], {BinPath("qrm-lbagent"), "--config", m_agentConfig[0], "drain"});
    ASSERT_EQ(drain.exitCode, 0) << drain.err;
    ASSERT_TRUE(WaitFor([&] { return AllSee(0, "drained", "-"); }, 20s));
    for (int k = 0; k < 4; ++k)
        EXPECT_NE(Ask(), m_terms[0]->address);

    Say("-- the RDP server of %s ends\n", m_terms[2]->address);
    // term3's RDP server goes: within three report periods it gets none.
    m_shadows[2]->Stop(SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return AllSee(2, "up", "-"); }, 3s + 5s));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(Ask(), m_terms[1]->address);

    if (Whole()) {
        // A flood of list requests from outside the configured subnet draws no reply, and the
        // thin client is still served.
        auto& outside = m_lab->AddHost({.name = "outside", .address = "198.18.1.66/16"});
        lab::Process flood =
            m_lab->Start(outside, {"bash", "-c",
                                   "for i in $(seq 20000); do printf '\\x07\\x00\\x04\\x00' > "
                                   "/dev/udp/198.18.0.2/2683; done"});
        EXPECT_EQ(Ask(), m_terms[1]->address);
        RunResult probe =
            m_lab->Run(outside, {BinPath("qrm-lbquery"), "--server", "198.18.0.2", "groups"});
        EXPECT_EQ(probe.exitCode, 1) << probe.out;
        Say("-- a flood of list requests from 198.18.1.66 (outside): no reply, the thin client "
            "served\n");
        flood.Wait(60s);
    }

    Say("-- qrm-lbd on 198.18.0.2 killed\n");
    // With one server killed the other serves every start.
    m_lbd[0]->Stop(SIGKILL);
    m_lbd[0].reset();
    std::string host = StartSession(100);
    EXPECT_EQ(host, m_terms[1]->address);
}

} // namespace
} // namespace qrm::test
