// Opening a key by a path opened before: what another process or this one changed since is what
// the open finds, never an earlier state.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry/regtxn.h"
#include "tests/platform/registry/regtest.h"
#include "tests/support/testsupport.h"

using namespace regtest;

namespace {

class RegPaths : public ::testing::Test {
protected:
    qrm::test::IsolatedEnv env;

    // The DWORD "v" of the key the path names, opened from the root; the open's error otherwise.
    static std::pair<LONG, DWORD> OpenAndRead(const char16_t* path) {
        HKEY h = nullptr;
        LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &h);
        if (rc != ERROR_SUCCESS)
            return {rc, 0};
        DWORD v = 0, cb = sizeof v;
        rc = RegQueryValueExW(h, u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb);
        RegCloseKey(h);
        return {rc, v};
    }

    // A qrm-reg command; "import -" reads the .reg text that follows it as the last argument.
    static void QrmReg(std::vector<std::string> args) {
        qrm::test::RunOptions options;
        if (args.size() == 3 && args[0] == "import" && args[1] == "-") {
            options.input = args[2];
            args.pop_back();
        }
        std::vector<std::string> argv{qrm::test::BinPath("qrm-reg")};
        argv.insert(argv.end(), args.begin(), args.end());
        qrm::test::RunResult r = qrm::test::Run(argv, options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
};

struct OtherProcessCase {
    const char* name;
    std::vector<std::vector<std::string>> steps; // qrm-reg commands
    LONG rc;                                     // of the open (or the query after it)
    DWORD value;
};

TEST_F(RegPaths, AnotherProcessesChangesAreSeen) {
    const std::vector<OtherProcessCase> cases = {
        {"key deleted", {{"delete", "HKLM\\A\\B\\C"}}, ERROR_FILE_NOT_FOUND, 0},
        {"parent deleted", {{"delete", "HKLM\\A"}}, ERROR_FILE_NOT_FOUND, 0},
        {"deleted and made anew",
         {{"delete", "HKLM\\A\\B"}, {"set", "HKLM\\A\\B\\C", "v", "REG_DWORD", "2"}},
         ERROR_SUCCESS,
         2},
        {"value changed", {{"set", "HKLM\\A\\B\\C", "v", "REG_DWORD", "3"}}, ERROR_SUCCESS, 3},
        // A backup restored: the whole tree goes and comes back in one commit, new keys at the
        // same paths, spelled in another case.
        {"restored in one import",
         {{"import", "-",
           "Windows Registry Editor Version 5.00\n\n[-HKEY_LOCAL_MACHINE\\A]\n\n"
           "[HKEY_LOCAL_MACHINE\\a\\b\\c]\n\"v\"=dword:00000004\n"}},
         ERROR_SUCCESS,
         4},
        {"restored without the key",
         {{"import", "-",
           "Windows Registry Editor Version 5.00\n\n[-HKEY_LOCAL_MACHINE\\A]\n\n"
           "[HKEY_LOCAL_MACHINE\\A\\B]\n\"v\"=dword:00000004\n"}},
         ERROR_FILE_NOT_FOUND,
         0},
    };
    for (const OtherProcessCase& c : cases) {
        SCOPED_TRACE(c.name);
        HKEY h = Create(HKEY_LOCAL_MACHINE, u"A\\B\\C");
        ASSERT_EQ(SetDword(h, u"v", 1), ERROR_SUCCESS);
        RegCloseKey(h);
        for (int i = 0; i < 2; ++i) // the second open may take the path resolved by the first
            ASSERT_EQ(OpenAndRead(u"A\\B\\C"), std::make_pair(LONG(ERROR_SUCCESS), DWORD(1)));
        for (const auto& step : c.steps)
            QrmReg(step);
        EXPECT_EQ(OpenAndRead(u"a\\b\\c"), std::make_pair(c.rc, c.value)) << "another spelling";
        EXPECT_EQ(OpenAndRead(u"A\\B\\C"), std::make_pair(c.rc, c.value));
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"A");
    }
}

// A checkpoint that restarts the log lets the next commits reuse its frame numbers: the same
// commit made again after it ends the log at the frame where the resolved state ended it, and
// the open must still see that the key was made anew.
TEST_F(RegPaths, AnotherProcessesChangesAreSeenAfterTheLogRestarts) {
    const std::string file = std::getenv("QRM_REGISTRY");
    auto checkpoint = [&] {
        qrm::test::RunResult r =
            qrm::test::Run({"sqlite3", file, "PRAGMA wal_checkpoint(TRUNCATE);"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_EQ(r.out.substr(0, 2), "0|") << "the checkpoint was held up: " << r.out;
    };
    auto logSize = [&] {
        struct stat st {};
        return stat((file + "-wal").c_str(), &st) == 0 ? st.st_size : -1;
    };
    auto remake = [&](int v) {
        QrmReg({"import", "-",
                "Windows Registry Editor Version 5.00\n\n[-HKEY_LOCAL_MACHINE\\A]\n\n"
                "[HKEY_LOCAL_MACHINE\\A\\B\\C]\n\"v\"=dword:0000000" +
                    std::to_string(v) + "\n"});
    };
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"A\\B\\C"));
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        checkpoint();
        remake(round);
        const off_t resolvedAt = logSize();
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(OpenAndRead(u"A\\B\\C"), std::make_pair(LONG(ERROR_SUCCESS), DWORD(round)));
        checkpoint();
        remake(round + 5);
        ASSERT_EQ(logSize(), resolvedAt) << "the same commit should end the log at the same frame";
        EXPECT_EQ(OpenAndRead(u"A\\B\\C"), std::make_pair(LONG(ERROR_SUCCESS), DWORD(round + 5)));
    }
}

