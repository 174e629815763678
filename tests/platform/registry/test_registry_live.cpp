// HKLM\Comm as the kernel has it: a lab host's interface through the Reg* calls, read live,
// never written, beside the stored keys; which interface and which address stand for the
// adapter.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include "platform/base/textconv.h"
#include "platform/registry/netfacts.h"
#include "platform/registry/registry.h"
#include "tests/lab/lab.h"
#include "tests/support/testsupport.h"

namespace {

using qrm::FromUtf8;
using qrm::ToUtf8;
using qrm::lab::Host;
using qrm::lab::Lab;

// The live keys the tests read, relative to HKLM. kTcpIp lies below kParms, while kLinkage is on a
// separate branch of Comm. Most expectations go through these three, so a renamed key is changed
// here, and in the case table that spells the TcpIp path in another case.
constexpr char16_t kTcpIp[] = u"Comm\\PCI\\rtl81391\\Parms\\TcpIp";
constexpr char16_t kParms[] = u"Comm\\PCI\\rtl81391\\Parms";
constexpr char16_t kLinkage[] = u"Comm\\Tcpip\\Linkage";

// Keeps the type and raw bytes just as the query returned them, so a test can check the
// terminators as well as the readable text.
struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    // The text of a REG_SZ, or the entries of a REG_MULTI_SZ joined by '|'.
    std::string Text() const {
        // Joins byte pairs, low byte first, into UTF-16 units. The bound i + 1 < size leaves out
        // an odd last byte and makes empty data give an empty string.
        std::u16string s;
        for (size_t i = 0; i + 1 < data.size(); i += 2)
            s.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
        // The closing NULs have to go before the remaining ones become bars: the units a, NUL, b,
        // NUL, NUL give "a|b", where the other order would give "a|b||".
        while (!s.empty() && s.back() == u'\0')
            s.pop_back();
        for (auto& c : s)
            if (c == u'\0')
                c = u'|';
        return ToUtf8(s);
    }
};

// Opens and closes the key on each call, so the result reflects a new path lookup and not a handle
// held from before. A missing key, a missing value and any other failed query all come back as
// nullopt, including a value larger than the 512-byte buffer.
std::optional<Value> Read(const char16_t* key, const char16_t* name) {
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return std::nullopt;
    Value v;
    BYTE buf[512];
    DWORD cb = sizeof buf;
    LONG rc = RegQueryValueExW(h, name, nullptr, &v.type, buf, &cb);
    // Closed before rc is examined, so that the failure return below releases the handle too.
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS)
        return std::nullopt;
    // On success cb has changed from the buffer's capacity to the number of bytes the query wrote.
    v.data.assign(buf, buf + cb);
    return v;
}

// Turns absence into the plain text "(absent)", which lets the case tables state a missing value
// in the same column as a present one. A value that exists but is empty gives "" instead.
std::string Text(const char16_t* key, const char16_t* name) {
    auto v = Read(key, name);
    return v ? v->Text() : "(absent)";
}

// Collects names in the order the registry enumerates them, which the callers compare exactly. The
// first result other than success ends the list, so an error looks the same as reaching the end.
std::vector<std::string> Subkeys(HKEY h) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // Set anew for every index because the call overwrites it with the length of the name it
        // returned; a short name would otherwise shrink the room offered to the next one.
        DWORD cch = 256;
        if (RegEnumKeyExW(h, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.push_back(ToUtf8(name));
    }
    return names;
}

// Stores the interface choice under Software, outside the live Comm tree, so the write is accepted
// while the kernel's settings are in use. An empty string is stored as an empty value, which is a
// different state from nullopt, where the value is removed.
void SetInterfaceSetting(const std::optional<std::string>& name) {
    HKEY h;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\QRM\\Network", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    if (name) {
        std::u16string w = FromUtf8(*name);
        // The size is in bytes and counts the terminating NUL: "eth0" is (4 + 1) * 2 = 10 bytes.
        ASSERT_EQ(RegSetValueExW(h, u"Interface", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(w.c_str()),
                                 static_cast<DWORD>((w.size() + 1) * 2)),
                  ERROR_SUCCESS);
    } else {
        // Clears what an earlier case may have stored. The result is ignored because the value may
        // not exist yet.
        RegDeleteValueW(h, u"Interface");
    }
    RegCloseKey(h);
}

