// Copying between the fixed text fields of the protocol records and the worker records.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

// Copies a NUL-terminated text, reading no further than the source field and writing at most
// N - 1 units and the NUL: a text longer than the target is cut, never overrun.
template <size_t N, size_t M> void LbCopyText(WCHAR (&dst)[N], const WCHAR (&src)[M]) {
    size_t i = 0;
    for (; i + 1 < N && i < M && src[i] != 0; ++i)
        dst[i] = src[i];
    dst[i] = 0;
}
