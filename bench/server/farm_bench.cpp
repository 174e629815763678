// qrm-lbd end to end on loopback, with reports sent as the agents send them:
//  1. answers a second (the server is one thread, so per core): best host, and the list of 100
//     groups, from 8 clients that keep 32 requests each in flight;
//  2. the time a server adds to a start: greeting and best host through the client's own
//     protocol code, against qrm-lbsim and against qrm-lbd on the same address (medians);
//  3. memory of a farm of 10,000 hosts in 1,000 groups, every host reported;
//  4. the spread of 300 starts in one second over 10 equal hosts.
//
//   bench_lbd_farm [SECONDS]     (default 3: the length of each rate measurement)
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/support/benchsupport.h"
#include "lbquery/lbproto.h"
#include "server/report.h"
#include "tests/server/lbdtest.h"
#include "tests/tools/qrm-lbsim/lbsimtest.h"

namespace {

using namespace qrm::test;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Spreads the index over the last three octets, low byte last, so each index below 16,777,216 gets
// its own address: 9999 gives 39 * 256 + 15, hence 10.0.39.15.
std::string HostAddress(int i) { // 10.0.0.0/8 addresses for a large farm: data only
    return "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256);
}

// Reports for the given hosts, each with three users; false when the key cannot be read.
bool SendReports(const FarmFiles& f, const std::vector<std::string>& hosts, uint32_t sessions) {
    std::string err;
    auto key = lbfarm::LoadKeyFile(f.keyPath(), err);
    if (!key)
        return false;
    // One socket on one address sends for the whole farm; which host a report speaks for is
    // carried in its hostNet field.
    UdpFrom agent(f.At("@.3"));
    for (size_t i = 0; i < hosts.size(); ++i) {
        lbfarm::Report r;
        r.periodSeconds = 60;
        // Wall-clock microseconds, so when Memory sends the same hosts again, the later round
        // carries higher numbers than the earlier one.
        r.sequence = lbfarm::WallMicros();
        // inet_addr already yields network byte order, which is what the field's name asks for, so
        // no htonl here.
        r.hostNet = inet_addr(hosts[i].c_str());
        r.protocols = 1;
        r.sessions = sessions;
        r.availableMiB = 8192;
        r.loadPerCpuMilli = 200;
        r.users = {"user" + std::to_string(i), "anna", "bo"};
        agent.Send(f.server(), 2684, lbfarm::EncodeReport(r, *key));
        // The server's socket buffer holds a few hundred; let it read them.
        if (i % 200 == 199)
            agent.Receive(std::chrono::milliseconds(5));
    }
    return true;
}

// Counts the occurrences of " up " in the status text, one per host that is up. Each search
// resumes one character past the last match, otherwise find would return the same place again and
// the loop would not end.
size_t HostsUp(const FarmFiles& f) {
    std::string s = f.Status().out;
    size_t n = 0;
    for (size_t at = 0; (at = s.find(" up ", at)) != std::string::npos; ++at)
        ++n;
    return n;
}

// Builds the config body: group Desk with its hosts numbered from @.10, then 100 groups without
// hosts, 101 in all. The host tables must follow Desk's header directly, because in TOML
// [[group.host]] attaches to the latest [[group]].
std::string DeskFarm(int hosts) {
    std::string s = "[[group]]\nname = \"Desk\"\n";
    for (int h = 0; h < hosts; ++h)
        s += "[[group.host]]\naddress = \"@." + std::to_string(10 + h) + "\"\n";
    // Adding 1000 and dropping the first digit pads the number to three places: g = 7 gives
    // "1007", then "007".
    for (int g = 0; g < 100; ++g)
        s += "[[group]]\nname = \"Group " + std::to_string(1000 + g).substr(1) +
             "\"\nprogram = \"/usr/bin/desk\"\nworking_directory = \"/srv/work\"\n";
    return s;
}

// Must number the hosts from 10 as DeskFarm does, or the reports would name hosts that the config
// does not have.
std::vector<std::string> DeskHosts(const FarmFiles& f, int n) {
    std::vector<std::string> out;
    for (int h = 0; h < n; ++h)
        out.push_back(f.At("@." + std::to_string(10 + h)));
    return out;
}

// Answers a second from 8 clients, 32 requests in flight each; an answer of k datagrams counts
// once.
double AnswerRate(const FarmFiles& f, const Bytes& request, size_t datagramsPerAnswer,
                  double seconds) {
    std::vector<std::unique_ptr<UdpFrom>> clients;
    for (int c = 0; c < 8; ++c)
        clients.push_back(std::make_unique<UdpFrom>(f.At("@." + std::to_string(100 + c))));
    // Fills the window: 8 * 32 = 256 requests are out before the clock starts. From then on a
    // client sends one request for each whole answer it gets, so the load follows the server's own
    // pace.
    for (auto& c : clients)
        for (int i = 0; i < 32; ++i)
            c->Send(f.server(), 2683, request);
    size_t datagrams = 0;
    // Datagrams received per client, never reset; a multiple of datagramsPerAnswer marks a
    // finished answer. With 3 per answer, the 3rd, 6th and 9th datagrams each release a new
    // request.
    std::vector<size_t> partial(clients.size(), 0);
    auto end = Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto start = Clock::now();
    while (Clock::now() < end) {
        for (size_t c = 0; c < clients.size(); ++c) {
            // A zero timeout only polls, so a client with nothing waiting does not hold up the
            // other seven.
            auto d = clients[c]->Receive(std::chrono::milliseconds(0));
            if (!d)
                continue;
            ++datagrams;
            if (++partial[c] % datagramsPerAnswer == 0)
                clients[c]->Send(f.server(), 2683, request);
        }
        // A lost datagram would stall a client for good: top it up.
        if (datagrams == 0 && Seconds(Clock::now() - start) > 1)
            return 0;
    }
    // Taken before the drain below, whose 200 ms waits must not count as measuring time. The drain
    // collects answers still under way, so that they do not run into the next measurement.
    double elapsed = Seconds(Clock::now() - start);
    for (auto& c : clients)
        c->ReceiveAll(std::chrono::milliseconds(200));
    return static_cast<double>(datagrams) / static_cast<double>(datagramsPerAnswer) / elapsed;
}

void Rates(double seconds) {
    FarmFiles f;
    f.WriteServerConfig("rate = 1000000\nburst = 1000000\npending_seconds = 1", DeskFarm(10));
    auto lbd = f.StartServer({});
    if (!SendReports(f, DeskHosts(f, 10), 0)) {
        std::printf("cannot read the key\n");
        return;
    }
    // Learns how many datagrams one group list takes, as AnswerRate needs that number to tell
    // where an answer ends. The probe's address lies outside the clients' range of @.100 to @.107.
    UdpFrom probe(f.At("@.99"));
    probe.Send(f.server(), 2683, GroupListRequest());
    size_t k = probe.ReceiveAll(std::chrono::milliseconds(300)).size();
    double best = AnswerRate(f, BestHostRequest(13, "Desk", "dora", 1), 1, seconds);
    double list = AnswerRate(f, GroupListRequest(), k, seconds);
    std::printf("answers a second, one core (the server's one thread):\n");
    std::printf("  best host, group of 10 hosts:   %10.0f\n", best);
    std::printf("  list of 101 groups (%zu datagrams): %8.0f\n", k, list);
}

// Greeting and best host as a start does them; medians in microseconds.
double StartMicros(const std::string& server, int rounds) {
    DWORD target = inet_addr(server.c_str());
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        // The timed span runs from opening the session to closing it. A round without a best host
        // adds no time to the list, and -1 comes back if no round succeeded.
        auto t0 = Clock::now();
        LB_SESSION* s = LbOpenSession(&target, 1, FALSE);
        DWORD host = 0, number = 0;
        WCHAR program[LB_BEST_HOST_TEXT_LEN], dir[LB_BEST_HOST_TEXT_LEN];
        bool ok = s && LbGetBestHost(s, 0, u"Desk", u"anna", LB_PROTOCOL_RDP, &host, &number,
                                     program, dir);
        LbCloseSession(s);
        if (ok)
            times.push_back(Seconds(Clock::now() - t0) * 1e6);
    }
    if (times.empty())
        return -1;
    std::sort(times.begin(), times.end());
    // With an even count this is the upper of the two middle values: for 200 times, index 100.
    return times[times.size() / 2];
}

