/*
 * Writes typed values under HKEY_LOCAL_MACHINE, reads string lists back, and runs a body on a
 * thread with a deadline. The setters turn their value into bytes and hand them to SetRaw, which
 * creates the key when it is absent. WorkersTest uses them to describe an adapter and to point the
 * search at given servers, which a test does before it runs the worker.
 */
#include "tests/lbquery/workers/fixture.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/base/textconv.h"
#include "platform/registry/registry.h"
#include "store/record_names.h"

namespace qrm::test {

namespace {

// cb counts bytes, not characters, and includes the terminating NULs of text values. A failed
// ASSERT leaves only this function, so the calling test goes on with the value unset.
void SetRaw(const WCHAR* pszKey, const WCHAR* pszName, DWORD dwType, const void* pData, size_t cb) {
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, pszKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &hKey, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(hKey, pszName, 0, dwType, static_cast<const BYTE*>(pData),
                             static_cast<DWORD>(cb)),
              ERROR_SUCCESS);
    RegCloseKey(hKey);
}

} // namespace

void RunToEnd(const std::function<void()>& body, std::chrono::seconds deadline) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        body();
        done = true;
    });
    // std::thread has no timed join, so the flag reports the end; once it is set, the join below
    // has next to nothing left to wait for.
    if (!WaitFor([&] { return done.load(); }, deadline)) {
        std::fprintf(stderr, "the worker did not end within %lld s\n",
                     static_cast<long long>(deadline.count()));
        // _Exit does not promise to flush streams, and it runs no destructors, so the still
        // joinable thread object is not destroyed here.
        std::fflush(stderr);
        std::_Exit(1);
    }
    worker.join();
}

std::u16string U16(const std::string& text) {
    return qrm::FromUtf8(text);
}

void SetDword(const WCHAR* pszKey, const WCHAR* pszName, DWORD dwValue) {
    SetRaw(pszKey, pszName, REG_DWORD, &dwValue, sizeof dwValue);
}

void SetString(const WCHAR* pszKey, const WCHAR* pszName, const std::u16string& value) {
    SetRaw(pszKey, pszName, REG_SZ, value.c_str(), 2 * (value.size() + 1));
}

void SetMultiString(const WCHAR* pszKey, const WCHAR* pszName,
                    const std::vector<std::u16string>& values) {
    std::u16string data;
    for (const auto& v : values)
        data += v + u'\0';
    // The extra NUL ends the list: {A1, B2} becomes A1, NUL, B2, NUL, NUL, which is 7 units or 14
    // bytes. An empty list is a single NUL.
    data += u'\0';
    SetRaw(pszKey, pszName, REG_MULTI_SZ, data.data(), 2 * data.size());
}

std::optional<std::vector<std::u16string>> GetMultiString(const WCHAR* pszKey,
                                                          const WCHAR* pszName) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, pszKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD cb = 0, dwType = 0;
    std::optional<std::vector<std::u16string>> result;
    // The first query only asks for the size in bytes; the second fills a buffer of that size.
    if (RegQueryValueExW(hKey, pszName, nullptr, &dwType, nullptr, &cb) == ERROR_SUCCESS) {
        std::u16string data(cb / 2, u'\0');
        if (RegQueryValueExW(hKey, pszName, nullptr, &dwType, reinterpret_cast<BYTE*>(data.data()),
                             &cb) == ERROR_SUCCESS) {
            result.emplace();
            // Stops at the first empty string or at the end of the data, so an empty name cuts the
            // list short. A last string without its NUL is still taken whole. A present but empty
            // list gives an empty vector, not nullopt.
            for (size_t at = 0; at < data.size() && data[at] != 0;) {
                size_t end = data.find(u'\0', at);
                if (end == std::u16string::npos)
                    end = data.size();
                result->push_back(data.substr(at, end - at));
                at = end + 1;
            }
        }
    }
    RegCloseKey(hKey);
    return result;
}

void WorkersTest::SetAdapter() {
    const WCHAR* pszKey = u"Comm\\PCI\\rtl81391\\Parms\\TcpIp";
    SetDword(pszKey, u"EnableDHCP", 0);
    SetString(pszKey, u"IpAddress", WAddr(1));
    SetString(pszKey, u"Subnetmask", u"255.255.255.0");
}

void WorkersTest::UsePreferred(const std::vector<std::u16string>& servers) {
    // With the broadcast off, the search depends on the preferred list alone.
    SetDword(REGKEY_CONNECTIONS, REGVAL_LOCAL_SUBNET_BROADCAST, 0);
    SetDword(REGKEY_CONNECTIONS, REGVAL_USE_PREFERRED_SERVER_LIST, 1);
    SetMultiString(REGKEY_CONNECTIONS, REGVAL_PREFERRED_SERVERS, servers);
}

std::optional<std::vector<std::u16string>> WorkersTest::StoredPreferred() const {
    return GetMultiString(REGKEY_CONNECTIONS, REGVAL_PREFERRED_SERVERS);
}

} // namespace qrm::test
