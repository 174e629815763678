#include "bench/support/benchsupport.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/registry/registry.h"

extern char** environ;

namespace qrm::bench {

std::string OwnBinDir() {
    char self[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    return std::filesystem::path(std::string(self, n > 0 ? n : 0)).parent_path();
}

void UsePrivateEnvironment(const qrm::test::TempDir& dir, const std::string& binDir) {
    setenv("QRM_BIN_DIR", binDir.c_str(), 1);
    setenv("QRM_REGISTRY", dir.file("registry.db").c_str(), 1);
    setenv("QRM_DEVICE_ROOT", dir.file("device").c_str(), 1);
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QRM_MESSAGEBOX", "stderr", 1);
    unsetenv("DISPLAY");
}

pid_t Spawn(const std::vector<std::string>& argv, const SpawnIo& io) {
    std::vector<std::string> args = argv;
    std::vector<char*> ptrs;
    for (std::string& a : args)
        ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (io.nullInput)
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (io.outFd >= 0) {
        posix_spawn_file_actions_adddup2(&fa, io.outFd, 1);
    } else if (!io.outFile.empty()) {
        posix_spawn_file_actions_addopen(&fa, 1, io.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, ptrs[0], &fa, nullptr, ptrs.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

void Stop(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

long VmHwmKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

namespace {

void SetRaw(HKEY root, const std::u16string& key, const char16_t* name, DWORD type,
            const void* data, size_t cb) {
    HKEY h = nullptr;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr))
        throw std::runtime_error("registry");
    RegSetValueExW(h, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(cb));
    RegCloseKey(h);
}

} // namespace

void SetDword(HKEY root, const std::u16string& key, const char16_t* name, DWORD value) {
    SetRaw(root, key, name, REG_DWORD, &value, sizeof(value));
}

void SetString(HKEY root, const std::u16string& key, const char16_t* name,
               const std::u16string& value) {
    SetRaw(root, key, name, REG_SZ, value.c_str(), (value.size() + 1) * sizeof(char16_t));
}

void SetMultiString(HKEY root, const std::u16string& key, const char16_t* name,
                    const std::vector<std::u16string>& values) {
    std::u16string data;
    for (const std::u16string& v : values)
        data += v + u'\0';
    data += u'\0';
    SetRaw(root, key, name, REG_MULTI_SZ, data.data(), data.size() * sizeof(char16_t));
}

void UsePreferredServer(const std::string& server) {
    SetDword(HKEY_LOCAL_MACHINE, kConnectionsKey, u"LocalSubnetBroadcast", 0);
    SetDword(HKEY_LOCAL_MACHINE, kConnectionsKey, u"UsePreferredServerList", 1);
    SetMultiString(HKEY_LOCAL_MACHINE, kConnectionsKey, u"PreferredServers",
                   {std::u16string(server.begin(), server.end())});
}

} // namespace qrm::bench
