/*
 * Works on the load-balance datagrams in memory, with no socket and no state kept between calls.
 * DecodeRequest picks the form by the type byte, checks lengths before it reads the texts, and
 * fills a Request whose texts are UTF-8. Replies go the other way: the Put helpers append
 * little-endian fields, Utf16z and Narrowz make the wire texts, and ListAnswer packs records
 * encoded by a callback into datagrams. A failure comes back as an error text beside an empty
 * request or an empty result.
 */
#include "server/lbreply.h"

#include <arpa/inet.h>

#include <cstdio>

#include "platform/base/textconv.h"

namespace lbreply {

namespace {

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const uint8_t* p) {
    // The casts come before the shifts because a uint8_t promotes to a signed int, which cannot
    // hold a byte of 0x80 or more shifted left by 24.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Addresses travel in network order, which is their in-memory order.
void PutAddr(Bytes& b, uint32_t net) {
    // Put32 would give the same bytes on a little-endian host but reverse them on a big-endian
    // one.
    const auto* p = reinterpret_cast<const uint8_t*>(&net);
    b.insert(b.end(), p, p + 4);
}
void Append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}

// units UTF-16LE code units at p, up to the first NUL.
std::string WideText(const uint8_t* p, size_t units) {
    std::u16string s;
    for (size_t i = 0; i < units; ++i) {
        char16_t c = static_cast<char16_t>(Get16(p + 2 * i));
        // The NUL is optional here: a text without one takes all its units. The caller must have
        // checked that 2 * units bytes lie within the datagram.
        if (c == 0)
            break;
        s.push_back(c);
    }
    return qrm::ToUtf8(s);
}
// An 8-bit text: each byte is one character (Latin-1), up to the first NUL.
std::string NarrowText(const uint8_t* p, size_t bytes) {
    std::u16string s;
    for (size_t i = 0; i < bytes && p[i] != 0; ++i)
        s.push_back(static_cast<char16_t>(p[i]));
    return qrm::ToUtf8(s);
}

// A counted text of `units` units (each `unit` bytes) is well-formed when its last unit is
// its only NUL.
bool WellTerminated(const uint8_t* p, size_t units, size_t unit) {
    if (units == 0)
        return true;
    for (size_t i = 0; i < units; ++i) {
        bool nul = unit == 1 ? p[i] == 0 : Get16(p + 2 * i) == 0;
        // The units A, B, NUL pass. A, NUL, NUL fails at i = 1, where a NUL comes early, and A, B,
        // C fails at i = 2, where the last unit is not one.
        if (nul != (i + 1 == units))
            return false;
    }
    return true;
}

} // namespace

const char* KindName(Kind kind) {
    switch (kind) {
    case Kind::Greeting:
        return "greeting";
    case Kind::GroupList:
        return "groups";
    case Kind::AppList:
        return "apps";
    case Kind::BestHost:
        return "besthost";
    case Kind::BestHostV1:
        return "besthost_v1";
    }
    return "?";
}

