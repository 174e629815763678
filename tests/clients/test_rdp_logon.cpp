// The RDP bridge's logon path: the configured client (a stand-in that asks for credentials on its
// terminal as FreeRDP does with /from-stdin) asks, the bridge shows its own dialog, driven here
// by a script, and hands the answers over the client's terminal. The password reaches the client
// and nothing else: no command line, no environment, no debug output, no registry value. A
// cancelled logon ends the bridge with its code and takes the client with it, also a client that
// does not end when asked.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "clients/common/bridgeapp.h"
#include "platform/base/textconv.h"
#include "platform/registry/registry.h"
#include "tests/clients/rdpserver.h"
#include "tests/manager/managertest.h"

namespace qrm::test {
namespace {

using nlohmann::json;

// FreeRDP's X11 client needs a display, so the bridge asks for one: a private Xvfb.
const auto* const kEnvironment = AddXvfbEnvironment();

bool Contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// The text as UTF-8 and as UTF-16 (the registry's and the bridge's own strings).
bool ContainsInAnyEncoding(const std::string& bytes, const std::string& text) {
    std::u16string wide = qrm::FromUtf8(text);
    std::string utf16(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    return Contains(bytes, text) || Contains(bytes, utf16);
}

class RdpLogon : public ::testing::Test {
protected:
    void SetUp() override {
        m_log = m_env.root() + "/prompting.log";
        m_password = "Quill-" + std::to_string(getpid()) + "-harbour";
        std::u16string client = Below(kRdpClientsKey, u"Sales");
        SetString(HKEY_CURRENT_USER, client, u"ServerName", u"127.0.0.1");
        SetString(HKEY_CURRENT_USER, client, u"UserName", u"");
        SetString(HKEY_LOCAL_MACHINE, u"Software\\QRM\\Clients\\RDP", u"Program",
                  qrm::FromUtf8(BinPath("qrm-prompting-client")));
    }

    // Runs the bridge on a thread of the test, driven by the script.
    // A prefix runs it through that command (a shell with its own limits, say).
    std::future<RunResult> StartBridge(const std::string& script,
                                       std::map<std::string, std::string> extraEnv = {},
                                       std::vector<std::string> prefix = {}) {
        WriteFile(m_env.root() + "/logon.script", script);
        RunOptions options;
        options.env = {{"QT_QPA_PLATFORM", "offscreen"},
                       {"QRM_MESSAGEBOX", "stderr"},
                       {"QRM_DEBUG", "1"},
                       {"QRM_UI_SCRIPT", m_env.root() + "/logon.script"},
                       {"QRM_PROMPTING_LOG", m_log}};
        for (const auto& [k, v] : extraEnv)
            options.env[k] = v;
        options.timeout = std::chrono::seconds(60);
        std::vector<std::string> argv = std::move(prefix);
        std::string program = std::filesystem::absolute(BinPath("mstsc")).string();
        for (const std::string& a : {program, std::string("/s"), std::string("Sales")})
            argv.push_back(a);
        return std::async(std::launch::async,
                          [options, argv] { return qrm::test::Run(argv, options); });
    }

    std::vector<json> Events(const std::string& name) const {
        std::vector<json> events;
        std::ifstream in(m_log);
        for (std::string line; std::getline(in, line);)
            if (auto j = json::parse(line, nullptr, false); !j.is_discarded() && j["event"] == name)
                events.push_back(j);
        return events;
    }
    std::optional<json> Event(const std::string& name) const {
        std::vector<json> events = Events(name);
        return events.empty() ? std::nullopt : std::optional<json>(events.front());
    }
    std::optional<json> WaitEvent(const std::string& name) const {
        std::optional<json> event;
        EXPECT_TRUE(
            WaitFor([&] { return (event = Event(name)).has_value(); }, std::chrono::seconds(30)))
            << "no " << name << " line in " << ReadFile(m_log);
        return event;
    }

    IsolatedEnv m_env;
    std::string m_log, m_password;
};

TEST_F(RdpLogon, ThePasswordReachesTheClientThroughItsTerminalAndNothingElse) {
    auto bridge = StartBridge("wait Log On\n"
                              "expect 1001 focused 1\n"
                              "type 1001 alice\n"
                              "type 1002 LEDGER\n"
                              "type 1003 " +
                              m_password +
                              "\n"
                              "click 1\n");
    std::optional<json> answers = WaitEvent("answers");
    ASSERT_TRUE(answers);
    EXPECT_EQ((*answers)["user"], "alice");
    EXPECT_EQ((*answers)["domain"], "LEDGER");
    EXPECT_EQ((*answers)["password"], m_password);
    EXPECT_EQ((*answers)["stdinIsTerminal"], true);

    std::optional<json> started = Event("started");
    ASSERT_TRUE(started);
    pid_t client = (*started)["pid"], bridgePid = (*started)["ppid"];
    auto argv = (*started)["argv"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(argv.begin(), argv.end(), "/from-stdin"), argv.end());
    // What every user of the machine can read of both processes while the session runs.
    for (pid_t pid : {client, bridgePid}) {
        for (const char* file : {"cmdline", "environ"}) {
            std::string path = "/proc/" + std::to_string(pid) + "/" + file;
            std::string text = ReadFile(path);
            EXPECT_FALSE(text.empty()) << path;
            EXPECT_FALSE(Contains(text, m_password)) << path;
        }
    }

    kill(bridgePid, SIGTERM); // as the manager's end of a session does
    RunResult r = bridge.get();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.err;
    EXPECT_TRUE(WaitFor([&] { return ProcessGone(client); }));
    // The debug output was on (it names the client), and holds no password.
    EXPECT_TRUE(Contains(r.err, "RDP bridge: ")) << r.err;
    EXPECT_FALSE(Contains(r.out + r.err, m_password));
    // Nor does the registry, in any of its files; the server name shows the search finds text.
    std::string stored;
    for (const char* suffix : {"", "-wal", "-journal", "-shm"})
        if (std::filesystem::exists(m_env.registryFile() + suffix))
            stored += ReadFile(m_env.registryFile() + suffix);
    EXPECT_TRUE(ContainsInAnyEncoding(stored, "127.0.0.1"));
    EXPECT_FALSE(ContainsInAnyEncoding(stored, m_password));
    EXPECT_FALSE(ContainsInAnyEncoding(stored, "alice"));
}

TEST_F(RdpLogon, AUserNameOfTheSettingsIsOfferedAndOnlyThePasswordAsked) {
    SetString(HKEY_CURRENT_USER, Below(kRdpClientsKey, u"Sales"), u"UserName", u"bob");
    auto bridge = StartBridge("wait Log On\n"
                              "expect 1001 text bob\n"
                              "expect 1003 focused 1\n"
                              "type 1003 " +
                                  m_password +
                                  "\n"
                                  "click 1\n",
                              {{"QRM_PROMPTING_EXIT_CODE", "0"}});
    RunResult r = bridge.get();
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::optional<json> answers = Event("answers");
    ASSERT_TRUE(answers) << ReadFile(m_log);
    EXPECT_EQ((*answers)["user"], "bob"); // the stored name, offered in the dialog and kept
    EXPECT_EQ((*answers)["domain"], "");
    EXPECT_EQ((*answers)["password"], m_password);
}

TEST_F(RdpLogon, APasswordAskedAgainGetsANewDialog) {
    auto bridge = StartBridge("wait Log On\n"
                              "type 1001 alice\n"
                              "type 1002 LEDGER\n"
                              "type 1003 first-" +
                                  m_password +
                                  "\n"
                                  "click 1\n"
                                  "wait Log On\n"
                                  "expect 1001 text alice\n"
                                  "expect 1003 focused 1\n"
                                  "type 1003 second-" +
                                  m_password +
                                  "\n"
                                  "click 1\n",
                              {{"QRM_PROMPTING_ROUNDS", "2"}, {"QRM_PROMPTING_EXIT_CODE", "0"}});
    RunResult r = bridge.get();
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<json> answers = Events("answers");
    ASSERT_EQ(answers.size(), 2u) << ReadFile(m_log);
    EXPECT_EQ(answers[0]["password"], "first-" + m_password);
    EXPECT_EQ(answers[1]["password"], "second-" + m_password);
    EXPECT_FALSE(Contains(r.out + r.err, m_password));
}

// An administrator's option that carries a secret would show it to every user on the client's
// command line: the bridge says which option and starts nothing.
TEST_F(RdpLogon, AnOptionCarryingASecretStopsTheStartWithAMessage) {
    SetMultiString(
        HKEY_LOCAL_MACHINE, u"Software\\QRM\\Clients\\RDP", u"Options",
        {u"/network:lan", qrm::FromUtf8("/proxy:http://bob:" + m_password + "@gw:8080")});
    RunResult r = StartBridge("").get();
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, qrm::bridge::kExitSettings) << r.err;
    auto boxes = MessageBoxes(r.err);
    ASSERT_EQ(boxes.size(), 1u) << r.err;
    EXPECT_TRUE(Contains(boxes[0]["text"].get<std::string>(), "/proxy:")) << boxes[0];
    EXPECT_FALSE(Contains(r.out + r.err, m_password));
    EXPECT_FALSE(Event("started")) << "the client was started";
}

// A client program that is there but cannot run (its interpreter is missing) is a failed start,
// with its message and code, not a session that ended well.
TEST_F(RdpLogon, AClientThatCannotRunIsAFailedStart) {
    std::string program = m_env.root() + "/broken-client";
    WriteFile(program, "#!/nonexistent/interpreter\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    SetString(HKEY_LOCAL_MACHINE, u"Software\\QRM\\Clients\\RDP", u"Program",
              qrm::FromUtf8(program));
    RunResult r = StartBridge("").get();
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, qrm::bridge::kExitNoClient) << r.err;
    auto boxes = MessageBoxes(r.err);
    ASSERT_EQ(boxes.size(), 1u) << r.err;
    EXPECT_TRUE(Contains(boxes[0]["text"].get<std::string>(), "broken-client")) << boxes[0];
}

// Each way a logon can end has its own exit code and message, taken from what the client printed
// rather than from its exit code alone (a refused password ends FreeRDP with one of several).
TEST_F(RdpLogon, EachOutcomeHasItsOwnCodeAndMessage) {
    const struct Case {
        const char* name;
        const char* say;
        const char* exitCode;
        int bridgeCode;
        const char* text;
    } cases[] = {
        {"password refused, transport code",
         "[ERROR][com.freerdp.core] - ERRCONNECT_LOGON_FAILURE [0x00020014]", "147",
         qrm::bridge::kExitLogon, "did not accept the user name or password"},
        {"authentication failed", "", "132", qrm::bridge::kExitLogon,
         "did not accept the user name or password"},
        {"no connection",
         "[ERROR][com.freerdp.core] - ERRCONNECT_CONNECT_TRANSPORT_FAILED [0x0002000D]", "147",
         qrm::bridge::kExitNoConnection,
         "ERRCONNECT_CONNECT_TRANSPORT_FAILED (RDP client exit code 147)"},
        {"no display", "[ERROR][com.freerdp.client.x11] - failed to open display: :99", "1",
         qrm::bridge::kExitNoClient, "no X display"},
        {"a session that ended", "", "0", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_log);
        RunResult r =
            StartBridge("wait Log On\ntype 1001 alice\ntype 1003 " + m_password + "\nclick 1\n",
                        {{"QRM_PROMPTING_EXIT_CODE", c.exitCode}, {"QRM_PROMPTING_SAY", c.say}})
                .get();
        ASSERT_FALSE(r.timedOut) << r.err;
        EXPECT_EQ(r.exitCode, c.bridgeCode) << r.err;
        auto boxes = MessageBoxes(r.err);
        ASSERT_EQ(boxes.size(), c.text ? 1u : 0u) << r.err;
        if (c.text) {
            EXPECT_TRUE(Contains(boxes[0]["text"].get<std::string>(), c.text)) << boxes[0];
        }
    }
    // Without a display the bridge says so before it starts FreeRDP's X11 client (the
    // program looked up when none is configured, here a copy of the stand-in).
    std::filesystem::remove(m_log);
    std::string bin = m_env.root() + "/bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(BinPath("qrm-prompting-client"), bin + "/xfreerdp");
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\QRM\\Clients\\RDP");
    RunResult r = StartBridge("", {{"DISPLAY", ""}, {"PATH", bin}}).get();
    EXPECT_EQ(r.exitCode, qrm::bridge::kExitNoClient) << r.err;
    auto boxes = MessageBoxes(r.err);
    ASSERT_EQ(boxes.size(), 1u) << r.err;
    EXPECT_TRUE(Contains(boxes[0]["text"].get<std::string>(), "no X display")) << boxes[0];
    EXPECT_FALSE(Event("started"));
}

// The stored user name and domain fill the dialog; what the user types there instead is what
// the client gets, so a password is never sent for the stored account.
TEST_F(RdpLogon, TheUserAndDomainTypedInTheDialogAreTheOnesUsed) {
    std::u16string client = Below(kRdpClientsKey, u"Sales");
    SetString(HKEY_CURRENT_USER, client, u"UserName", u"bob");
    SetString(HKEY_CURRENT_USER, client, u"Domain", u"HQ");
    auto bridge = StartBridge("wait Log On\n"
                              "expect 1001 text bob\n"
                              "expect 1002 text HQ\n"
                              "expect 1003 focused 1\n"
                              "key 1001 Backspace\nkey 1001 Backspace\nkey 1001 Backspace\n"
                              "type 1001 alice\n"
                              "key 1002 Backspace\nkey 1002 Backspace\n"
                              "type 1002 LEDGER\n"
                              "type 1003 " +
                              m_password + "\nclick 1\n");
    std::optional<json> answers = WaitEvent("answers");
    ASSERT_TRUE(answers);
    EXPECT_EQ((*answers)["user"], "alice");
    EXPECT_EQ((*answers)["domain"], "LEDGER");
    EXPECT_EQ((*answers)["password"], m_password);
    auto argv = Event("started").value_or(json())["argv"].get<std::vector<std::string>>();
    for (const std::string& a : argv)
        EXPECT_FALSE(a.starts_with("/u:") || a.starts_with("/d:")) << a;
    kill((*answers)["pid"].get<pid_t>(), SIGTERM);
    RunResult r = bridge.get();
    EXPECT_FALSE(r.timedOut) << r.err;
}

// An answer ends at a line break on the client's terminal, so a stored name holding one would
// answer the next prompt too (here the domain's, and the domain the password's): line breaks
// are left out of every answer, and the debug output says so without the value.
TEST_F(RdpLogon, ALineBreakInAStoredAnswerAnswersNoOtherPrompt) {
    std::u16string client = Below(kRdpClientsKey, u"Sales");
    SetString(HKEY_CURRENT_USER, client, u"UserName", u"bob\r\nEVIL");
    SetString(HKEY_CURRENT_USER, client, u"Domain", u"H\nQ");
    auto bridge = StartBridge("wait Log On\n"
                              "type 1003 " +
                              m_password + "\nclick 1\n");
    std::optional<json> answers = WaitEvent("answers");
    ASSERT_TRUE(answers);
    EXPECT_EQ((*answers)["user"], "bobEVIL");
    EXPECT_EQ((*answers)["domain"], "HQ");
    EXPECT_EQ((*answers)["password"], m_password);
    kill((*answers)["pid"].get<pid_t>(), SIGTERM);
    RunResult r = bridge.get();
    EXPECT_FALSE(r.timedOut) << r.err;
    for (const char* field : {"user name", "domain"})
        EXPECT_TRUE(
            Contains(r.err, std::string("RDP bridge: line breaks left out of the ") + field))
            << r.err;
    EXPECT_FALSE(Contains(r.err, "EVIL")) << r.err;
}

// The client's core limit keeps its core from a core file and from a handler program alike
// (one that a "|" core pattern names ignores a limit of 0), whatever limit the bridge has.
TEST_F(RdpLogon, TheClientsCoreLimitKeepsItsCoreFromAHandlerProgramToo) {
    auto bridge =
        StartBridge("", {{"QRM_PROMPTING_ROUNDS", "0"}},
                    {"/bin/sh", "-c", "ulimit -c unlimited 2>/dev/null; exec \"$@\"", "-"});
    std::optional<json> started = WaitEvent("started");
    ASSERT_TRUE(started);
    kill((*started)["ppid"].get<pid_t>(), SIGTERM);
    RunResult r = bridge.get();
    EXPECT_FALSE(r.timedOut) << r.err;
    // The hard limit is the one the client cannot raise (a sanitizer's runtime lowers its own
    // soft limit to 0).
    ASSERT_EQ((*started)["coreLimit"].size(), 2u);
    EXPECT_LE((*started)["coreLimit"][0].get<uint64_t>(), 1u);
    EXPECT_EQ((*started)["coreLimit"][1].get<uint64_t>(), 1u);
}

// A crash or a signal that dumps core while the logon dialog is open must not write the
// password to disk. Where this machine writes no core file of the bridge at all (a handler
// program takes them, the limit cannot be raised, a sanitizer turns them off) there is nothing
// to show.
TEST_F(RdpLogon, NoCoreFileIsWrittenWhileThePasswordIsHeld) {
    if (ReadFile("/proc/sys/kernel/core_pattern").starts_with("|"))
        GTEST_SKIP() << "core files go to a handler program here";
    std::string dir = m_env.root() + "/cores";
    std::filesystem::create_directories(dir);
    std::vector<std::string> unlimited{"/bin/sh", "-c",
                                       "ulimit -c unlimited && cd \"$0\" && exec \"$@\"", dir};
    auto cores = [&] {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().starts_with("core"))
                found.push_back(e.path().string());
        return found;
    };
    auto quitBridge = [&](std::future<RunResult>& bridge, const std::function<bool()>& ready) {
        EXPECT_TRUE(WaitFor(ready, std::chrono::seconds(30)));
        std::optional<json> started = Event("started");
        if (started)
            kill((*started)["ppid"].get<pid_t>(), SIGQUIT);
        RunResult r = bridge.get();
        EXPECT_FALSE(r.timedOut) << r.err;
        return r;
    };

