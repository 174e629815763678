// Internal registry services for tools and tests: grouping Reg* calls into one atomic change, and
// checking the database file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace qrm {

// Makes every Reg* call of this thread, until Commit, one atomic change of the registry file:
// other processes see all of it or nothing, and a rollback (explicit, or by destruction without
// Commit) undoes all of it. Other threads of the process wait in their Reg* calls meanwhile, so
// keep it short. QRM_REGISTRY is not re-read while it is open.
class RegistryTransaction {
public:
    RegistryTransaction();
    ~RegistryTransaction();
    RegistryTransaction(const RegistryTransaction&) = delete;
    RegistryTransaction& operator=(const RegistryTransaction&) = delete;

    // ERROR_SUCCESS when the transaction began; otherwise the reason, and nothing is grouped.
    LONG status() const { return m_status; }
    LONG Commit();
    void Rollback();

private:
    bool m_active = false;
    LONG m_status;
};

// Makes every Reg* read of this thread, until it ends, see one state of the registry file,
// whatever other processes write meanwhile (an export, a listing). Other threads of the process
// wait in their Reg* calls meanwhile. Writes inside it fail once another process has written.
class RegistrySnapshot {
public:
    RegistrySnapshot();
    ~RegistrySnapshot();
    RegistrySnapshot(const RegistrySnapshot&) = delete;
    RegistrySnapshot& operator=(const RegistrySnapshot&) = delete;

    // ERROR_SUCCESS when the snapshot began; otherwise the reason, and reads are not grouped.
    LONG status() const { return m_status; }

private:
    bool m_active = false;
    LONG m_status;
};

// Runs SQLite's full integrity check of the current registry file: ERROR_SUCCESS when sound,
// ERROR_REGISTRY_CORRUPT (or the error that kept the file from opening) otherwise.
LONG RegistryCheckIntegrity();

// Tests only: the value the next opened key's handle gets (or the next free one after it).
void SetNextRegistryHandleForTests(uintptr_t value);

// Whether root\subKey is one of the keys the kernel's network settings provide (read-only,
// never stored), as HKLM\Comm is unless QRM_NETWORK_SETTINGS=registry.
bool RegistryKeyFromKernel(HKEY root, std::u16string_view subKey);

// The registry file the next Reg* call uses (QRM_REGISTRY or the default).
std::string RegistryFile();

// Writes a copy of the whole registry, as it stands at one moment, into file (replacing it):
// one file, whole and consistent even while other programs write. ERROR_BUSY inside a
// transaction of this thread.
LONG RegistryBackup(const std::string& file);

// Opens the registry file, an empty one being created where there is none: ERROR_SUCCESS when it
// can be used, else why not (programs call it first, to report a file they cannot use).
LONG RegistryOpenFile();

// For an error that concerns the registry file itself (not a registry file, damaged, cannot be
// opened, cannot be read or written): one line that names the file, says what is wrong with it
// and what to do. Empty for every other error.
std::string RegistryFileProblem(LONG err);

} // namespace qrm
