// Bad input at every way into the programs, against the real programs: descriptions on the
// command line, registry values of the wrong type or length, a device root that is missing,
// read-only or a link out of the root, and truncated scenario and .reg files. Each case says what
// the program must do and, where nothing may be written, that the registry is as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/textconv.h"
#include "platform/registry/registry.h"
#include "tests/manager/starttest.h"

namespace {

namespace fs = std::filesystem;
using namespace qrm::test;

const std::string kLong(10000, 'A');
// A bell, an escape sequence that clears a terminal, a tab and a line break.
const std::string kControls = "Sales\a\x1b[2J\tDesk\nx";

const HKEY kLm = HKEY_LOCAL_MACHINE;
const HKEY kCu = HKEY_CURRENT_USER;
const char16_t kRegistration[] = u"Software\\Microsoft\\WBT\\Clients\\Registration\\QRMLB";

const char kWizardTitle[] = "QRM Load Balancing Connection Wizard";
const char kRdpEditorTitle[] = "Load Balanced RDP Connection Properties";

std::vector<BYTE> Utf16Bytes(const std::u16string& text, bool terminated = true) {
    std::vector<BYTE> bytes;
    for (char16_t ch : text) {
        bytes.push_back(BYTE(ch));
        bytes.push_back(BYTE(ch >> 8));
    }
    if (terminated)
        bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

// A value's stored type and bytes.
struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    bool operator==(const RawValue&) const = default;
};

void SetRaw(HKEY root, const std::u16string& key, const std::u16string& name, const RawValue& v) {
    HKEY h = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(h, name.c_str(), 0, v.type, v.data.data(),
                             static_cast<DWORD>(v.data.size())),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

std::optional<RawValue> GetRaw(HKEY root, const std::u16string& key, const std::u16string& name) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return std::nullopt;
    RawValue v;
    DWORD cb = 0;
    LONG rc = RegQueryValueExW(h, name.c_str(), nullptr, &v.type, nullptr, &cb);
    if (rc == ERROR_SUCCESS) {
        v.data.resize(cb);
        rc = RegQueryValueExW(h, name.c_str(), nullptr, &v.type, v.data.data(), &cb);
    }
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS)
        return std::nullopt;
    return v;
}

// Bad data for a value read as a number, a text or a list.
enum class Shape { Dword, String, MultiString };

struct BadData {
    const char* what;
    RawValue value;
};

std::vector<BadData> BadDataFor(Shape shape) {
    switch (shape) {
    case Shape::Dword:
        return {{"text", {REG_SZ, Utf16Bytes(u"7")}},
                {"two bytes", {REG_BINARY, {1, 0}}},
                {"eight bytes", {REG_BINARY, {1, 0, 0, 0, 1, 0, 0, 0}}},
                {"no bytes", {REG_DWORD, {}}}};
    case Shape::String:
        return {{"number", {REG_DWORD, {1, 0, 0, 0}}},
                {"600 characters", {REG_SZ, Utf16Bytes(std::u16string(600, u'x'))}},
                {"odd bytes, no end", {REG_BINARY, {'a', 0, 'b'}}},
                {"no bytes", {REG_SZ, {}}}};
    case Shape::MultiString:
        return {{"text", {REG_SZ, Utf16Bytes(u"127.0.0.9", false)}},
                {"number", {REG_DWORD, {1, 0, 0, 0}}},
                {"odd bytes", {REG_BINARY, {'1', 0, '2', 0, 0}}},
                {"no bytes", {REG_MULTI_SZ, {}}}};
    }
    return {};
}

class Doors : public StartTest {
protected:
    void SetUp() override {
        StartTest::SetUp();
        StartSimulator();
        InstallClient("mstsc.exe");
        AddRecord(u"Sales");
    }

