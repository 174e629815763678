/*
 * Reads one datagram with recvmsg and takes the address it was sent to, and that of the receiving
 * interface, from the IP_PKTINFO control message when the kernel attached one.
 */
#include "server/datagram.h"

#include <sys/socket.h>

#include <cstring>

namespace lbreply {

bool ReceiveDatagram(int fd, uint8_t* buf, size_t size, int flags, uint32_t fallbackDest,
                     ReceivedDatagram& out) {
    out = ReceivedDatagram{};
    iovec iov{buf, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &out.from;
    msg.msg_namelen = sizeof out.from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t got = recvmsg(fd, &msg, flags);
    if (got < 0)
        return false;
    out.length = static_cast<size_t>(got);
    out.dest = fallbackDest;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            // The control data need not be aligned for an in_pktinfo, so its bytes are copied out
            // instead of being read through a cast pointer.
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            out.dest = info.ipi_addr.s_addr;
            out.local = info.ipi_spec_dst.s_addr;
        }
    return true;
}

} // namespace lbreply
