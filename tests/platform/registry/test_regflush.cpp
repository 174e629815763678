// RegFlushKey syncs what was committed since the last flush, by this process or another, and
// nothing when nothing was. fsync is wrapped at link time: the store's own calls are recorded
// (by the file they name) and then made.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/regtxn.h"
#include "tests/platform/registry/regtest.h"
#include "tests/support/testsupport.h"

namespace fs = std::filesystem;

namespace {
std::vector<std::string> g_synced;
} // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd) {
    std::error_code ec;
    g_synced.push_back(fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string());
    return __real_fsync(fd);
}

using namespace regtest;

namespace {

class RegFlush : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder's own name: the one /proc reports for the files in it.
        dir = fs::canonical(env.root()).string();
        log = fs::canonical(env.root()).string() + "/registry.db-wal";
    }

    // The files one RegFlushKey synced.
    std::vector<std::string> Flush() {
        g_synced.clear();
        EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
        return g_synced;
    }

    void Write(const char16_t* name, DWORD v) {
        HKEY h = Create(HKEY_LOCAL_MACHINE, u"Flush");
        ASSERT_EQ(SetDword(h, name, v), ERROR_SUCCESS);
        RegCloseKey(h);
    }

    qrm::test::IsolatedEnv env;
    std::string dir, log;
};

using Files = std::vector<std::string>;

TEST_F(RegFlush, SyncsTheLogOfNewCommitsAndTheFolderOncePerConnection) {
    Write(u"a", 1);
    EXPECT_EQ(Flush(), (Files{log, dir}));
    Write(u"a", 2);
    EXPECT_EQ(Flush(), (Files{log}));
    // Reads commit nothing.
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, u"Flush", u"a").data, (std::vector<BYTE>{2, 0, 0, 0}));
    EXPECT_EQ(Flush(), Files{});
    EXPECT_EQ(Flush(), Files{});
}

TEST_F(RegFlush, CommitsOfAnotherProcessAreSynced) {
    Write(u"a", 1);
    Flush();
    qrm::test::RunResult r =
        qrm::test::Run({qrm::test::BinPath("qrm-reg"), "set", "HKLM\\Flush", "b", "REG_DWORD", "7"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Flush(), (Files{log}));
    EXPECT_EQ(Flush(), Files{});
}

TEST_F(RegFlush, AFlushInsideATransactionLeavesItsCommitToTheNext) {
    Write(u"a", 1);
    Flush();
    {
        qrm::RegistryTransaction txn;
        ASSERT_EQ(txn.status(), ERROR_SUCCESS);
        Write(u"a", 2);
        Flush();
        Write(u"b", 3);
        ASSERT_EQ(txn.Commit(), ERROR_SUCCESS);
    }
    EXPECT_EQ(Flush(), (Files{log}));
}

TEST_F(RegFlush, ANewFileIsSyncedAgainFolderIncluded) {
    Write(u"a", 1);
    Flush();
    const std::string other = env.root() + "/other.db";
    qrm::test::ScopedEnv reg("QRM_REGISTRY", other);
    Write(u"a", 1);
    EXPECT_EQ(Flush(), (Files{fs::canonical(other).string() + "-wal", dir}));
}

TEST_F(RegFlush, FoldersMadeForANewFileAreSyncedWhereTheirNamesAre) {
    qrm::test::ScopedEnv reg("QRM_REGISTRY", env.root() + "/new/deeper/registry.db");
    Write(u"a", 1);
    EXPECT_EQ(Flush(), (Files{dir + "/new/deeper/registry.db-wal", dir + "/new/deeper",
                              dir + "/new", dir}));
    Write(u"a", 2);
    EXPECT_EQ(Flush(), (Files{dir + "/new/deeper/registry.db-wal"}));
}

} // namespace
