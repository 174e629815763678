// Sixteen starts at once on one registry, each reordering the shared preferred-server list,
// while an export loops, the editor saves a record and the wizard finishes a new one: every
// run reaches its client, nothing fails as busy, the list keeps its servers, and no record is
// ever seen half written. And a change stored while the searches wait survives their reorder.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include "platform/base/textconv.h"
#include "platform/registry/regtxn.h"
#include "tests/manager/properties/editortest.h"
#include "tests/stress/stresstest.h"

namespace qrm::test {
namespace {

constexpr int kRuns = 16;
const char* const kDesks[] = {"Desk 1", "Desk 2", "Desk 3", "Desk 4"};
// The record the editor saves meanwhile. No run starts it: a save rewrites the client key a
// start has just filled for its client, which the client may read instead.
const char kEdited[] = "Spare Desk";
// Values a start writes into a record while it runs (the client's id, the host for the client).
const std::set<std::string> kRunWrites = {"SecondPID", "ServerName", "Desktop", "AlternateShell",
                                          "WorkingDir"};

std::multiset<std::string> Set(const std::vector<std::string>& v) {
    return {v.begin(), v.end()};
}

class RegistryLoad : public LoadTest {
protected:
    void SetUp() override {
        LoadTest::SetUp();
        for (const char* desk : kDesks)
            AddRecord(qrm::FromUtf8(desk));
    }

    // The edited record as it was before the first save.
    void ResetEdited() {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, Below(kConnectionsKey, qrm::FromUtf8(kEdited)).c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, Below(kRdpClientsKey, qrm::FromUtf8(kEdited)).c_str());
        AddRecord(qrm::FromUtf8(kEdited));
    }

    std::string Script(const std::string& name, const std::vector<std::string>& lines) const {
        std::string text;
        for (const auto& line : lines)
            text += line + "\n";
        std::string file = m_env.root() + "/" + name + ".script";
        WriteFile(file, text);
        return file;
    }

