// A long-running kiosk: Quorvane /s in kiosk mode with the stand-in ICA client, its session
// watch checking the host over and over (PingFrequency 0: once a second), while the host's
// load-balance service (a qrm-lbsim of its own) comes and goes, one instance per session. Each
// time the host stops answering the watch must end the client and the manager must end; over
// one long session the manager's resident memory, descriptors and threads must stay flat.
//
// The short form (CI) holds the first session for 15 checks and then runs two short sessions.
// QRM_SOAK_LONG=1 holds the first for 1,000 checks (about 17 minutes), then runs four short
// ones; run the program directly then (build/tests/test_kiosk_soak), since it outlasts the
// suite's time limit.
#include <dirent.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/registry/registry.h"
#include "tests/manager/starttest.h"

namespace qrm::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct SoakForm {
    int firstChecks;            // checks held in the first (measured) session
    int shortSessions;          // sessions after it
    int shortChecks;            // checks in each of those
    std::chrono::seconds limit; // the longest the first session may run
};

SoakForm Form() {
    const char* v = getenv("QRM_SOAK_LONG");
    if (v != nullptr && std::string(v) == "1")
        return {1000, 4, 5, 1800s};
    return {15, 2, 2, 120s};
}

// What /proc says about a process.
struct Usage {
    long rssKiB = -1, threads = -1, fds = -1;
};

Usage Sample(pid_t pid) {
    Usage u;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "VmRSS:")
            in >> u.rssKiB;
        else if (key == "Threads:")
            in >> u.threads;
    }
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        u.fds = 0;
        while (dirent* e = readdir(d))
            u.fds += e->d_name[0] != '.';
        closedir(d);
    }
    return u;
}

pid_t ParentOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("PPid:", 0) == 0)
            return static_cast<pid_t>(std::stol(line.substr(5)));
    return -1;
}

class KioskSoak : public StartTest {
protected:
    void SetUp() override {
        StartTest::SetUp();
        m_host = m_server.substr(0, m_server.rfind('.')) + ".10";
        // The load-balance server stays; it names the host whose service comes and goes.
        StartSimulator(R"({"groups": [{"name": "Sales", "protocols": 7, "best_host": ")" + m_host +
                       R"("}]})");
        SetDword(HKEY_LOCAL_MACHINE, kConnectionsKey, u"Kiosk", 1);
        SetDword(HKEY_LOCAL_MACHINE, kConnectionsKey, u"MaximumLBTimeout", 2);
        SetDword(HKEY_LOCAL_MACHINE, kConnectionsKey, u"PingFrequency", 0);
        InstallClient("wficace.exe");
        Record record;
        record.protocol = 2;
        AddRecord(u"Sales", record);
    }

    // Checks the host has answered: the greetings in its service's log.
    static int Checks(const LbSim& host) {
        const std::string out = host.Output();
        int n = 0;
        for (size_t at = out.find("\"greeting\""); at != std::string::npos;
             at = out.find("\"greeting\"", at + 1))
            ++n;
        return n;
    }

    struct Session {
        bool clientStarted = false, checked = false, clientEnded = false, managerEnded = false;
        Usage start, end;
        int checksAtStart = 0, checksAtEnd = 0;
        double endSeconds = 0; // from the host's stop to the client's end
    };

    // One kiosk session: the host's service starts, the manager starts the client, the watch
    // checks the host `checks` times, the service stops; the client and the manager must end.
    Session Run(int checks, std::chrono::seconds limit) {
        Session s;
        LbSim host("{}", {m_host});
        EXPECT_TRUE(host.WaitReady()) << host.Errors();
        const size_t clientsBefore = StandinLines().size();
        RunResult r;
        std::atomic<bool> done{false};
        std::thread manager([&] {
            RunOptions options;
            options.env = ManagerEnv(static_cast<int>(2 * limit.count() * 1000));
            options.timeout = limit;
            r = qrm::test::Run(ManagerArgv("Sales"), options);
            done = true;
        });
        s.clientStarted =
            WaitFor([&] { return done || StandinLines().size() > clientsBefore; }, 60s) && !done;
        pid_t client = -1, mgr = -1;
        if (s.clientStarted) {
            client = static_cast<pid_t>(StandinLines().back()["pid"].get<long>());
            mgr = ParentOf(client);
        }
        // A few checks first, so that what a session sets up once is in the first sample.
        const auto poll = 20ms;
        s.checked = s.clientStarted && mgr > 0 &&
                    WaitFor([&] { return done || Checks(host) >= 2; }, 30s, poll) && !done;
        if (s.checked) {
            s.start = Sample(mgr);
            s.checksAtStart = Checks(host);
            s.checked =
                WaitFor([&] { return done || Checks(host) >= checks; }, limit, poll) && !done;
            s.end = Sample(mgr);
            s.checksAtEnd = Checks(host);
        }
        const bool clientAlive = client > 0 && kill(client, 0) == 0;
        host.Stop(SIGTERM);
        const auto stopped = Clock::now();
        // The next check waits out the session's reply wait (5 s), then the client goes.
        s.clientEnded =
            client > 0 && clientAlive &&
            WaitFor([&] { return kill(client, 0) != 0 || ParentOf(client) != mgr; }, 30s, poll);
        s.endSeconds = std::chrono::duration<double>(Clock::now() - stopped).count();
        s.managerEnded = WaitFor([&] { return done.load(); }, 30s, poll);
        manager.join();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(MessageBoxes(r.err).empty()) << r.err;
        return s;
    }

    std::string m_host; // the session's host, 127.N.M.10
};

