#include "store/regvalue.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "platform/base/lasterror.h"

namespace {

// RegCloseKey sets the last error as well, so the code of the access that decided the outcome is
// put back after closing: a caller's GetLastError then says why the operation failed.
template <typename Access> BOOL AccessAndClose(HKEY hKey, Access access) {
    LONG rc;
    try {
        rc = access(hKey);
    } catch (const std::exception&) { // a buffer could not be allocated
        rc = ERROR_NOT_ENOUGH_MEMORY;
    }
    RegCloseKey(hKey);
    SetLastError(static_cast<DWORD>(rc));
    return rc == ERROR_SUCCESS;
}

template <typename Access>
BOOL ReadKey(HKEY hRoot, const CString& strSubKey, HKEY& hKey, Access access) {
    LONG rc = RegOpenKeyExW(hRoot, strSubKey, 0, KEY_READ, &hKey);
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return FALSE;
    }
    return AccessAndClose(hKey, access);
}

// Opens, else creates (with every missing key above it).
template <typename Access>
BOOL WriteKey(HKEY hRoot, const CString& strSubKey, HKEY& hKey, Access access) {
    LONG rc = RegOpenKeyExW(hRoot, strSubKey, 0, KEY_ALL_ACCESS, &hKey);
    if (rc != ERROR_SUCCESS) {
        DWORD dwDisposition = 0;
        rc = RegCreateKeyExW(hRoot, strSubKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey,
                             &dwDisposition);
        if (rc != ERROR_SUCCESS) {
            SetLastError(static_cast<DWORD>(rc));
            return FALSE;
        }
    }
    return AccessAndClose(hKey, access);
}

// The text of stored string data: up to the first NUL or the end of the data. An odd trailing
// byte is no character and is dropped.
CString TextOfData(const WCHAR* pData, DWORD cbData) {
    const WCHAR* pEnd = std::find(pData, pData + cbData / sizeof(WCHAR), u'\0');
    return CString(pData, static_cast<int>(pEnd - pData));
}

// Data shorter than four bytes is no number: the value keeps the caller's default, as for a
// query that writes nothing (zero-extending it would turn it into 0).
LONG QueryDword(HKEY hKey, LPCWSTR pszName, DWORD* pValue) {
    BYTE data[sizeof(DWORD)] = {};
    DWORD cbData = sizeof(data);
    LONG rc = RegQueryValueExW(hKey, pszName, nullptr, nullptr, data, &cbData);
    if (rc == ERROR_SUCCESS && cbData == sizeof(data))
        *pValue =
            DWORD(data[0]) | DWORD(data[1]) << 8 | DWORD(data[2]) << 16 | DWORD(data[3]) << 24;
    return rc;
}

LONG QueryString(HKEY hKey, LPCWSTR pszName, CString* pValue) {
    WCHAR buffer[CRegStringValue::READ_BUFFER_BYTES / sizeof(WCHAR)];
    DWORD cbData = CRegStringValue::READ_BUFFER_BYTES;
    LONG rc = RegQueryValueExW(hKey, pszName, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer),
                               &cbData);
    if (rc == ERROR_SUCCESS)
        *pValue = TextOfData(buffer, std::min(cbData, CRegStringValue::READ_BUFFER_BYTES));
    return rc;
}

template <typename Accessor>
void Aim(Accessor& reg, HKEY hRoot, const CString& strSubKey, LPCWSTR pszName) {
    reg.m_hRoot = hRoot;
    reg.m_strSubKey = strSubKey;
    reg.m_pszValueName = pszName;
}

} // namespace

LONG OpenOrCreateKey(HKEY hParent, LPCWSTR pszSubKey, REGSAM samOpen, REGSAM samCreate,
                     PHKEY phKey) {
    if (RegOpenKeyExW(hParent, pszSubKey, 0, samOpen, phKey) == ERROR_SUCCESS)
        return ERROR_SUCCESS;
    DWORD dwDisposition = 0;
    return RegCreateKeyExW(hParent, pszSubKey, 0, nullptr, 0, samCreate, nullptr, phKey,
                           &dwDisposition);
}

LONG SetString(HKEY hKey, LPCWSTR pszName, const CString& strValue) {
    const size_t cbData = (static_cast<size_t>(strValue.GetLength()) + 1) * sizeof(WCHAR);
    if (cbData > 0xFFFFFFFFu)
        return ERROR_INVALID_PARAMETER;
    return RegSetValueExW(hKey, pszName, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(strValue.GetString()),
                          static_cast<DWORD>(cbData));
}

LONG SetDword(HKEY hKey, LPCWSTR pszName, DWORD dwValue) {
    const BYTE data[sizeof(DWORD)] = {BYTE(dwValue), BYTE(dwValue >> 8), BYTE(dwValue >> 16),
                                      BYTE(dwValue >> 24)};
    return RegSetValueExW(hKey, pszName, 0, REG_DWORD, data, sizeof(data));
}

BOOL ReadString(HKEY hKey, LPCWSTR pszName, CString* pValue) {
    return QueryString(hKey, pszName, pValue) == ERROR_SUCCESS;
}