    // Both roots as qrm-reg writes them.
    std::string Snapshot() {
        RunResult r = qrm::test::Run({BinPath("qrm-reg"), "export", "-"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }

    // A run that ended by itself, neither killed by a signal nor stopped for its time.
    RunResult RunProgram(const std::vector<std::string>& argv,
                         std::map<std::string, std::string> env = {},
                         const std::vector<std::string>& script = {}) {
        RunOptions options;
        options.env = ManagerEnv();
        for (const auto& [k, v] : env)
            options.env[k] = v;
        if (!script.empty()) {
            std::string text;
            for (const auto& line : script)
                text += line + "\n";
            std::string file = m_env.root() + "/script" + std::to_string(++m_scripts) + ".txt";
            WriteFile(file, text);
            options.env["QRM_UI_SCRIPT"] = file;
        }
        options.timeout = std::chrono::seconds(90);
        RunResult r = qrm::test::Run(argv, options);
        EXPECT_FALSE(r.timedOut) << r.err;
        EXPECT_LT(r.exitCode, 128) << r.err; // a signal or a sanitizer report
        return r;
    }

    static std::string BoxTexts(const RunResult& r) {
        std::string texts;
        for (const auto& box : MessageBoxes(r.err))
            texts += box.value("caption", "") + ": " + box.value("text", "") + "\n";
        return texts;
    }

    int m_scripts = 0;
};

// ---- The command line

struct CommandCase {
    const char* what;
    std::vector<std::string> argv; // program name first (under build/bin)
    int exitCode;
    std::string expected; // in a message box or on standard error
};

const char kRegistryFailure[] = "Failed Registry Operation: An attempt to perform a registry "
                                "operation failed. Please retry this operation or contact your "
                                "system administrator. Last error = ";

TEST_F(Doors, DescriptionsOnTheCommandLineChangeNothing) {
    const std::vector<CommandCase> cases = {
        // A key name longer than 255 characters is refused by the registry itself.
        {"start, long", {"Quorvane", "/s", kLong}, 14, kRegistryFailure + std::string("87")},
        {"edit, long", {"Quorvane", "/e", kLong}, 14, kRegistryFailure + std::string("87")},
        {"delete, long", {"Quorvane", "/d", kLong}, 14, kRegistryFailure + std::string("87")},
        {"start, controls", {"Quorvane", "/s", kControls}, 14, kRegistryFailure + std::string("2")},
        {"edit, controls", {"Quorvane", "/e", kControls}, 14, kRegistryFailure + std::string("2")},
        {"delete, controls",
         {"Quorvane", "/d", kControls},
         14,
         kRegistryFailure + std::string("2")},
        {"connections start, long",
         {"qrm-connections", "start", kLong},
         3,
         "qrm-connections: there is no connection \"" + kLong + "\"\n"},
        {"connections edit, long", {"qrm-connections", "edit", kLong}, 3, "there is no connection"},
        {"connections delete, long",
         {"qrm-connections", "delete", kLong},
         3,
         "there is no connection"},
        // A message shows control characters as '?': they would act on the terminal.
        {"connections start, controls",
         {"qrm-connections", "start", kControls},
         3,
         "qrm-connections: there is no connection \"Sales??[2J?Desk?x\"\n"},
        {"connections delete, controls",
         {"qrm-connections", "delete", kControls},
         3,
         "qrm-connections: there is no connection \"Sales??[2J?Desk?x\"\n"},
    };
    const std::string before = Snapshot();
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = c.argv;
        argv[0] = BinPath(argv[0]);
        RunResult r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE((BoxTexts(r) + r.err).find(c.expected), std::string::npos)
            << c.expected << "\n---\n"
            << r.err.substr(0, 2000);
        EXPECT_EQ(Snapshot(), before);
    }
}

// Every program a user can run says how to use it and which version it is, on standard output,
// and ends with 0; the version line is the program's name and the release.
TEST_F(Doors, EveryProgramAnswersHelpAndVersion) {
    const char* programs[] = {"Quorvane",    "Pellamar", "qrm-connections",
                              "qrm-device",  "qrm-reg",  "qrm-lbsim",
                              "qrm-lbquery", "qrm-lbd",  "qrm-lbagent"};
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        if (!fs::exists(BinPath(program)))
            continue; // left out of this build
        RunResult help = RunProgram({BinPath(program), "--help"});
        EXPECT_EQ(help.exitCode, 0) << help.err;
        EXPECT_NE(help.out.find("sage"), std::string::npos) << help.out;
        RunResult version = RunProgram({BinPath(program), "--version"});
        EXPECT_EQ(version.exitCode, 0) << version.err;
        EXPECT_EQ(version.out, std::string(program) + " " QRM_VERSION "\n");
    }
}

