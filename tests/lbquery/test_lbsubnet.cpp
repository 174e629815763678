// The local subnet's broadcast address from the adapter's registry values.
#include "lbquery/lbsubnet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/textconv.h"
#include "platform/registry/registry.h"
#include "tests/lbquery/scriptpeer.h"
#include "tests/lbquery/wirebytes.h"
#include "tests/support/testsupport.h"

namespace {

using namespace qrm::test;

// The doubled backslashes are C++ escapes, and the path is taken below HKEY_LOCAL_MACHINE in
// WriteAdapter. It has to be the key that AppendSubnetBroadcast reads; with another path, the
// cases that expect an address would get no target.
constexpr const char16_t* kKey = u"Comm\\PCI\\rtl81391\\Parms\\TcpIp";

struct Value {
    std::u16string name;
    DWORD type;
    std::vector<BYTE> data;
};

Value Dword(std::u16string name, DWORD d) {
    std::vector<BYTE> b(4);
    memcpy(b.data(), &d, 4);
    return {std::move(name), REG_DWORD, b};
}

// A string value; "\n" in the text separates the strings of a multi-string.
Value Text(std::u16string name, std::u16string text, DWORD type = REG_SZ) {
    text.push_back(0);
    if (type == REG_MULTI_SZ)
        text.push_back(0);
    for (char16_t& c : text)
        if (c == u'\n')
            c = 0;
    std::vector<BYTE> b(text.size() * 2);
    memcpy(b.data(), text.data(), b.size());
    return {std::move(name), type, b};
}

// Raw UTF-16 data without a terminating NUL.
Value Unterminated(std::u16string name, const std::u16string& text) {
    // The value goes in as REG_BINARY, so the case that uses it also requires text to be accepted
    // under a type other than a string type.
    std::vector<BYTE> b(text.size() * 2);
    memcpy(b.data(), text.data(), b.size());
    return {std::move(name), REG_BINARY, b};
}

// This returns void because the ASSERT macros return from the function they stand in. A failure
// here ends only this helper, and the calling test goes on.
void WriteAdapter(const std::vector<Value>& values) {
    HKEY hKey;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &hKey, nullptr),
              ERROR_SUCCESS);
    for (const Value& v : values)
        ASSERT_EQ(RegSetValueExW(hKey, v.name.c_str(), 0, v.type, v.data.data(),
                                 static_cast<DWORD>(v.data.size())),
                  ERROR_SUCCESS);
    RegCloseKey(hKey);
}

// Runs AppendSubnetBroadcast on a zeroed session and gives back the one target as dotted text, or
// nullopt if nothing was added.
std::optional<std::string> Appended() {
    LB_SESSION session;
    memset(&session, 0, sizeof session);
    qrm::lb::AppendSubnetBroadcast(&session);
    if (session.nTargets == 0)
        return std::nullopt;
    EXPECT_EQ(session.nTargets, 1);
    in_addr a;
    a.s_addr = session.dwTargets[0];
    // inet_ntoa returns a buffer that a later call overwrites, so the text is copied into a string
    // at once.
    return std::string(inet_ntoa(a));
}