    // A bridge without a logon: its core is written, so the check below can see one.
    {
        auto bridge = StartBridge("", {{"QRM_PROMPTING_ROUNDS", "0"}}, unlimited);
        RunResult r = quitBridge(bridge, [&] { return Event("started").has_value(); });
        if (r.exitCode != 128 + SIGQUIT || cores().empty())
            GTEST_SKIP() << "no core file of the bridge is written here (exit " << r.exitCode
                         << ")";
        for (const std::string& core : cores())
            std::filesystem::remove(core);
        std::filesystem::remove(m_log);
    }
    // The dialog holds a typed password; also once the client has ended and the message that
    // says so shows over it.
    std::string shown = m_env.root() + "/shown.png", told = m_env.root() + "/told.png";
    for (bool clientEnds : {false, true}) {
        SCOPED_TRACE(clientEnds ? "the client ended while the dialog was open" : "dialog open");
        std::filesystem::remove(shown);
        std::filesystem::remove(m_log);
        std::string script = "wait Log On\ntype 1003 " + m_password + "\nshot " + shown + "\n";
        if (clientEnds)
            script += "wait Terminal Server Client\nshot " + told + "\n";
        auto bridge = StartBridge(script + "wait never shown\n",
                                  {{"QRM_UI_TIMEOUT", "60"}, {"QRM_MESSAGEBOX", ""}}, unlimited);
        bool killed = false;
        RunResult r = quitBridge(bridge, [&] {
            if (!std::filesystem::exists(shown))
                return false;
            if (!clientEnds)
                return true;
            if (std::optional<json> started = Event("started"); started && !killed) {
                kill((*started)["pid"].get<pid_t>(), SIGKILL);
                killed = true;
            }
            return std::filesystem::exists(told);
        });
        EXPECT_EQ(r.exitCode, 128 + SIGQUIT) << r.err;
        EXPECT_TRUE(cores().empty());
        EXPECT_FALSE(Event("answers"));
    }
    // The client holds the password it was handed: its crash writes no core either, though its
    // program does write one here when started without the bridge (where it does not, a
    // sanitizer's build say, there is nothing to show).
    bool clientCores = false;
    {
        std::filesystem::remove(m_log);
        std::vector<std::string> direct = unlimited;
        direct.push_back(BinPath("qrm-prompting-client"));
        direct.push_back("/from-stdin");
        RunOptions options;
        options.env = {{"QRM_PROMPTING_LOG", m_log}, {"QRM_PROMPTING_ROUNDS", "0"}};
        auto client =
            std::async(std::launch::async, [&] { return qrm::test::Run(direct, options); });
        std::optional<json> started = WaitEvent("started");
        if (started)
            kill((*started)["pid"].get<pid_t>(), SIGQUIT);
        EXPECT_EQ(client.get().exitCode, 128 + SIGQUIT);
        clientCores = !cores().empty();
        for (const std::string& core : cores())
            std::filesystem::remove(core);
        std::filesystem::remove(m_log);
    }
    if (clientCores) {
        auto bridge =
            StartBridge("wait Log On\ntype 1003 " + m_password + "\nclick 1\n", {}, unlimited);
        std::optional<json> answers = WaitEvent("answers");
        ASSERT_TRUE(answers);
        kill((*answers)["pid"].get<pid_t>(), SIGQUIT);
        RunResult r = bridge.get();
        EXPECT_EQ(r.exitCode, qrm::bridge::kExitNoConnection) << r.err;
        EXPECT_TRUE(cores().empty());
        std::filesystem::remove(m_log);
    }
    // Handed over, the password is wiped where the bridge holds it, but copies the toolkit made
    // of the field's text may be left in its memory: no core of the running session holds it.
    std::filesystem::remove(m_log);
    auto bridge =
        StartBridge("wait Log On\ntype 1003 " + m_password + "\nclick 1\n", {}, unlimited);
    RunResult r = quitBridge(bridge, [&] { return Event("answers").has_value(); });
    EXPECT_EQ(r.exitCode, 128 + SIGQUIT) << r.err;
    for (const std::string& core : cores())
        EXPECT_FALSE(ContainsInAnyEncoding(ReadFile(core), m_password)) << core;
}

