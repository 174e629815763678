// The load-balance messages as bytes: request builders and reply parsers, pure functions over
// one datagram, so that the session code, the fuzzers and the benchmarks share them.
//
// Bounds, for every parser: nothing is read past the n received bytes and nothing is written
// past a field. A text without its NUL ends at the end of the datagram; a text longer than its
// field is cut to the field's capacity (the NUL kept). A record whose fixed words or whose
// texts other than its last one are cut short by the end of the datagram is dropped, and so
// is everything after it.
#pragma once

#include "lbquery/lbproto.h"
#include "platform/base/types.h"

namespace qrm::lb {

// Longest extra wait taken from a greeting reply: an hour. More would make a request block
// its thread for days (and 0xFFFFFFFF + 5 overflows the signed reply wait).
inline constexpr DWORD kMaxExtraWait = 3600;
inline constexpr LONG kBaseReplyWait = 5;

// Little-endian words at any offset.
inline WORD GetWord(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}
inline DWORD GetDword(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
           (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}
inline void PutWord(BYTE* p, WORD w) {
    p[0] = static_cast<BYTE>(w);
    p[1] = static_cast<BYTE>(w >> 8);
}
inline void PutDword(BYTE* p, DWORD d) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<BYTE>(d >> (8 * i));
}

// Requests. Each returns the datagram's length, or 0 when the request cannot be formed:
// a byte count over 255, a datagram over 512 bytes, a version-1 group name over 127
// characters, or a group name missing where one is required.
int BuildGreeting(BYTE* buf);
int BuildGroupListRequest(BYTE* buf);
int BuildAppListRequest(BYTE* buf, LPCWSTR pszGroup);
// The form follows the server version: 1 gives type 3 (8-bit group name), others type 13.
int BuildBestHostRequest(BYTE* buf, WORD wServerVersion, LPCWSTR pszGroup, LPCWSTR pszUser,
                         DWORD dwProtocol);

struct GreetingReply {
    WORD wServerVersion;
    DWORD dwQueryServer; // network order; 0: the greeting failed
    LONG nReplyWait;     // extra wait (capped) + 5
};
// FALSE unless the datagram is a greeting reply with all 12 bytes.
BOOL ParseGreetingReply(const BYTE* p, int n, GreetingReply* pReply);

// The reply type a best-host request of this server version expects (4 or 14).
BYTE BestHostReplyType(WORD wServerVersion);
// FALSE when the datagram is not the expected reply or is shorter than its 12-byte head.
// Otherwise stores the number of bytes 8-11, the program and (version 4 and later) the working
// directory into caller buffers of LB_BEST_HOST_TEXT_LEN units, and the host of bytes 4-7 into
// *pdwHost (which may be 0).
BOOL ParseBestHostReply(const BYTE* p, int n, WORD wServerVersion, DWORD* pdwHost, DWORD* pdwNumber,
                        LPWSTR pszProgram, LPWSTR pszWorkingDir);

struct ListHeader {
    BYTE type;
    BYTE nRecords;   // records in this datagram; 0: the server has none
    WORD wVersion;   // record format version of this datagram
    BYTE nDatagrams; // datagrams that make up the answer
};
// FALSE when the datagram is shorter than the head it needs (2 bytes when it carries no
// records, else 8).
BOOL ParseListHeader(const BYTE* p, int n, ListHeader* pHeader);

// Parse up to nMax records from offset 8 of a list datagram of record format v into pOut;
// returns how many were complete.
int ParseGroupRecords(const BYTE* p, int n, WORD v, int nMax, LB_GROUP_RECORD* pOut);
int ParseAppRecords(const BYTE* p, int n, WORD v, int nMax, LB_APP_RECORD* pOut);

} // namespace qrm::lb
