// The network facts of the device's one adapter, read from the kernel at each call: which
// interface stands for the adapter, its primary IPv4 address and mask, whether that address is
// leased, and its hardware address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qrm::reg {

struct NetFacts {
    std::string interface;   // the Linux interface name
    uint32_t address = 0;    // network order
    uint32_t mask = 0;       // network order, from the prefix length; all ones point to point
    bool leased = false;     // the address has a lifetime (a DHCP lease), not set for good
    std::string hardwareHex; // 12 upper-case hex digits; empty when the link has none
};

// The interface: `wanted` when not empty (it must exist, be up and hold an IPv4 address);
// otherwise the one of the default IPv4 route of the lowest metric (the first the kernel lists
// among equals) whose interface is up, not loopback and holds an IPv4 address, else the first
// such interface by index. Its primary address is the default route's preferred source when that
// is one of its addresses, else the first address the kernel lists for it that is not a secondary
// one. An address with a peer, or on a point-to-point link, has the mask of a single host: there
// is no subnet to broadcast on. Hardware addresses of another length than 6 bytes give their
// last 6 bytes, shorter ones are padded with leading zeros. nullopt: no interface.
std::optional<NetFacts> ReadNetFacts(const std::string& wanted);

// A link's hardware address as 12 upper-case hex digits: its last 6 bytes, or with leading zeros
// when it is shorter; empty when it has none.
std::string HardwareAddressText(const std::vector<uint8_t>& address);

} // namespace qrm::reg
