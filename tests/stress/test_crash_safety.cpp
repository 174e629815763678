// Every write path killed at random points: the wizard's Finish, the editor's save, the delete
// switch and qrm-reg import. Half of the kills come at a random moment of the run (SIGKILL at a
// random time), half at a random one of the program's file writes (strace injects SIGKILL into
// its Nth pwrite64, which covers the transaction's own writes). Afterwards the record is whole
// as before or whole as after, and the file passes SQLite's integrity check.
// QRM_STRESS_KILLS=N kills each path N times (the long form); CI kills each 8 times.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>

#include "platform/base/textconv.h"
#include "platform/registry/regtxn.h"
#include "tests/manager/properties/editortest.h"
#include "tests/stress/stresstest.h"

namespace qrm::test {
namespace {

int Kills() {
    const char* v = std::getenv("QRM_STRESS_KILLS");
    int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 8;
}

bool HaveStrace() {
    RunOptions options;
    options.timeout = std::chrono::seconds(20);
    RunResult r = Run({"strace", "-q", "-o", "/dev/null", "true"}, options);
    return r.exitCode == 0;
}

// The keys of one record as qrm-reg exports them (HKLM connection key, HKCU client key).
using RecordState = std::map<std::string, RegValues>;

struct WritePath {
    const char* name;
    // Puts the record into its state before the write.
    std::function<void()> prepare;
    // The program and its automation script lines (none: not scripted).
    std::vector<std::string> argv;
    std::vector<std::string> script;
};

class CrashSafety : public StartTest {
protected:
    void SetUp() override {
        StartTest::SetUp();
        StartSimulator(WizardScenario());
        InstallClient("mstsc.exe");
        m_strace = HaveStrace();
    }

