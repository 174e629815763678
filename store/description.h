// The rules a connection's description (its name) must follow, shared by the wizard and the
// properties editor, and the test for a name that is already taken.
#pragma once

#include "platform/base/cstring.h"

// What is wrong with a description, the first offending character deciding.
enum DESCRIPTION_PROBLEM {
    DESCRIPTION_OK = 0,
    DESCRIPTION_LEADING_SPACE,  // the first character is a space
    DESCRIPTION_FORBIDDEN_CHAR, // one of \ / : * ? " < > | , . [ ] ( )
    DESCRIPTION_CONTROL_CHAR,   // a line break, tab or other control character
};

// The longest description the programs take (a name box holds no more).
inline constexpr int MAX_DESCRIPTION_CHARS = 32;

// Length and emptiness are the callers' checks.
DESCRIPTION_PROBLEM CheckDescription(const CString& strDescription);

// The name is taken for a new connection of the protocol: the connection key exists, or (RDP)
// an RDP client key of that name, or (ICA) the platform's own ICA connection of that name.
BOOL ConnectionNameTaken(const CString& strDescription, DWORD dwProtocol);
