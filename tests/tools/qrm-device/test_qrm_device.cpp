// qrm-device as a black box: init lays out the root and installs the bridges as files, writes
// FrameBufferSize from the display (and keeps an administrator's), and is safe to run again;
// status names what was found and what is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/base/textconv.h"
#include "platform/registry/registry.h"
#include "tests/manager/managertest.h"
#include "tests/platform/x11/xfixture.h"
#include "tests/support/testsupport.h"

namespace qrm::test {
namespace {

namespace fs = std::filesystem;

const auto* const kEnvironment = AddXvfbEnvironment();

RunResult Device(const std::vector<std::string>& args,
                 std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv{BinPath("qrm-device")};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.env = std::move(env);
    return Run(argv, options);
}

TEST(QrmDevice, InitLaysOutTheRootAndInstallsTheBridgesAsFiles) {
    IsolatedEnv env;
    std::string root = env.root() + "/elsewhere";
    RunResult r = Device({"init", "--root", root}, {{"DISPLAY", ""}});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(fs::is_directory(root + "/storage card"));
    for (const char* name : {"mstsc", "wficace", "xce"}) {
        fs::path installed = fs::path(root) / "windows" / (std::string(name) + ".exe");
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(installed))) << installed;
        EXPECT_EQ(ReadFile(installed), ReadFile(BinPath(name))) << name;
        EXPECT_NE(fs::status(installed).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
    // Without a display nothing is guessed.
    EXPECT_FALSE(GetString(HKEY_LOCAL_MACHINE, u"Hardware\\QRM", u"FrameBufferSize"));
    EXPECT_NE(r.out.find("no display"), std::string::npos) << r.out;
    RunResult again = Device({"init", "--root", root}, {{"DISPLAY", ""}});
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_NE(again.out.find("\\windows\\mstsc.exe: up to date"), std::string::npos) << again.out;
}

// A bridge that differs from the one beside qrm-device, even in its last byte only and at the
// same size, is installed again; an equal one is left alone.
TEST(QrmDevice, InitReinstallsABridgeThatDiffers) {
    IsolatedEnv env;
    std::string root = env.root() + "/device";
    ASSERT_EQ(Device({"init", "--root", root}, {{"DISPLAY", ""}}).exitCode, 0);
    const std::string xce = root + "/windows/xce.exe", mstsc = root + "/windows/mstsc.exe";
    std::string changed = ReadFile(xce);
    ASSERT_FALSE(changed.empty());
    changed.back() = static_cast<char>(changed.back() ^ 1);
    WriteFile(xce, changed);
    WriteFile(mstsc, ReadFile(mstsc).substr(1));
    RunResult r = Device({"init", "--root", root}, {{"DISPLAY", ""}});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\\windows\\xce.exe: installed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\\windows\\mstsc.exe: installed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\\windows\\wficace.exe: up to date"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(xce), ReadFile(BinPath("xce")));
    EXPECT_EQ(ReadFile(mstsc), ReadFile(BinPath("mstsc")));
}

TEST(QrmDevice, FrameBufferSizeFollowsTheDisplayAndAnAdministratorsValueStays) {
    ASSERT_TRUE(XvfbEnvironment::Running());
    {
        IsolatedEnv env;
        RunResult r = Device({"init"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        // 1024 x 768 at four bytes a pixel is 3,145,728 bytes: 4MB in the platform's units.
        EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, u"Hardware\\QRM", u"FrameBufferSize"), u"4MB");
        EXPECT_TRUE(fs::exists(env.deviceRoot() + "/windows/xce.exe"));
    }
    {
        IsolatedEnv env;
        SetString(HKEY_LOCAL_MACHINE, u"Hardware\\QRM", u"FrameBufferSize", u"1MB");
        RunResult r = Device({"init"});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, u"Hardware\\QRM", u"FrameBufferSize"), u"1MB");
        EXPECT_NE(r.out.find("(kept)"), std::string::npos) << r.out;
    }
    {
        // A value of another type is the administrator's too.
        IsolatedEnv env;
        SetDword(HKEY_LOCAL_MACHINE, u"Hardware\\QRM", u"FrameBufferSize", 9);
        RunResult r = Device({"init"});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, u"Hardware\\QRM", u"FrameBufferSize"), 9u);
        EXPECT_NE(r.out.find("FrameBufferSize: 9 (a number) (kept)"), std::string::npos) << r.out;
    }
}

