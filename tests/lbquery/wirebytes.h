// Datagrams as a load-balance server sends them, built byte by byte for the protocol tests,
// the corpus and the benchmarks.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace qrm::test::wire {

using Bytes = std::vector<BYTE>;

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes Le16(WORD w) {
    return {static_cast<BYTE>(w), static_cast<BYTE>(w >> 8)};
}
inline Bytes Le32(DWORD d) {
    return {static_cast<BYTE>(d), static_cast<BYTE>(d >> 8), static_cast<BYTE>(d >> 16),
            static_cast<BYTE>(d >> 24)};
}
// An address as carried on the wire: network order, as the session stores it.
inline Bytes Addr(DWORD dwNetworkOrder) {
    const BYTE* p = reinterpret_cast<const BYTE*>(&dwNetworkOrder);
    return {p[0], p[1], p[2], p[3]};
}

// UTF-16LE text, with its NUL unless told otherwise.
inline Bytes U16(std::u16string_view s, bool bNul = true) {
    Bytes b;
    for (char16_t c : s)
        b = b + Le16(c);
    if (bNul)
        b = b + Le16(0);
    return b;
}
// 8-bit text (each byte one character), with its NUL unless told otherwise.
inline Bytes A8(std::string_view s, bool bNul = true) {
    Bytes b(s.begin(), s.end());
    if (bNul)
        b.push_back(0);
    return b;
}

inline Bytes GreetingReply(WORD wVersion, DWORD dwQueryServer, DWORD dwExtraWait) {
    return Bytes{2, 0} + Le16(wVersion) + Addr(dwQueryServer) + Le32(dwExtraWait);
}

inline Bytes ListDatagram(BYTE type, BYTE nRecords, WORD v, BYTE nDatagrams, const Bytes& records) {
    return Bytes{type, nRecords} + Le16(v) + Bytes{0, nDatagrams, 0, 0} + records;
}

struct Group {
    DWORD enabled = 1, protocols = 1, reserved1 = 0, reserved2 = 0;
    std::u16string name, program, workDir;
};

// A group record in record format v: 8-bit texts when v = 1 (characters narrowed to bytes).
inline Bytes GroupRecord(WORD v, const Group& g) {
    Bytes b = Le32(g.enabled) + Le32(g.protocols) + Le32(g.reserved1);
    if (v >= 2)
        b = b + Le32(g.reserved2);
    auto text = [v](const std::u16string& s) {
        if (v != 1)
            return U16(s);
        std::string narrow;
        for (char16_t c : s)
            narrow.push_back(static_cast<char>(c));
        return A8(narrow);
    };
    b = b + text(g.name) + text(g.program);
    if (v >= 4)
        b = b + U16(g.workDir);
    return b;
}

inline Bytes AppRecord(WORD v, std::u16string_view name, std::u16string_view program,
                       std::u16string_view workDir) {
    Bytes b = U16(name) + U16(program);
    if (v >= 4)
        b = b + U16(workDir);
    return b;
}

inline Bytes BestHostReply(BYTE type, BYTE n, DWORD dwHost, DWORD dwNumber, const Bytes& text) {
    return Bytes{type, n, 0, 0} + Addr(dwHost) + Le32(dwNumber) + text;
}

} // namespace qrm::test::wire
