// qrm-device: lays out a device root for the system on this machine and says which real
// clients it found. "init" makes the root's folders, installs the client bridges under the
// names the manager starts, and writes what the device's platform would provide
// (Hardware\QRM FrameBufferSize, from the real display). "status" lists the real clients.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clients/common/bridgereg.h"
#include "clients/common/findprogram.h"
#include "platform/base/lasterror.h"
#include "platform/base/textconv.h"
#include "platform/registry/registry.h"
#include "platform/registry/regtxn.h"
#include "platform/system/device.h"
#include "platform/system/layout.h"
#include "platform/system/spawn.h"
#include "store/record_names.h"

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

int Usage() {
    std::printf("usage: qrm-device init [--root DIR]\n"
                "       qrm-device status [--root DIR]\n"
                "       qrm-device --help | --version\n");
    return 0;
}

// One line of what is wrong and where the help is, as qrm-reg does.
int BadUsage(const std::string& problem) {
    std::fprintf(stderr, "qrm-device: %s (qrm-device --help shows the usage)\n", problem.c_str());
    return 2;
}

// Standard output of a program run without a shell (empty when it fails).
std::string Capture(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    std::string path = qrm::bridge::FindProgram({argv[0]});
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<char*> args{path.data()};
    for (size_t i = 1; i < argv.size(); ++i)
        args.push_back(const_cast<char*>(argv[i].c_str()));
    args.push_back(nullptr);
    qrm::SpawnOptions options{.fds = {{fds[1], 1}}};
    if (null >= 0)
        options.fds.push_back({null, 2});
    pid_t pid = path.empty() ? -1 : qrm::SpawnProgram(args.data(), options);
    if (null >= 0)
        close(null);
    close(fds[1]);
    std::string out;
    char buffer[512];
    ssize_t n;
    while (pid > 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (pid > 0)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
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
bool SameContent(int a, int b) {
    struct stat sa {
    }, sb{};
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0 || sa.st_size != sb.st_size)
        return false;
    static char ba[1 << 16], bb[1 << 16];
    for (off_t at = 0; at < sa.st_size;) {
        ssize_t na = pread(a, ba, sizeof ba, at), nb = pread(b, bb, static_cast<size_t>(na), at);
        if (na <= 0 || nb != na || std::memcmp(ba, bb, static_cast<size_t>(na)) != 0)
            return false;
        at += na;
    }
    return true;
}

bool CopyAll(int from, int to) {
    static char buffer[1 << 16];
    for (off_t at = 0;;) {
        ssize_t n = pread(from, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
        at += n;
    }
}

// Installs from as name in the device folder open at dir. The copy goes to a temporary file
// made there exclusively and without following links, then renamed over name: a link planted
// at either name is replaced, never written through, so nothing outside the root is touched.
// The installed bridge is a file, not a link: the device path rules refuse links out of the root.
bool Install(const fs::path& from, int dir, const std::string& name, std::string& what) {
    int source = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        what = std::strerror(errno);
        return false;
    }
    int current = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    bool same = current >= 0 && fstat(current, &st) == 0 && S_ISREG(st.st_mode) &&
                (st.st_mode & 0111) && SameContent(source, current);
    if (current >= 0)
        close(current);
    if (same) {
        close(source);
        what = "up to date";
        return true;
    }
    std::string temp = name + ".new";
    unlinkat(dir, temp.c_str(), 0); // a leftover, or a link: the entry goes, not its target
    int out = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    bool ok = out >= 0 && CopyAll(source, out) && fchmod(out, 0755) == 0 && fsync(out) == 0;
    int err = errno;
    if (out >= 0 && close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    close(source);
    if (ok && renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        if (out >= 0) // a read-only root cannot lose the copy either
            unlinkat(dir, temp.c_str(), 0);
        what = std::strerror(err);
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

// FrameBufferSize as it is stored, whatever its type ("9 (a number)"); nullopt when missing.
std::optional<std::string> FrameBufferSizeText() {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHardwareKey, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, size = 0;
    LONG rc = RegQueryValueExW(h, u"FrameBufferSize", nullptr, &type, nullptr, &size);
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS)
        return std::nullopt;
    if (type == REG_SZ)
        if (auto text =
                qrm::bridge::ReadString(HKEY_LOCAL_MACHINE, kHardwareKey, u"FrameBufferSize"))
            return qrm::ToUtf8(*text);
    if (type == REG_DWORD)
        if (auto n = qrm::bridge::ReadDword(HKEY_LOCAL_MACHINE, kHardwareKey, u"FrameBufferSize"))
            return std::to_string(*n) + " (a number)";
    return "a value of type " + std::to_string(type);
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
    // The folder is opened as the programs open it: the kernel keeps the walk inside the root.
    qrm::DeviceEntry windows;
    int dir =
        qrm::ResolveDevicePath(u"\\windows", windows) ? windows.Open(O_PATH | O_DIRECTORY) : -1;
    if (dir < 0) {
        std::fprintf(stderr, "qrm-device: cannot open %s/windows: %s\n", root.c_str(),
                     std::strerror(errno));
        return 1;
    }
    const fs::path bridges = qrm::BridgeDir();
    for (const Bridge& b : kBridges) {
        fs::path from = bridges / b.program;
        std::string what;
        if (!fs::exists(from, ec)) {
            std::fprintf(stderr, "qrm-device: \\windows\\%s: the bridge %s is not installed\n",
                         b.deviceName, from.c_str());
            ++failures;
        } else if (!Install(from, dir, b.deviceName, what)) {
            std::fprintf(stderr, "qrm-device: \\windows\\%s: %s\n", b.deviceName, what.c_str());
            ++failures;
        } else {
            std::printf("\\windows\\%s: %s\n", b.deviceName, what.c_str());
        }
    }
    close(dir);
    // What the device's platform provides; an administrator's own value stays, of any type.
    if (std::optional<std::string> existing = FrameBufferSizeText()) {
        std::printf("Hardware\\QRM FrameBufferSize: %s (kept)\n", existing->c_str());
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
            std::fprintf(stderr, "qrm-device: Hardware\\QRM FrameBufferSize: cannot be written\n");
            ++failures;
        }
    } else {
        std::printf("Hardware\\QRM FrameBufferSize: not written, no display to measure "
                    "(run again on the display)\n");
    }
    return failures ? 1 : 0;
}

// Why the manager could not start the installed bridge, checked as its process start checks
// (the same device path rules); empty when it can.
std::string BridgeState(const Bridge& b) {
    qrm::DeviceEntry entry;
    std::u16string name = qrm::FromUtf8(b.deviceName);
    if (!qrm::ResolveProgramPath(name.c_str(), entry)) {
        DWORD error = GetLastError();
        return "cannot be started: " +
               (error == ERROR_ACCESS_DENIED ? std::string("a link out of the device root")
                                             : "error " + std::to_string(error)) +
               " (run qrm-device init to replace it)";
    }
    int fd = entry.Open(O_PATH);
    if (fd < 0)
        return errno == ENOENT ? "missing (run qrm-device init)"
                               : std::string("cannot be started: ") + std::strerror(errno);
    struct stat st {};
    bool runnable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
    close(fd);
    return runnable ? "" : "cannot be started: not an executable file (run qrm-device init)";
}

// How many connections of the registry use each protocol (1 RDP, 2 ICA, 4 X).
std::map<DWORD, int> ConnectionsByProtocol() {
    std::map<DWORD, int> counts;
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, REGKEY_CONNECTIONS, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return counts;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD cch = 256;
        if (RegEnumKeyExW(h, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        std::u16string key = std::u16string(REGKEY_CONNECTIONS) + u"\\" + name;
        if (auto protocol =
                qrm::bridge::ReadDword(HKEY_LOCAL_MACHINE, key.c_str(), REGVAL_PROTOCOL))
            ++counts[*protocol];
    }
    RegCloseKey(h);
    return counts;
}

// A real client is needed when a connection uses its protocol; with no connection yet, at least
// one of them is (the wizard offers nothing otherwise). What is not needed is reported as
// optional, with why it may matter, and does not fail the status.
int Status(const std::string& root) {
    int missing = 0;
    const std::map<DWORD, int> used = ConnectionsByProtocol();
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
        return false;
    };
    const char* kNames[] = {"", "RDP", "ICA", "", "X"};
    auto report = [&](const char* what, DWORD protocol, const std::string& text) {
        auto it = used.find(protocol);
        if (it != used.end()) {
            line(what, text + "; " + std::to_string(it->second) + " connection" +
                           (it->second == 1 ? " uses " : "s use ") + kNames[protocol]);
            ++missing;
        } else {
            line(what, text + " (optional: no connection uses " + kNames[protocol] +
                           "; needed to start one)");
        }
    };
    int found = 0;
    if (program("RDP client:", {"xfreerdp3", "xfreerdp"}, {"freerdp3-x11", "freerdp2-x11"}))
        ++found;
    else
        report("RDP client:", PROTOCOL_RDP, "missing: install the Debian package freerdp2-x11");
    if (program("X server:", {"Xephyr", "Xnest"}, {"xserver-xephyr", "xnest"}))
        ++found;
    else
        report("X server:", PROTOCOL_X, "missing: install the Debian package xnest");
    auto ica = qrm::bridge::ReadAdminSettings(u"ICA");
    if (!ica.program) {
        report("ICA client:", PROTOCOL_ICA,
               "not configured: name it in HKLM\\Software\\QRM\\Clients\\ICA Program");
    } else if (std::string path = qrm::bridge::FindProgram({qrm::ToUtf8(*ica.program)});
               path.empty()) {
        report("ICA client:", PROTOCOL_ICA,
               "missing: " + qrm::ToUtf8(*ica.program) + " is not there");
    } else {
        line("ICA client:", path);
        ++found;
    }
    if (found == 0 && used.empty()) {
        std::fprintf(stderr, "qrm-device: no real client at all: no connection can be made\n");
        ++missing;
    }
    std::printf("device root:  %s\n", root.c_str());
    for (const Bridge& b : kBridges) {
        std::string state = BridgeState(b);
        line("", std::string("\\windows\\") + b.deviceName + ": " +
                     (state.empty() ? "installed" : state));
        missing += !state.empty();
    }
    auto fb = qrm::bridge::ReadString(HKEY_LOCAL_MACHINE, kHardwareKey, u"FrameBufferSize");
    line("frame buffer:", fb ? qrm::ToUtf8(*fb) : std::string("not set (run qrm-device init)"));
    return missing ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return BadUsage("no command given (init or status)");
    if (args[0] == "--help" || args[0] == "-h")
        return Usage();
    if (args[0] == "--version") {
        std::printf("qrm-device %s\n", QRM_VERSION);
        return 0;
    }
    std::string root = qrm::DeviceRoot();
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--root" && i + 1 < args.size()) {
            root = args[++i];
            // The programs find the root through QRM_DEVICE_ROOT.
            setenv("QRM_DEVICE_ROOT", root.c_str(), 1);
        } else if (args[i] == "--root") {
            return BadUsage("--root needs a folder");
        } else {
            return BadUsage("unknown argument \"" + args[i] + "\"");
        }
    }
    if (args[0] != "init" && args[0] != "status")
        return BadUsage("unknown command \"" + args[0] + "\" (init or status)");
    // Both read and write the registry: a file that cannot be used is named first, with what
    // to do, rather than as a list of values that failed.
    if (std::string problem = qrm::RegistryFileProblem(qrm::RegistryOpenFile()); !problem.empty()) {
        std::fprintf(stderr, "qrm-device: %s\n", problem.c_str());
        return 1;
    }
    return args[0] == "init" ? Init(root) : Status(root);
}
