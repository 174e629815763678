// Device paths on the Linux host.
//
// A device path ("\windows\mstsc.exe", "\storage card\x.ica") lives below the device root:
// QRM_DEVICE_ROOT, else $XDG_DATA_HOME/qrm/device (XDG_DATA_HOME defaulting to ~/.local/share).
// A path that starts with '/' is a host path and is used as it is.
//
// Rules for device paths:
// - Components are separated by backslashes; a leading backslash is optional (the device has no
//   current folder, so every device path starts at the root); empty and "." components are
//   skipped.
// - A ".." component is refused with ERROR_ACCESS_DENIED, whether or not it would leave the
//   root: the device never needs one and refusing it outright leaves no way around the root.
// - A '/' inside a device path is refused with ERROR_INVALID_NAME: it is no separator on the
//   device and would otherwise act as one here.
// - Names are matched without regard to case, as on the device: an entry of exactly that name
//   wins; otherwise the first entry (in byte order) that equals it without regard to case.
//   Components that match nothing are kept as written.
// - A symbolic link below the root may point anywhere inside the root; a path that a link would
//   lead outside the root (the root's real path) is refused with ERROR_ACCESS_DENIED. Install
//   programs below the root as files, or name them by host path.
// The checks hold when the path is resolved: keep the root writable by its administrator only.
#pragma once

#include <string>

#include "platform/base/types.h"

namespace qrm {

// The device root folder (not created, not resolved).
std::string DeviceRoot();

// Maps a device or host path to the host path to use. FALSE with the reason in GetLastError:
// ERROR_INVALID_PARAMETER (null), ERROR_INVALID_NAME (empty, or '/' inside a device path),
// ERROR_ACCESS_DENIED (".." or a link leading outside the root), ERROR_CANT_RESOLVE_FILENAME
// (link loop).
BOOL ResolveDevicePath(LPCWSTR path, std::string& hostPath);

// Maps a program as the process start names it: a device path or host path as above, or a bare
// name (no backslash, no leading '/') that lives in the device's \windows folder, with ".exe"
// added when the name has no extension.
BOOL ResolveProgramPath(LPCWSTR program, std::string& hostPath);

} // namespace qrm
