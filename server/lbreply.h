// The server side of the load-balance datagrams: decoding requests, encoding replies.
// Pure functions over byte vectors, so the simulator, the server, their tests, fuzzers and
// benchmarks share one codec.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lbreply {

using Bytes = std::vector<uint8_t>;

constexpr size_t kMaxDatagram = 512;
constexpr uint16_t kPort = 2683;

enum class Kind { Greeting, GroupList, AppList, BestHost, BestHostV1 };
const char* KindName(Kind kind);

struct Request {
    Kind kind = Kind::Greeting;
    uint8_t type = 0;
    uint16_t version = 0;
    // Best host: bytes 4-7 (zero from every known client) and the protocol in bytes 8-11.
    uint32_t word4 = 0;
    uint32_t protocol = 0;
    // Texts as UTF-8; a count of 0 on the wire means the text was not passed.
    bool hasUser = false, hasGroup = false;
    std::string user, group;
};

struct Decoded {
    std::optional<Request> request;
    std::string error; // why the datagram is malformed, when request is empty
};

// How closely a request must follow its form. Lenient is what a simulator wants: it takes
// anything whose texts lie within the datagram. Strict is what a server answers: the datagram
// is exactly as long as its header and texts, each passed text ends in its one NUL, the counts
// of the header-only requests are 0 and a best-host request names protocol 1, 2 or 4.
enum class Parse { Lenient, Strict };

// Never reads past len; anything that is not a well-formed request gives an error text.
Decoded DecodeRequest(const uint8_t* data, size_t len, Parse mode = Parse::Lenient);

// Text encodings of the wire: UTF-16LE with NUL, or one byte a character (Latin-1, '?' for
// characters beyond it) with NUL.
Bytes Utf16z(std::string_view utf8);
Bytes Narrowz(std::string_view utf8);

Bytes GreetingReply(uint16_t serverVersion, uint32_t queryServerNet, uint32_t extraWait);

struct GroupRecord {
    uint32_t enabled = 1, protocols = 1, reserved1 = 0, reserved2 = 0;
    std::string name, program, workingDirectory;
};
struct AppRecord {
    std::string name, program, workingDirectory;
};

// Record encodings for a datagram of record format version v.
Bytes EncodeGroupRecord(const GroupRecord& g, uint16_t v);
Bytes EncodeAppRecord(const AppRecord& a, uint16_t v);

// How a list answer is cut into datagrams.
struct AnswerShape {
    uint8_t replyType = 8;
    unsigned recordsPerDatagram = 0;   // 0: as many as fit
    std::vector<uint16_t> versions{4}; // version of datagram i; the last one repeats
    std::optional<uint8_t> announce;   // byte 5 when set, otherwise the real number
};

// Builds every datagram of one answer (records encoded by encode(i, v)); an empty list gives
// one datagram with record count 0. Empty result with error set when the records cannot be cut
// into at most 255 datagrams of 512 bytes as the shape asks.
std::vector<Bytes> ListAnswer(size_t count, const std::function<Bytes(size_t, uint16_t)>& encode,
                              const AnswerShape& shape, std::string& error);

struct BestHostAnswer {
    uint32_t hostNet = 0;
    uint32_t number = 0;
    std::string program, workingDirectory;
};

// Reply to a best-host request of requestType (3 or 13) from a server of serverVersion:
// type 4 with a counted 8-bit program; type 14 with a counted UTF-16 program below version 4;
// type 14 with program and working directory, each NUL-terminated, from version 4.
// Empty with error set when the texts do not fit the form.
Bytes BestHostReply(uint8_t requestType, uint16_t serverVersion, const BestHostAnswer& answer,
                    std::string& error);

// A text from the network for one line of a log or a listing: control characters (C0, DEL
// and C1), which would split the line or act on a terminal, show as \xNN.
std::string Printable(std::string_view utf8);

std::string DottedAddress(uint32_t net);
std::optional<uint32_t> ParseDotted(const std::string& text); // strict a.b.c.d

} // namespace lbreply
