// The two XDMCP messages of a display manager check: a Query with no authentication names, and
// the test whether an answer is Willing (a manager that is Unwilling takes no new session).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lbfarm {

// Version 1, opcode Query (2), length 1, no authentication names.
inline constexpr uint8_t kXdmcpQuery[] = {0, 1, 0, 2, 0, 1, 0};

inline bool IsXdmcpWilling(const uint8_t* p, ptrdiff_t n) {
    return n >= 6 && p[0] == 0 && p[1] == 1 && p[2] == 0 && p[3] == 5;
}

} // namespace lbfarm