// A fresh registry with the kernel's settings, read on this thread from inside a lab host.
class LiveRegistry : public ::testing::Test {
protected:
    // The order matters: the lab makes the host, and the current thread can enter it only after
    // that. Registry calls in the test bodies then see this host's interfaces.
    void SetUp() override {
        QRM_REQUIRE_LAB();
        m_lab = std::make_unique<Lab>();
        m_host = &m_lab->AddHost(
            {.name = "dev", .address = "198.18.0.7/24", .mac = "02:51:0a:0b:0c:0d"});
        m_in = std::make_unique<qrm::lab::ThreadInHost>(*m_host);
    }
    // The reverse of SetUp: the thread leaves the host before the lab that made it goes away.
    // Resetting a pointer that was not set does nothing, so this also holds when SetUp stopped
    // early.
    void TearDown() override {
        m_in.reset();
        m_lab.reset();
    }
    // Runs an ip command in the test's host through Must, for steps the test depends on. Commands
    // that may fail, such as deleting a link that may not exist, go through m_lab->Run directly.
    void Ip(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"ip"};
        argv.insert(argv.end(), args.begin(), args.end());
        m_lab->Must(*m_host, argv);
    }

    qrm::test::IsolatedEnv m_env;
    // Selects the live settings for the whole test. A test that wants to see the stored keys puts
    // a second ScopedEnv with "registry" in an inner or later scope.
    qrm::test::ScopedEnv m_kernel{"QRM_NETWORK_SETTINGS", "kernel"};
    // Declared before m_in so that, even without TearDown, members are destroyed in the order the
    // lab needs: m_in first, then the lab.
    std::unique_ptr<Lab> m_lab;
    Host* m_host = nullptr;
    std::unique_ptr<qrm::lab::ThreadInHost> m_in;
};