    RunResult RunScripted(const std::vector<std::string>& argv, const std::string& script) const {
        RunOptions options;
        options.env = {{"QRM_MESSAGEBOX", "stderr"},
                       {"QT_QPA_PLATFORM", "offscreen"},
                       {"QRM_UI_SCRIPT", script},
                       // The search waits on the silent server first.
                       {"QRM_UI_TIMEOUT", "60"}};
        options.timeout = std::chrono::seconds(120);
        return qrm::test::Run(argv, options);
    }
};

TEST_F(RegistryLoad, SixteenStartsAnEditAWizardAndExportsAtOnce) {
    const int rounds = StressRounds(1);
    const auto servers = Set(MultiStrings(Export()[kHklmConnections]["PreferredServers"]));
    ASSERT_EQ(servers.size(), 3u);
    double totalSeconds = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        SetMultiString(HKEY_LOCAL_MACHINE, kConnectionsKey, u"PreferredServers",
                       InitialServers());
        // Each round edits the record as the first found it (the script clicks a check box).
        ResetEdited();
        std::remove(m_standinLog.c_str());
        const std::string user = "user" + std::to_string(round);
        const std::string created = "Front Desk " + std::to_string(round);
        const RegExport before = Export();

        std::atomic<bool> done{false};
        std::vector<RegExport> samples;
        std::thread exporter([&] {
            // Bounded by the runs' own time limits: they end, then this loop does.
            while (!done)
                samples.push_back(Export());
        });
        RunResult edit, wizard;
        std::thread editor([&] {
            edit = RunScripted(
                {BinPath("Quorvane"), "/e", kEdited},
                Script("edit", {std::string("wait ") + kRdpTitle, "tab 3", "click 1042",
                                "type 1043 " + user, "type 1045 CORP", "click 1"}));
        });
        std::thread wiz([&] {
            std::vector<std::string> lines = ChooseLines("Sales", 1016, created);
            for (int i = 0; i < 4; ++i)
                lines.push_back("click 1037");
            wizard = RunScripted({BinPath("Pellamar")}, Script("wizard", lines));
        });
        std::vector<std::string> starts;
        for (int i = 0; i < kRuns; ++i)
            starts.push_back(kDesks[i % 4]);
        const double seconds = StartAll(starts);
        totalSeconds += seconds;
        editor.join();
        wiz.join();
        done = true;
        exporter.join();

        for (const RunResult* r : {&edit, &wizard}) {
            EXPECT_FALSE(r->timedOut) << r->err;
            EXPECT_EQ(r->exitCode, 0) << r->err;
            EXPECT_TRUE(MessageBoxes(r->err).empty()) << r->err;
        }
        // Every start reached its client, which found the simulator's host.
        auto lines = StandinLines();
        EXPECT_EQ(lines.size(), static_cast<size_t>(kRuns));
        for (const auto& line : lines)
            EXPECT_EQ(line["settings"]["ServerName"], "127.0.2.10") << line.dump();

        const RegExport after = Export();
        const std::string editedClient = kHkcuRdpClients + "\\" + kEdited;
        const std::string made = kHklmConnections + "\\" + created;
        ASSERT_TRUE(after.count(made)) << wizard.err;
        EXPECT_EQ(after.at(editedClient).at("UserName"), Sz(user)) << edit.err;
        samples.push_back(after);

        for (size_t s = 0; s < samples.size(); ++s) {
            SCOPED_TRACE("export " + std::to_string(s) + " of " + std::to_string(samples.size()));
            RegExport& e = samples[s];
            EXPECT_EQ(Set(MultiStrings(e[kHklmConnections]["PreferredServers"])), servers);
            // Each record as it was, or as its writer left it; never a mix.
            for (const char* desk : {kDesks[0], kDesks[1], kDesks[2], kDesks[3], kEdited}) {
                for (const std::string& base : {kHklmConnections, kHkcuRdpClients}) {
                    const std::string key = base + "\\" + desk;
                    ASSERT_TRUE(e.count(key)) << key;
                    RegValues v = Without(e[key], kRunWrites);
                    const bool asBefore = v == Without(before.at(key), kRunWrites);
                    const bool asAfter = v == Without(after.at(key), kRunWrites);
                    EXPECT_TRUE(asBefore || asAfter) << key;
                }
            }
            for (const std::string& key : {made, kHkcuRdpClients + "\\" + created}) {
                if (e.count(key)) {
                    EXPECT_EQ(Without(e[key], kRunWrites), Without(after.at(key), kRunWrites))
                        << key;
                }
            }
        }
        std::cout << "round " << round << ": " << kRuns << " starts in " << seconds << " s, "
                  << samples.size() << " exports\n";
    }
    const double rate = kRuns * rounds / totalSeconds;
    RecordProperty("starts_per_second", std::to_string(rate));
    std::cout << kRuns << " at once: " << rate << " starts per second over " << rounds
              << " rounds\n";
}

// The searches read the list, wait on the silent server, and store the list reordered; an
// administrator adds a server meanwhile. Writing back the copy read before would drop it.
TEST_F(RegistryLoad, AServerAddedWhileTheSearchesWaitIsKept) {
    const int rounds = StressRounds(1);
    int lost = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        SetMultiString(HKEY_LOCAL_MACHINE, kConnectionsKey, u"PreferredServers",
                       InitialServers());
        m_silent->Forget();
        const std::string added = "127.0.2." + std::to_string(100 + round % 100);
        std::thread admin([&] {
            // Once every search has read the list and is waiting on the silent server.
            EXPECT_TRUE(WaitFor([&] { return m_silent->Senders() >= kRuns; },
                                std::chrono::seconds(60)));
            qrm::RegistryTransaction txn;
            ASSERT_EQ(txn.status(), ERROR_SUCCESS);
            std::vector<std::u16string> list = ReadServers();
            list.push_back(qrm::FromUtf8(added));
            SetMultiString(HKEY_LOCAL_MACHINE, kConnectionsKey, u"PreferredServers", list);
            ASSERT_EQ(txn.Commit(), ERROR_SUCCESS);
        });
        std::vector<std::string> starts;
        for (int i = 0; i < kRuns; ++i)
            starts.push_back(kDesks[i % 4]);
        StartAll(starts);
        admin.join();
        std::vector<std::string> stored = StoredServers();
        std::multiset<std::string> expected = {m_dead, m_server, m_spare, added};
        if (Set(stored) != expected)
            ++lost;
        EXPECT_EQ(Set(stored), expected);
        // The server that answered comes first.
        EXPECT_EQ(stored.empty() ? "" : stored.front(), m_server);
    }
    RecordProperty("lost_updates", lost);
    std::cout << "lost updates: " << lost << " of " << rounds << " rounds\n";
}

} // namespace
} // namespace qrm::test