Decoded DecodeRequest(const uint8_t* data, size_t len, Parse mode) {
    const bool strict = mode == Parse::Strict;
    Decoded out;
    if (len < 4) {
        out.error = "shorter than the 4-byte header";
        return out;
    }
    if (strict && len > kMaxDatagram) {
        out.error = "longer than " + std::to_string(kMaxDatagram) + " bytes";
        return out;
    }
    Request r;
    r.type = data[0];
    r.version = Get16(data + 2);
    switch (r.type) {
    case 1:
    case 7:
        r.kind = r.type == 1 ? Kind::Greeting : Kind::GroupList;
        if (strict && (len != 4 || data[1] != 0)) {
            out.error = "a request of type " + std::to_string(r.type) + " is 4 bytes with count 0";
            return out;
        }
        break;
    case 23: {
        r.kind = Kind::AppList;
        size_t n = data[1];
        // The count is in UTF-16 units, so a count of 5 needs 4 + 10 = 14 bytes. This test must
        // come before WellTerminated and WideText, which read n units without knowing len.
        if (4 + 2 * n > len) {
            out.error = "group name runs past the datagram";
            return out;
        }
        if (strict && (n == 0 || 4 + 2 * n != len || !WellTerminated(data + 4, n, 2))) {
            out.error = "group name is not one NUL-terminated text filling the datagram";
            return out;
        }
        r.hasGroup = n > 0;
        r.group = WideText(data + 4, n);
        break;
    }
    case 3:
    case 13: {
        r.kind = r.type == 3 ? Kind::BestHostV1 : Kind::BestHost;
        if (len < 16) {
            out.error = "best-host request shorter than its 16-byte header";
            return out;
        }
        size_t u = data[1], g = data[12];
        // The user text is UTF-16 in both types, but a group unit is one byte in type 3 and two in
        // type 13. With u = 4 and g = 3 the datagram needs 16 + 8 + 3 = 27 bytes as type 3 and 16
        // + 8 + 6 = 30 as type 13.
        size_t groupBytes = r.type == 3 ? g : 2 * g;
        if (16 + 2 * u + groupBytes > len) {
            out.error = "texts run past the datagram";
            return out;
        }
        r.word4 = Get32(data + 4);
        r.protocol = Get32(data + 8);
        // The group starts where the counted user text ends, even if a lenient parse finds the
        // user's NUL earlier.
        const uint8_t* gp = data + 16 + 2 * u;
        if (strict) {
            if (16 + 2 * u + groupBytes != len) {
                out.error = "datagram longer than its header and texts";
                return out;
            }
            if (!WellTerminated(data + 16, u, 2) || !WellTerminated(gp, g, r.type == 3 ? 1 : 2)) {
                out.error = "a text does not end in its one NUL";
                return out;
            }
            if (r.protocol != 1 && r.protocol != 2 && r.protocol != 4) {
                out.error = "unknown protocol " + std::to_string(r.protocol);
                return out;
            }
        }
        r.hasUser = u > 0;
        r.user = WideText(data + 16, u);
        r.hasGroup = g > 0;
        r.group = r.type == 3 ? NarrowText(gp, g) : WideText(gp, g);
        break;
    }
    default:
        out.error = "unknown request type " + std::to_string(r.type);
        return out;
    }
    out.request = std::move(r);
    return out;
}

Bytes Utf16z(std::string_view utf8) {
    Bytes b;
    for (char16_t c : qrm::FromUtf8(utf8))
        Put16(b, c);
    Put16(b, 0);
    return b;
}

Bytes Narrowz(std::string_view utf8) {
    Bytes b;
    // A character outside the basic plane comes as two UTF-16 units and so becomes two question
    // marks.
    for (char16_t c : qrm::FromUtf8(utf8))
        b.push_back(c < 0x100 ? static_cast<uint8_t>(c) : '?');
    b.push_back(0);
    return b;
}

Bytes GreetingReply(uint16_t serverVersion, uint32_t queryServerNet, uint32_t extraWait) {
    Bytes b{2, 0};
    Put16(b, serverVersion);
    PutAddr(b, queryServerNet);
    Put32(b, extraWait);
    return b;
}

Bytes EncodeGroupRecord(const GroupRecord& g, uint16_t v) {
    Bytes b;
    Put32(b, g.enabled);
    Put32(b, g.protocols);
    Put32(b, g.reserved1);
    if (v >= 2)
        Put32(b, g.reserved2);
    // The version fixes the layout: 12 bytes of words and 8-bit texts in version 1, 16 bytes and
    // UTF-16 texts in 2 and 3, and a third text from 4 on.
    if (v == 1) {
        Append(b, Narrowz(g.name));
        Append(b, Narrowz(g.program));
    } else {
        Append(b, Utf16z(g.name));
        Append(b, Utf16z(g.program));
    }
    if (v >= 4)
        Append(b, Utf16z(g.workingDirectory));
    return b;
}

Bytes EncodeAppRecord(const AppRecord& a, uint16_t v) {
    // Unlike group records, these are UTF-16 in every version.
    Bytes b = Utf16z(a.name);
    Append(b, Utf16z(a.program));
    if (v >= 4)
        Append(b, Utf16z(a.workingDirectory));
    return b;
}

