// The farm's Debian packages qrm-lbd and qrm-lbagent as an administrator gets them: lintian, the
// files and control fields, the units' sandboxing, and the programs and default configurations
// taken out of the packages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using qrm::test::Run;
using qrm::test::RunResult;

// The underscore closes the package name in a .deb file name, so "qrm-lbd" does not match a file
// such as qrm-lbd-extra_1.0_amd64.deb. Directory order is unspecified: with two versions of a
// package present, either may be returned. An empty string means none was found.
std::string Deb(const std::string& name) {
    for (const auto& e : fs::directory_iterator(getenv("QRM_FARM_PACKAGE_DIR")))
        if (e.path().filename().string().rfind(name + "_", 0) == 0 &&
            e.path().extension() == ".deb")
            return e.path().string();
    return {};
}

RunResult Tool(const std::vector<std::string>& argv) {
    qrm::test::RunOptions o;
    o.timeout = std::chrono::seconds(300);
    return Run(argv, o);
}

// Paths are relative to the extraction root, without a leading slash. files[1] must be the section
// 1 man page, because the unit and man page test renders that entry; config is a bare name below
// etc/qrm.
struct Expect {
    std::string name, config, program;
    std::vector<std::string> files;
};

const Expect kPackages[] = {
    {"qrm-lbd",
     "lbd.toml",
     "usr/bin/qrm-lbd",
     {"usr/bin/qrm-lbd", "usr/share/man/man1/qrm-lbd.1.gz", "usr/share/man/man5/qrm-lbd.toml.5.gz",
      "lib/systemd/system/qrm-lbd.service", "etc/qrm/lbd.toml", "usr/share/doc/qrm-lbd/copyright",
      "usr/share/doc/qrm-lbd/changelog.gz"}},
    {"qrm-lbagent",
     "lbagent.toml",
     "usr/bin/qrm-lbagent",
     {"usr/bin/qrm-lbagent", "usr/share/man/man1/qrm-lbagent.1.gz",
      "lib/systemd/system/qrm-lbagent.service", "etc/qrm/lbagent.toml",
      "usr/share/doc/qrm-lbagent/copyright", "usr/share/doc/qrm-lbagent/changelog.gz"}},
};

TEST(FarmPackages, LintianFindsNoErrorAndNoWarning) {
    for (const Expect& p : kPackages) {
        std::string deb = Deb(p.name);
        ASSERT_FALSE(deb.empty()) << p.name;
        // A display limit of 0 lifts the cap on repeated tags, so a failure prints each
        // occurrence.
        RunResult r =
            Tool({"lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", deb});
        EXPECT_EQ(r.exitCode, 0) << p.name << "\n" << r.out << r.err;
        // The output is searched as well, so a reported tag fails the test even if the exit status
        // is 0.
        EXPECT_EQ(r.out.find("W: "), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("E: "), std::string::npos) << r.out;
    }
}

TEST(FarmPackages, HoldTheirProgramManPagesUnitAndConfiguration) {
    for (const Expect& p : kPackages) {
        std::string deb = Deb(p.name);
        ASSERT_FALSE(deb.empty()) << p.name;
        // A fresh root for each package keeps files of one from satisfying the list of the other.
        qrm::test::TempDir root;
        ASSERT_EQ(Tool({"dpkg-deb", "-x", deb, root.path()}).exitCode, 0);
        for (const std::string& f : p.files)
            EXPECT_TRUE(fs::is_regular_file(root.file(f))) << p.name << ": " << f;
        RunResult depends = Tool({"dpkg-deb", "-f", deb, "Depends"});
        EXPECT_NE(depends.out.find("adduser"), std::string::npos) << depends.out;
        // A substring is enough here, as the library's package name carries a version suffix.
        EXPECT_NE(depends.out.find("libsodium"), std::string::npos) << depends.out;
        qrm::test::TempDir control;
        ASSERT_EQ(Tool({"dpkg-deb", "-e", deb, control.path()}).exitCode, 0);
        // The comparison is exact: the configuration is the one conffile, for example
        // "/etc/qrm/lbd.toml" and a newline. dpkg keeps an administrator's edits only in files
        // listed here.
        EXPECT_EQ(qrm::test::ReadFile(control.file("conffiles")), "/etc/qrm/" + p.config + "\n");
        struct stat st {};
        ASSERT_EQ(stat(control.file("postinst").c_str(), &st), 0);
        // The mask drops the file type bits. dpkg executes this script, so it needs its execute
        // bits.
        EXPECT_EQ(st.st_mode & 0777, 0755u);

        // The unit's sandboxing: systemd's own measure, at most 2.0 of 10.
        RunResult sec = Tool({"systemd-analyze", "security", "--offline=yes", "--threshold=20",
                              root.file("lib/systemd/system/" + p.name + ".service")});
        EXPECT_EQ(sec.exitCode, 0) << sec.out << sec.err;
        RunResult man = Tool({"man", "--warnings", "-l", root.file(p.files[1])});
        EXPECT_EQ(man.exitCode, 0) << man.err;
        // Formatting warnings go to standard error and need not change the exit status, so it must
        // be empty too.
        EXPECT_EQ(man.err, "") << p.name;
    }
}

TEST(FarmPackages, TheShippedProgramsCheckTheShippedConfigurations) {
    // Both packages share one root here, since one key serves both configurations.
    qrm::test::TempDir root;
    for (const Expect& p : kPackages)
        ASSERT_EQ(Tool({"dpkg-deb", "-x", Deb(p.name), root.path()}).exitCode, 0) << p.name;
    // The farm's key where the configurations expect it, here below the root.
    std::string key = root.file("farm.key");
    ASSERT_EQ(Tool({root.file("usr/bin/qrm-lbd"), "keygen", key}).exitCode, 0);
    // Writes a copy of a shipped configuration at the top of the root, with the first occurrence
    // of the key path replaced by the generated key; the extracted original stays as shipped. The
    // lambda returns a value, so it can't use ASSERT, and the explicit test keeps replace from
    // throwing on npos.
    auto relocated = [&](const std::string& config, const std::string& from) {
        std::string text = qrm::test::ReadFile(root.file("etc/qrm/" + config));
        auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << config;
        if (at != std::string::npos)
            text.replace(at, from.size(), key);
        std::string path = root.file(config);
        qrm::test::WriteFile(path, text);
        return path;
    };
    RunResult lbd = Tool({root.file("usr/bin/qrm-lbd"), "--check", "--config",
                          relocated("lbd.toml", "/etc/qrm/lbd.key")});
    EXPECT_EQ(lbd.exitCode, 0) << lbd.err;
    // The shipped file defines no group or application, and the check must accept that.
    EXPECT_NE(lbd.out.find("0 groups, 0 applications: OK"), std::string::npos) << lbd.out;
    // The agent's file waits for the servers of the farm to be named.
    RunResult agent = Tool({root.file("usr/bin/qrm-lbagent"), "--check", "--config",
                            relocated("lbagent.toml", "/etc/qrm/lbagent.key")});
    // Exit status 1 alone could come from another failure, so the message has to name the missing
    // servers.
    EXPECT_EQ(agent.exitCode, 1);
    EXPECT_NE(agent.err.find("agent.servers: names no server to report to"), std::string::npos)
        << agent.err;
}

} // namespace