TEST_F(RegPaths, BelowAHandleWhoseKeyAnotherProcessDeleted) {
    HKEY parent = Create(HKEY_LOCAL_MACHINE, u"P");
    RegCloseKey(Create(parent, u"Child"));
    HKEY child = nullptr;
    ASSERT_EQ(RegOpenKeyExW(parent, u"Child", 0, KEY_READ, &child), ERROR_SUCCESS);
    RegCloseKey(child);
    QrmReg({"delete", "HKLM\\P"});
    EXPECT_EQ(RegOpenKeyExW(parent, u"Child", 0, KEY_READ, &child), ERROR_KEY_DELETED);
    RegCloseKey(parent);
}

TEST_F(RegPaths, ThisProcessesChangesAreSeen) {
    HKEY h = Create(HKEY_LOCAL_MACHINE, u"A\\B");
    SetDword(h, u"v", 1);
    RegCloseKey(h);
    ASSERT_EQ(OpenAndRead(u"A\\B").first, ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"A"), ERROR_SUCCESS);
    EXPECT_EQ(OpenAndRead(u"A\\B").first, ERROR_FILE_NOT_FOUND);
    h = Create(HKEY_LOCAL_MACHINE, u"a\\b");
    SetDword(h, u"v", 5);
    RegCloseKey(h);
    EXPECT_EQ(OpenAndRead(u"A\\B"), std::make_pair(LONG(ERROR_SUCCESS), DWORD(5)));
}

// Keys a transaction made and then rolled back are not found once it is over, however often
// they were opened inside it.
TEST_F(RegPaths, WhatARolledBackTransactionMadeIsGone) {
    ASSERT_EQ(OpenAndRead(u"T\\Inner").first, ERROR_FILE_NOT_FOUND);
    {
        qrm::RegistryTransaction txn;
        ASSERT_EQ(txn.status(), ERROR_SUCCESS);
        HKEY h = Create(HKEY_LOCAL_MACHINE, u"T\\Inner");
        SetDword(h, u"v", 9);
        RegCloseKey(h);
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(OpenAndRead(u"T\\Inner"), std::make_pair(LONG(ERROR_SUCCESS), DWORD(9)));
        txn.Rollback();
    }
    EXPECT_EQ(OpenAndRead(u"T\\Inner").first, ERROR_FILE_NOT_FOUND);
}

} // namespace
