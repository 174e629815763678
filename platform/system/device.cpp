#include "platform/system/device.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/base/lasterror.h"
#include "platform/base/textconv.h"
#include "platform/system/oserror.h"

namespace qrm {

namespace {

constexpr int kMaxLinks = 40; // the kernel's own limit for one lookup

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

std::string MakeAbsolute(const std::string& path) {
    if (!path.empty() && path[0] == '/')
        return path;
    std::string cwd(4096, '\0');
    if (!getcwd(cwd.data(), cwd.size()))
        return "/" + path;
    cwd.resize(cwd.find('\0'));
    return cwd + "/" + path;
}

std::vector<std::string> SplitSlashes(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string Parent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Where a host path physically leads: links are followed like the kernel follows them; from the
// first missing entry on, the rest is taken as written (nothing there can be a link yet).
// "" stands for "/". FALSE on a link loop.
bool PhysicalPath(const std::string& path, std::string& out) {
    std::vector<std::string> todo = SplitSlashes(path);
    std::reverse(todo.begin(), todo.end()); // a stack: next component at the back
    std::string cur;
    bool missing = false;
    int links = 0;
    while (!todo.empty()) {
        std::string comp = std::move(todo.back());
        todo.pop_back();
        if (comp == ".")
            continue;
        if (comp == "..") {
            cur = Parent(cur);
            continue;
        }
        std::string next = cur + "/" + comp;
        struct stat st;
        if (missing || lstat(next.c_str(), &st) != 0) {
            missing = true;
            cur = std::move(next);
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            cur = std::move(next);
            continue;
        }
        if (++links > kMaxLinks)
            return false;
        std::string target(st.st_size > 0 ? st.st_size + 1 : 4096, '\0');
        ssize_t n = readlink(next.c_str(), target.data(), target.size());
        if (n < 0) { // vanished meanwhile: treat as missing
            missing = true;
            cur = std::move(next);
            continue;
        }
        target.resize(static_cast<size_t>(n));
        std::vector<std::string> parts = SplitSlashes(target);
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            todo.push_back(std::move(*it));
        if (!target.empty() && target[0] == '/')
            cur.clear();
    }
    out = cur;
    return true;
}

bool IsWithin(const std::string& path, const std::string& root) {
    if (root.empty())
        return true; // the root is "/"
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

// The entry of folder that equals name without regard to case: the first in byte order.
bool FindNoCase(const std::string& folder, std::u16string_view name, std::string& match) {
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        std::string_view candidate(entry->d_name);
        if (candidate == "." || candidate == "..")
            continue;
        if (CompareNoCase(FromUtf8(candidate), name) != 0)
            continue;
        if (!found || candidate < match)
            match = candidate;
        found = true;
    }
    closedir(dir);
    return found;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

} // namespace

std::string DeviceRoot() {
    if (const char* root = std::getenv("QRM_DEVICE_ROOT"); root && *root)
        return root;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // XDG: a relative value is to be ignored
    std::string data = (xdg && xdg[0] == '/') ? xdg : HomeFolder() + "/.local/share";
    return data + "/qrm/device";
}

BOOL ResolveDevicePath(LPCWSTR path, std::string& hostPath) {
    if (!path)
        return Fail(ERROR_INVALID_PARAMETER);
    std::u16string_view text(path);
    if (text.empty())
        return Fail(ERROR_INVALID_NAME);
    if (text[0] == u'/') {
        hostPath = ToUtf8(text);
        return TRUE;
    }

    std::vector<std::u16string_view> comps;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(u'\\', start);
        if (end == std::u16string_view::npos)
            end = text.size();
        std::u16string_view comp = text.substr(start, end - start);
        start = end + 1;
        if (comp.empty() || comp == u".")
            continue;
        if (comp == u"..")
            return Fail(ERROR_ACCESS_DENIED);
        if (comp.find(u'/') != std::u16string_view::npos)
            return Fail(ERROR_INVALID_NAME);
        comps.push_back(comp);
    }

    std::string root = MakeAbsolute(DeviceRoot());
    while (!root.empty() && root.back() == '/')
        root.pop_back(); // "" stands for "/"
    std::string out = root;
    bool searching = true; // out exists so far, so its entries can be matched
    for (std::u16string_view comp : comps) {
        std::string next = out + "/" + ToUtf8(comp);
        struct stat st;
        if (searching && lstat(next.c_str(), &st) != 0) {
            std::string match;
            if (FindNoCase(out.empty() ? "/" : out, comp, match))
                next = out + "/" + match;
            else
                searching = false;
        }
        out = std::move(next);
    }

    std::string realRoot, realPath;
    if (!PhysicalPath(root, realRoot) || !PhysicalPath(out, realPath))
        return Fail(ERROR_CANT_RESOLVE_FILENAME);
    if (!IsWithin(realPath, realRoot))
        return Fail(ERROR_ACCESS_DENIED);
    hostPath = out.empty() ? "/" : std::move(out);
    return TRUE;
}

BOOL ResolveProgramPath(LPCWSTR program, std::string& hostPath) {
    if (!program)
        return Fail(ERROR_INVALID_PARAMETER);
    std::u16string_view name(program);
    if (name.empty())
        return Fail(ERROR_INVALID_NAME);
    if (name[0] == u'/' || name.find(u'\\') != std::u16string_view::npos)
        return ResolveDevicePath(program, hostPath);
    std::u16string path = u"\\windows\\" + std::u16string(name);
    if (name.find(u'.') == std::u16string_view::npos)
        path += u".exe";
    return ResolveDevicePath(path.c_str(), hostPath);
}

} // namespace qrm
