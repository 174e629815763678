// The registry text format: export of a key tree, and parsing and applying of an import file
// ("Windows Registry Editor Version 5.00" or "REGEDIT4", UTF-8 or UTF-16LE with BOM).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/registry/registry.h"

namespace qrm::regfile {

// "HKLM\a\b", "HKEY_CURRENT_USER\a" (root names without regard to case) into root and subkey.
bool SplitKeyName(std::u16string_view full, HKEY& root, std::u16string& subKey);
const char* RootName(HKEY root); // "HKEY_LOCAL_MACHINE", ...

struct Operation {
    enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue } kind = CreateKey;
    HKEY root = nullptr;
    std::u16string subKey;
    std::u16string name; // value name; empty is the default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    int line = 0; // where it stands in the file, for messages
};

struct ParseError {
    int line = 0;
    std::string message;
};

// Parses a whole file; on failure 'error' names the first bad line and 'ops' is incomplete.
bool Parse(std::string_view bytes, std::vector<Operation>& ops, ParseError& error);

// Applies the operations in order; stops at the first failure, whose line and error code are
// returned. The caller makes it atomic (RegistryTransaction).
LONG Apply(const std::vector<Operation>& ops, int& failedLine);

// The first lines of an export, before the first key.
inline constexpr char kExportHeader[] = "Windows Registry Editor Version 5.00\n\n";

// Appends the tree below root\subKey (all of it for an empty subKey) in the 5.00 format.
// Subkeys follow their parent in enumeration order. Returns a Win32 code; 'problem' says more.
LONG Export(HKEY root, std::u16string_view subKey, std::string& out, std::string& problem);

} // namespace qrm::regfile
