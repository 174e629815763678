/*
 * Binds a UDP socket to one address, waits on it for a datagram with a bounded select, and sends
 * raw bytes back to the sender address that came with the datagram. AnswerOnce chains these steps
 * on a thread of its own: one receive, then the replies in order. The peer must outlive the Script
 * it returns, because that thread uses the peer by reference.
 */
#include "tests/lbquery/scriptpeer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qrm::test {

ScriptedPeer::ScriptedPeer(const std::string& address, u_short port) {
    m_address = inet_addr(address.c_str());
    m_s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    EXPECT_NE(m_s, INVALID_SOCKET) << WSAGetLastError();
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = m_address;
    a.sin_port = htons(port);
    EXPECT_EQ(bind(m_s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0)
        << address << ": " << WSAGetLastError();
}

ScriptedPeer::~ScriptedPeer() {
    if (m_s != INVALID_SOCKET)
        closesocket(m_s);
}

std::optional<Datagram> ScriptedPeer::Receive(std::chrono::milliseconds timeout) {
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(m_s, &fds);
    timeval tv = {static_cast<time_t>(timeout.count() / 1000),
                  static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    // A timeout (0) and a failed select (SOCKET_ERROR) both end as nullopt, so the caller cannot
    // tell them apart.
    if (select(0, &fds, nullptr, nullptr, &tv) <= 0)
        return std::nullopt;
    Datagram d;
    d.data.resize(2048);
    int fromLen = sizeof d.from;
    int n = recvfrom(m_s, reinterpret_cast<char*>(d.data.data()), d.data.size(), 0,
                     reinterpret_cast<sockaddr*>(&d.from), &fromLen);
    if (n < 0)
        return std::nullopt;
    // An empty datagram (n = 0) still counts as received and comes back with empty data.
    d.data.resize(static_cast<size_t>(n));
    return d;
}

void ScriptedPeer::SendTo(const sockaddr_in& to, const wire::Bytes& data) {
    EXPECT_EQ(sendto(m_s, reinterpret_cast<const char*>(data.data()), data.size(), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<int>(data.size()))
        << WSAGetLastError();
}

Script AnswerOnce(ScriptedPeer& peer, std::vector<wire::Bytes> replies, wire::Bytes* pRequest) {
    return Script([&peer, replies = std::move(replies), pRequest] {
        auto request = peer.Receive();
        // ASSERT leaves only this lambda: without a request nothing is stored or sent. Join the
        // Script before reading *pRequest, which this thread writes.
        ASSERT_TRUE(request.has_value()) << "no request came";
        if (pRequest != nullptr)
            *pRequest = request->data;
        for (const wire::Bytes& reply : replies)
            peer.SendTo(request->from, reply);
    });
}

bool HasPending(SOCKET s) {
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(s, &fds);
    timeval zero = {0, 0};
    return select(0, &fds, nullptr, nullptr, &zero) > 0;
}

} // namespace qrm::test
