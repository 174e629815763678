// Raw registry access for the store's tests: values are put and checked as type and bytes, so a
// test sees exactly what was stored, independent of the accessors under test.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/base/textconv.h"
#include "platform/registry/registry.h"

namespace storetest {

struct RawValue {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    bool operator==(const RawValue&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const RawValue& v) {
    os << '"' << qrm::ToUtf8(v.name) << "\" type " << v.type << " [";
    for (BYTE b : v.data)
        os << ' ' << int(b);
    return os << " ]";
}

// UTF-16LE bytes of the units of text; a NUL inside the literal is kept.
inline std::vector<BYTE> Utf16Bytes(std::u16string_view text) {
    std::vector<BYTE> bytes;
    for (char16_t ch : text) {
        bytes.push_back(BYTE(ch & 0xff));
        bytes.push_back(BYTE(ch >> 8));
    }
    return bytes;
}

// A REG_SZ as the writers store it: the characters and one NUL.
inline RawValue Sz(std::u16string name, std::u16string_view text) {
    std::u16string withNul(text);
    withNul.push_back(u'\0');
    return {std::move(name), REG_SZ, Utf16Bytes(withNul)};
}

inline RawValue Dw(std::u16string name, DWORD value) {
    return {std::move(name),
            REG_DWORD,
            {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)}};
}

inline bool KeyExists(HKEY root, std::u16string_view path) {
    HKEY hKey = nullptr;
    std::u16string p(path);
    if (RegOpenKeyExW(root, p.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return false;
    RegCloseKey(hKey);
    return true;
}

// Stores raw data, creating the key; returns the set call's code.
inline LONG PutRaw(HKEY root, std::u16string_view path, const RawValue& v) {
    HKEY hKey = nullptr;
    DWORD disposition = 0;
    std::u16string p(path);
    LONG rc = RegCreateKeyExW(root, p.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey,
                              &disposition);
    if (rc != ERROR_SUCCESS)
        return rc;
    rc = RegSetValueExW(hKey, v.name.c_str(), 0, v.type, v.data.data(),
                        static_cast<DWORD>(v.data.size()));
    RegCloseKey(hKey);
    return rc;
}

// Every value of a key in enumeration order (the order of first writing); nullopt when the key
// cannot be opened.
inline std::optional<std::vector<RawValue>> EnumValues(HKEY root, std::u16string_view path) {
    HKEY hKey = nullptr;
    std::u16string p(path);
    if (RegOpenKeyExW(root, p.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<RawValue> values;
    for (DWORD index = 0;; ++index) {
        WCHAR name[16384];
        DWORD cchName = 16384;
        std::vector<BYTE> data(64 * 1024);
        DWORD cbData = static_cast<DWORD>(data.size());
        DWORD type = 0;
        if (RegEnumValueW(hKey, index, name, &cchName, nullptr, &type, data.data(), &cbData) !=
            ERROR_SUCCESS)
            break;
        data.resize(cbData);
        values.push_back({std::u16string(name, cchName), type, std::move(data)});
    }
    RegCloseKey(hKey);
    return values;
}

inline std::optional<RawValue> GetRaw(HKEY root, std::u16string_view path,
                                      std::u16string_view name) {
    auto values = EnumValues(root, path);
    if (!values)
        return std::nullopt;
    for (auto& v : *values)
        if (qrm::CompareNoCase(v.name, name) == 0)
            return v;
    return std::nullopt;
}

} // namespace storetest