TEST_F(KioskSoak, WatchEndsEverySessionAndTheManagerStaysFlat) {
    const SoakForm form = Form();
    const auto began = Clock::now();
    Session first = Run(form.firstChecks, form.limit);
    ASSERT_TRUE(first.clientStarted) << "no client in the first session";
    ASSERT_TRUE(first.checked) << "the watch did not check the host " << form.firstChecks
                               << " times";
    EXPECT_TRUE(first.clientEnded) << "the client outlived its host";
    EXPECT_TRUE(first.managerEnded);
    const double minutes = std::chrono::duration<double>(Clock::now() - began).count() / 60;
    std::printf("first session: %d checks in %.1f min; manager RSS %ld -> %ld KiB, threads "
                "%ld -> %ld, descriptors %ld -> %ld; client ended %.1f s after the host\n",
                first.checksAtEnd, minutes, first.start.rssKiB, first.end.rssKiB,
                first.start.threads, first.end.threads, first.start.fds, first.end.fds,
                first.endSeconds);
    RecordProperty("checks", first.checksAtEnd);
    RecordProperty("rss_kib",
                   std::to_string(first.start.rssKiB) + " " + std::to_string(first.end.rssKiB));
    RecordProperty("threads",
                   std::to_string(first.start.threads) + " " + std::to_string(first.end.threads));
    RecordProperty("fds", std::to_string(first.start.fds) + " " + std::to_string(first.end.fds));
    // Generous bounds: one lost descriptor, thread or session record per check would pass
    // them by far; the sanitizers' allocator keeps freed memory back for a while.
    ASSERT_GT(first.start.rssKiB, 0);
    EXPECT_LE(first.end.fds, first.start.fds + 4);
    EXPECT_LE(first.end.threads, first.start.threads + 2);
    EXPECT_LE(first.end.rssKiB, first.start.rssKiB + 16 * 1024);

    for (int i = 0; i < form.shortSessions; ++i) {
        Session s = Run(form.shortChecks, 120s);
        EXPECT_TRUE(s.clientStarted && s.checked) << "session " << i + 2;
        EXPECT_TRUE(s.clientEnded) << "session " << i + 2 << ": the client outlived its host";
        EXPECT_TRUE(s.managerEnded) << "session " << i + 2;
    }
}

} // namespace
} // namespace qrm::test
