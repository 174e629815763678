// A registry in which the writes of one chosen value fail and every other write is real: a test
// that links qrm_writefault has RegSetValueExW wrapped at link time.
#pragma once

#include "platform/base/types.h"

namespace qrm::test {

inline constexpr LONG kWriteFaultCode = ERROR_WRITE_FAULT;

// From now on, writes of the value named name fail with kWriteFaultCode (also as the last error);
// nullptr lets every write through again.
void FailWritesOf(LPCWSTR name);

} // namespace qrm::test
