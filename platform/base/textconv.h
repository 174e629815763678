// UTF-8 and UTF-16 at the platform's edges; case mapping that does not depend on the process
// locale.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace qrm {

// Invalid sequences become U+FFFD, so a conversion never fails and never reads out of bounds.
std::string ToUtf8(std::u16string_view text);
std::string ToUtf8(const WCHAR* text); // null gives ""
std::u16string FromUtf8(std::string_view text);

// Length of a NUL-terminated wide text; a null pointer has length 0.
size_t WideLength(const WCHAR* text);

// Simple (one unit to one unit) Unicode case mapping of one UTF-16 code unit.
WCHAR ToUpperUnit(WCHAR ch);
WCHAR ToLowerUnit(WCHAR ch);

// Case-insensitive comparison as the registry and CString::CompareNoCase use it:
// both sides are mapped to upper case unit by unit, then compared.
int CompareNoCase(std::u16string_view a, std::u16string_view b);
// The key used to index names without regard to case.
std::u16string FoldCase(std::u16string_view text);

// A C0 or C1 control character or DEL: line breaks, tabs, BEL, ESC and the like, which a name or
// a single line of text never holds. The line and paragraph separators count too: a label or a
// list shows them as line breaks.
inline bool IsControlUnit(WCHAR ch) {
    return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F) || ch == 0x2028 || ch == 0x2029;
}

} // namespace qrm
