// The local subnet's broadcast address, from the network adapter's TCP/IP settings.
#pragma once

#include "lbquery/lbproto.h"

namespace qrm::lb {

// Appends the broadcast address to the session's own targets when the adapter's settings
// give one; appends nothing when the key is missing or a value cannot be read or parsed.
void AppendSubnetBroadcast(LB_SESSION* pSession);

// address OR (NOT mask), from two dotted texts; FALSE when either does not parse.
BOOL SubnetBroadcast(const char* pszAddress, const char* pszMask, DWORD* pdwBroadcast);

} // namespace qrm::lb
