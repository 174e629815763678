// The thread's last error, as the platform keeps it.
#pragma once

#include "platform/base/types.h"

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