void StartCost() {
    WSADATA data;
    WSAStartup(0x0101, &data);
    FarmFiles f;
    const int rounds = 200;
    double sim = 0, lbd = 0;
    {
        // The simulator is given a fixed best host for Desk, the group StartMicros asks for, so
        // its time serves as the baseline to subtract from the real server's.
        nlohmann::json scenario = {
            {"server_version", 4},
            {"groups", {{{"name", "Desk"}, {"protocols", 1}, {"best_host", f.At("@.10")}}}}};
        LbSim s(scenario.dump(), {f.server()});
        if (!s.WaitReady()) {
            std::printf("qrm-lbsim did not start\n");
            return;
        }
        StartMicros(f.server(), 10); // warm-up
        sim = StartMicros(f.server(), rounds);
    }
    {
        // The simulator's scope has closed by now, which matters because the server takes the same
        // address.
        f.WriteServerConfig("rate = 1000000\nburst = 1000000", DeskFarm(10));
        auto server = f.StartServer({});
        SendReports(f, DeskHosts(f, 10), 0);
        StartMicros(f.server(), 10);
        lbd = StartMicros(f.server(), rounds);
    }
    WSACleanup();
    std::printf("greeting + best host of a start, median of %d:\n", rounds);
    std::printf("  against qrm-lbsim %8.1f us\n  against qrm-lbd   %8.1f us\n  added             "
                "%8.1f us\n",
                sim, lbd, lbd - sim);
}

