// Client side of the load-balance protocol (UDP port 2683): the session and its four exchanges.
// Every call blocks its thread; none shows anything. The process must have started the socket
// library (WSAStartup) before the first call.
//
// Two rules keep one answer from being taken for another: an answer to a request sent to one
// address (every exchange, and a greeting of a named server) is taken only from that address,
// other datagrams are dropped while the wait runs on to its deadline; and datagrams already
// queued when a request is made are discarded first. A greeting sent to a broadcast address
// (the session's own target, one target with bDrain, several targets, or one target that is the
// local subnet's broadcast address or ends in .255) is answered by anyone; there, datagrams
// that are not a whole greeting reply are dropped while the wait runs on to its deadline.
#pragma once

#include "platform/base/types.h"
#include "platform/net/winsock.h"

#define LB_PORT 2683
#define LB_MAX_DATAGRAM 512
#define LB_MAX_TARGETS 10
// An answer announces its datagram count in one byte. The session's receive buffer holds that
// many full datagrams with the kernel's own cost of each, so none of a burst is lost unread.
#define LB_MAX_ANSWER_DATAGRAMS 255
#define LB_RECEIVE_BUFFER_BYTES (LB_MAX_ANSWER_DATAGRAMS * 4096)

// Message types (byte 0 of every datagram).
#define LB_GREETING 1
#define LB_GREETING_REPLY 2
#define LB_BEST_HOST_V1 3
#define LB_BEST_HOST_V1_REPLY 4
#define LB_GROUP_LIST 7
#define LB_GROUP_LIST_REPLY 8
#define LB_GROUP_LIST_REPLY_ALT 16 // answered by some servers instead of 8; read alike
#define LB_BEST_HOST 13
#define LB_BEST_HOST_REPLY 14
#define LB_APP_LIST 23
#define LB_APP_LIST_REPLY 24

// The version the client writes into its requests (the version-1 best-host request carries 1).
#define LB_CLIENT_VERSION 4

// Protocol codes: a connection's protocol and the bits of a group's protocol set.
#define LB_PROTOCOL_RDP 1
#define LB_PROTOCOL_ICA 2
#define LB_PROTOCOL_X 4

#define LB_GROUP_NAME_LEN 128
#define LB_GROUP_PROGRAM_LEN 256
#define LB_APP_NAME_LEN 128
#define LB_APP_PROGRAM_LEN 512
#define LB_WORKDIR_LEN 128
#define LB_BEST_HOST_TEXT_LEN 256 // caller buffers of LbGetBestHost, in units

struct LB_SESSION {
    SOCKET s;                        // the session's UDP socket
    DWORD dwQueryServer;             // network order; destination of every later request
    LONG nReplyWait;                 // seconds: 5 at opening, then the greeting's extra wait + 5
    DWORD dwTargets[LB_MAX_TARGETS]; // the session's own greeting targets (network order)
    LONG nTargets;
    WORD wServerVersion; // selects the best-host form
    // The last list answer's announced datagrams that never came (the answer was taken as far
    // as it arrived); 0 when it was whole.
    LONG nLostDatagrams;
};

struct LB_GROUP_RECORD {
    WCHAR szProgram[LB_GROUP_PROGRAM_LEN];
    WCHAR szName[LB_GROUP_NAME_LEN];
    DWORD dwEnabled;   // 0: not offered for selection
    DWORD dwReserved1; // third word of the wire record
    DWORD dwProtocols; // LB_PROTOCOL_... bits
    DWORD dwReserved2; // fourth word of the wire record, 0 before record version 2
    WCHAR szWorkingDir[LB_WORKDIR_LEN];
};

struct LB_APP_RECORD {
    WCHAR szName[LB_APP_NAME_LEN];
    WCHAR szProgram[LB_APP_PROGRAM_LEN];
    WCHAR szWorkingDir[LB_WORKDIR_LEN];
};

// Greets pdwTargets[0..nTargets) (network order), or the session's own targets (the local
// subnet's broadcast address) when nTargets is 0. Late answers are drained unless exactly one
// target is given and bDrain is FALSE. Null when no server answered or a resource failed.
LB_SESSION* LbOpenSession(const DWORD* pdwTargets, int nTargets, BOOL bDrain);
// Closes the socket and frees the record; null is ignored.
void LbCloseSession(LB_SESSION* pSession);
// From the greeting reply; 0 for a null session.
WORD LbGetServerVersion(const LB_SESSION* pSession);
DWORD LbGetQueryServer(const LB_SESSION* pSession);

// Asks dwDestination (0: the query server) for the best host of a group. pszProgram and
// pszWorkingDir are caller buffers of at least LB_BEST_HOST_TEXT_LEN units. TRUE when a reply
// of the expected type named a non-zero host; *pdwHost is written only then.
BOOL LbGetBestHost(LB_SESSION* pSession, DWORD dwDestination, LPCWSTR pszGroup, LPCWSTR pszUser,
                   DWORD dwProtocol, DWORD* pdwHost, DWORD* pdwNumber, LPWSTR pszProgram,
                   LPWSTR pszWorkingDir);

// Every group the servers know. The outputs are set to null and 0 first; on TRUE the caller
// owns the array (possibly null) and releases it with LbFreeList.
BOOL LbGetGroups(LB_SESSION* pSession, LB_GROUP_RECORD** ppGroups, int* pnGroups);
// The published applications of one group; outputs as LbGetGroups.
BOOL LbGetApplications(LB_SESSION* pSession, LPCWSTR pszGroup, LB_APP_RECORD** ppApps, int* pnApps);
// Announced datagrams of the last LbGetGroups or LbGetApplications answer that did not arrive
// within the reply wait: its records are then only part of the list. 0 for a null session.
LONG LbGetLostDatagrams(const LB_SESSION* pSession);
// Releases an array returned by LbGetGroups or LbGetApplications; null is ignored.
void LbFreeList(void* pList);
