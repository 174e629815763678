// The read-only provider of HKEY_LOCAL_MACHINE\Comm: the platform's network settings, made at
// each read from the kernel's current state, never stored. Internal to platform/registry: the
// caller holds StoreMutex() and has opened the store (the interface setting lives there).
//
//   Comm\PCI\rtl81391\Parms          NetworkAddress (REG_SZ, 12 hex digits, when the link has a
//                                    hardware address), LinuxInterface (REG_SZ, ours: which
//                                    interface stands for the adapter)
//   Comm\PCI\rtl81391\Parms\TcpIp    EnableDHCP (REG_DWORD: 1 when the address is leased),
//                                    IpAddress and Subnetmask (REG_MULTI_SZ, one entry),
//                                    DhcpIPAddress and DhcpSubnetMask (REG_SZ): all the
//                                    interface's primary address and its mask
//   Comm\Tcpip\Linkage               Bind (REG_MULTI_SZ): PCI\rtl81391
//
// The interface is the one HKLM\Software\QRM\Network "Interface" (REG_SZ) names, else the
// kernel's choice (netfacts.h). With no interface the whole of Comm is absent.
// QRM_NETWORK_SETTINGS=registry turns the provider off: Comm is then stored like any key, as on
// the device, where the platform writes it (tests that need set values use this).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/registry/regstore.h"

namespace qrm::reg::live {

bool Enabled();

// Whether a path below HKEY_LOCAL_MACHINE, given by its components, lies in the provider's part.
bool Owns(const std::vector<std::u16string>& path);

struct Key {
    std::vector<std::u16string> subKeys; // in enumeration order
    std::vector<ValueRecord> values;     // in enumeration order
};

// The key as the kernel has it now; nullopt when it is absent.
std::optional<Key> Find(const std::vector<std::u16string>& path);

} // namespace qrm::reg::live
