// Any bytes given to the import parser end in operations or in an error that names a line of the
// input, never in a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tools/qrm-reg/regfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<qrm::regfile::Operation> ops;
    qrm::regfile::ParseError error;
    if (!qrm::regfile::Parse(bytes, ops, error)) {
        if (error.line < 1 || static_cast<size_t>(error.line) > size + 1 || error.message.empty())
            std::abort();
        return 0;
    }
    int last = 0;
    for (const auto& op : ops) {
        if (op.line < last)
            std::abort(); // operations come in file order
        last = op.line;
    }
    return 0;
}