// Without a display a window program says why in one line and ends with its status, where Qt
// would abort it with a page of advice on plugins.
TEST_F(Doors, WindowProgramsWithoutADisplaySaySoAndEnd) {
    const struct {
        std::vector<std::string> argv;
        int status;
    } programs[] = {{{"Quorvane", "/c"}, 15},
                    {{"Quorvane", "/s", "Sales"}, 15},
                    {{"Pellamar"}, 15},
                    {{"mstsc", "/v:192.0.2.10"}, 203}, // the bridges' own code for no display
                    {{"wficace", "/L", "Sales"}, 203},
                    {{"xce", "/L", "Sales"}, 203},
                    {{"qrm-connections"}, 1}};
    const struct {
        const char* display;
        const char* says;
    } displays[] = {{"", "no X display: DISPLAY is not set"},
                    {":59999", "cannot open the X display \":59999\""}};
    for (const auto& p : programs) {
        for (const auto& d : displays) {
            SCOPED_TRACE(p.argv[0] + " with DISPLAY=" + d.display);
            std::vector<std::string> argv = p.argv;
            argv[0] = BinPath(argv[0]);
            // Run here, not through RunProgram: the bridges' status is above its signal check.
            RunOptions options;
            options.env = ManagerEnv();
            options.env["DISPLAY"] = d.display;
            options.env["QT_QPA_PLATFORM"] = "";
            options.timeout = std::chrono::seconds(90);
            RunResult r = qrm::test::Run(argv, options);
            EXPECT_FALSE(r.timedOut) << r.err;
            EXPECT_EQ(r.exitCode, p.status) << r.err;
            EXPECT_EQ(r.err, p.argv[0] + ": " + d.says +
                                 (p.argv[0] == "qrm-connections"
                                      ? " (the list needs none: qrm-connections list)\n"
                                      : "\n"));
        }
    }
    EXPECT_TRUE(StandinLines().empty()) << "a client was started";
}

// The wizard takes no arguments: with any, it runs as without them.
TEST_F(Doors, WizardIgnoresItsCommandLine) {
    // A gathering that finds groups resets the no-group counter: it is at zero already.
    SetDword(kLm, kRegistration, u"ReferenceCount", 0);
    const std::string before = Snapshot();
    for (const std::string& arg : {kLong, kControls}) {
        RunResult r = RunProgram({BinPath("Pellamar"), arg}, {},
                                 {std::string("wait ") + kWizardTitle, "click 2"});
        EXPECT_EQ(r.exitCode, 13) << "cancelled: " << r.err;
        EXPECT_EQ(Snapshot(), before);
    }
}

// ---- Registry values the start reads

struct ValueCase {
    const char* what;
    HKEY root;
    std::u16string key;
    std::u16string name;
    Shape shape;
    // For each of the shape's bad data in turn: 'c' the client starts, 'm' a message says why
    // not, '-' the start ends without a word (where the program must end silently: an unreadable
    // group or published flag). A client program that cannot be started is named.
    const char* outcomes;
};

std::u16string Record(const char16_t* description = u"Sales") {
    return Below(kConnectionsKey, description);
}

void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.what;
}

class StartValues : public Doors, public ::testing::WithParamInterface<ValueCase> {};

