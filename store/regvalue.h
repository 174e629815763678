// One named registry value each: the root, key path and value name say where it lives, and
// Read/Write move it between the object and the registry. Every operation opens the key, does its
// one access and closes the key again; nothing is held or cached between operations.
//
// After FALSE, GetLastError() is the code of the registry call that failed (a missing key or value
// gives ERROR_FILE_NOT_FOUND). A failed Read leaves the value field as it was.
#pragma once

#include "platform/base/arrays.h"
#include "platform/base/cstring.h"
#include "platform/registry/registry.h"

// A REG_DWORD. The stored type is not compared. Data of exactly four bytes is read; shorter data
// reads as success but leaves m_dwValue as it was (the caller's default); longer data fails.
class CRegDwordValue {
public:
    CRegDwordValue() = default;
    BOOL Read();
    BOOL Write();

    HKEY m_hRoot = nullptr;
    CString m_strSubKey;
    HKEY m_hKey = nullptr;
    LPCWSTR m_pszValueName = nullptr; // not owned: callers pass string constants
    // Zero rather than indeterminate, so a caller that forgets to set a default reads 0, not
    // garbage.
    DWORD m_dwValue = 0;
};

// A REG_SZ of at most 255 characters (a 512-byte read buffer); longer values cannot be read.
// The text ends at its first NUL or at the end of the stored data, whichever comes first.
class CRegStringValue {
public:
    CRegStringValue() = default;
    BOOL Read();
    BOOL Write();

    static constexpr DWORD READ_BUFFER_BYTES = 512;

    HKEY m_hRoot = nullptr;
    CString m_strSubKey;
    HKEY m_hKey = nullptr;
    LPCWSTR m_pszValueName = nullptr;
    CString m_strValue;
};

// A REG_MULTI_SZ: each element followed by a NUL, then one more NUL. On reading, the list ends at
// the first empty string or at the end of the data; a zero-byte value leaves the list untouched.
class CRegMultiStringValue {
public:
    CRegMultiStringValue() = default;
    BOOL Read();
    BOOL Write();

    HKEY m_hRoot = nullptr;
    CString m_strSubKey;
    HKEY m_hKey = nullptr;
    LPCWSTR m_pszValueName = nullptr;
    CStringArray m_arrValues;
};

// Holds an open key and closes it on every way out of the scope.
class CKeyHandle {
public:
    CKeyHandle() = default;
    CKeyHandle(const CKeyHandle&) = delete;
    CKeyHandle& operator=(const CKeyHandle&) = delete;
    ~CKeyHandle() {
        if (m_hKey)
            RegCloseKey(m_hKey);
    }
    // For the open or create call that fills it; the handle must be empty.
    PHKEY Out() { return &m_hKey; }
    operator HKEY() const { return m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

// Opens the key with samOpen, else creates it (with every missing key above it) with samCreate.
LONG OpenOrCreateKey(HKEY hParent, LPCWSTR pszSubKey, REGSAM samOpen, REGSAM samCreate,
                     PHKEY phKey);

// One value of a key the caller holds open, by the accessors' rules above. The setters return the
// call's code; the readers FALSE, with the value unchanged, when it cannot be read.
LONG SetString(HKEY hKey, LPCWSTR pszName, const CString& strValue);
LONG SetDword(HKEY hKey, LPCWSTR pszName, DWORD dwValue);
BOOL ReadString(HKEY hKey, LPCWSTR pszName, CString* pValue);
BOOL ReadDword(HKEY hKey, LPCWSTR pszName, DWORD* pValue);

// One value by its key's path, through an accessor (the key is opened for the one access; a
// write creates it when missing). FALSE as the accessor's, with GetLastError() set.
BOOL ReadString(HKEY hRoot, const CString& strSubKey, LPCWSTR pszName, CString* pValue);
BOOL ReadDword(HKEY hRoot, const CString& strSubKey, LPCWSTR pszName, DWORD* pValue);
BOOL WriteString(HKEY hRoot, const CString& strSubKey, LPCWSTR pszName, const CString& strValue);
BOOL WriteDword(HKEY hRoot, const CString& strSubKey, LPCWSTR pszName, DWORD dwValue);

// Runs writes (which return ERROR_SUCCESS or the first failure's code) as one registry
// transaction: all of them are committed or none is. Returns ERROR_SUCCESS, or the code of the
// transaction's start, of the writes or of the commit. A failure inside costs no busy wait per
// write: the transaction holds the store until it ends.
template <typename Writes> DWORD WriteAllOrNothing(Writes writes);

// The code a failed accessor left behind; never ERROR_SUCCESS.
DWORD LastWriteError();

#include "store/regvalue_txn.h"
