// Linux errno values as the platform's error numbers.
#pragma once

#include "platform/base/types.h"

// Error numbers not in the base list that the file and process calls report.
#ifndef ERROR_WRITE_PROTECT
#define ERROR_WRITE_PROTECT 19L
#endif
#ifndef ERROR_CANT_RESOLVE_FILENAME
#define ERROR_CANT_RESOLVE_FILENAME 1921L
#endif

namespace qrm {

// The platform's error number for an errno value; unknown values give ERROR_GEN_FAILURE.
DWORD Win32ErrorFromErrno(int err);

} // namespace qrm
