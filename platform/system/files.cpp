#include "platform/system/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/base/lasterror.h"
#include "platform/system/device.h"
#include "platform/system/internal.h"

namespace qrm {

DWORD MissingEntryError(const std::string& hostPath, int err) {
    if (err == ENOENT) {
        size_t slash = hostPath.rfind('/');
        std::string parent = slash == 0 ? "/" : hostPath.substr(0, slash);
        struct stat st;
        bool parentIsFolder =
            slash != std::string::npos && stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        return parentIsFolder || slash == std::string::npos ? ERROR_FILE_NOT_FOUND
                                                            : ERROR_PATH_NOT_FOUND;
    }
    return Win32ErrorFromErrno(err);
}

} // namespace qrm

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
    std::string host;
    if (!qrm::ResolveDevicePath(lpFileName, host))
        return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        SetLastError(qrm::MissingEntryError(host, errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(st.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    // Read-only as a file's own flag (no write bit), and also where this process may not write.
    bool readOnly = (st.st_mode & 0222) == 0 || access(host.c_str(), W_OK) != 0;
    return readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
    std::string host;
    if (!qrm::ResolveDevicePath(lpFileName, host))
        return FALSE;
    struct stat st;
    if (lstat(host.c_str(), &st) != 0) {
        SetLastError(qrm::MissingEntryError(host, errno));
        return FALSE;
    }
    if (S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (unlink(host.c_str()) != 0) {
        SetLastError(qrm::MissingEntryError(host, errno));
        return FALSE;
    }
    return TRUE;
}
