// A registry file that cannot be used, met by every program that reads the registry: each ends
// by itself, names the file and says what to do, and leaves the file as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/textconv.h"
#include "platform/registry/registry.h"
#include "tests/manager/managertest.h"
#include "tests/support/testsupport.h"

namespace qrm::test {
namespace {

namespace fs = std::filesystem;

struct BadFile {
    const char* name;
    // Makes the bad file below the folder 'where' and returns its path ('sound' is a sound
    // registry to start from).
    std::function<std::string(const std::string& where, const std::string& sound)> make;
    bool needsNonRoot = false; // file rights do not stop root
};

struct Program {
    std::vector<std::string> argv; // the first word is a program of build/bin
    bool messageBox;               // says it in a message box (else on standard error)
    // The window it shows when it takes the file for sound: closed, so that the run ends.
    std::string window = "";
};

// A sound registry with one record, all of it in the main file.
std::string SoundRegistry(const std::string& dir) {
    const std::string file = dir + "/sound.db";
    {
        ScopedEnv reg("QRM_REGISTRY", file);
        const std::u16string key = Below(kConnectionsKey, u"Desk");
        SetDword(HKEY_LOCAL_MACHINE, key, u"Protocol", 1);
        for (int i = 0; i < 60; ++i)
            SetString(HKEY_LOCAL_MACHINE, key, FromUtf8("Value" + std::to_string(i)).c_str(),
                      std::u16string(200, u'x'));
    }
    // Turning to another file closes this one: the last connection to close folds the log
    // into the main file and removes it.
    ScopedEnv away("QRM_REGISTRY", dir + "/away.db");
    EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(file + "-wal"));
    EXPECT_GT(fs::file_size(file), 20000u);
    return file;
}

const BadFile kBadFiles[] = {
    {"cut inside its first page",
     [](const std::string& where, const std::string& sound) {
         fs::copy_file(sound, where + "/registry.db");
         fs::resize_file(where + "/registry.db", 1500);
         return where + "/registry.db";
     }},
    {"cut in half",
     [](const std::string& where, const std::string& sound) {
         fs::copy_file(sound, where + "/registry.db");
         fs::resize_file(where + "/registry.db", fs::file_size(sound) / 2);
         return where + "/registry.db";
     }},
    {"garbage",
     [](const std::string& where, const std::string&) {
         WriteFile(where + "/registry.db", std::string(8192, '\x5a'));
         return where + "/registry.db";
     }},
    {"a folder in its place",
     [](const std::string& where, const std::string&) {
         fs::create_directories(where + "/registry.db");
         return where + "/registry.db";
     }},
    {"its folder a file",
     [](const std::string& where, const std::string&) {
         WriteFile(where + "/qrm", "x");
         return where + "/qrm/registry.db";
     }},
    {"unreadable",
     [](const std::string& where, const std::string& sound) {
         fs::copy_file(sound, where + "/registry.db");
         chmod((where + "/registry.db").c_str(), 0);
         return where + "/registry.db";
     },
     true},
};

const Program kPrograms[] = {
    {{"Quorvane", "/s", "Desk"}, true},
    {{"Quorvane", "/e", "Desk"}, true, "Load Balanced RDP Connection Properties"},
    {{"Quorvane", "/d", "Desk"}, true},
    {{"Quorvane", "/c"}, true, "Load Balance Servers"},
    {{"Pellamar"}, true, "QRM Load Balancing Connection Wizard"},
    {{"qrm-reg", "query", "HKLM\\Software"}, false},
    {{"qrm-reg", "set", "HKLM\\Software\\x", "v", "REG_DWORD", "1"}, false},
    {{"qrm-reg", "export", "-"}, false},
    {{"qrm-reg", "import", "-"}, false},
    {{"qrm-connections", "list"}, false},
    {{"qrm-connections", "start", "Desk"}, false},
    {{"qrm-device", "status"}, false},
    {{"qrm-device", "init"}, false},
    {{"qrm-lbquery", "entries"}, false},
    {{"qrm-lbquery", "--subnet", "greet"}, false},
};

// The folder's entries with their sizes and contents, to show that nothing was changed.
std::string Snapshot(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return "folder";
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return "missing";
    chmod(path.c_str(), 0600);
    std::string content = ReadFile(path);
    chmod(path.c_str(), st.st_mode & 07777);
    return std::to_string(st.st_mode & 07777) + ":" + content;
}

TEST(BadRegistryFile, EveryProgramNamesTheFileAndWhatToDo) {
    TempDir dir;
    const std::string sound = SoundRegistry(dir.path());
    int n = 0;
    for (const BadFile& bad : kBadFiles) {
        if (bad.needsNonRoot && geteuid() == 0) {
            std::cout << "not as root: " << bad.name << "\n";
            continue;
        }
        for (const Program& program : kPrograms) {
            const std::string where = dir.path() + "/case" + std::to_string(++n);
            fs::create_directories(where);
            const std::string path = bad.make(where, sound);
            const std::string before = Snapshot(path);
            std::vector<std::string> argv = program.argv;
            const std::string label = std::string(bad.name) + ": " + [&] {
                std::string text;
                for (const auto& a : argv)
                    text += a + " ";
                return text;
            }();
            argv[0] = BinPath(argv[0]);
            RunOptions options;
            options.env = {{"QRM_REGISTRY", path},
                           {"QRM_DEVICE_ROOT", where + "/device"},
                           {"XDG_DATA_HOME", where},
                           {"QRM_MESSAGEBOX", "stderr"},
                           {"QT_QPA_PLATFORM", "offscreen"},
                           {"DISPLAY", ""}};
            if (!program.window.empty()) {
                WriteFile(where + "/close.script", "wait " + program.window + "\nclick 2\n");
                options.env["QRM_UI_SCRIPT"] = where + "/close.script";
                options.env["QRM_UI_TIMEOUT"] = "20";
            }
            options.input = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\x]\n\"v\"=dword:00000001\n";
            options.timeout = std::chrono::seconds(60);
            RunResult r = qrm::test::Run(argv, options);

            EXPECT_FALSE(r.timedOut) << label << r.err;
            // Ended by itself, not by a signal; the Quorvane and Pellamar exit codes carry no
            // outcome, the tools report the failure.
            EXPECT_LT(r.exitCode, 128) << label << r.err;
            if (!program.messageBox) {
                EXPECT_NE(r.exitCode, 0) << label << r.err;
            }
            std::string said = r.err;
            if (program.messageBox) {
                said.clear();
                for (const auto& box : MessageBoxes(r.err))
                    said += box.value("text", "") + "\n";
            }
            EXPECT_NE(said.find("The registry file " + path + " "), std::string::npos)
                << label << r.err;
            const bool advice = said.find("Restore it from a backup") != std::string::npos ||
                                said.find("Check the path") != std::string::npos;
            EXPECT_TRUE(advice) << label << r.err;
            EXPECT_EQ(Snapshot(path), before) << label << " changed the file";
        }
    }
}

} // namespace
} // namespace qrm::test
