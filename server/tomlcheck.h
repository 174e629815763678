// Reading a TOML configuration with every problem named by its line: the shared checks of
// qrm-lbd's and qrm-lbagent's files.
#pragma once

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <toml++/toml.h>
#include <vector>

#include "platform/base/textconv.h"
#include "server/lbreply.h"

namespace lbfarm {

// Collects the problems of one file, each with the line it is on.
class Checker {
public:
    // Keeps a reference to errors, so the caller's vector must outlive the Checker. The checks add
    // to it and carry on, so a returned value means something only if no error was added for it.
    Checker(const std::string& path, std::vector<std::string>& errors)
        : m_path(path), m_errors(errors) {}

    void Error(const toml::node* at, const std::string& text) {
        // A null node, or one without a source position, shows as "?" in place of the line.
        long line = at && at->source().begin.line ? static_cast<long>(at->source().begin.line) : 0;
        m_errors.push_back(m_path + ":" + (line ? std::to_string(line) : "?") + ": " + text);
    }
    void Error(const toml::table& t, const std::string& text) { Error(&t, text); }

    // Unknown keys are errors, so a misspelt key never silently keeps a default.
    void OnlyKeys(const toml::table& t, const std::string& where,
                  std::initializer_list<const char*> keys) {
        for (const auto& [k, v] : t) {
            bool known = false;
            // k.str() is a string view, so == compares characters and not pointers.
            for (const char* key : keys)
                known = known || k.str() == key;
            if (!known)
                Error(&v, where + ": unknown key \"" + std::string(k.str()) + "\"");
        }
    }

    // A missing key or a wrong type gives dflt, but a text that holds a NUL or is too long is
    // reported and still returned. maxChars counts UTF-16 units, so a character outside the basic
    // plane counts as two.
    std::string Text(const toml::table& t, const char* key, const std::string& where,
                     size_t maxChars, const std::string& dflt = "") {
        const toml::node* n = t.get(key);
        if (!n)
            return dflt;
        auto s = n->value<std::string>();
        if (!n->is_string() || !s) {
            Error(n, where + "." + key + ": must be a string");
            return dflt;
        }
        // A NUL would end the text early on the wire and shift the fields after it.
        if (s->find('\0') != std::string::npos)
            Error(n, where + "." + key + ": must not hold a NUL character");
        else if (qrm::FromUtf8(*s).size() > maxChars)
            Error(n,
                  where + "." + key + ": longer than " + std::to_string(maxChars) + " characters");
        return *s;
    }

    int64_t Number(const toml::table& t, const char* key, const std::string& where, int64_t min,
                   int64_t max, int64_t dflt) {
        const toml::node* n = t.get(key);
        if (!n)
            return dflt;
        // is_integer comes first: it refuses 5.0 and strings, and it makes the optional from value
        // hold a number before it is dereferenced. Both bounds are allowed values.
        if (!n->is_integer() || *n->value<int64_t>() < min || *n->value<int64_t>() > max) {
            Error(n, where + "." + key + ": must be a whole number from " + std::to_string(min) +
                         " to " + std::to_string(max));
            return dflt;
        }
        return *n->value<int64_t>();
    }

    double Real(const toml::table& t, const char* key, const std::string& where, double min,
                double max, double dflt) {
        const toml::node* n = t.get(key);
        if (!n)
            return dflt;
        auto v = n->value<double>(); // integers convert too
        // Unlike Number, this takes 2 as well as 2.5. The bounds in the message have six decimals,
        // so 0.5 shows as 0.500000.
        if (!v || (!n->is_floating_point() && !n->is_integer()) || *v < min || *v > max) {
            Error(n, where + "." + key + ": must be a number from " + std::to_string(min) + " to " +
                         std::to_string(max));
            return dflt;
        }
        return *v;
    }

    bool Flag(const toml::table& t, const char* key, const std::string& where, bool dflt) {
        const toml::node* n = t.get(key);
        if (!n)
            return dflt;
        // Only a TOML boolean counts; 1 or "true" in quotes is an error.
        if (!n->is_boolean()) {
            Error(n, where + "." + key + ": must be true or false");
            return dflt;
        }
        return *n->value<bool>();
    }

    // Each string comes with its node, so a later check such as Resolve can name the line of that
    // element. The nodes belong to t, so the pointers must not be used after that table is gone.
    // An element of another type is reported and left out, and the rest are kept.
    std::vector<std::pair<std::string, const toml::node*>>
    Strings(const toml::table& t, const char* key, const std::string& where) {
        std::vector<std::pair<std::string, const toml::node*>> out;
        const toml::node* n = t.get(key);
        if (!n)
            return out;
        const toml::array* a = n->as_array();
        if (!a) {
            Error(n, where + "." + key + ": must be a list of strings");
            return out;
        }
        for (const toml::node& e : *a) {
            if (!e.is_string())
                Error(&e, where + "." + key + ": must be a list of strings");
            else
                out.emplace_back(*e.value<std::string>(), &e);
        }
        return out;
    }

    std::optional<uint32_t> Resolve(const std::string& name, const toml::node* at,
                                    const std::string& where) {
        // A dotted address needs no resolver, so it does not wait on name service.
        if (auto a = lbreply::ParseDotted(name))
            return a;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        // Without a socket type getaddrinfo may list an address once for each type. AF_INET above
        // makes the cast to sockaddr_in valid, and it means that a name with only IPv6 addresses
        // does not resolve here.
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* res = nullptr;
        int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res);
        if (rc != 0 || !res) {
            Error(at,
                  where + ": host \"" + name + "\" does not resolve (" + gai_strerror(rc) + ")");
            return std::nullopt;
        }
        // The first address is taken, in network order like the one from ParseDotted, and copied
        // before freeaddrinfo releases the list.
        uint32_t a = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(res);
        return a;
    }

private:
    std::string m_path;
    std::vector<std::string>& m_errors;
};

// The whole file as text; nothing (and the reason in errors) when it cannot be read.
// Only a regular file: a directory would read as an empty, valid file, and a FIFO or a device
// could hold --check or a reload forever.
inline std::optional<std::string> ReadConfigFile(const std::string& path,
                                                 std::vector<std::string>& errors) {
    // There is no O_NOFOLLOW, unlike in LoadKeyFile, so a symbolic link to a regular file is
    // accepted.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        errors.push_back(path + (fd < 0 ? ": cannot be read: " + std::string(std::strerror(errno))
                                        : ": is not a regular file"));
        if (fd >= 0)
            close(fd);
        return std::nullopt;
    }
    std::string text;
    char buf[65536];
    ssize_t n;
    // The loop ends with n at 0 at the end of the file or at -1 on a failure, in which case the
    // text read so far is discarded.
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    // close may overwrite errno, so the value from read is saved first.
    int readErrno = errno;
    close(fd);
    if (n < 0) {
        errors.push_back(path + ": cannot be read: " + std::strerror(readErrno));
        return std::nullopt;
    }
    return text;
}

// Parses text; a syntax error goes into errors and gives nothing.
inline std::optional<toml::table> ParseToml(const std::string& text, const std::string& path,
                                            std::vector<std::string>& errors) {
    // toml::parse throws at the first syntax error, so at most one problem is added here, in the
    // same path and line form as Checker::Error.
    try {
        return toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        errors.push_back(path + ":" + std::to_string(e.source().begin.line) + ": " +
                         std::string(e.description()));
        return std::nullopt;
    }
}

} // namespace lbfarm
