// Helpers of the manager's black-box tests: registry access of the test process (the same file
// as the programs' through QRM_REGISTRY) and the message boxes a run printed.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/base.h"

namespace qrm::test {

inline constexpr char16_t kConnectionsKey[] =
    u"Software\\Microsoft\\WBT\\Clients\\Registration\\QRMLB\\Connections";
inline constexpr char16_t kRdpClientsKey[] = u"Software\\Microsoft\\Terminal Server Client";
inline constexpr char16_t kIcaConnectionsKey[] =
    u"Software\\Microsoft\\WBT\\Clients\\Registration\\ICA\\Connections";
inline constexpr char16_t kLocalXKey[] = u"Software\\QRM\\Tessaryn X";

// Registry access.
std::u16string Below(const std::u16string& key, const std::u16string& name);

void SetDword(HKEY root, const std::u16string& key, const char16_t* name, DWORD value);
void SetString(HKEY root, const std::u16string& key, const char16_t* name,
               const std::u16string& value);
void SetMultiString(HKEY root, const std::u16string& key, const char16_t* name,
                    const std::vector<std::u16string>& values);
std::optional<DWORD> GetDword(HKEY root, const std::u16string& key, const char16_t* name);
std::optional<std::u16string> GetString(HKEY root, const std::u16string& key, const char16_t* name);
bool KeyExists(HKEY root, const std::u16string& key);

// The message boxes of a run (QRM_MESSAGEBOX=stderr lines).
std::vector<nlohmann::json> MessageBoxes(const std::string& err);

} // namespace qrm::test
