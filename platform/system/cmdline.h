// Command-line splitting by the device's rules, so a program receives exactly the arguments a
// device program would.
//
// Arguments: separated by spaces and tabs; double quotes group and are removed; inside quotes
// a doubled quote ("") is one literal quote and the quotes stay open; backslashes are literal
// unless they precede a quote: 2n backslashes and a quote give n backslashes and the quote
// opens or closes; 2n+1 backslashes and a quote give n backslashes and a literal quote. A pair
// of quotes with nothing between them is an empty argument.
//
// Program name (first token of a full command line): runs to the first space or tab outside
// quotes; quotes are removed and backslashes are always literal (paths end in backslashes).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qrm {

std::vector<std::u16string> SplitCommandLine(std::u16string_view args);

// The program name of a full command line; rest receives the arguments after it.
std::u16string SplitProgramName(std::u16string_view line, std::u16string_view& rest);

} // namespace qrm
