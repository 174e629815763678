// The SQLite store behind the Reg* functions. Internal to platform/registry: every call expects
// the caller to hold StoreMutex() and to have called Store::Ensure() successfully.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/registry/registry.h"

namespace qrm::reg {

using KeyId = int64_t;

// Serialises the process's use of the one connection and of the handle table. Recursive so a
// RegistryTransaction can hold it while the same thread calls Reg* functions.
std::recursive_mutex& StoreMutex();

// The file named by QRM_REGISTRY, or the default below XDG_DATA_HOME.
std::string RegistryFilePath();

struct ValueRecord {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct KeyInfo {
    DWORD subKeys = 0, maxSubKeyLen = 0, values = 0, maxValueNameLen = 0, maxValueLen = 0;
    int64_t written = 0; // FILETIME ticks
};

// Opens (or, after QRM_REGISTRY changed, reopens) the database; returns a Win32 code.
LONG EnsureOpen();
// Bumped each time a different file is opened; handles of older generations are stale.
uint64_t Generation();

KeyId RootKeyId(HKEY root); // 0 when root is no predefined key

// Transactions nest: the outermost is BEGIN IMMEDIATE, inner ones are savepoints. The outermost
// one waits for other processes' writers with StoreMutex() released between attempts; the
// caller holds it exactly once.
LONG Begin();
// A read transaction: every read until Commit or Rollback sees one snapshot of the file. Only
// outermost; writes inside it fail once another process has written since it began.
LONG BeginRead();
LONG Commit();
void Rollback();

// Paths already resolved on this connection: true with the key when parts below start were
// resolved since the last commit of any connection to the file and since this connection's last
// write; never inside a transaction. RememberPath keeps a resolution made outside one, after a
// CachedPath call that returned false.
bool CachedPath(KeyId start, const std::vector<std::u16string_view>& parts, KeyId& key);
void RememberPath(KeyId start, const std::vector<std::u16string_view>& parts, KeyId key);

LONG KeyExists(KeyId id); // ERROR_SUCCESS or ERROR_KEY_DELETED
LONG FindChild(KeyId parent, std::u16string_view name, KeyId& child); // ERROR_FILE_NOT_FOUND
LONG CreateChild(KeyId parent, std::u16string_view name, KeyId& child);
LONG DeleteTree(KeyId id);

LONG GetValue(KeyId key, std::u16string_view name, DWORD& type, std::vector<BYTE>& data);
LONG SetValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, DWORD cb);
LONG DeleteValue(KeyId key, std::u16string_view name);
// Where a handle's last enumeration stood, so that walking index by index costs one indexed
// step per entry instead of a scan from the start.
struct EnumCursor {
    bool valid = false;
    DWORD index = 0;
    int64_t lastId = 0;   // values: row of the entry at index
    std::string lastFold; // subkeys: folded name of the entry at index
};

// ERROR_NO_MORE_ITEMS past the end; cursor may be null.
LONG EnumValue(KeyId key, DWORD index, ValueRecord& out, EnumCursor* cursor);
LONG EnumKey(KeyId key, DWORD index, std::u16string& name, int64_t& written, EnumCursor* cursor);
LONG QueryInfo(KeyId key, KeyInfo& info);

LONG Flush();
// A copy of the whole registry as one file (outside any transaction).
LONG Backup(const std::string& file);
LONG CheckIntegrity();

} // namespace qrm::reg
