// The manager's command line: a switch, and after the first space the connection's description.
#pragma once

#include "platform/base/cstring.h"

enum class ManagerOperation { None, Start, Edit, Delete, ServerSettings, Invalid };

struct ManagerCommandLine {
    ManagerOperation operation = ManagerOperation::None;
    CString strDescription;
};

// Only U+0020 separates; everything after the first one is the description, verbatim (leading,
// doubled and trailing blanks, quotation marks). The switch is compared case-exactly with its
// two forms. An empty line is None; an unknown switch, a connection switch without a space or
// "/c" with one is Invalid.
ManagerCommandLine ParseManagerCommandLine(const CString& line);
