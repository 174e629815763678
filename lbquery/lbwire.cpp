#include "lbquery/lbwire.h"

#include <cstring>

#include "platform/base/textconv.h"

namespace qrm::lb {
namespace {

constexpr int kListHead = 8;
constexpr int kBestHostHead = 12;

// How a text ended: at its NUL, at the end of the datagram, or not at all (no byte left).
enum class TextEnd { Nul, DatagramEnd, Missing };

// Reads a NUL-terminated text (UTF-16LE, or 8-bit widened one byte to one unit) at p into dst
// of cap units, cutting it to cap - 1; p moves past the text's NUL (or to the end).
TextEnd ReadText(const BYTE*& p, const BYTE* end, bool b8Bit, WCHAR* dst, size_t cap) {
    const size_t unit = b8Bit ? 1 : 2;
    size_t k = 0;
    bool bAny = false;
    while (static_cast<size_t>(end - p) >= unit) {
        WCHAR c = b8Bit ? static_cast<WCHAR>(p[0]) : static_cast<WCHAR>(GetWord(p));
        p += unit;
        bAny = true;
        if (c == 0) {
            dst[k] = 0;
            return TextEnd::Nul;
        }
        if (k + 1 < cap)
            dst[k++] = c;
    }
    p = end; // an odd last byte of a UTF-16 text belongs to no unit
    dst[k] = 0;
    return bAny ? TextEnd::DatagramEnd : TextEnd::Missing;
}

// A text field of a record: one that is followed by another needs its NUL; the last one only
// needs to be there.
bool ReadField(const BYTE*& p, const BYTE* end, bool b8Bit, WCHAR* dst, size_t cap, bool bLast) {
    TextEnd e = ReadText(p, end, b8Bit, dst, cap);
    return e == TextEnd::Nul || (bLast && e == TextEnd::DatagramEnd);
}

// A counted text: at most nBytes bytes (and no more than the datagram holds), ending early at
// a NUL.
void ReadCounted(const BYTE* p, const BYTE* end, size_t nBytes, bool b8Bit, WCHAR* dst,
                 size_t cap) {
    const BYTE* stop = (static_cast<size_t>(end - p) < nBytes) ? end : p + nBytes;
    ReadText(p, stop, b8Bit, dst, cap);
}

// Appends a wide text with its NUL as UTF-16LE, or narrowed to its low bytes.
BYTE* PutText(BYTE* q, LPCWSTR psz, size_t nUnits, bool b8Bit) {
    for (size_t i = 0; i < nUnits; ++i) {
        if (b8Bit) {
            *q++ = static_cast<BYTE>(psz[i]);
        } else {
            PutWord(q, psz[i]);
            q += 2;
        }
    }
    return q;
}

} // namespace

int BuildGreeting(BYTE* buf) {
    buf[0] = LB_GREETING;
    buf[1] = 0;
    PutWord(buf + 2, LB_CLIENT_VERSION);
    return 4;
}

int BuildGroupListRequest(BYTE* buf) {
    buf[0] = LB_GROUP_LIST;
    buf[1] = 0;
    PutWord(buf + 2, LB_CLIENT_VERSION);
    return 4;
}

int BuildAppListRequest(BYTE* buf, LPCWSTR pszGroup) {
    if (pszGroup == nullptr)
        return 0;
    size_t n = WideLength(pszGroup) + 1;
    if (n > 255 || 4 + 2 * n > LB_MAX_DATAGRAM)
        return 0;
    buf[0] = LB_APP_LIST;
    buf[1] = static_cast<BYTE>(n);
    PutWord(buf + 2, LB_CLIENT_VERSION);
    return static_cast<int>(PutText(buf + 4, pszGroup, n, false) - buf);
}

int BuildBestHostRequest(BYTE* buf, WORD wServerVersion, LPCWSTR pszGroup, LPCWSTR pszUser,
                         DWORD dwProtocol) {
    const bool bV1 = wServerVersion == 1;
    if (bV1 && pszGroup == nullptr)
        return 0;
    size_t u = pszUser ? WideLength(pszUser) + 1 : 0;
    size_t g = pszGroup ? WideLength(pszGroup) + 1 : 0;
    if (u > 255 || g > 255 || (bV1 && g > 128))
        return 0;
    size_t len = 16 + 2 * u + (bV1 ? g : 2 * g);
    if (len > LB_MAX_DATAGRAM)
        return 0;
    memset(buf, 0, 16);
    buf[0] = bV1 ? LB_BEST_HOST_V1 : LB_BEST_HOST;
    buf[1] = static_cast<BYTE>(u);
    PutWord(buf + 2, bV1 ? 1 : LB_CLIENT_VERSION);
    PutDword(buf + 8, dwProtocol);
    buf[12] = static_cast<BYTE>(g);
    BYTE* q = buf + 16;
    if (pszUser)
        q = PutText(q, pszUser, u, false);
    if (pszGroup)
        q = PutText(q, pszGroup, g, bV1);
    return static_cast<int>(q - buf);
}

BOOL ParseGreetingReply(const BYTE* p, int n, GreetingReply* pReply) {
    if (n < 12 || p[0] != LB_GREETING_REPLY)
        return FALSE;
    pReply->wServerVersion = GetWord(p + 2);
    memcpy(&pReply->dwQueryServer, p + 4, 4); // network order as it stands
    DWORD dwExtra = GetDword(p + 8);
    pReply->nReplyWait =
        kBaseReplyWait + static_cast<LONG>(dwExtra < kMaxExtraWait ? dwExtra : kMaxExtraWait);
    return TRUE;
}

BYTE BestHostReplyType(WORD wServerVersion) {
    return wServerVersion == 1 ? LB_BEST_HOST_V1_REPLY : LB_BEST_HOST_REPLY;
}

BOOL ParseBestHostReply(const BYTE* p, int n, WORD wServerVersion, DWORD* pdwHost, DWORD* pdwNumber,
                        LPWSTR pszProgram, LPWSTR pszWorkingDir) {
    if (n < kBestHostHead || p[0] != BestHostReplyType(wServerVersion))
        return FALSE;
    const BYTE* end = p + n;
    *pdwNumber = GetDword(p + 8);
    const BYTE* text = p + kBestHostHead;
    if (wServerVersion == 1) {
        ReadCounted(text, end, p[1], true, pszProgram, LB_BEST_HOST_TEXT_LEN);
    } else if (wServerVersion < 4) {
        ReadCounted(text, end, p[1], false, pszProgram, LB_BEST_HOST_TEXT_LEN);
    } else {
        ReadText(text, end, false, pszProgram, LB_BEST_HOST_TEXT_LEN);
        ReadText(text, end, false, pszWorkingDir, LB_BEST_HOST_TEXT_LEN);
    }
    memcpy(pdwHost, p + 4, 4);
    return TRUE;
}

BOOL ParseListHeader(const BYTE* p, int n, ListHeader* pHeader) {
    if (n < 2 || (p[1] != 0 && n < kListHead))
        return FALSE;
    pHeader->type = p[0];
    pHeader->nRecords = p[1];
    pHeader->wVersion = n >= 4 ? GetWord(p + 2) : 0;
    pHeader->nDatagrams = n >= 6 ? p[5] : 1;
    return TRUE;
}

int ParseGroupRecords(const BYTE* p, int n, WORD v, int nMax, LB_GROUP_RECORD* pOut) {
    if (n < kListHead)
        return 0;
    const BYTE* end = p + n;
    const BYTE* q = p + kListHead;
    const size_t fixed = v >= 2 ? 16 : 12;
    const bool b8Bit = v == 1;
    int count = 0;
    while (count < nMax && static_cast<size_t>(end - q) >= fixed) {
        LB_GROUP_RECORD& r = pOut[count];
        memset(&r, 0, sizeof r);
        r.dwEnabled = GetDword(q);
        r.dwProtocols = GetDword(q + 4);
        r.dwReserved1 = GetDword(q + 8);
        r.dwReserved2 = v >= 2 ? GetDword(q + 12) : 0;
        q += fixed;
        if (!ReadField(q, end, b8Bit, r.szName, LB_GROUP_NAME_LEN, false))
            break;
        if (!ReadField(q, end, b8Bit, r.szProgram, LB_GROUP_PROGRAM_LEN, v < 4))
            break;
        if (v >= 4 && !ReadField(q, end, false, r.szWorkingDir, LB_WORKDIR_LEN, true))
            break;
        ++count;
    }
    return count;
}

int ParseAppRecords(const BYTE* p, int n, WORD v, int nMax, LB_APP_RECORD* pOut) {
    if (n < kListHead)
        return 0;
    const BYTE* end = p + n;
    const BYTE* q = p + kListHead;
    int count = 0;
    while (count < nMax && q < end) {
        LB_APP_RECORD& r = pOut[count];
        memset(&r, 0, sizeof r);
        if (!ReadField(q, end, false, r.szName, LB_APP_NAME_LEN, false))
            break;
        if (!ReadField(q, end, false, r.szProgram, LB_APP_PROGRAM_LEN, v < 4))
            break;
        if (v >= 4 && !ReadField(q, end, false, r.szWorkingDir, LB_WORKDIR_LEN, true))
            break;
        ++count;
    }
    return count;
}

} // namespace qrm::lb
