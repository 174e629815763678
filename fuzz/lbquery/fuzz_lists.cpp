// Group and application list datagrams, as the list exchanges parse them. Built twice:
// FUZZ_APPS selects the application records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lbquery/lbwire.h"

namespace {

template <size_t N> void CheckTerminated(const WCHAR (&text)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (text[i] == 0)
            return;
    abort();
}

// The records go to the end of a static array, so a write past the nRecords asked for runs into
// the array's redzone. A heap block of the exact size would do the same, but blocks of up to
// 390 kB each run cost the sanitizer a mapping and made the target ten times slower.
template <class Record> Record* Slots(int n) {
    static Record all[255];
    Record* p = all + (255 - n);
    memset(static_cast<void*>(p), 0, sizeof(Record) * static_cast<size_t>(n));
    return p;
}

template <class Record> void CheckRecords(const Record* out, int got, int nMax) {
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
    LB_APP_RECORD* out = Slots<LB_APP_RECORD>(head.nRecords);
    int got = qrm::lb::ParseAppRecords(data, n, head.wVersion, head.nRecords, out);
    CheckRecords(out, got, head.nRecords);
#else
    LB_GROUP_RECORD* out = Slots<LB_GROUP_RECORD>(head.nRecords);
    int got = qrm::lb::ParseGroupRecords(data, n, head.wVersion, head.nRecords, out);
    CheckRecords(out, got, head.nRecords);
    for (int i = 0; i < got; ++i)
        if (head.wVersion < 2 && out[i].dwReserved2 != 0)
            abort();
#endif
    return 0;
}