// The last row of the table repeats the first with the key and value names in other letter case,
// so the live keys must be matched without regard to case, like stored ones.
TEST_F(LiveRegistry, PresentsTheInterfaceAsTheDeviceWritesIt) {
    struct Case {
        const char16_t *key, *name;
        DWORD type;
        std::string text;
    } cases[] = {
        {kTcpIp, u"IpAddress", REG_MULTI_SZ, "198.18.0.7"},
        {kTcpIp, u"Subnetmask", REG_MULTI_SZ, "255.255.255.0"},
        {kTcpIp, u"DhcpIPAddress", REG_SZ, "198.18.0.7"},
        {kTcpIp, u"DhcpSubnetMask", REG_SZ, "255.255.255.0"},
        {kLinkage, u"Bind", REG_MULTI_SZ, "PCI\\rtl81391"},
        {kParms, u"NetworkAddress", REG_SZ, "02510A0B0C0D"},
        {kParms, u"LinuxInterface", REG_SZ, "eth0"},
        {u"comm\\pci\\RTL81391\\parms\\tcpip", u"ipaddress", REG_MULTI_SZ, "198.18.0.7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8(c.key) + " " + ToUtf8(c.name));
        auto v = Read(c.key, c.name);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->type, c.type);
        EXPECT_EQ(v->Text(), c.text);
    }
    // Compared as bytes because Text() is meant for strings. The host's address was set without a
    // lifetime, so it does not count as leased and the flag is 0; the next test gives it a
    // lifetime and expects 1.
    auto dhcp = Read(kTcpIp, u"EnableDHCP");
    ASSERT_TRUE(dhcp);
    EXPECT_EQ(dhcp->type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(dhcp->data, (std::vector<BYTE>{0, 0, 0, 0}));
    // Each list ends in two NULs, as the device's multi-strings do.
    auto bind = Read(kLinkage, u"Bind");
    // Two UTF-16 NULs take four bytes, and the size check keeps end() - 4 inside the data. The
    // loop above has already asserted that Bind can be read.
    ASSERT_GE(bind->data.size(), 4u);
    EXPECT_EQ(std::vector<BYTE>(bind->data.end() - 4, bind->data.end()),
              (std::vector<BYTE>{0, 0, 0, 0}));
}

// One handle stays open through an address change, link down and link up, so a value cached at
// open time would fail here.
TEST_F(LiveRegistry, FollowsTheKernelAtEachReadThroughTheSameHandle) {
    HKEY h;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTcpIp, 0, KEY_READ, &h), ERROR_SUCCESS);
    // Returns a failure as text, so one comparison covers both values and error codes. The
    // conversion stops at the first NUL, so a multi-string gives its first entry.
    auto read = [&](const char16_t* name) {
        WCHAR buf[64] = {};
        DWORD cb = sizeof buf;
        LONG rc = RegQueryValueExW(h, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &cb);
        return rc == ERROR_SUCCESS ? ToUtf8(buf) : "error " + std::to_string(rc);
    };
    EXPECT_EQ(read(u"IpAddress"), "198.18.0.7");

    // A renewed lease on another subnet: a lifetime makes the address a leased one.
    Ip({"addr", "flush", "dev", "eth0"});
    Ip({"addr", "add", "198.18.64.9/18", "dev", "eth0", "valid_lft", "600", "preferred_lft",
        "600"});
    EXPECT_EQ(read(u"DhcpIPAddress"), "198.18.64.9");
    // A prefix of 18 bits is 8 + 8 + 2, so the third byte is 11000000 in binary, or 192.
    EXPECT_EQ(read(u"DhcpSubnetMask"), "255.255.192.0");
    // Starts at 7, neither of the two values the flag takes, so a query that wrote nothing could
    // not pass for an answer.
    DWORD dhcp = 7, cb = sizeof dhcp;
    EXPECT_EQ(
        RegQueryValueExW(h, u"EnableDHCP", nullptr, nullptr, reinterpret_cast<BYTE*>(&dhcp), &cb),
        ERROR_SUCCESS);
    EXPECT_EQ(dhcp, 1u);

    // The interface goes down: the keys are gone, as a deleted key is to an open handle.
    Ip({"link", "set", "eth0", "down"});
    EXPECT_EQ(read(u"IpAddress"), "error " + std::to_string(ERROR_KEY_DELETED));
    HKEY again;
    // A new open reports that the path is not found, while the handle opened earlier reports a
    // deleted key. Nothing is opened here, so there is nothing to close.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTcpIp, 0, KEY_READ, &again), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Subkeys(HKEY_LOCAL_MACHINE), std::vector<std::string>{});

    Ip({"link", "set", "eth0", "up"});
    // IPv4 addresses stay on a link that is taken down, so the leased address is back without
    // being added again, and the old handle works once more.
    EXPECT_EQ(read(u"IpAddress"), "198.18.64.9");
    RegCloseKey(h);
}

// Opening with KEY_ALL_ACCESS succeeds on live keys; the refusal comes at the write itself, so the
// handles below are valid and the calls through them are what is tested.
TEST_F(LiveRegistry, RefusesEveryWriteWithAccessDeniedAndStoresNothing) {
    HKEY tcpip, comm;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTcpIp, 0, KEY_ALL_ACCESS, &tcpip), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Comm", 0, KEY_ALL_ACCESS, &comm), ERROR_SUCCESS);
    const BYTE one[4] = {1, 0, 0, 0};
    HKEY made = nullptr;
    // The calls run while the array is being initialised, in the order written, so every write has
    // been attempted before the loop checks the first result.
    struct Case {
        const char* what;
        LONG rc;
    } cases[] = {
        {"set a value", RegSetValueExW(tcpip, u"EnableDHCP", 0, REG_DWORD, one, 4)},
        {"add a value", RegSetValueExW(tcpip, u"Extra", 0, REG_DWORD, one, 4)},
        {"delete a value", RegDeleteValueW(tcpip, u"IpAddress")},
        {"delete the key", RegDeleteKeyW(HKEY_LOCAL_MACHINE, kTcpIp)},
        {"delete Comm", RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"COMM")},
        {"delete below a handle", RegDeleteKeyW(comm, u"Tcpip")},
        {"create a key", RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Comm\\NE20001\\Parms", 0, nullptr, 0,
                                         KEY_ALL_ACCESS, nullptr, &made, nullptr)},
        {"create below a handle",
         RegCreateKeyExW(comm, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.rc, ERROR_ACCESS_DENIED) << c.what;
    EXPECT_EQ(Text(kTcpIp, u"IpAddress"), "198.18.0.7");
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLinkage, 0, nullptr, 0, KEY_READ, nullptr, &made,
                              &disposition),
              ERROR_SUCCESS)
        << "an existing key opens through create";
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    RegCloseKey(made);
    RegCloseKey(tcpip);
    RegCloseKey(comm);

    // Switches from the live keys to the stored ones for the rest of the test, to show that the
    // refused writes did not end up in the file either.
    qrm::test::ScopedEnv stored("QRM_NETWORK_SETTINGS", "registry");
    EXPECT_EQ(Text(kTcpIp, u"IpAddress"), "(absent)") << "the file holds none of it";
    EXPECT_EQ(Subkeys(HKEY_LOCAL_MACHINE), std::vector<std::string>{});
}