    RecordState State(const std::string& description) const {
        RunResult r = qrm::test::Run({BinPath("qrm-reg"), "export", "-"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        RegExport e = ParseRegExport(r.out);
        RecordState s;
        for (const std::string& key : {kHklmConnections + "\\" + description,
                                       kHkcuRdpClients + "\\" + description})
            if (e.count(key))
                s[key] = e[key];
        return s;
    }

    RunResult RunPath(const WritePath& path, const std::vector<std::string>& prefix,
                      std::chrono::milliseconds timeout) const {
        std::string text;
        for (const auto& line : path.script)
            text += line + "\n";
        const std::string file = m_env.root() + "/path.script";
        WriteFile(file, text);
        RunOptions options;
        options.env = {{"QRM_MESSAGEBOX", "stderr"},
                       {"QT_QPA_PLATFORM", "offscreen"},
                       {"QRM_UI_TIMEOUT", "30"}};
        if (!path.script.empty())
            options.env["QRM_UI_SCRIPT"] = file;
        options.timeout = timeout;
        if (!prefix.empty()) {
            // The leak checker cannot work under ptrace (sanitizer builds).
            const char* asan = std::getenv("ASAN_OPTIONS");
            options.env["ASAN_OPTIONS"] =
                std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
        }
        std::vector<std::string> argv = prefix;
        argv.insert(argv.end(), path.argv.begin(), path.argv.end());
        return qrm::test::Run(argv, options);
    }

    // Kills the path's program Kills() times; returns how many of the kills left the record
    // as it was before and as it is after.
    void KillRepeatedly(const WritePath& path, const std::string& description) {
        path.prepare();
        const RecordState before = State(description);
        // One run to the end, counting its writes: the state after and the range of kill points.
        const auto start = std::chrono::steady_clock::now();
        const std::string trace = m_env.root() + "/writes.trace";
        std::vector<std::string> counting;
        if (m_strace)
            counting = {"strace", "-f", "-q", "-o", trace, "-e", "trace=pwrite64"};
        RunResult full = RunPath(path, counting, std::chrono::seconds(120));
        ASSERT_EQ(full.exitCode, 0) << full.err;
        ASSERT_TRUE(MessageBoxes(full.err).empty()) << full.err;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        const RecordState after = State(description);
        ASSERT_NE(before, after) << path.name << " changed nothing";
        int writes = 0;
        if (m_strace) {
            std::ifstream in(trace);
            for (std::string line; std::getline(in, line);)
                writes += line.find("pwrite64(") != std::string::npos;
        }

        std::mt19937 random(static_cast<unsigned>(std::random_device{}()));
        int asBefore = 0, asAfter = 0, killed = 0;
        for (int i = 0; i < Kills(); ++i) {
            path.prepare();
            ASSERT_EQ(State(description), before);
            std::string point;
            RunResult r;
            if (i % 2 == 0 && writes > 0) {
                int n = std::uniform_int_distribution<int>(1, writes)(random);
                point = "write " + std::to_string(n) + " of " + std::to_string(writes);
                r = RunPath(path,
                            {"strace", "-f", "-q", "-o", "/dev/null", "-e", "trace=pwrite64",
                             "-e", "inject=pwrite64:signal=KILL:when=" + std::to_string(n)},
                            std::chrono::seconds(120));
                killed += r.exitCode == 128 + SIGKILL;
            } else {
                auto at = std::chrono::milliseconds(
                    std::uniform_int_distribution<long>(1, took.count())(random));
                point = std::to_string(at.count()) + " ms of " + std::to_string(took.count());
                r = RunPath(path, {}, at);
                killed += r.timedOut;
            }
            SCOPED_TRACE(std::string(path.name) + " killed at " + point);
            EXPECT_EQ(qrm::RegistryCheckIntegrity(), ERROR_SUCCESS);
            const RecordState now = State(description);
            asBefore += now == before;
            asAfter += now == after;
            EXPECT_TRUE(now == before || now == after) << r.err;
        }
        std::cout << path.name << ": " << killed << " of " << Kills() << " runs killed; "
                  << asBefore << " left it as before, " << asAfter << " as after\n";
        RecordProperty(std::string(path.name) + "_killed", killed);
    }

    // The record as the start tests make it, and nothing else under its keys.
    void Reset() {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, Below(kConnectionsKey, u"Night Desk").c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, Below(kRdpClientsKey, u"Night Desk").c_str());
        AddRecord(u"Night Desk");
    }

    bool m_strace = false;
};

TEST_F(CrashSafety, WizardFinish) {
    std::vector<std::string> script = ChooseLines("Sales", 1016, "Night Desk");
    for (int i = 0; i < 4; ++i)
        script.push_back("click 1037");
    KillRepeatedly({"wizard Finish",
                    [] {
                        RegDeleteKeyW(HKEY_LOCAL_MACHINE, Below(kConnectionsKey, u"Night Desk").c_str());
                        RegDeleteKeyW(HKEY_CURRENT_USER, Below(kRdpClientsKey, u"Night Desk").c_str());
                    },
                    {BinPath("Pellamar")}, script},
                   "Night Desk");
}

TEST_F(CrashSafety, EditorSave) {
    KillRepeatedly({"editor save", [this] { Reset(); },
                    {BinPath("Quorvane"), "/e", "Night Desk"},
                    {std::string("wait ") + kRdpTitle, "tab 3", "click 1042", "type 1043 bob",
                     "type 1045 CORP", "click 1"}},
                   "Night Desk");
}

TEST_F(CrashSafety, DeleteSwitch) {
    KillRepeatedly({"delete", [this] { Reset(); },
                    {BinPath("Quorvane"), "/d", "Night Desk"}, {}},
                   "Night Desk");
}

TEST_F(CrashSafety, RegImport) {
    // The import rewrites the record and its client key and adds a value to each.
    std::string file = m_env.root() + "/night.reg";
    WriteFile(file, "REGEDIT4\n\n[" + kHklmConnections + "\\Night Desk]\n" +
                        "\"Load Balance Group\"=\"Drafting\"\n\"Protocol\"=dword:00000001\n"
                        "\"Note\"=\"imported\"\n\n[" +
                        kHkcuRdpClients + "\\Night Desk]\n\"UserName\"=\"carol\"\n"
                        "\"Domain\"=\"CORP\"\n");
    KillRepeatedly({"qrm-reg import", [this] { Reset(); },
                    {BinPath("qrm-reg"), "import", file}, {}},
                   "Night Desk");
}

} // namespace
} // namespace qrm::test