TEST(LbSubnet, BroadcastAddressFromTheAdapterSettings) {
    struct Case {
        const char* what;
        std::vector<Value> values;
        std::optional<std::string> expected;
    } cases[] = {
        {"static",
         {Dword(u"EnableDHCP", 0), Text(u"IpAddress", u"127.1.2.3"),
          Text(u"Subnetmask", u"255.255.255.0")},
         "127.1.2.255"},
        {"dhcp",
         {Dword(u"EnableDHCP", 1), Text(u"DhcpIPAddress", u"127.168.7.9"),
          Text(u"DhcpSubnetMask", u"255.255.0.0"), Text(u"IpAddress", u"127.1.2.3"),
          Text(u"Subnetmask", u"255.255.255.0")},
         "127.168.255.255"},
        {"first string of a multi-string",
         {Dword(u"EnableDHCP", 0), Text(u"IpAddress", u"127.9.8.7\n127.1.1.1", REG_MULTI_SZ),
          Text(u"Subnetmask", u"255.0.0.0\n0.0.0.0", REG_MULTI_SZ)},
         "127.255.255.255"},
        {"host mask",
         {Dword(u"EnableDHCP", 0), Text(u"IpAddress", u"127.1.2.3"),
          Text(u"Subnetmask", u"255.255.255.255")},
         "127.1.2.3"},
        // 64 bytes without a NUL: only the first 31 characters count, so the final 3 is lost.
        {"text cut at 31 characters",
         {Dword(u"EnableDHCP", 0),
          Unterminated(u"IpAddress", u"127.1.2." + std::u16string(23, u'0') + u"3"),
          Text(u"Subnetmask", u"255.255.255.255")},
         "127.1.2.0"},
        {"characters narrowed to their low byte",
         {Dword(u"EnableDHCP", 0), Text(u"IpAddress", u"127.1.2.\u0133"), // low byte '3'
          Text(u"Subnetmask", u"255.255.255.0")},
         "127.1.2.255"},
        {"dhcp on, only static values",
         {Dword(u"EnableDHCP", 1), Text(u"IpAddress", u"127.1.2.3"),
          Text(u"Subnetmask", u"255.255.255.0")},
         std::nullopt},
        {"no EnableDHCP",
         {Text(u"IpAddress", u"127.1.2.3"), Text(u"Subnetmask", u"255.0.0.0")},
         std::nullopt},
        {"mask missing", {Dword(u"EnableDHCP", 0), Text(u"IpAddress", u"127.1.2.3")}, std::nullopt},
        {"address does not parse",
         {Dword(u"EnableDHCP", 0), Text(u"IpAddress", u"ten.1.2.3"),
          Text(u"Subnetmask", u"255.0.0.0")},
         std::nullopt},
        {"value over 64 bytes",
         {Dword(u"EnableDHCP", 0), Text(u"IpAddress", u"127.1.2.3" + std::u16string(40, u' ')),
          Text(u"Subnetmask", u"255.0.0.0")},
         std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case needs its own environment. Values left from the case before would change the
        // outcome: "mask missing" would find an old Subnetmask and yield an address.
        IsolatedEnv env;
        WriteAdapter(c.values);
        EXPECT_EQ(Appended(), c.expected) << c.what;
    }
    IsolatedEnv env;
    EXPECT_EQ(Appended(), std::nullopt) << "no key";
}

TEST(LbSubnet, OpeningWithoutTargetsGreetsTheSubnetBroadcast) {
    IsolatedEnv env;
    WSADATA data;
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    std::string net = UniqueLoopbackNet();
    // Address .1 with a 24-bit mask makes .255 the broadcast address, which is where the first
    // peer below listens.
    WriteAdapter({Dword(u"EnableDHCP", 0), Text(u"IpAddress", qrm::FromUtf8(net + ".1")),
                  Text(u"Subnetmask", u"255.255.255.0")});
    {
        ScriptedPeer broadcast(net + ".255");
        ScriptedPeer server(net + ".1", 0);
        // The script answers while LbOpenSession runs on this side. Both peers exist before it
        // starts, so the greeting has a receiver.
        Script script([&] {
            auto greeting = broadcast.Receive();
            ASSERT_TRUE(greeting.has_value());
            EXPECT_EQ(greeting->data, (wire::Bytes{1, 0, 4, 0}));
            server.SendTo(greeting->from, wire::GreetingReply(4, server.address(), 0));
        });
        // No target list is passed, so the subnet's broadcast address is the only target the
        // session can greet.
        LB_SESSION* p = LbOpenSession(nullptr, 0, TRUE);
        // The script uses the peers by reference, so it is joined before any check that could
        // leave the test and destroy them.
        script.Join();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->nTargets, 1);
        EXPECT_EQ(p->dwTargets[0], inet_addr((net + ".255").c_str()));
        EXPECT_EQ(LbGetQueryServer(p), server.address());
        LbCloseSession(p);
    }
    WSACleanup();
}

} // namespace