// Whatever a value holds, the start ends by itself as the value read decides (a number of too
// few bytes reads as missing, a text of 256 characters or more cannot be read, stored types are
// not compared), and the bad value itself is left as it was.
TEST_P(StartValues, EndWithTheClientOrAMessage) {
    const ValueCase& c = GetParam();
    const std::vector<BadData> cases = BadDataFor(c.shape);
    for (size_t i = 0; i < cases.size(); ++i) {
        const BadData& bad = cases[i];
        SCOPED_TRACE(bad.what);
        SetRaw(c.root, c.key, c.name, bad.value);
        fs::remove(m_standinLog);
        RunResult r = RunProgram(ManagerArgv("Sales"));
        bool started = !StandinLines().empty();
        std::string boxes = BoxTexts(r);
        char outcome = started ? 'c' : !boxes.empty() ? 'm' : '-';
        EXPECT_EQ(outcome, c.outcomes[i]) << boxes << r.err;
        EXPECT_EQ(GetRaw(c.root, c.key, c.name), std::optional<RawValue>(bad.value));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, StartValues,
    ::testing::Values(
        ValueCase{"Protocol", kLm, Record(), u"Protocol", Shape::Dword, "--m-"},
        ValueCase{"Group", kLm, Record(), u"Load Balance Group", Shape::String, "m-mm"},
        ValueCase{"ParentGroup", kLm, Record(), u"Parent Group", Shape::String, "m-mc"},
        ValueCase{"Published", kLm, Record(), u"Published Application", Shape::Dword, "cc-c"},
        ValueCase{"UserName", kCu, Below(kRdpClientsKey, u"Sales"), u"UserName", Shape::String,
                  "cccc"},
        ValueCase{"RdpFile", kLm, kRegistration, u"RDPFILE", Shape::String, "mcmm"},
        ValueCase{"Kiosk", kLm, kConnectionsKey, u"Kiosk", Shape::Dword, "cccc"},
        ValueCase{"UsePreferred", kLm, kConnectionsKey, u"UsePreferredServerList", Shape::Dword,
                  "mccc"},
        ValueCase{"LocalSubnet", kLm, kConnectionsKey, u"LocalSubnetBroadcast", Shape::Dword,
                  "cmmm"},
        ValueCase{"BroadcastAddress", kLm, kConnectionsKey, u"BroadcastAddress", Shape::String,
                  "cccc"},
        ValueCase{"PreferredServers", kLm, kConnectionsKey, u"PreferredServers", Shape::MultiString,
                  "mmmm"},
        ValueCase{"AutoReorder", kLm, kConnectionsKey, u"AutoReorder", Shape::Dword, "cccc"},
        ValueCase{"MaximumLBTimeout", kLm, kConnectionsKey, u"MaximumLBTimeout", Shape::Dword,
                  "cccc"}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Registry values the editor and the connections list read

// Every value of a record, as the editor and the list read them.
const std::vector<std::pair<std::u16string, Shape>> kRecordValues = {
    {u"Description", Shape::String},
    {u"StartExe", Shape::String},
    {u"StartCmdLineArgs", Shape::String},
    {u"PropertiesExe", Shape::String},
    {u"PropertiesCmdLineArgs", Shape::String},
    {u"DeleteExe", Shape::String},
    {u"DeleteCmdLineArgs", Shape::String},
    {u"Load Balance Group", Shape::String},
    {u"Published Application", Shape::Dword},
    {u"Parent Group", Shape::String},
    {u"SecondPID", Shape::Dword},
    {u"Address", Shape::String},
    {u"TAPIDevice", Shape::String},
    {u"DesiredColor", Shape::String},
    {u"Compress", Shape::String},
    {u"PersistentCacheEnabled", Shape::String},
    {u"ClientAudio", Shape::String},
    {u"AudioBandwidthLimit", Shape::String},
    {u"ScreenPercent", Shape::String},
    {u"TransportDriver", Shape::String},
    {u"WinStationDriver", Shape::String},
    {u"WorkDirectory", Shape::String},
    {u"InitialProgram", Shape::String},
    {u"X Color Depth", Shape::Dword}};
const std::vector<std::pair<std::u16string, Shape>> kRdpClientValues = {
    {u"ServerName", Shape::String},     {u"Auto Connect", Shape::Dword},
    {u"StartFullScreen", Shape::Dword}, {u"KeyboardHookMode", Shape::Dword},
    {u"Compress", Shape::Dword},        {u"AutoLogon", Shape::Dword},
    {u"UserName", Shape::String},       {u"Domain", Shape::String},
    {u"AlternateShell", Shape::String}, {u"Desktop", Shape::Dword},
    {u"WorkingDir", Shape::String},     {u"Desktop Size ID", Shape::Dword}};

// Every value of the record and of its client key bad the same way at once (the n-th bad datum
// of each value's shape).
void SpoilRecord(const std::u16string& description, size_t n) {
    for (const auto& [name, shape] : kRecordValues)
        SetRaw(kLm, Record(description.c_str()), name, BadDataFor(shape)[n].value);
    for (const auto& [name, shape] : kRdpClientValues)
        SetRaw(kCu, Below(kRdpClientsKey, description), name, BadDataFor(shape)[n].value);
}

// The editor opens whatever the record holds; cancelled, it writes nothing.
TEST_F(Doors, EditorOpensABadRecordAndCancelWritesNothing) {
    SetRaw(kLm, u"Hardware\\QRM", u"FrameBufferSize", {REG_DWORD, {1, 0, 0, 0}});
    for (size_t n = 0; n < BadDataFor(Shape::String).size(); ++n) {
        SCOPED_TRACE(n);
        SpoilRecord(u"Sales", n);
        const std::string before = Snapshot();
        RunResult r = RunProgram({BinPath("Quorvane"), "/e", "Sales"}, {},
                                 {std::string("wait ") + kRdpEditorTitle, "click 2"});
        // Cancelled, or ended by the editor for what it read (no host, a registry failure).
        EXPECT_TRUE(IsProgramExitStatus(r.exitCode)) << r.exitCode << r.err;
        EXPECT_EQ(Snapshot(), before);
    }
}

// The list shows a bad record as it reads it, and a bad Protocol as a broken connection.
TEST_F(Doors, ConnectionsListReadsABadRecord) {
    for (size_t n = 0; n < BadDataFor(Shape::String).size(); ++n) {
        SCOPED_TRACE(n);
        SpoilRecord(u"Sales", n);
        SetRaw(kLm, Record(), u"Protocol", BadDataFor(Shape::Dword)[n].value);
        const std::string before = Snapshot();
        RunResult r = RunProgram({BinPath("qrm-connections"), "list", "--json"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        auto list = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(list.is_array()) << r.out;
        ASSERT_EQ(list.size(), 1u) << r.out;
        EXPECT_EQ(list[0].value("name", ""), "Sales");
        EXPECT_FALSE(list[0]["problem"].is_null()) << r.out;
        EXPECT_EQ(Snapshot(), before);
    }
}

// ---- The device root

TEST_F(Doors, MissingDeviceRoot) {
    std::string missing = m_env.root() + "/nowhere";
    std::map<std::string, std::string> env = {{"QRM_DEVICE_ROOT", missing}};
    // The client program is not there: the start names it, as for any client that cannot be
    // started, and leaves no session behind.
    RunResult r = RunProgram(ManagerArgv("Sales"), env);
    EXPECT_TRUE(StandinLines().empty());
    EXPECT_EQ(r.exitCode, 12) << r.err;
    EXPECT_NE(BoxTexts(r).find("Client Not Started: The client program 'mstsc.exe'"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(GetDword(kLm, Record(), u"SecondPID").value_or(0), 0u);

    // The connections program lays the root out first, with qrm-device init.
    r = RunProgram({BinPath("qrm-device"), "init"}, env);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(fs::is_regular_file(missing + "/windows/mstsc.exe"));
}

// The device root read-only: a read-only bind mount in a mount namespace of the run's own for
// root (whom permissions do not stop), the folders' modes for anyone else.
TEST_F(Doors, ReadOnlyDeviceRoot) {
    const std::string root = m_env.deviceRoot();
    fs::create_directories(root + "/storage card");
    auto readOnly = [&](const std::vector<std::string>& argv) {
        if (geteuid() != 0) {
            for (const char* dir : {"", "/windows", "/storage card"})
                chmod((root + dir).c_str(), 0555);
            RunResult r = RunProgram(argv);
            for (const char* dir : {"", "/windows", "/storage card"})
                chmod((root + dir).c_str(), 0755);
            return r;
        }
        std::vector<std::string> wrapped = {
            "unshare", "-m", "--", "sh", "-c", "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"",
            root};
        wrapped.insert(wrapped.end(), argv.begin(), argv.end());
        return RunProgram(wrapped);
    };
    // A start only reads the device: the client runs.
    RunResult r = readOnly(ManagerArgv("Sales"));
    EXPECT_TRUE(BoxTexts(r).empty()) << r.err;
    EXPECT_FALSE(StandinLines().empty()) << r.err;

    // init cannot install the bridges and says so.
    fs::remove(root + "/windows/mstsc.exe");
    r = readOnly({BinPath("qrm-device"), "init"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("\\windows\\mstsc.exe: "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(root + "/windows/mstsc.exe"));
}

TEST_F(Doors, LinkOutOfTheDeviceRoot) {
    // \windows leads to a folder outside the root that holds the client.
    TempDir outside;
    fs::copy_file(BinPath("qrm-standin-client"), outside.file("mstsc.exe"));
    fs::remove_all(m_env.deviceRoot() + "/windows");
    fs::create_symlink(outside.path(), m_env.deviceRoot() + "/windows");

    // Refused like a missing client: nothing outside the root is started.
    RunResult r = RunProgram(ManagerArgv("Sales"));
    EXPECT_TRUE(StandinLines().empty()) << "a client outside the root was started";
    EXPECT_EQ(r.exitCode, 12) << r.err;
    EXPECT_NE(BoxTexts(r).find("Client Not Started"), std::string::npos) << r.err;

    // init refuses to install through the link: the programs would not use what it put there.
    r = RunProgram({BinPath("qrm-device"), "init"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("link out of the device root"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(outside.file("wficace.exe")));
}

// ---- Truncated files

// Every cut of a valid scenario file either is refused with a message or gives a simulator
// that starts; never a crash.
TEST_F(Doors, TruncatedScenarioFile) {
    const std::string scenario = kScenario;
    for (size_t cut :
         {size_t(0), size_t(1), scenario.size() / 3, scenario.size() / 2, scenario.size() - 2}) {
        SCOPED_TRACE(cut);
        std::string file = m_env.root() + "/cut.json";
        WriteFile(file, scenario.substr(0, cut));
        RunResult r = RunProgram({BinPath("qrm-lbsim"), "--scenario", file, "--bind",
                                  UniqueLoopbackNet() + ".2", "--duration", "1"});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("qrm-lbsim: " + file + ": "), std::string::npos) << r.err;
    }
}

// A .reg file cut anywhere imports nothing, with a message; the registry is as it was.
TEST_F(Doors, TruncatedRegFile) {
    RunResult exported = qrm::test::Run({BinPath("qrm-reg"), "export", "-"});
    ASSERT_EQ(exported.exitCode, 0);
    const std::string full = exported.out;
    // A changed copy: importing it whole would change the registry.
    std::string changed = full;
    size_t at = changed.find("alice");
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, 5, "bobby");
    const std::string before = Snapshot();
    for (size_t cut = 0; cut < changed.size(); cut += 1 + changed.size() / 40) {
        SCOPED_TRACE(cut);
        std::string file = m_env.root() + "/cut.reg";
        WriteFile(file, changed.substr(0, cut));
        RunResult r = RunProgram({BinPath("qrm-reg"), "import", file});
        if (r.exitCode == 0) {
            // A cut at a line's end (or after a whole key line) is a whole, shorter file: what
            // it holds is imported.
            EXPECT_TRUE(changed[cut - 1] == '\n' || changed[cut - 1] == ']') << cut;
            RunResult again = qrm::test::Run({BinPath("qrm-reg"), "import", "-"},
                                             RunOptions{{}, full, std::chrono::seconds(30)});
            ASSERT_EQ(again.exitCode, 0) << again.err;
            continue;
        }
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("nothing imported"), std::string::npos) << r.err;
        EXPECT_EQ(Snapshot(), before);
    }
}

} // namespace
