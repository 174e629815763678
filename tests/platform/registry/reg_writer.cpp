// Test helper: writes the registry named by QRM_REGISTRY from a separate process.
//   reg_writer PREFIX COUNT     COUNT 0: until killed
//     Each write creates "Shared\PREFIX\<i mod 7>" with its parents in one call, then sets the
//     DWORD value PREFIX_<i> = i in "Shared", and reports i on standard output, one a line,
//     before starting the next.
//   reg_writer --churn          until killed: creates "Churn\<i mod 5>" with values a and b,
//     then deletes it, over and over
//   reg_writer --read NAME      prints the DWORD value NAME of "Shared" in decimal
//   reg_writer --hold           begins a write transaction, sets "Shared\Held" = 1 in it,
//     prints "held", and rolls back once standard input ends: exit 0; or, when no end came
//     within 20 s, exit 3 (so a test that hangs on it ends)
//   reg_writer --exit-with-worker  sets the DWORD "Shared\Ended" = 1, then ends through
//     ExitProcess(0) with a worker thread still running, as a program does whose search the
//     user left
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/textconv.h"
#include "platform/registry/registry.h"
#include "platform/registry/regtxn.h"
#include "platform/system/thread.h"

namespace {

// Sets the DWORD name = 1 in "Shared"; says why not on standard error.
bool SetOne(const char16_t* name) {
    HKEY h = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &h, nullptr);
    DWORD v = 1;
    if (rc == ERROR_SUCCESS)
        rc = RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v);
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS)
        fprintf(stderr, "set %ld\n", (long)rc);
    return rc == ERROR_SUCCESS;
}

int ExitWithWorker() {
    if (!SetOne(u"Ended"))
        return 1;
    HANDLE worker = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            Sleep(INFINITE);
            return 0;
        },
        nullptr, 0, nullptr);
    if (!worker)
        return 1;
    ExitProcess(0);
}

int Hold() {
    qrm::RegistryTransaction txn;
    if (txn.status() != ERROR_SUCCESS)
        return fprintf(stderr, "begin %ld\n", (long)txn.status()), 1;
    if (!SetOne(u"Held"))
        return 1;
    if (write(1, "held\n", 5) != 5)
        return 1;
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0)
        return 3;
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}

int Read(const std::string& name) {
    HKEY h = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Shared", 0, KEY_READ, &h);
    DWORD v = 0, cb = sizeof v;
    if (rc == ERROR_SUCCESS)
        rc = RegQueryValueExW(h, qrm::FromUtf8(name).c_str(), nullptr, nullptr,
                              reinterpret_cast<BYTE*>(&v), &cb);
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS)
        return fprintf(stderr, "read %ld\n", (long)rc), 1;
    printf("%lu\n", (unsigned long)v);
    return 0;
}

int Churn() {
    for (unsigned long i = 0;; ++i) {
        std::u16string sub = qrm::FromUtf8("Churn\\" + std::to_string(i % 5));
        HKEY h = nullptr;
        LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &h, nullptr);
        if (rc != ERROR_SUCCESS)
            return fprintf(stderr, "create %ld\n", (long)rc), 1;
        std::u16string text = qrm::FromUtf8(std::string(1 + i % 40, 'x'));
        for (const char16_t* name : {u"a", u"b"})
            RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * 2));
        RegCloseKey(h);
        if ((rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, sub.c_str())) != ERROR_SUCCESS)
            return fprintf(stderr, "delete %ld\n", (long)rc), 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--exit-with-worker")
        return ExitWithWorker();
    if (argc == 2 && std::string(argv[1]) == "--hold")
        return Hold();
    if (argc == 3 && std::string(argv[1]) == "--read")
        return Read(argv[2]);
    if (argc == 2 && std::string(argv[1]) == "--churn")
        return Churn();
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
