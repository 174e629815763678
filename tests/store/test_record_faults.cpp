// A record write that fails part-way: one chosen registry call fails (wrapped at link time, see
// CMakeLists.txt), every other reaches the real registry. The writer must return that call's code,
// keep everything written before it and write nothing after it.
#include <gtest/gtest.h>

#include <optional>

#include "platform/base/lasterror.h"
#include "record_expect.h"
#include "tests/support/testsupport.h"

using namespace storetest;

namespace {

enum class Call { SetValue, DeleteValue, CreateKey };

// The armed fault: the nth call of a kind whose value or subkey name matches fails with code.
struct Fault {
    Call call;
    std::u16string name;
    int nth;
    LONG code;
};
std::optional<Fault> g_fault;
int g_seen = 0;

bool Hit(Call call, LPCWSTR pszName) {
    if (!g_fault || g_fault->call != call || !pszName || g_fault->name != pszName)
        return false;
    return g_seen++ == g_fault->nth;
}

LONG Fail() {
    SetLastError(static_cast<DWORD>(g_fault->code));
    return g_fault->code;
}

} // namespace

extern "C" {
LONG __real__Z14RegSetValueExWP6HKEY__PKDsjjPKhj(HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD);
LONG __real__Z15RegDeleteValueWP6HKEY__PKDs(HKEY, LPCWSTR);
LONG __real__Z15RegCreateKeyExWP6HKEY__PKDsjPDsjjP19SECURITY_ATTRIBUTESPS0_Pj(HKEY, LPCWSTR, DWORD,
                                                                              LPWSTR, DWORD, REGSAM,
                                                                              LPSECURITY_ATTRIBUTES,
                                                                              PHKEY, LPDWORD);

LONG __wrap__Z14RegSetValueExWP6HKEY__PKDsjjPKhj(HKEY hKey, LPCWSTR pszName, DWORD reserved,
                                                 DWORD type, const BYTE* data, DWORD cb) {
    if (Hit(Call::SetValue, pszName))
        return Fail();
    return __real__Z14RegSetValueExWP6HKEY__PKDsjjPKhj(hKey, pszName, reserved, type, data, cb);
}
LONG __wrap__Z15RegDeleteValueWP6HKEY__PKDs(HKEY hKey, LPCWSTR pszName) {
    if (Hit(Call::DeleteValue, pszName))
        return Fail();
    return __real__Z15RegDeleteValueWP6HKEY__PKDs(hKey, pszName);
}
LONG __wrap__Z15RegCreateKeyExWP6HKEY__PKDsjPDsjjP19SECURITY_ATTRIBUTESPS0_Pj(
    HKEY hKey, LPCWSTR pszSubKey, DWORD reserved, LPWSTR pszClass, DWORD options, REGSAM sam,
    LPSECURITY_ATTRIBUTES sa, PHKEY phKey, LPDWORD pDisposition) {
    if (Hit(Call::CreateKey, pszSubKey))
        return Fail();
    return __real__Z15RegCreateKeyExWP6HKEY__PKDsjPDsjjP19SECURITY_ATTRIBUTESPS0_Pj(
        hKey, pszSubKey, reserved, pszClass, options, sam, sa, phKey, pDisposition);
}
}

