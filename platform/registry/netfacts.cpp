/*
 * Asks the kernel over one rtnetlink socket for its links, IPv4 addresses and default routes, then
 * picks the interface and address that stand for this host. ReadNetFacts drives it: each reader
 * runs a request through Netlink::Dump and turns the answers into small structs, which are matched
 * by interface index. A failed dump is not reported; it leaves its list empty or short, and when
 * no usable interface remains the result is nullopt. IPv4 addresses stay in network order
 * throughout.
 */
#include "platform/registry/netfacts.h"

#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace qrm::reg {
namespace {

// The flags are the kernel's IFF_ bits. The hardware address can have any length and is empty when
// the kernel reports none.
struct Link {
    std::string name;
    unsigned flags = 0;
    std::vector<uint8_t> hardware;
};

struct Address {
    int index = 0;
    uint32_t local = 0; // network order
    // Set to 32 when the address has a distinct peer, so it can differ from the prefix length the
    // kernel reports.
    int prefix = 0;
    bool secondary = false, permanent = true;
};

// A metric of 0 is what a route without RTA_PRIORITY gets, and it beats any other; a source of 0
// means the route names no preferred address.
struct Route {
    int index = 0;
    uint32_t metric = 0, source = 0;
};

// Owns the socket, hence no copying: a second owner would close the same descriptor again. If the
// socket could not be opened, Dump just returns false.
class Netlink {
public:
    Netlink() : m_fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
        // The kernel answers at once; a bound keeps a read of the registry from ever hanging.
        timeval bound{2, 0};
        // The limit applies to each recv, not to a whole dump. When it expires, recv fails and
        // Dump returns false.
        if (m_fd >= 0)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    }
    ~Netlink() {
        if (m_fd >= 0)
            close(m_fd);
    }
    Netlink(const Netlink&) = delete;
    Netlink& operator=(const Netlink&) = delete;

    // Sends one dump request and hands each answer message to f; false when the kernel refused
    // or the answer ended early.
    bool Dump(uint16_t type, uint8_t family, const std::function<void(const nlmsghdr*)>& f) {
        if (m_fd < 0)
            return false;
        struct {
            nlmsghdr h;
            rtgenmsg g;
        } req{};
        req.h.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
        req.h.nlmsg_type = type;
        req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        // A new number per request lets the loop below skip leftovers of an earlier dump that was
        // abandoned halfway on the same socket.
        req.h.nlmsg_seq = ++m_seq;
        req.g.rtgen_family = family;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (sendto(m_fd, &req, req.h.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                   sizeof kernel) < 0)
            return false;
        // Large enough for any one datagram of a dump; a truncated one is refused, not half read.
        std::vector<char> buf(65536);
        // An answer may span several datagrams with several messages each; only NLMSG_DONE ends it
        // as a success.
        for (;;) {
            // With MSG_TRUNC, recv returns the datagram's real length even when it did not fit,
            // which is how the check below notices truncation.
            ssize_t n = recv(m_fd, buf.data(), buf.size(), MSG_TRUNC);
            if (n <= 0 || static_cast<size_t>(n) > buf.size())
                return false;
            int len = static_cast<int>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, len);
                 h = NLMSG_NEXT(h, len)) {
                if (h->nlmsg_seq != m_seq)
                    continue;
                if (h->nlmsg_type == NLMSG_DONE)
                    return true;
                if (h->nlmsg_type == NLMSG_ERROR)
                    return false;
                f(h);
            }
        }
    }

private:
    int m_fd;
    uint32_t m_seq = 0;
};

// The attributes of a message after its fixed header, by type (the last one of a type wins).
std::map<unsigned short, std::pair<const void*, size_t>> Attributes(const nlmsghdr* h,
                                                                    size_t fixed) {
    // The stored pointers lead into Dump's receive buffer, so they are valid only during the
    // callback; callers copy what they keep.
    std::map<unsigned short, std::pair<const void*, size_t>> out;
    // Keeps the unsigned subtraction below from wrapping when a message is shorter than its fixed
    // header.
    if (h->nlmsg_len < NLMSG_LENGTH(fixed))
        return out;
    int len = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(fixed));
    auto* a = reinterpret_cast<const rtattr*>(static_cast<const char*>(NLMSG_DATA(h)) +
                                              NLMSG_ALIGN(fixed));
    for (; RTA_OK(a, len); a = RTA_NEXT(a, len))
        out[a->rta_type] = {RTA_DATA(a), RTA_PAYLOAD(a)};
    return out;
}