BOOL ReadDword(HKEY hKey, LPCWSTR pszName, DWORD* pValue) {
    return QueryDword(hKey, pszName, pValue) == ERROR_SUCCESS;
}

BOOL ReadString(HKEY hRoot, const CString& strSubKey, LPCWSTR pszName, CString* pValue) {
    CRegStringValue reg;
    Aim(reg, hRoot, strSubKey, pszName);
    if (!reg.Read())
        return FALSE;
    *pValue = reg.m_strValue;
    return TRUE;
}

BOOL ReadDword(HKEY hRoot, const CString& strSubKey, LPCWSTR pszName, DWORD* pValue) {
    CRegDwordValue reg;
    Aim(reg, hRoot, strSubKey, pszName);
    reg.m_dwValue = *pValue; // short data keeps the caller's value
    if (!reg.Read())
        return FALSE;
    *pValue = reg.m_dwValue;
    return TRUE;
}

BOOL WriteString(HKEY hRoot, const CString& strSubKey, LPCWSTR pszName, const CString& strValue) {
    CRegStringValue reg;
    Aim(reg, hRoot, strSubKey, pszName);
    reg.m_strValue = strValue;
    return reg.Write();
}

BOOL WriteDword(HKEY hRoot, const CString& strSubKey, LPCWSTR pszName, DWORD dwValue) {
    CRegDwordValue reg;
    Aim(reg, hRoot, strSubKey, pszName);
    reg.m_dwValue = dwValue;
    return reg.Write();
}

BOOL CRegDwordValue::Read() {
    return ReadKey(m_hRoot, m_strSubKey, m_hKey,
                   [this](HKEY hKey) { return QueryDword(hKey, m_pszValueName, &m_dwValue); });
}

BOOL CRegDwordValue::Write() {
    return WriteKey(m_hRoot, m_strSubKey, m_hKey,
                    [this](HKEY hKey) { return SetDword(hKey, m_pszValueName, m_dwValue); });
}

BOOL CRegStringValue::Read() {
    return ReadKey(m_hRoot, m_strSubKey, m_hKey,
                   [this](HKEY hKey) { return QueryString(hKey, m_pszValueName, &m_strValue); });
}

BOOL CRegStringValue::Write() {
    return WriteKey(m_hRoot, m_strSubKey, m_hKey,
                    [this](HKEY hKey) { return SetString(hKey, m_pszValueName, m_strValue); });
}

BOOL CRegMultiStringValue::Read() {
    return ReadKey(m_hRoot, m_strSubKey, m_hKey, [this](HKEY hKey) {
        DWORD cbSize = 0;
        LONG rc = RegQueryValueExW(hKey, m_pszValueName, nullptr, nullptr, nullptr, &cbSize);
        if (rc != ERROR_SUCCESS || cbSize == 0)
            return rc;

        std::vector<WCHAR> buffer((cbSize + 1) / sizeof(WCHAR));
        DWORD cbData = cbSize;
        rc = RegQueryValueExW(hKey, m_pszValueName, nullptr, nullptr,
                              reinterpret_cast<LPBYTE>(buffer.data()), &cbData);
        if (rc != ERROR_SUCCESS)
            return rc;

        CStringArray values;
        const WCHAR* p = buffer.data();
        const WCHAR* pEnd = p + std::min(cbData, cbSize) / sizeof(WCHAR);
        // Only NUL-terminated strings count: a fragment cut off by the end of the data is dropped.
        while (p < pEnd && *p != u'\0') {
            const WCHAR* pNul = std::find(p, pEnd, u'\0');
            if (pNul == pEnd)
                break;
            values.Add(CString(p, static_cast<int>(pNul - p)));
            p = pNul + 1;
        }
        m_arrValues.Copy(values);
        return rc;
    });
}

BOOL CRegMultiStringValue::Write() {
    return WriteKey(m_hRoot, m_strSubKey, m_hKey, [this](HKEY hKey) -> LONG {
        size_t nUnits = 1; // the list's closing NUL
        for (INT_PTR i = 0; i < m_arrValues.GetSize(); ++i)
            nUnits += static_cast<size_t>(m_arrValues[i].GetLength()) + 1;
        if (nUnits * sizeof(WCHAR) > 0xFFFFFFFFu)
            return ERROR_NOT_ENOUGH_MEMORY;

        std::vector<WCHAR> buffer;
        buffer.reserve(nUnits);
        for (INT_PTR i = 0; i < m_arrValues.GetSize(); ++i) {
            const CString& s = m_arrValues.GetData()[i];
            buffer.insert(buffer.end(), s.GetString(), s.GetString() + s.GetLength());
            buffer.push_back(u'\0');
        }
        buffer.push_back(u'\0');
        return RegSetValueExW(hKey, m_pszValueName, 0, REG_MULTI_SZ,
                              reinterpret_cast<const BYTE*>(buffer.data()),
                              static_cast<DWORD>(buffer.size() * sizeof(WCHAR)));
    });
}

DWORD LastWriteError() {
    DWORD dw = GetLastError();
    return dw != ERROR_SUCCESS ? dw : static_cast<DWORD>(ERROR_GEN_FAILURE);
}
