// File calls of the device, over device paths (see device.h).
#pragma once

#include "platform/base/types.h"
#include "platform/system/oserror.h"

#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u

// Directory: FILE_ATTRIBUTE_DIRECTORY. Other entries: FILE_ATTRIBUTE_READONLY when the entry has
// no write permission bit or this process may not write it, else FILE_ATTRIBUTE_NORMAL. Links are
// followed. On failure INVALID_FILE_ATTRIBUTES and GetLastError: ERROR_FILE_NOT_FOUND (the entry is
// missing), ERROR_PATH_NOT_FOUND (a folder on the way is missing), ERROR_ACCESS_DENIED, or a path
// error.
DWORD GetFileAttributesW(LPCWSTR lpFileName);

// Removes a file (a link itself, not its target). A folder gives ERROR_ACCESS_DENIED.
BOOL DeleteFileW(LPCWSTR lpFileName);
