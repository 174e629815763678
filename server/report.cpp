/*
 * Builds and opens the agent's authenticated report, and reads and creates the file that holds its
 * key. EncodeReport appends the fields in wire order and then a MAC over them; DecodeReport
 * verifies that MAC first, then checks ranges and walks the user names. KeepUsersThatFit belongs
 * before EncodeReport, which refuses the whole report for one name it cannot carry. LoadKeyFile
 * yields the Key that both take, and each function that uses libsodium asks SodiumReady first.
 */
#include "server/report.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace lbfarm {

namespace {

constexpr uint8_t kMagic[4] = {'Q', 'R', 'M', 'R'};
constexpr uint8_t kFormat = 1;
// Bytes before the first user name, the count byte at offset 36 included. A change of layout must
// change this and the offsets in DecodeReport together.
constexpr size_t kFixed = 37;

void Put(std::vector<uint8_t>& b, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint64_t Get(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

bool SodiumReady() {
    // The static makes sodium_init run once, even with several threads. It returns 1 when the
    // library was already started, hence >= 0.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

std::vector<uint8_t> EncodeReport(const Report& r, const Key& key) {
    if (key.size() != kKeyBytes || r.users.size() > kMaxUsers || !SodiumReady())
        return {};
    std::vector<uint8_t> b(kMagic, kMagic + 4);
    b.push_back(kFormat);
    b.push_back(r.drained ? 1 : 0);
    Put(b, r.periodSeconds, 2);
    Put(b, r.sequence, 8);
    const auto* a = reinterpret_cast<const uint8_t*>(&r.hostNet);
    b.insert(b.end(), a, a + 4);
    Put(b, r.protocols, 4);
    Put(b, r.sessions, 4);
    Put(b, r.loadPerCpuMilli, 4);
    Put(b, r.availableMiB, 4);
    b.push_back(static_cast<uint8_t>(r.users.size()));
    for (const std::string& u : r.users) {
        if (u.empty() || u.size() > kMaxUserName)
            return {};
        b.push_back(static_cast<uint8_t>(u.size()));
        b.insert(b.end(), u.begin(), u.end());
    }
    if (b.size() + kMacBytes > kMaxReport)
        return {};
    uint8_t mac[crypto_auth_BYTES];
    static_assert(crypto_auth_BYTES == kMacBytes && crypto_auth_KEYBYTES == kKeyBytes);
    crypto_auth(mac, b.data(), b.size(), key.data());
    b.insert(b.end(), mac, mac + kMacBytes);
    return b;
}

void KeepUsersThatFit(Report& r) {
    std::vector<std::string> kept;
    size_t size = kFixed + kMacBytes;
    // The fixed part and the MAC take 69 of the 1400 bytes, leaving 1331. A 64-byte name costs 65
    // with its length byte, so 20 of them fit in 1300. The loop then goes on, because a later name
    // of up to 30 bytes still fits in the last 31.
    for (std::string& u : r.users) {
        if (u.empty() || u.size() > kMaxUserName || kept.size() == kMaxUsers ||
            size + 1 + u.size() > kMaxReport)
            continue;
        size += 1 + u.size();
        kept.push_back(std::move(u));
    }
    r.users = std::move(kept);
}

DecodedReport DecodeReport(const uint8_t* data, size_t len, const Key& key) {
    DecodedReport out;
    if (key.size() != kKeyBytes || !SodiumReady()) {
        out.error = "no key";
        return out;
    }
    if (len < kFixed + kMacBytes || len > kMaxReport) {
        out.error = "wrong length";
        return out;
    }
    // The length check above keeps this subtraction from wrapping.
    size_t body = len - kMacBytes;
    if (crypto_auth_verify(data + body, data, body, key.data()) != 0) {
        out.error = "bad MAC";
        return out;
    }
    // The MAC shows only that a holder of the key made the bytes, so format and ranges are still
    // checked. An unknown flag bit is refused, not ignored.
    if (std::memcmp(data, kMagic, 4) != 0 || data[4] != kFormat || (data[5] & ~1u) != 0) {
        out.error = "unknown format";
        return out;
    }
    Report r;
    r.drained = data[5] & 1;
    r.periodSeconds = static_cast<uint16_t>(Get(data + 6, 2));
    r.sequence = Get(data + 8, 8);
    std::memcpy(&r.hostNet, data + 16, 4);
    r.protocols = static_cast<uint32_t>(Get(data + 20, 4));
    r.sessions = static_cast<uint32_t>(Get(data + 24, 4));
    r.loadPerCpuMilli = static_cast<uint32_t>(Get(data + 28, 4));
    r.availableMiB = static_cast<uint32_t>(Get(data + 32, 4));
    size_t users = data[36];
    size_t at = kFixed;
    if (users > kMaxUsers || r.periodSeconds == 0 || (r.protocols & ~7u) != 0) {
        out.error = "field out of range";
        return out;
    }
    for (size_t i = 0; i < users; ++i) {
        if (at >= body) {
            out.error = "user names run past the report";
            return out;
        }
        size_t n = data[at++];
        // Names must end at or before body, where the MAC begins, so MAC bytes are not taken for a
        // name.
        if (n == 0 || n > kMaxUserName || at + n > body) {
            out.error = "user name length out of range";
            return out;
        }
        r.users.emplace_back(reinterpret_cast<const char*>(data + at), n);
        at += n;
    }
    if (at != body) {
        out.error = "bytes after the user names";
        return out;
    }
    out.report = std::move(r);
    return out;
}

std::optional<Key> LoadKeyFile(const std::string& path, std::string& error) {
    // O_NONBLOCK: a FIFO in its place must not hold a reload forever.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot read the key file " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    // Holds up to 129 characters, more than 64 digits and a line end, so a longer file fails the
    // size check instead of being cut to a valid key.
    char text[130] = {};
    ssize_t n = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n < 0) {
        error = "the key file " + path + " is not a readable regular file";
        return std::nullopt;
    }
    if (st.st_mode & (S_IROTH | S_IWOTH)) {
        error = "the key file " + path + " may be read or written by others (mode " +
                std::to_string((st.st_mode >> 6) & 7) + std::to_string((st.st_mode >> 3) & 7) +
                std::to_string(st.st_mode & 7) + "); make it chmod 600 or 640";
        return std::nullopt;
    }
    std::string hex(text, static_cast<size_t>(n));
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r'))
        hex.pop_back();
    if (hex.empty()) {
        error = "the key file " + path + " is empty (make one with: qrm-lbd keygen " + path + ")";
        return std::nullopt;
    }
    Key key(kKeyBytes);
    size_t got = 0;
    // No ignore set is passed, so spaces or colons between the digits are refused.
    if (!SodiumReady() || hex.size() != 2 * kKeyBytes ||
        sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &got, nullptr) !=
            0 ||
        got != kKeyBytes) {
        error = "the key file " + path + " must hold 64 hexadecimal digits";
        return std::nullopt;
    }
    return key;
}

bool WriteNewKeyFile(const std::string& path, std::string& error) {
    if (!SodiumReady()) {
        error = "libsodium did not start";
        return false;
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    uint8_t key[kKeyBytes];
    crypto_auth_keygen(key);
    char hex[2 * kKeyBytes + 1];
    sodium_bin2hex(hex, sizeof hex, key, sizeof key);
    sodium_memzero(key, sizeof key);
    std::string line = std::string(hex) + "\n";
    sodium_memzero(hex, sizeof hex);
    bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    sodium_memzero(line.data(), line.size());
    // close comes first in the test so that the descriptor is released even after a failed write.
    // The unlink removes the partial file, on which O_EXCL would make the next attempt fail.
    if (close(fd) != 0 || !ok) {
        error = "cannot write " + path;
        unlink(path.c_str());
        return false;
    }
    return true;
}

// The system clock, unlike a steady one, does not start again from an arbitrary point after a
// reboot, and its values can be compared between hosts.
uint64_t WallMicros() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

} // namespace lbfarm
