// Group and application list datagrams, as the list exchanges parse them. Built twice:
// FUZZ_APPS selects the application records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lbquery/lbwire.h"

namespace {

template <size_t N> void CheckTerminated(const WCHAR (&text)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (text[i] == 0)
            return;
    abort();
}

template <class Record> void CheckRecords(const std::vector<Record>& out, int got, int nMax) {
    if (got < 0 || got > nMax)
        abort();
    for (int i = 0; i < got; ++i) {
        CheckTerminated(out[i].szName);
        CheckTerminated(out[i].szProgram);
        CheckTerminated(out[i].szWorkingDir);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int n = static_cast<int>(size < LB_MAX_DATAGRAM ? size : LB_MAX_DATAGRAM);
    qrm::lb::ListHeader head;
    if (!qrm::lb::ParseListHeader(data, n, &head) || head.nRecords == 0)
        return 0;
#ifdef FUZZ_APPS
    std::vector<LB_APP_RECORD> out(head.nRecords);
    int got = qrm::lb::ParseAppRecords(data, n, head.wVersion, head.nRecords, out.data());
    CheckRecords(out, got, head.nRecords);
#else
    std::vector<LB_GROUP_RECORD> out(head.nRecords);
    int got = qrm::lb::ParseGroupRecords(data, n, head.wVersion, head.nRecords, out.data());
    CheckRecords(out, got, head.nRecords);
    for (int i = 0; i < got; ++i)
        if (head.wVersion < 2 && out[i].dwReserved2 != 0)
            abort();
#endif
    return 0;
}