std::vector<Bytes> ListAnswer(size_t count, const std::function<Bytes(size_t, uint16_t)>& encode,
                              const AnswerShape& shape, std::string& error) {
    constexpr size_t kHeader = 8;
    auto versionOf = [&](size_t datagram) -> uint16_t {
        if (shape.versions.empty())
            return 4;
        // With versions {2, 4}, datagram 0 gets 2 and each later one gets 4.
        return shape.versions[std::min(datagram, shape.versions.size() - 1)];
    };
    auto header = [&](uint8_t records, uint16_t v) {
        Bytes b{shape.replyType, records};
        Put16(b, v);
        // The second of these four bytes is byte 5, filled in at the end when the number of
        // datagrams is known.
        b.insert(b.end(), {0, 0, 0, 0});
        return b;
    };
    std::vector<Bytes> out;
    if (count == 0)
        out.push_back(header(0, versionOf(0)));
    for (size_t i = 0; i < count;) {
        uint16_t v = versionOf(out.size());
        Bytes body;
        unsigned n = 0;
        while (i < count && n < 255 &&
               (shape.recordsPerDatagram == 0 || n < shape.recordsPerDatagram)) {
            // A record that does not fit is dropped here and encoded again for the next datagram,
            // which may have another version and so another layout. So encode can be called more
            // than once for the same i.
            Bytes rec = encode(i, v);
            if (kHeader + body.size() + rec.size() > kMaxDatagram)
                break;
            Append(body, rec);
            ++n;
            ++i;
        }
        // n is 0 when one record is too large even for an empty datagram; without this test the
        // loop would never advance. With a fixed number per datagram, stopping short is an error
        // too unless the list has ended: 7 records at 3 each give 3, 3 and 1.
        if (n == 0 ||
            (shape.recordsPerDatagram != 0 && n < shape.recordsPerDatagram && i < count)) {
            error = "record " + std::to_string(i + 1) + " does not fit in a " +
                    std::to_string(kMaxDatagram) + "-byte datagram";
            return {};
        }
        Bytes d = header(static_cast<uint8_t>(n), v);
        Append(d, body);
        out.push_back(std::move(d));
    }
    if (out.size() > 255) {
        error = "answer needs more than 255 datagrams";
        return {};
    }
    uint8_t total = shape.announce ? *shape.announce : static_cast<uint8_t>(out.size());
    for (Bytes& d : out)
        d[5] = total;
    return out;
}

Bytes BestHostReply(uint8_t requestType, uint16_t serverVersion, const BestHostAnswer& answer,
                    std::string& error) {
    bool v1 = requestType == 3;
    // The counted forms give the program's size in bytes, for UTF-16 too: 126 characters of one
    // unit each make 254 with the NUL and pass, while 127 make 256 and fail.
    bool counted = v1 || serverVersion < 4;
    Bytes texts = v1 ? Narrowz(answer.program) : Utf16z(answer.program);
    if (!counted)
        Append(texts, Utf16z(answer.workingDirectory));
    // The count in byte 1 covers the program with its NUL and must fit one byte.
    if (counted && texts.size() > 255) {
        error = "program too long for the counted best-host form";
        return {};
    }
    Bytes b{static_cast<uint8_t>(v1 ? 4 : 14), static_cast<uint8_t>(counted ? texts.size() : 0)};
    Put16(b, serverVersion);
    PutAddr(b, answer.hostNet);
    Put32(b, answer.number);
    Append(b, texts);
    if (b.size() > kMaxDatagram) {
        error = "best-host texts do not fit in a datagram";
        return {};
    }
    return b;
}

std::string Printable(std::string_view utf8) {
    std::string out;
    char hex[8];
    for (size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        // C1 controls are U+0080 to U+009F: 0xC2 then 0x80 to 0x9F in UTF-8.
        bool c1 = c == 0xC2 && i + 1 < utf8.size() &&
                  (static_cast<unsigned char>(utf8[i + 1]) & 0xE0) == 0x80;
        if (c < 0x20 || c == 0x7F || c1) {
            // For a C1 pair the ++i takes the second byte as well, so 0xC2 0x85 shows as the
            // single escape \x85.
            std::snprintf(hex, sizeof hex, "\\x%02X",
                          c1 ? static_cast<unsigned char>(utf8[++i]) : c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string DottedAddress(uint32_t net) {
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = net;
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

std::optional<uint32_t> ParseDotted(const std::string& text) {
    in_addr a{};
    // inet_pton takes only four decimal parts, so "10.1" or a host name gives nullopt.
    // Checker::Resolve relies on that to go on to a name lookup.
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return std::nullopt;
    return a.s_addr;
}

} // namespace lbreply
