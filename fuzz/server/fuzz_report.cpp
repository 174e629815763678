// Agents' reports as qrm-lbd reads them. The first byte chooses: 0, the datagram as it came (the
// MAC almost never holds); otherwise the rest is signed with the test key first, so the parser
// behind the MAC is what gets fuzzed. A report that parses must encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sodium.h>
#include <vector>

#include "server/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const lbfarm::Key key(lbfarm::kKeyBytes, 0x5a);
    if (size == 0)
        return 0;
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        abort();
    std::vector<uint8_t> d(data + 1, data + size);
    if (data[0] != 0) {
        uint8_t mac[crypto_auth_BYTES];
        crypto_auth(mac, d.data(), d.size(), key.data());
        d.insert(d.end(), mac, mac + sizeof mac);
    }
    lbfarm::DecodedReport r = lbfarm::DecodeReport(d.data(), d.size(), key);
    if (!r.report) {
        if (r.error.empty())
            abort();
        return 0;
    }
    if (r.report->users.size() > lbfarm::kMaxUsers)
        abort();
    std::vector<uint8_t> again = lbfarm::EncodeReport(*r.report, key);
    if (again != d)
        abort();
    return 0;
}