// The stored keys are made with the "registry" setting because Comm refuses creation while it is
// live. CommZ shows that hiding goes by the whole key name and not by a prefix, and it fixes the
// place of the live Comm between Apps and CommZ.
TEST_F(LiveRegistry, HklmListsCommInItsPlaceAndHidesAStoredOne) {
    {
        qrm::test::ScopedEnv stored("QRM_NETWORK_SETTINGS", "registry");
        for (const char16_t* key : {u"Apps", u"Comm\\Old", u"Software", u"CommZ"}) {
            HKEY h;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS,
                                      nullptr, &h, nullptr),
                      ERROR_SUCCESS);
            RegCloseKey(h);
        }
    }
    EXPECT_EQ(Subkeys(HKEY_LOCAL_MACHINE),
              (std::vector<std::string>{"Apps", "Comm", "CommZ", "Software"}));
    DWORD subKeys = 0, maxLen = 0;
    ASSERT_EQ(RegQueryInfoKeyW(HKEY_LOCAL_MACHINE, nullptr, nullptr, nullptr, &subKeys, &maxLen,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // The count has to agree with the enumeration: three stored keys that show plus the live Comm,
    // with the stored Comm not counted a second time.
    EXPECT_EQ(subKeys, 4u);
    HKEY h;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Comm\\Old", 0, KEY_READ, &h),
              ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Comm", 0, KEY_READ, &h), ERROR_SUCCESS);
    EXPECT_EQ(Subkeys(h), (std::vector<std::string>{"PCI", "Tcpip"}));
    RegCloseKey(h);

    Ip({"link", "set", "eth0", "down"});
    EXPECT_EQ(Subkeys(HKEY_LOCAL_MACHINE), (std::vector<std::string>{"Apps", "CommZ", "Software"}))
        << "no interface: no Comm, and the stored one stays hidden";
}

// Which interface and which of its addresses stand for the adapter. The host has eth0 (the
// lab's, index 2 or so) and a tun device made here; tun has no hardware address and is point to
// point.
TEST_F(LiveRegistry, ChoosesTheInterfaceAndItsPrimaryAddress) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> setup; // ip commands, in order
        // No value removes the stored setting; an empty string stores an empty one. Both are
        // expected to leave the choice to the routes and links.
        std::optional<std::string> setting;
        std::string interface, address, mask, hardware;
    } cases[] = {
        {"no default route: the first up interface",
         {},
         std::nullopt,
         "eth0",
         "198.18.0.7",
         "255.255.255.0",
         "02510A0B0C0D"},
        {"the default route's interface first",
         {{"route", "add", "default", "dev", "tun0"}},
         std::nullopt,
         "tun0",
         "198.18.9.1",
         "255.255.255.255",
         "(absent)"},
        {"the setting over the default route",
         {{"route", "add", "default", "dev", "tun0"}},
         "eth0",
         "eth0",
         "198.18.0.7",
         "255.255.255.0",
         "02510A0B0C0D"},
        {"the setting names a point-to-point link",
         {},
         "tun0",
         "tun0",
         "198.18.9.1",
         "255.255.255.255",
         "(absent)"},
        {"eth0 down: the next one up",
         {{"link", "set", "eth0", "down"}},
         std::nullopt,
         "tun0",
         "198.18.9.1",
         "255.255.255.255",
         "(absent)"},
        {"only loopback up",
         {{"link", "set", "eth0", "down"}, {"link", "set", "tun0", "down"}},
         std::nullopt,
         "(absent)",
         "(absent)",
         "(absent)",
         "(absent)"},
        {"the setting names no interface",
         {},
         "eth9",
         "(absent)",
         "(absent)",
         "(absent)",
         "(absent)"},
        {"the setting is longer than any interface name",
         {},
         "averyveryverylonginterfacename",
         "(absent)",
         "(absent)",
         "(absent)",
         "(absent)"},
        {"an empty setting is no setting",
         {},
         "",
         "eth0",
         "198.18.0.7",
         "255.255.255.0",
         "02510A0B0C0D"},
        {"several addresses: the first that is not secondary",
         {{"addr", "add", "198.18.0.8/24", "dev", "eth0"},
          {"addr", "add", "198.18.6.1/24", "dev", "eth0"}},
         std::nullopt,
         "eth0",
         "198.18.0.7",
         "255.255.255.0",
         "02510A0B0C0D"},
        {"several addresses: the default route's source",
         {{"addr", "add", "198.18.6.1/24", "dev", "eth0"},
          {"route", "add", "default", "via", "198.18.6.254", "src", "198.18.6.1"}},
         std::nullopt,
         "eth0",
         "198.18.6.1",
         "255.255.255.0",
         "02510A0B0C0D"},
        {"an address with a peer network: the address alone",
         {{"addr", "flush", "dev", "tun0"},
          {"addr", "add", "198.18.9.1", "peer", "198.18.9.0/24", "dev", "tun0"}},
         "tun0",
         "tun0",
         "198.18.9.1",
         "255.255.255.255",
         "(absent)"},
        {"a point-to-point link's address without a peer: the address alone",
         {{"addr", "flush", "dev", "tun0"}, {"addr", "add", "198.18.9.1/24", "dev", "tun0"}},
         "tun0",
         "tun0",
         "198.18.9.1",
         "255.255.255.255",
         "(absent)"},
        {"the best default route through a link without IPv4: the next route's",
         {{"tuntap", "add", "tun1", "mode", "tun"},
          {"link", "set", "tun1", "up"},
          {"route", "add", "default", "dev", "tun1", "metric", "10"},
          {"route", "add", "default", "dev", "tun0", "metric", "20"}},
         std::nullopt,
         "tun0",
         "198.18.9.1",
         "255.255.255.255",
         "(absent)"},
        {"a name of the kernel's full length",
         {{"link", "set", "tun0", "down"},
          {"link", "set", "tun0", "name", "abcdefghijklmno"},
          {"link", "set", "abcdefghijklmno", "up"}},
         "abcdefghijklmno",
         "abcdefghijklmno",
         "198.18.9.1",
         "255.255.255.255",
         "(absent)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same start for every case: eth0 with its one address, tun0 up, no default route.
        Ip({"link", "set", "eth0", "up"});
        Ip({"addr", "flush", "dev", "eth0"});
        Ip({"addr", "add", "198.18.0.7/24", "broadcast", "+", "dev", "eth0"});
        // Run and not Must, since most of these links do not exist at a given round. The long name
        // is what tun0 is called after the renaming case; it has 15 characters, the most Linux
        // allows beside the terminating NUL. Deleting a link also drops the routes through it.
        m_lab->Run(*m_host, {"ip", "link", "del", "abcdefghijklmno"});
        m_lab->Run(*m_host, {"ip", "link", "del", "tun0"});
        m_lab->Run(*m_host, {"ip", "link", "del", "tun1"});
        Ip({"tuntap", "add", "tun0", "mode", "tun"});
        Ip({"addr", "add", "198.18.9.1", "peer", "198.18.9.2", "dev", "tun0"});
        Ip({"link", "set", "tun0", "up"});
        for (const auto& args : c.setup)
            Ip(args);
        SetInterfaceSetting(c.setting);
        EXPECT_EQ(Text(kParms, u"LinuxInterface"), c.interface);
        EXPECT_EQ(Text(kTcpIp, u"IpAddress"), c.address);
        EXPECT_EQ(Text(kTcpIp, u"Subnetmask"), c.mask);
        EXPECT_EQ(Text(kParms, u"NetworkAddress"), c.hardware);
        // Bind gives the adapter's fixed name whichever Linux interface stands for it, and it
        // disappears together with the other values when no interface qualifies.
        EXPECT_EQ(Text(kLinkage, u"Bind"),
                  c.interface == "(absent)" ? "(absent)" : "PCI\\rtl81391");
    }
}