// A payload shorter than four bytes gives 0.
uint32_t U32(const std::pair<const void*, size_t>& a) {
    uint32_t v = 0;
    if (a.second >= sizeof v)
        std::memcpy(&v, a.first, sizeof v);
    return v;
}

std::map<int, Link> ReadLinks(Netlink& nl) {
    std::map<int, Link> links;
    nl.Dump(RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWLINK || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
            return;
        auto* ifi = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
        Link link;
        link.flags = ifi->ifi_flags;
        auto attrs = Attributes(h, sizeof(ifinfomsg));
        // The name is bounded by the payload size, so a missing terminator does no harm and a
        // trailing NUL is not copied.
        if (auto it = attrs.find(IFLA_IFNAME); it != attrs.end())
            link.name.assign(
                static_cast<const char*>(it->second.first),
                strnlen(static_cast<const char*>(it->second.first), it->second.second));
        if (auto it = attrs.find(IFLA_ADDRESS); it != attrs.end()) {
            auto* p = static_cast<const uint8_t*>(it->second.first);
            link.hardware.assign(p, p + it->second.second);
        }
        links[ifi->ifi_index] = std::move(link);
    });
    return links;
}

std::vector<Address> ReadAddresses(Netlink& nl) {
    std::vector<Address> addresses;
    nl.Dump(RTM_GETADDR, AF_INET, [&](const nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWADDR || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
            return;
        auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
        if (ifa->ifa_family != AF_INET)
            return;
        auto attrs = Attributes(h, sizeof(ifaddrmsg));
        // The header field holds only 8 bits of flags; IFA_FLAGS carries all 32 and replaces it
        // when present.
        uint32_t flags = ifa->ifa_flags;
        if (auto it = attrs.find(IFA_FLAGS); it != attrs.end())
            flags = U32(it->second);
        // IFA_LOCAL is this host's own address; on a point-to-point link IFA_ADDRESS is the peer
        // and the prefix length is the peer's network, not a subnet this host is on.
        auto local = attrs.find(IFA_LOCAL), peer = attrs.find(IFA_ADDRESS);
        // When IFA_ADDRESS stands in for a missing IFA_LOCAL, the two compare equal below and the
        // address keeps its own prefix.
        if (local == attrs.end())
            local = peer;
        if (local == attrs.end())
            return;
        Address a;
        a.index = static_cast<int>(ifa->ifa_index);
        a.local = U32(local->second);
        bool pointToPoint = peer != attrs.end() && U32(peer->second) != a.local;
        a.prefix = pointToPoint ? 32 : ifa->ifa_prefixlen;
        a.secondary = flags & IFA_F_SECONDARY;
        a.permanent = flags & IFA_F_PERMANENT;
        addresses.push_back(a);
    });
    return addresses;
}

// The main table's default IPv4 routes, in the kernel's order.
std::vector<Route> ReadDefaultRoutes(Netlink& nl) {
    std::vector<Route> routes;
    nl.Dump(RTM_GETROUTE, AF_INET, [&](const nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWROUTE || h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
            return;
        auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
        // A destination length of 0 marks a default route; the type test leaves out those that
        // only reject or drop traffic.
        if (rt->rtm_dst_len != 0 || rt->rtm_type != RTN_UNICAST)
            return;
        auto attrs = Attributes(h, sizeof(rtmsg));
        // The header field is 8 bits wide, so RTA_TABLE, which holds the full number, takes
        // precedence.
        uint32_t table = rt->rtm_table;
        if (auto it = attrs.find(RTA_TABLE); it != attrs.end())
            table = U32(it->second);
        if (table != RT_TABLE_MAIN)
            return;
        Route r;
        if (auto it = attrs.find(RTA_OIF); it != attrs.end()) {
            r.index = static_cast<int>(U32(it->second));
        } else if (auto mp = attrs.find(RTA_MULTIPATH);
                   mp != attrs.end() && mp->second.second >= sizeof(rtnexthop)) {
            // A multipath route lists its interfaces as next hops; the first one stands for the
            // route.
            r.index = static_cast<const rtnexthop*>(mp->second.first)->rtnh_ifindex;
        }
        if (auto it = attrs.find(RTA_PRIORITY); it != attrs.end())
            r.metric = U32(it->second);
        if (auto it = attrs.find(RTA_PREFSRC); it != attrs.end())
            r.source = U32(it->second);
        if (r.index > 0)
            routes.push_back(r);
    });
    return routes;
}

