// Windows Sockets 1.1, the calls the system needs, as thin names over POSIX sockets.
//
// How the names meet the C library's, which declares socket, bind, sendto, select, fd_set...
// globally (fd_set and select arrive with <cstdlib> itself):
//  - names the C library does not have (SOCKET, WSADATA, WSAStartup, WSAGetLastError,
//    closesocket, WSAE... numbers) are plain global declarations;
//  - bind, setsockopt, sendto, recvfrom, recv and select take a SOCKET or the Winsock fd_set
//    where the C library takes int, socklen_t or its bitmap, so ours are global overloads and a
//    call with a SOCKET picks them;
//  - socket, gethostbyname and inet_addr have exactly the C library's parameters (two functions
//    cannot differ only in their result), so ours live in namespace qrm::winsock (Socket, InetAddr,
//    GetHostByName) and a function-like macro of the same name routes each call there; fd_set (the
//    C library's type name) is a macro for qrm::winsock::FdSet, and
//    FD_ZERO/FD_SET/FD_CLR/FD_ISSET/FD_SETSIZE are redefined for it. `(::socket)(...)` still
//    reaches the C library's function.
//  - htons is the C library's (identical; a macro when optimising).
// So a file that includes this header speaks Winsock throughout, unqualified, in any
// namespace. sockaddr, sockaddr_in, in_addr, hostent and timeval are the POSIX types, and
// AF_INET, SOCK_DGRAM, SOL_SOCKET, SO_BROADCAST, INADDR_ANY... the POSIX constants.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <climits>
#include <concepts>
#include <type_traits>
#include <utility>

#include "platform/base/types.h"

// Winsock error numbers (WSAGetLastError); macros, as callers use them in any namespace.
#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTUNREACH 10065
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

typedef UINT_PTR SOCKET;
typedef unsigned short u_short;
typedef unsigned int u_int;
typedef unsigned long u_long;

#define INVALID_SOCKET (~static_cast<SOCKET>(0))
#define SOCKET_ERROR (-1)

inline constexpr int WSADESCRIPTION_LEN = 256;
inline constexpr int WSASYS_STATUS_LEN = 128;

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
typedef WSADATA* LPWSADATA;

#define WSA_FD_SETSIZE 64

// Start and stop the library; counted per process, so every successful WSAStartup needs
// its WSACleanup. Requests for version 1.1 (0x0101) and later are granted 1.1.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
int WSACleanup();
// The calling thread's last socket error (a WSAE... number).
int WSAGetLastError();
void WSASetLastError(int iError);

int closesocket(SOCKET s);
int bind(SOCKET s, const sockaddr* name, int namelen);
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen);
int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen);
int recv(SOCKET s, char* buf, int len, int flags);

// Lengths of any integer type (sizeof gives size_t) still pick the Winsock calls over the C
// library's; a length beyond int is cut to INT_MAX, a negative one stays negative (WSAEFAULT).
template <std::integral N>
requires(!std::is_same_v<N, int>) int recv(SOCKET s, char* buf, N len, int flags) {
    return recv(s, buf, std::cmp_greater(len, INT_MAX) ? INT_MAX : static_cast<int>(len), flags);
}
template <std::integral N>
requires(!std::is_same_v<N, int>) int recvfrom(SOCKET s, char* buf, N len, int flags,
                                               sockaddr* from, int* fromlen) {
    return recvfrom(s, buf, std::cmp_greater(len, INT_MAX) ? INT_MAX : static_cast<int>(len), flags,
                    from, fromlen);
}
template <std::integral N>
requires(!std::is_same_v<N, int>) int sendto(SOCKET s, const char* buf, N len, int flags,
                                             const sockaddr* to, int tolen) {
    return sendto(s, buf, std::cmp_greater(len, INT_MAX) ? INT_MAX : static_cast<int>(len), flags,
                  to, tolen);
}

namespace qrm::winsock {

// The Winsock set: how many sockets, then the sockets themselves. Its size does not limit
// which descriptor numbers can be waited on (select runs over poll()).
struct FdSet {
    u_int fd_count;
    SOCKET fd_array[WSA_FD_SETSIZE];
};

SOCKET Socket(int af, int type, int protocol);
// Dotted IPv4 text to an address in network order; INADDR_NONE when it is not one (and for
// "255.255.255.255", which callers rely on). The classic forms are accepted: a.b.c.d, a.b.c
// (c fills 16 bits), a.b (b fills 24 bits) and a, each part decimal, 0x hex or 0-led octal;
// no sign, no spaces, nothing after the last part.
unsigned long InetAddr(const char* cp);
// IPv4 addresses of a host name (through getaddrinfo). The result belongs to the calling
// thread and stays valid until its next call.
hostent* GetHostByName(const char* name);

void FdZero(FdSet* set);
void FdAdd(SOCKET s, FdSet* set);
void FdRemove(SOCKET s, FdSet* set);
int FdIsSet(SOCKET s, const FdSet* set);

} // namespace qrm::winsock

// nfds is ignored, as in Winsock. A null timeout waits without end. On return each set holds
// only its ready sockets; the result is their total, 0 on timeout.
int select(int nfds, qrm::winsock::FdSet* readfds, qrm::winsock::FdSet* writefds,
           qrm::winsock::FdSet* exceptfds, const timeval* timeout);

#define socket(af, type, protocol) qrm::winsock::Socket(af, type, protocol)
#define inet_addr(cp) qrm::winsock::InetAddr(cp)
#define gethostbyname(name) qrm::winsock::GetHostByName(name)
#define fd_set qrm::winsock::FdSet
#undef FD_SETSIZE
#undef FD_ZERO
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#define FD_SETSIZE WSA_FD_SETSIZE
#define FD_ZERO(set) qrm::winsock::FdZero(set)
#define FD_SET(s, set) qrm::winsock::FdAdd((s), (set))
#define FD_CLR(s, set) qrm::winsock::FdRemove((s), (set))
#define FD_ISSET(s, set) qrm::winsock::FdIsSet((s), (set))