// Threads reading the kernel's keys while another writes stored ones: every read gives the
// interface's values, and the store stays whole.
TEST_F(LiveRegistry, ManyThreadsReadAtOnceBesideWrites) {
    constexpr int kReaders = 8, kReads = 50;
    // Each reader appends to its own vector, so no lock is needed, and the main thread looks at
    // them after the joins. Collecting the wrong texts, not just a count, makes a failure show
    // what was read.
    std::vector<std::string> wrong[kReaders];
    std::vector<std::thread> threads;
    for (int t = 0; t < kReaders; ++t)
        threads.emplace_back([&, t] {
            qrm::lab::ThreadInHost in(*m_host);
            for (int i = 0; i < kReads; ++i)
                for (auto [key, name, want] :
                     {std::tuple{kTcpIp, u"IpAddress", "198.18.0.7"},
                      std::tuple{kTcpIp, u"DhcpSubnetMask", "255.255.255.0"},
                      std::tuple{kParms, u"NetworkAddress", "02510A0B0C0D"},
                      std::tuple{kLinkage, u"Bind", "PCI\\rtl81391"}})
                    if (auto got = Text(key, name); got != want)
                        wrong[t].push_back(got);
        });
    // Makes no assertions itself: if the key cannot be created, the open after the joins fails.
    // The lambda can use kReads without capturing it because it is a constant expression.
    threads.emplace_back([] {
        HKEY h;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Busy", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &h, nullptr) != ERROR_SUCCESS)
            return;
        for (DWORD i = 0; i < kReads; ++i)
            RegSetValueExW(h, u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4);
        RegCloseKey(h);
    });
    for (auto& t : threads)
        t.join();
    for (int t = 0; t < kReaders; ++t)
        EXPECT_EQ(wrong[t], std::vector<std::string>{}) << "reader " << t;
    HKEY h;
    DWORD count = 0, cb = sizeof count;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Busy", 0, KEY_READ, &h), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(h, u"Count", nullptr, nullptr, reinterpret_cast<BYTE*>(&count), &cb),
              ERROR_SUCCESS);
    // The writer stores 0 to 49 in turn, so 49 remains if the last write was kept.
    EXPECT_EQ(count, static_cast<DWORD>(kReads - 1));
    RegCloseKey(h);
}

// Needs no lab, as the function works on bytes alone. The last six bytes count: the 20-byte
// address keeps c9 03 00 0a 1b 2c. Shorter ones are filled with zeros on the left, so 198, 18, 0,
// 7 is C6120007 after two zero bytes, and an empty address stays empty text.
TEST(HardwareAddressText, TwelveHexDigitsFromAddressesOfAnyLength) {
    struct Case {
        std::vector<uint8_t> address;
        std::string text;
    } cases[] = {
        {{0x00, 0xe0, 0xa1, 0xb2, 0xc3, 0xd4}, "00E0A1B2C3D4"},
        // InfiniBand: 20 bytes, the port's unique identifier last.
        {{0x80, 0, 0x02, 0x08, 0xfe, 0x80, 0,    0,    0,    0,
          0,    0, 0x00, 0x02, 0xc9, 0x03, 0x00, 0x0a, 0x1b, 0x2c},
         "C903000A1B2C"},
        // An IPv4 tunnel's address is its local IPv4 address.
        {{198, 18, 0, 7}, "0000C6120007"},
        {{0xff}, "0000000000FF"},
        {{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qrm::reg::HardwareAddressText(c.address), c.text) << c.text;
}

} // namespace