namespace {

enum class Options { Plain, LowSpeed, AutoLogon, TypedProgram };

CConnectionRecord Record(DWORD protocol, Options options) {
    CConnectionRecord r;
    r.m_strDescription = u"Part Way";
    r.m_dwProtocol = protocol;
    r.m_strGroup = u"Office";
    r.m_bLowSpeed = options == Options::LowSpeed;
    r.m_bAutoLogon = options == Options::AutoLogon;
    r.m_strUserName = u"jdoe";
    r.m_strDomain = u"CORP";
    if (options == Options::TypedProgram) {
        r.m_bRunDesktop = FALSE;
        r.m_strApplication = u"notepad";
        r.m_strWorkingDir = u"\\docs";
    }
    return r;
}

// The values a complete record of that kind holds, in order (the writer's success path is
// checked value by value in test_connection_record.cpp; here only the prefixes matter).
std::vector<RawValue> FullConnection(const CConnectionRecord& r) {
    auto v = ExpectedCommon(r);
    if (r.m_dwProtocol == PROTOCOL_ICA) {
        for (const char16_t* name :
             {u"Address", u"TAPIDevice", u"DesiredColor", u"Compress", u"PersistentCacheEnabled",
              u"ClientAudio", u"AudioBandwidthLimit", u"ScreenPercent", u"TransportDriver",
              u"WinStationDriver", u"WorkDirectory", u"InitialProgram"})
            v.push_back({name, REG_SZ, {}});
    }
    if (r.m_dwProtocol == PROTOCOL_X)
        v.push_back(Dw(u"X Color Depth", 8));
    return v;
}

std::vector<std::u16string> Names(const std::vector<RawValue>& values) {
    std::vector<std::u16string> names;
    for (const auto& v : values)
        names.push_back(v.name);
    return names;
}

std::vector<std::u16string> Prefix(std::vector<std::u16string> names, size_t n) {
    names.resize(std::min(n, names.size()));
    return names;
}

struct Case {
    const char* what;
    DWORD protocol;
    Options options;
    Fault fault;
    std::optional<size_t> connectionValues;               // nullopt: no connection key
    std::optional<std::vector<std::u16string>> rdpValues; // nullopt: no RDP client key
};

const std::vector<std::u16string> kRdpPlain = {u"ServerName", u"Auto Connect", u"StartFullScreen",
                                               u"KeyboardHookMode"};

TEST(RecordFaults, FailurePartWayReportsTheCallsCodeAndKeepsEarlierValues) {
    const Case cases[] = {
        {"connection key create",
         PROTOCOL_RDP,
         Options::Plain,
         {Call::CreateKey, u"Part Way", 0, ERROR_ACCESS_DENIED},
         std::nullopt,
         std::nullopt},
        {"first common value",
         PROTOCOL_RDP,
         Options::Plain,
         {Call::SetValue, u"Description", 0, ERROR_DISK_FULL},
         0,
         std::nullopt},
        {"Protocol through the number accessor",
         PROTOCOL_ICA,
         Options::Plain,
         {Call::SetValue, u"Protocol", 0, ERROR_DISK_FULL},
         8,
         std::nullopt},
        {"Parent Group",
         PROTOCOL_RDP,
         Options::Plain,
         {Call::SetValue, u"Parent Group", 0, ERROR_DISK_FULL},
         10,
         std::nullopt},
        {"RDP client key create",
         PROTOCOL_RDP,
         Options::Plain,
         {Call::CreateKey, u"Part Way", 1, ERROR_ACCESS_DENIED},
         11,
         std::nullopt},
        {"KeyboardHookMode",
         PROTOCOL_RDP,
         Options::Plain,
         {Call::SetValue, u"KeyboardHookMode", 0, ERROR_WRITE_FAULT},
         11,
         std::vector<std::u16string>(kRdpPlain.begin(), kRdpPlain.begin() + 3)},
        {"deleting Compress",
         PROTOCOL_RDP,
         Options::Plain,
         {Call::DeleteValue, u"Compress", 0, ERROR_ACCESS_DENIED},
         11,
         kRdpPlain},
        {"deleting AutoLogon",
         PROTOCOL_RDP,
         Options::LowSpeed,
         {Call::DeleteValue, u"AutoLogon", 0, ERROR_ACCESS_DENIED},
         11,
         Join(kRdpPlain, {u"Compress"})},
        {"UserName after AutoLogon",
         PROTOCOL_RDP,
         Options::AutoLogon,
         {Call::SetValue, u"UserName", 0, ERROR_WRITE_FAULT},
         11,
         Join(kRdpPlain, {u"AutoLogon"})},
        {"WorkingDir last",
         PROTOCOL_RDP,
         Options::TypedProgram,
         {Call::SetValue, u"WorkingDir", 0, ERROR_WRITE_FAULT},
         11,
         Join(kRdpPlain, {u"AlternateShell", u"Desktop"})},
        {"AudioBandwidthLimit",
         PROTOCOL_ICA,
         Options::Plain,
         {Call::SetValue, u"AudioBandwidthLimit", 0, ERROR_WRITE_FAULT},
         17,
         std::nullopt},
        {"InitialProgram last",
         PROTOCOL_ICA,
         Options::TypedProgram,
         {Call::SetValue, u"InitialProgram", 0, ERROR_WRITE_FAULT},
         22,
         std::nullopt},
        {"X Color Depth",
         PROTOCOL_X,
         Options::Plain,
         {Call::SetValue, u"X Color Depth", 0, ERROR_DISK_FULL},
         11,
         std::nullopt},
    };
    for (const Case& c : cases) {
        qrm::test::IsolatedEnv env;
        const CConnectionRecord r = Record(c.protocol, c.options);
        g_fault = c.fault;
        g_seen = 0;
        const DWORD result = WriteNewConnectionRecord(r);
        g_fault.reset();
        EXPECT_EQ(g_seen, c.fault.nth + 1) << c.what << ": the fault was not reached";
        EXPECT_EQ(result, DWORD(c.fault.code)) << c.what;

        auto connection = EnumValues(HKEY_LOCAL_MACHINE, ConnectionPath(r));
        ASSERT_EQ(connection.has_value(), c.connectionValues.has_value()) << c.what;
        if (connection) {
            EXPECT_EQ(Names(*connection), Prefix(Names(FullConnection(r)), *c.connectionValues))
                << c.what;
        }
        auto rdp = EnumValues(HKEY_CURRENT_USER, RdpPath(r));
        ASSERT_EQ(rdp.has_value(), c.rdpValues.has_value()) << c.what;
        if (rdp) {
            EXPECT_EQ(Names(*rdp), *c.rdpValues) << c.what;
        }
    }
}

} // namespace