// Links planted in the root's \windows (the temporary name of a copy, or a bridge's own name)
// are replaced; the files they lead to, outside the root, are neither written nor made
// executable. Status names a bridge that the manager would refuse to start.
TEST(QrmDevice, InitReplacesLinksAndNeverWritesThroughThem) {
    IsolatedEnv env;
    std::string root = env.root() + "/device", outside = env.root() + "/outside";
    fs::create_directories(root + "/windows");
    fs::create_directories(outside);
    const std::string victim = outside + "/victim", copy = outside + "/copy-of-xce";
    WriteFile(victim, "keep me");
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    WriteFile(copy, ReadFile(BinPath("xce")));
    fs::permissions(copy, fs::perms::owner_all);
    fs::create_symlink(victim, root + "/windows/mstsc.exe.new");
    fs::create_symlink(copy, root + "/windows/xce.exe"); // equal content: not "up to date"
    RunResult status = Device({"status", "--root", root});
    EXPECT_NE(
        status.out.find("\\windows\\xce.exe: cannot be started: a link out of the device root"),
        std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("\\windows\\mstsc.exe: missing"), std::string::npos) << status.out;
    EXPECT_NE(status.exitCode, 0);

    RunResult r = Device({"init", "--root", root}, {{"DISPLAY", ""}});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(victim), "keep me");
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadFile(copy), ReadFile(BinPath("xce")));
    for (const char* name : {"mstsc", "xce"}) {
        fs::path installed = fs::path(root) / "windows" / (std::string(name) + ".exe");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(installed))) << installed;
        EXPECT_EQ(ReadFile(installed), ReadFile(BinPath(name))) << name;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/windows/mstsc.exe.new")));

    // A bridge that is no program the start can run.
    fs::permissions(root + "/windows/wficace.exe", fs::perms::owner_read | fs::perms::owner_write);
    RunResult after = Device({"status", "--root", root});
    EXPECT_NE(after.out.find("\\windows\\wficace.exe: cannot be started: not an executable file"),
              std::string::npos)
        << after.out;
    EXPECT_NE(after.out.find("\\windows\\xce.exe: installed"), std::string::npos) << after.out;
}

TEST(QrmDevice, StatusNamesTheClientsAndWhatIsMissing) {
    IsolatedEnv env;
    RunResult before = Device({"status"});
    EXPECT_EQ(before.exitCode, 1) << before.out;
    EXPECT_NE(before.out.find("\\windows\\mstsc.exe: missing"), std::string::npos) << before.out;
    EXPECT_NE(before.out.find("ICA client:   not configured"), std::string::npos) << before.out;
    // Set-up installs FreeRDP and Xephyr; a PATH without them shows the package to install.
    RunResult bare = Device({"status"}, {{"PATH", "/nonexistent"}});
    EXPECT_NE(bare.out.find("missing: install the Debian package freerdp2-x11"), std::string::npos)
        << bare.out;
    EXPECT_NE(bare.out.find("missing: install the Debian package xnest"), std::string::npos)
        << bare.out;
    ASSERT_EQ(Device({"init"}).exitCode, 0);
    SetString(HKEY_LOCAL_MACHINE, u"Software\\QRM\\Clients\\ICA", u"Program", u"/bin/true");
    RunResult after = Device({"status"});
    EXPECT_EQ(after.exitCode, 0) << after.out;
    EXPECT_NE(after.out.find("RDP client:   /usr/bin/xfreerdp (freerdp2-x11 "), std::string::npos)
        << after.out;
    EXPECT_NE(after.out.find("X server:     /usr/bin/Xephyr (xserver-xephyr "), std::string::npos)
        << after.out;
    EXPECT_NE(after.out.find("ICA client:   /bin/true"), std::string::npos) << after.out;
}

// A client no connection uses is optional: named, with why it may matter, without failing the
// status; once a connection of its protocol exists it is needed.
TEST(QrmDevice, StatusFailsOnlyForWhatAConnectionNeeds) {
    IsolatedEnv env;
    ASSERT_EQ(Device({"init"}, {{"DISPLAY", ""}}).exitCode, 0);
    RunResult optional = Device({"status"});
    EXPECT_EQ(optional.exitCode, 0) << optional.out << optional.err;
    EXPECT_NE(optional.out.find("ICA client:   not configured: name it in "
                                "HKLM\\Software\\QRM\\Clients\\ICA Program (optional: no "
                                "connection uses ICA; needed to start one)"),
              std::string::npos)
        << optional.out;
    SetDword(HKEY_LOCAL_MACHINE,
             u"Software\\Microsoft\\WBT\\Clients\\Registration\\QRMLB\\Connections\\Ledger",
             u"Protocol", 2);
    RunResult needed = Device({"status"});
    EXPECT_EQ(needed.exitCode, 1) << needed.out;
    EXPECT_NE(needed.out.find("ICA Program; 1 connection uses ICA"), std::string::npos)
        << needed.out;
}

TEST(QrmDevice, BadCommandLinesAreRefused) {
    const struct {
        std::vector<std::string> args;
        const char* problem;
    } cases[] = {
        {{}, "no command given"},
        {{"mount"}, "unknown command \"mount\""},
        {{"init", "--root"}, "--root needs a folder"},
        {{"init", "-x"}, "unknown argument \"-x\""},
        {{"status", "--root", "/tmp", "extra"}, "unknown argument \"extra\""},
    };
    for (const auto& c : cases) {
        RunResult r = Device(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.problem << ": " << r.err;
        // One line says what is wrong and where the usage is; the usage itself is for --help.
        EXPECT_EQ(r.err.rfind(std::string("qrm-device: ") + c.problem, 0), 0u) << r.err;
        EXPECT_TRUE(r.err.ends_with(" (qrm-device --help shows the usage)\n")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

} // namespace
} // namespace qrm::test
