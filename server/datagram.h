// Receiving a request datagram with the address it was sent to: the server and the simulator
// answer from that address (a broadcast's answer names the interface it arrived on).
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace lbreply {

struct ReceivedDatagram {
    size_t length = 0;  // as recvmsg gives it: with MSG_TRUNC, possibly more than was stored
    sockaddr_in from{}; // the sender
    uint32_t dest = 0;  // where it was sent (network order): the socket's address unless the
                        // socket has IP_PKTINFO on
    uint32_t local = 0; // the address of the interface it arrived on (0 when not known)
};

// Receives one datagram into buf; false when none is there (the sockets do not block) or on an
// error. fallbackDest is the
// socket's own address, for dest when the datagram names none.
bool ReceiveDatagram(int fd, uint8_t* buf, size_t size, int flags, uint32_t fallbackDest,
                     ReceivedDatagram& out);

} // namespace lbreply
