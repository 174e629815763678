// The agent's report: what one terminal host tells every load-balance server each period, as
// one UDP datagram authenticated with the farm's shared key.
//
// Layout (little-endian words, addresses in network order):
//   0  4  "QRMR"
//   4  1  format version (1)
//   5  1  flags: bit 0 drained by an administrator
//   6  2  report period of the agent, seconds
//   8  8  sequence: strictly increasing per agent, microseconds of the agent's wall clock
//  16  4  host address
//  20  4  protocols the host accepts now (1 RDP, 2 ICA, 4 X)
//  24  4  sessions
//  28  4  load per CPU, thousandths
//  32  4  available memory, MiB
//  36  1  number of user names that follow
//  37  .  user names, each one length byte and that many bytes of UTF-8
//   .  32 MAC (crypto_auth, HMAC-SHA-512-256) over every byte before it
//
// The sequence is a time, so a server that has just started (and holds no last sequence)
// still refuses a report older than its allowed clock skew.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lbfarm {

constexpr uint16_t kReportPort = 2684;
constexpr size_t kKeyBytes = 32;
constexpr size_t kMacBytes = 32;
constexpr size_t kMaxReport = 1400; // one unfragmented datagram on any usual link
constexpr size_t kMaxUsers = 64;
constexpr size_t kMaxUserName = 64;

using Key = std::vector<uint8_t>; // kKeyBytes

struct Report {
    bool drained = false;
    uint16_t periodSeconds = 5;
    uint64_t sequence = 0;
    uint32_t hostNet = 0;
    uint32_t protocols = 0;
    uint32_t sessions = 0;
    uint32_t loadPerCpuMilli = 0;
    uint32_t availableMiB = 0;
    std::vector<std::string> users;
};

// The datagram, MAC included; empty when the report does not fit (too many or too long names).
std::vector<uint8_t> EncodeReport(const Report& r, const Key& key);

// Drops the user names a report cannot carry (empty or too long ones, and those beyond
// kMaxUsers or beyond kMaxReport bytes), so that a busy host still reports; sessions keeps its
// full count.
void KeepUsersThatFit(Report& r);

struct DecodedReport {
    std::optional<Report> report;
    std::string error; // why it was refused
};
// Checks the MAC before it reads a field; never reads past len.
DecodedReport DecodeReport(const uint8_t* data, size_t len, const Key& key);

// Reads a key file: 64 hexadecimal digits (a trailing newline allowed). Refused when it cannot
// be read, is empty or malformed, or when others may read or write it.
std::optional<Key> LoadKeyFile(const std::string& path, std::string& error);
// Writes a new random key (mode 0600); refuses to replace an existing file.
bool WriteNewKeyFile(const std::string& path, std::string& error);

// Microseconds of the wall clock, the agent's sequence source.
uint64_t WallMicros();

} // namespace lbfarm