// For 24, 0xffffffff >> 24 is 0xff and its complement 0xffffff00, which is 255.255.255.0. The ends
// are handled apart because shifting by 32 or by a negative count is undefined.
uint32_t MaskOf(int prefix) {
    uint32_t host = prefix <= 0 ? 0 : prefix >= 32 ? 0xffffffffu : ~(0xffffffffu >> prefix);
    return htonl(host);
}

} // namespace

// Gives 12 digits for any non-empty address by aligning it to the right: 01 02 03 becomes
// 000000010203, and of a longer address only the last six bytes count.
std::string HardwareAddressText(const std::vector<uint8_t>& hw) {
    if (hw.empty())
        return "";
    uint8_t six[6] = {};
    size_t n = std::min<size_t>(hw.size(), 6);
    std::copy(hw.end() - static_cast<long>(n), hw.end(), six + (6 - n));
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t b : six) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

std::optional<NetFacts> ReadNetFacts(const std::string& wanted) {
    Netlink nl;
    auto links = ReadLinks(nl);
    auto addresses = ReadAddresses(nl);
    auto hasAddress = [&](int index) {
        return std::any_of(addresses.begin(), addresses.end(),
                           [&](const Address& a) { return a.index == index; });
    };
    auto usable = [&](int index, bool allowLoopback) {
        auto it = links.find(index);
        return it != links.end() && (it->second.flags & IFF_UP) &&
               (allowLoopback || !(it->second.flags & IFF_LOOPBACK)) && hasAddress(index);
    };

    // 0 stands for none, as kernel interface indexes start at 1.
    int chosen = 0;
    std::optional<Route> route;
    if (!wanted.empty()) {
        // A named interface may be the loopback. If it is missing, down or without an IPv4
        // address, the result is nullopt, with no fallback to the automatic choice.
        for (const auto& [index, link] : links)
            if (link.name == wanted && usable(index, true))
                chosen = index;
    } else {
        // The lowest metric among routes whose interface can stand for the adapter: a default
        // route through a link without IPv4 (a tunnel) leaves the next one in charge. Among equal
        // metrics the kernel uses the first it lists.
        for (const auto& r : ReadDefaultRoutes(nl))
            if (usable(r.index, false) && (!route || r.metric < route->metric))
                route = r;
        if (route)
            chosen = route->index;
        // The map is ordered by index, so without a usable default route the lowest usable index
        // wins.
        for (auto it = links.begin(); !chosen && it != links.end(); ++it)
            if (usable(it->first, false))
                chosen = it->first;
    }
    if (!chosen)
        return std::nullopt;

    // Three passes in order of preference: the chosen route's source address, then the first
    // address that is not secondary, then the first of any kind. As usable() demanded an address
    // on this interface, the last pass cannot leave the pointer null. For a named interface no
    // route was read, so the first pass finds nothing.
    const Address* primary = nullptr;
    for (const auto& a : addresses)
        if (a.index == chosen && route && route->index == chosen && a.local == route->source)
            primary = &a;
    for (const auto& a : addresses)
        if (!primary && a.index == chosen && !a.secondary)
            primary = &a;
    for (const auto& a : addresses)
        if (!primary && a.index == chosen)
            primary = &a;

    NetFacts facts;
    facts.interface = links[chosen].name;
    facts.address = primary->local;
    // A point-to-point link has no subnet to broadcast on, whatever prefix its address carries.
    facts.mask = MaskOf(links[chosen].flags & IFF_POINTOPOINT ? 32 : primary->prefix);
    // The kernel marks an address permanent when its lifetime is unlimited, so a finite lifetime,
    // as DHCP clients commonly set, counts as a lease.
    facts.leased = !primary->permanent;
    facts.hardwareHex = HardwareAddressText(links[chosen].hardware);
    return facts;
}

} // namespace qrm::reg