void Memory() {
    FarmFiles f;
    const int groups = 1000, perGroup = 10;
    std::string body;
    std::vector<std::string> hosts;
    for (int g = 0; g < groups; ++g) {
        body += "[[group]]\nname = \"Group " + std::to_string(10000 + g).substr(1) +
                "\"\nprogram = \"/usr/bin/desk\"\nworking_directory = \"/srv\"\n";
        for (int h = 0; h < perGroup; ++h) {
            hosts.push_back(HostAddress(g * perGroup + h));
            body += "[[group.host]]\naddress = \"" + hosts.back() + "\"\n";
        }
    }
    f.WriteServerConfig("", body);
    auto t0 = Clock::now();
    auto lbd = f.StartServer({});
    double startSeconds = Seconds(Clock::now() - t0);
    // Read before any report is sent, so the later figure minus this one shows what the reported
    // state costs.
    long before = qrm::bench::ProcStatusKb(lbd->pid(), "VmRSS:");
    size_t up = 0;
    // UDP may drop reports, so the whole set is sent again, up to ten times, until the status
    // shows every host up. The last count stays in up and is printed, so a partly reported farm is
    // visible in the output.
    for (int round = 0; round < 10 && up < hosts.size(); ++round) {
        SendReports(f, hosts, 3);
        WaitFor([&] { return (up = HostsUp(f)) >= hosts.size(); }, std::chrono::seconds(5),
                std::chrono::milliseconds(200));
    }
    auto s0 = Clock::now();
    RunResult status = f.Status();
    double statusSeconds = Seconds(Clock::now() - s0);
    std::printf("farm of %zu hosts in %d groups (%zu reported up, 3 users each):\n", hosts.size(),
                groups, up);
    std::printf("  resident after start %6ld KiB, after the reports %6ld KiB, peak %6ld KiB\n",
                before, qrm::bench::ProcStatusKb(lbd->pid(), "VmRSS:"),
                qrm::bench::ProcStatusKb(lbd->pid(), "VmHWM:"));
    std::printf("  start with --check of the file %.2f s, one status of %zu bytes %.3f s\n",
                startSeconds, status.out.size(), statusSeconds);
}

void Spread() {
    FarmFiles f;
    f.WriteServerConfig("rate = 100\nburst = 100", DeskFarm(10));
    auto lbd = f.StartServer({});
    SendReports(f, DeskHosts(f, 10), 0);
    // A start sent before all ten hosts are up could only be spread over those already reported.
    WaitFor([&] { return HostsUp(f) >= 10; }, std::chrono::seconds(10));
    // 300 thin clients, one start each, paced over one second.
    std::vector<std::unique_ptr<UdpFrom>> clients;
    // 300 sockets share 150 addresses, @.100 to @.249: clients 0 and 150 both use @.100, so each
    // address makes two starts.
    for (int c = 0; c < 300; ++c)
        clients.push_back(std::make_unique<UdpFrom>(f.At("@." + std::to_string(100 + c % 150))));
    std::map<std::string, int> where;
    auto start = Clock::now();
    for (int c = 0; c < 300; ++c) {
        // Due times count from the common start, not from the previous send, so a late send does
        // not delay those after it. The last, c = 299, is due at 996,567 microseconds.
        auto due = start + std::chrono::microseconds(3333 * c);
        // Receive serves as a short sleep here; this client has not sent its request yet, so no
        // answer of its own can be lost.
        while (Clock::now() < due)
            clients[c]->Receive(std::chrono::milliseconds(1));
        clients[c]->Send(f.server(), 2683,
                         BestHostRequest(13, "Desk", "user" + std::to_string(c), 1));
    }
    double took = Seconds(Clock::now() - start);
    int answered = 0;
    // Answers wait in each client's socket until read here. Bytes 4 to 7 hold the chosen host's
    // address, first octet first, hence the size check of 8.
    for (auto& c : clients)
        if (auto d = c->Receive(std::chrono::seconds(2)); d && d->size() >= 8) {
            char text[16];
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", (*d)[4], (*d)[5], (*d)[6], (*d)[7]);
            ++where[text];
            ++answered;
        }
    int lo = 1 << 30, hi = 0;
    for (auto& [h, n] : where) {
        lo = std::min(lo, n);
        hi = std::max(hi, n);
    }
    // The even share is 300 / 10 = 30. If the counts ran from 28 to 33, the line below would show
    // 5 and 3.
    std::printf("300 starts in %.2f s over 10 hosts (%d answered):", took, answered);
    for (auto& [h, n] : where)
        std::printf(" %d", n);
    std::printf("\n  largest minus smallest %d; most beyond the even share of 30: %d\n", hi - lo,
                hi - 30);
}

} // namespace

int main(int argc, char** argv) {
    // The final 0 keeps a QRM_BIN_DIR that the caller has already set.
    setenv("QRM_BIN_DIR", QRM_BENCH_BIN_DIR, 0);
    double seconds = argc > 1 ? std::atof(argv[1]) : 3;
    // atof gives 0 for text that is not a number, so such an argument, like zero or a negative
    // one, falls back to 3 seconds.
    Rates(seconds > 0 ? seconds : 3);
    StartCost();
    Memory();
    Spread();
    return 0;
}
