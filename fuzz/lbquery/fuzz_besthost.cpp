// Best-host replies: the first two bytes are the session's server version, the rest the
// datagram.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "lbquery/lbwire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const WORD wVersion = static_cast<WORD>(data[0] | (data[1] << 8));
    const uint8_t* p = data + 2;
    const int n = static_cast<int>(size - 2 < LB_MAX_DATAGRAM ? size - 2 : LB_MAX_DATAGRAM);
    // One unit past each buffer shows a write beyond its LB_BEST_HOST_TEXT_LEN units.
    WCHAR program[LB_BEST_HOST_TEXT_LEN + 1], workDir[LB_BEST_HOST_TEXT_LEN + 1];
    program[LB_BEST_HOST_TEXT_LEN] = workDir[LB_BEST_HOST_TEXT_LEN] = 0x2323;
    program[0] = workDir[0] = 0;
    DWORD dwHost = 0, dwNumber = 0;
    if (qrm::lb::ParseBestHostReply(p, n, wVersion, &dwHost, &dwNumber, program, workDir)) {
        bool bEnded = false, bDirEnded = false;
        for (int i = 0; i < LB_BEST_HOST_TEXT_LEN; ++i) {
            bEnded = bEnded || program[i] == 0;
            bDirEnded = bDirEnded || workDir[i] == 0;
        }
        if (!bEnded || !bDirEnded)
            abort();
    }
    if (program[LB_BEST_HOST_TEXT_LEN] != 0x2323 || workDir[LB_BEST_HOST_TEXT_LEN] != 0x2323)
        abort();
    return 0;
}
