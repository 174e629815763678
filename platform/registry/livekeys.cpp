/*
 * Answers a lookup below Comm by making the key on the spot: Find checks the path with Owns, reads
 * the configured interface name from the store, asks ReadNetFacts for that interface's current
 * state and fills in the one key asked for. Nothing is cached, so two reads can differ when the
 * network changes in between. Find and Owns do not consult Enabled; that check is left to the
 * caller.
 */
#include "platform/registry/livekeys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/textconv.h"
#include "platform/registry/netfacts.h"

namespace qrm::reg::live {
namespace {

constexpr char16_t kComm[] = u"Comm";
constexpr char16_t kAdapter[] = u"PCI\\rtl81391";

// Low byte first whatever the host's byte order: 'C' becomes 43 00.
std::vector<BYTE> Bytes(std::u16string_view text) {
    std::vector<BYTE> out;
    for (char16_t c : text) {
        out.push_back(static_cast<BYTE>(c & 0xff));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    return out;
}

ValueRecord Sz(std::u16string name, std::u16string_view text) {
    std::u16string withNul(text);
    withNul.push_back(u'\0');
    return {std::move(name), REG_SZ, Bytes(withNul)};
}

ValueRecord MultiSz(std::u16string name, std::u16string_view entry) {
    std::u16string list(entry);
    list.append(2, u'\0');
    return {std::move(name), REG_MULTI_SZ, Bytes(list)};
}

ValueRecord Dword(std::u16string name, DWORD v) {
    std::vector<BYTE> data(4);
    std::memcpy(data.data(), &v, 4);
    return {std::move(name), REG_DWORD, data};
}

std::u16string Dotted(uint32_t networkOrder) {
    auto* b = reinterpret_cast<const unsigned char*>(&networkOrder);
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return FromUtf8(text);
}

// HKLM\Software\QRM\Network "Interface", when set and not empty.
std::string InterfaceSetting() {
    KeyId key = RootKeyId(HKEY_LOCAL_MACHINE);
    for (const char16_t* part : {u"Software", u"QRM", u"Network"})
        if (FindChild(key, part, key) != ERROR_SUCCESS)
            return "";
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    // A missing key, a missing value or another type gives an empty name, which ReadNetFacts takes
    // as leave to choose for itself.
    if (GetValue(key, u"Interface", type, data) != ERROR_SUCCESS || type != REG_SZ)
        return "";
    std::u16string name;
    // Stops at the first NUL, but also copes with data that has none; an odd last byte is ignored.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0)
            break;
        name.push_back(c);
    }
    return ToUtf8(name);
}

std::u16string Joined(const std::vector<std::u16string>& path) {
    std::u16string s;
    for (const auto& p : path)
        s += (s.empty() ? u"" : u"\\") + FoldCase(p);
    return s;
}

} // namespace

bool Enabled() {
    const char* v = getenv("QRM_NETWORK_SETTINGS");
    return !v || strcmp(v, "registry") != 0;
}

bool Owns(const std::vector<std::u16string>& path) {
    return !path.empty() && FoldCase(path[0]) == FoldCase(kComm);
}

std::optional<Key> Find(const std::vector<std::u16string>& path) {
    if (!Owns(path))
        return std::nullopt;
    std::string wanted = InterfaceSetting();
    // Longer than a kernel interface name can be: no interface has it.
    if (wanted.size() >= 16)
        return std::nullopt;
    auto facts = ReadNetFacts(wanted);
    if (!facts)
        return std::nullopt;

    std::u16string p = Joined(path);
    // An empty rest compares with "Comm" alone, without a trailing backslash. Both sides are
    // folded, so letter case does not matter.
    auto is = [&](std::u16string_view rest) {
        return p == FoldCase(std::u16string(kComm) + (rest.empty() ? u"" : u"\\") +
                             std::u16string(rest));
    };
    // Names and branches must agree: a sub-key listed here needs its own branch below, or
    // enumeration would show a key that Find reports as absent.
    Key key;
    if (is(u"")) {
        key.subKeys = {u"PCI", u"Tcpip"};
    } else if (is(u"PCI")) {
        key.subKeys = {u"rtl81391"};
    } else if (is(kAdapter)) {
        key.subKeys = {u"Parms"};
    } else if (is(u"PCI\\rtl81391\\Parms")) {
        key.subKeys = {u"TcpIp"};
        if (!facts->hardwareHex.empty())
            key.values.push_back(Sz(u"NetworkAddress", FromUtf8(facts->hardwareHex)));
        key.values.push_back(Sz(u"LinuxInterface", FromUtf8(facts->interface)));
    } else if (is(u"PCI\\rtl81391\\Parms\\TcpIp")) {
        std::u16string address = Dotted(facts->address), mask = Dotted(facts->mask);
        key.values = {Dword(u"EnableDHCP", facts->leased ? 1 : 0), MultiSz(u"IpAddress", address),
                      MultiSz(u"Subnetmask", mask), Sz(u"DhcpIPAddress", address),
                      Sz(u"DhcpSubnetMask", mask)};
    } else if (is(u"Tcpip")) {
        key.subKeys = {u"Linkage"};
    } else if (is(u"Tcpip\\Linkage")) {
        key.values = {MultiSz(u"Bind", kAdapter)};
    } else {
        return std::nullopt;
    }
    return key;
}

} // namespace qrm::reg::live
