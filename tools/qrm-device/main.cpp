// qrm-device: lays out a device root for the system on this machine and says which real
// clients it found. "init" makes the root's folders, installs the client bridges under the
// names the manager starts, and writes what the device's platform would provide
// (Hardware\QRM FrameBufferSize, from the real display). "status" lists the real clients.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "clients/common/bridgereg.h"
#include "clients/common/findprogram.h"
#include "platform/base/textconv.h"
#include "platform/registry/registry.h"
#include "platform/registry/regtxn.h"
#include "platform/system/device.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr char16_t kHardwareKey[] = u"Hardware\\QRM";

// The bridges: the program built beside this tool and its name in the device's \windows.
struct Bridge {
    const char* program;
    const char* deviceName;
};
constexpr Bridge kBridges[] = {
    {"mstsc", "mstsc.exe"}, {"wficace", "wficace.exe"}, {"xce", "xce.exe"}};

int Usage(FILE* out) {
    std::fprintf(out, "usage: qrm-device init [--root DIR]\n"
                      "       qrm-device status [--root DIR]\n");
    return out == stderr ? 2 : 0;
}

std::string OwnFolder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

// Standard output of a program run without a shell (empty when it fails).
std::string Capture(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buffer[512];
    ssize_t n;
    while (rc == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (rc == 0)
        waitpid(pid, &status, 0);
    return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

std::string PackageVersion(const std::string& package) {
    return Capture({"dpkg-query", "-W", "-f=${Version}", package});
}

struct Screen {
    int width = 0, height = 0, bytesPerPixel = 4;
};

// The screen of the display, when one can be opened: its size, and the bytes a pixel takes
// at its depth (24 and 32 bits take four).
std::optional<Screen> ScreenOfDisplay() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    std::optional<Screen> screen;
    if (!xcb_connection_has_error(c)) {
        xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        if (s)
            screen = Screen{s->width_in_pixels, s->height_in_pixels,
                            s->root_depth > 16  ? 4
                            : s->root_depth > 8 ? 2
                                                : 1};
    }
    xcb_disconnect(c);
    return screen;
}

bool SetString(HKEY root, const char16_t* key, const char16_t* name, const std::u16string& v) {
    HKEY h = nullptr;
    if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
        ERROR_SUCCESS)
        return false;
    LONG rc = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                             static_cast<DWORD>((v.size() + 1) * sizeof(char16_t)));
    RegFlushKey(h);
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

// Sizes first, then block by block: the bridges are tens of megabytes, and a character-wise
// read took minutes in a sanitized build.
bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    const auto size = fs::file_size(a, ea);
    if (ea || size != fs::file_size(b, eb) || eb)
        return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    static char ba[1 << 16], bb[1 << 16];
    for (std::uintmax_t left = size; left > 0;) {
        const auto n = static_cast<std::streamsize>(std::min<std::uintmax_t>(left, sizeof ba));
        if (!fa.read(ba, n) || !fb.read(bb, n) || std::memcmp(ba, bb, static_cast<size_t>(n)) != 0)
            return false;
        left -= static_cast<std::uintmax_t>(n);
    }
    return true;
}

// A file, not a link: the device path rules refuse links that leave the root.
bool Install(const fs::path& from, const fs::path& to, std::string& what) {
    std::error_code ec;
    if (fs::exists(to, ec) && SameFile(from, to)) {
        what = "up to date";
        return true;
    }
    fs::path temp = to.string() + ".new";
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec)
        fs::permissions(temp,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ec);
    if (!ec)
        fs::rename(temp, to, ec);
    if (ec) {
        std::error_code ignored; // a read-only root cannot lose the copy either
        fs::remove(temp, ignored);
        what = ec.message();
        return false;
    }
    what = "installed";
    return true;
}

// Whether a link makes the folder lead out of the root (target: where it leads). The programs
// refuse every device path through such a link, so nothing may be installed through it.
bool LeadsOutOfRoot(const fs::path& root, const fs::path& folder, fs::path& target) {
    std::error_code ec;
    fs::path base = fs::weakly_canonical(root, ec);
    if (!ec)
        target = fs::weakly_canonical(folder, ec);
    if (ec)
        return false; // the folder is made below, or its error is reported there
    fs::path rel = target.lexically_relative(base);
    return rel.empty() || *rel.begin() == "..";
}