// A client that ends while the logon dialog is open ends the dialog and the bridge with its own
// code and message, not as a cancelled logon.
TEST_F(RdpLogon, AClientEndingDuringTheDialogEndsTheBridgeWithItsCode) {
    std::string shown = m_env.root() + "/shown.png";
    auto bridge = StartBridge("wait Log On\ntype 1003 " + m_password + "\nshot " + shown +
                                  "\nwait never shown\n",
                              {{"QRM_UI_TIMEOUT", "60"}});
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(shown); }, std::chrono::seconds(30)));
    std::optional<json> started = Event("started");
    ASSERT_TRUE(started);
    kill((*started)["pid"].get<pid_t>(), SIGKILL);
    RunResult r = bridge.get();
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, qrm::bridge::kExitNoConnection) << r.err;
    auto boxes = MessageBoxes(r.err);
    ASSERT_EQ(boxes.size(), 1u) << r.err;
    EXPECT_NE(boxes[0]["text"].get<std::string>().find("exit code 137"), std::string::npos)
        << r.err;
    EXPECT_FALSE(Event("answers"));
    EXPECT_FALSE(Contains(r.out + r.err, m_password));
}

TEST_F(RdpLogon, CancelEndsTheBridgeWithItsCodeAndTheClientWithIt) {
    // Also a client that ignores the request to end.
    for (const char* ignoresTerm : {"0", "1"}) {
        SCOPED_TRACE(std::string("client ignores SIGTERM: ") + ignoresTerm);
        std::filesystem::remove(m_log);
        auto bridge =
            StartBridge("wait Log On\nclick 2\n", {{"QRM_PROMPTING_IGNORE_TERM", ignoresTerm}});
        RunResult r = bridge.get();
        ASSERT_FALSE(r.timedOut) << r.err;
        EXPECT_EQ(r.exitCode, qrm::bridge::kExitCancelled) << r.err;
        EXPECT_TRUE(MessageBoxes(r.err).empty()) << r.err;
        std::optional<json> started = Event("started");
        ASSERT_TRUE(started);
        pid_t client = (*started)["pid"];
        EXPECT_TRUE(WaitFor([&] { return ProcessGone(client); })) << client;
        EXPECT_FALSE(Event("answers"));
    }
}

} // namespace
} // namespace qrm::test
