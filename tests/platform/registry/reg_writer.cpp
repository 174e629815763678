// Test helper: writes values into the registry named by QRM_REGISTRY and reports each write
// that returned success on standard output, one index per line, before starting the next.
//   reg_writer PREFIX COUNT     COUNT 0: until killed
// Each write creates "Shared\PREFIX\<i mod 7>" with its parents in one call, then sets the
// DWORD value PREFIX_<i> = i in "Shared".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/base/textconv.h"
#include "platform/registry/registry.h"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const std::string prefix = argv[1];
    const unsigned long count = std::strtoul(argv[2], nullptr, 10);
    for (unsigned long i = 0; count == 0 || i < count; ++i) {
        HKEY h = nullptr;
        std::u16string sub = qrm::FromUtf8("Shared\\" + prefix + "\\" + std::to_string(i % 7));
        LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &h, nullptr);
        if (rc != ERROR_SUCCESS)
            return fprintf(stderr, "create %ld\n", (long)rc), 1;
        RegCloseKey(h);
        rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &h, nullptr);
        if (rc != ERROR_SUCCESS)
            return fprintf(stderr, "open %ld\n", (long)rc), 1;
        DWORD v = static_cast<DWORD>(i);
        std::u16string name = qrm::FromUtf8(prefix + "_" + std::to_string(i));
        rc = RegSetValueExW(h, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v);
        RegCloseKey(h);
        if (rc != ERROR_SUCCESS)
            return fprintf(stderr, "set %ld\n", (long)rc), 1;
        std::string line = std::to_string(i) + "\n";
        if (write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return 1;
    }
    return 0;
}