int Init(const std::string& root) {
    int failures = 0;
    std::error_code ec;
    for (const char* folder : {"windows", "storage card"}) {
        fs::path target;
        if (LeadsOutOfRoot(root, fs::path(root) / folder, target)) {
            std::fprintf(stderr,
                         "qrm-device: %s/%s is a link out of the device root (to %s): the "
                         "programs use nothing through it; make it a folder of the root\n",
                         root.c_str(), folder, target.c_str());
            return 1;
        }
        fs::create_directories(fs::path(root) / folder, ec);
        if (ec) {
            std::fprintf(stderr, "qrm-device: cannot make %s/%s: %s\n", root.c_str(), folder,
                         ec.message().c_str());
            return 1;
        }
    }
    std::printf("device root: %s\n", root.c_str());
    for (const Bridge& b : kBridges) {
        fs::path from = fs::path(OwnFolder()) / b.program;
        fs::path to = fs::path(root) / "windows" / b.deviceName;
        std::string what;
        if (!fs::exists(from, ec)) {
            std::printf("\\windows\\%s: the bridge %s is not beside qrm-device\n", b.deviceName,
                        from.c_str());
            ++failures;
        } else if (!Install(from, to, what)) {
            std::printf("\\windows\\%s: %s\n", b.deviceName, what.c_str());
            ++failures;
        } else {
            std::printf("\\windows\\%s: %s\n", b.deviceName, what.c_str());
        }
    }
    // What the device's platform provides; an administrator's own value stays.
    if (auto existing =
            qrm::bridge::ReadString(HKEY_LOCAL_MACHINE, kHardwareKey, u"FrameBufferSize")) {
        std::printf("Hardware\\QRM FrameBufferSize: %s (kept)\n", qrm::ToUtf8(*existing).c_str());
    } else if (auto size = ScreenOfDisplay()) {
        // The screen's pixels at its depth, in the platform's megabytes of 1,000,000 bytes,
        // rounded up: the colour depth choices then follow the screen.
        unsigned long long bytes = 1ull * size->bytesPerPixel * size->width * size->height;
        unsigned long long mb = (bytes + 999999) / 1000000;
        std::u16string text = qrm::FromUtf8(std::to_string(mb) + "MB");
        if (SetString(HKEY_LOCAL_MACHINE, kHardwareKey, u"FrameBufferSize", text)) {
            std::printf("Hardware\\QRM FrameBufferSize: %lluMB (screen %dx%d)\n", mb, size->width,
                        size->height);
        } else {
            std::printf("Hardware\\QRM FrameBufferSize: cannot be written\n");
            ++failures;
        }
    } else {
        std::printf("Hardware\\QRM FrameBufferSize: not written, no display to measure "
                    "(run again on the display)\n");
    }
    return failures ? 1 : 0;
}

int Status(const std::string& root) {
    int missing = 0;
    auto line = [](const char* what, const std::string& text) {
        std::printf("%-14s%s\n", what, text.c_str());
    };
    auto program = [&](const char* what, const std::vector<std::string>& names,
                       const std::vector<std::string>& packages) {
        for (size_t i = 0; i < names.size(); ++i) {
            std::string path = qrm::bridge::FindProgram({names[i]});
            if (path.empty())
                continue;
            std::string version = PackageVersion(packages[i]);
            line(what, path + (version.empty() ? "" : " (" + packages[i] + " " + version + ")"));
            return true;
        }
        std::string text = "missing: install the Debian package " + packages.back();
        line(what, text);
        ++missing;
        return false;
    };
    program("RDP client:", {"xfreerdp3", "xfreerdp"}, {"freerdp3-x11", "freerdp2-x11"});
    program("X server:", {"Xephyr", "Xnest"}, {"xserver-xephyr", "xnest"});
    auto ica = qrm::bridge::ReadAdminSettings(u"ICA");
    if (!ica.program) {
        line("ICA client:", "not configured: name it in HKLM\\Software\\QRM\\Clients\\ICA Program");
        ++missing;
    } else if (std::string path = qrm::bridge::FindProgram({qrm::ToUtf8(*ica.program)});
               path.empty()) {
        line("ICA client:", "missing: " + qrm::ToUtf8(*ica.program) + " is not there");
        ++missing;
    } else {
        line("ICA client:", path);
    }
    std::printf("device root:  %s\n", root.c_str());
    for (const Bridge& b : kBridges) {
        std::error_code ec;
        bool there = fs::exists(fs::path(root) / "windows" / b.deviceName, ec);
        line("", std::string("\\windows\\") + b.deviceName +
                     (there ? ": installed" : ": missing (run qrm-device init)"));
        missing += !there;
    }
    auto fb = qrm::bridge::ReadString(HKEY_LOCAL_MACHINE, kHardwareKey, u"FrameBufferSize");
    line("frame buffer:", fb ? qrm::ToUtf8(*fb) : std::string("not set (run qrm-device init)"));
    return missing ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return Usage(stderr);
    if (args[0] == "--help" || args[0] == "-h")
        return Usage(stdout);
    std::string root = qrm::DeviceRoot();
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--root" && i + 1 < args.size()) {
            root = args[++i];
            // The programs find the root through QRM_DEVICE_ROOT.
            setenv("QRM_DEVICE_ROOT", root.c_str(), 1);
        } else {
            return Usage(stderr);
        }
    }
    if (args[0] != "init" && args[0] != "status")
        return Usage(stderr);
    // Both read and write the registry: a file that cannot be used is named first, with what
    // to do, rather than as a list of values that failed.
    if (std::string problem = qrm::RegistryFileProblem(qrm::RegistryOpenFile()); !problem.empty()) {
        std::fprintf(stderr, "qrm-device: %s\n", problem.c_str());
        return 1;
    }
    return args[0] == "init" ? Init(root) : Status(root);
}
