/*
 * Converts between registry text files and registry keys. For import, Parse decodes the bytes into
 * numbered lines and a Parser turns them into a flat list of Operations; the registry is not
 * touched until the caller hands that list to Apply. Apply keeps one key handle open between
 * operations, so value operations must follow the CreateKey of their key, the order in which the
 * Parser emits them. For export, Export finds the stored spelling of the path, then walks the tree
 * and appends text, using hex notation where a plainer one would not read back exactly.
 */
#include "tools/qrm-reg/regfile.h"

#include <cstdio>
#include <cstring>

#include "platform/base/textconv.h"

namespace qrm::regfile {
namespace {

constexpr char16_t kHeader5[] = u"Windows Registry Editor Version 5.00";
constexpr char16_t kHeader4[] = u"REGEDIT4";
constexpr size_t kMaxKeyNameLen = 255;
constexpr size_t kWrapColumn = 77; // hex lines are wrapped like the usual editors do

struct RootEntry {
    const char16_t* name;
    HKEY root;
};
// Long and short spellings map to the same handle. RootName knows the same two roots, so a new
// entry needs a change there as well.
const RootEntry kRoots[] = {
    {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {u"HKLM", HKEY_LOCAL_MACHINE},
    {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {u"HKCU", HKEY_CURRENT_USER},
};

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t';
}

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
    return s.size() >= prefix.size() && CompareNoCase(s.substr(0, prefix.size()), prefix) == 0;
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Parses 1 to maxDigits hex digits, the whole of s.
bool ParseHex(std::u16string_view s, size_t maxDigits, uint32_t& value) {
    // The length limit also keeps the arithmetic in range: 8 digits just fill a uint32_t, so no
    // caller may allow more. An empty string is a failure, not zero.
    if (s.empty() || s.size() > maxDigits)
        return false;
    value = 0;
    for (char16_t c : s) {
        int d = HexDigit(c);
        if (d < 0)
            return false;
        // "1f" gives 0 * 16 + 1 = 1, then 1 * 16 + 15 = 31. A bad digit further on leaves value
        // partly built, so it counts only after a true result.
        value = value * 16 + static_cast<uint32_t>(d);
    }
    return true;
}

// Lays the text out low byte first: "A" becomes 41 00, and with terminate 41 00 00 00. Ask for the
// terminator just when the text does not carry its own NUL.
std::vector<BYTE> Utf16Bytes(std::u16string_view s, bool terminate) {
    std::vector<BYTE> b;
    b.reserve(s.size() * 2 + 2);
    for (char16_t c : s) {
        b.push_back(static_cast<BYTE>(c & 0xff));
        b.push_back(static_cast<BYTE>(c >> 8));
    }
    if (terminate)
        b.insert(b.end(), {0, 0});
    return b;
}

// Decodes UTF-8 text; false when the bytes are not UTF-8 (the converter replaces bad sequences,
// so a replacement the bytes did not contain tells).
bool DecodeUtf8(std::string_view raw, std::u16string& out) {
    out = FromUtf8(raw);
    return out.find(u'\uFFFD') == std::u16string::npos ||
           raw.find("\xEF\xBF\xBD") != std::string_view::npos;
}

// A name a .reg file can hold so that it reads back exactly: on one line, and valid UTF-16 (the
// file's UTF-8 cannot carry an unpaired surrogate).
bool FileCanHold(std::u16string_view name) {
    return name.find_first_of(u"\r\n") == std::u16string_view::npos &&
           FromUtf8(ToUtf8(name)) == name;
}

// number counts physical lines from 1, so messages fit the file even where lines were joined.
// ended lets Run tell a complete last line from one that may be cut short.
struct Line {
    std::u16string text;
    int number;
    bool ended; // by a line break, not by the end of the file
};

// Splits the file into physical lines of UTF-16 text; an encoding fault is a parse error.
bool DecodeLines(std::string_view bytes, std::vector<Line>& lines, ParseError& error) {
    std::u16string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (bytes.size() % 2) {
            int n = 1;
            for (char16_t c : text)
                n += c == u'\n';
            error = {n, "incomplete UTF-16 character at the end of the file"};
            return false;
        }
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
               static_cast<unsigned char>(bytes[1]) == 0xFF) {
        error = {1, "UTF-16 big-endian files are not supported"};
        return false;
    } else {
        if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
            bytes.remove_prefix(3);
        int number = 1;
        // Decoding goes line by line so that a bad sequence can be reported with its line number.
        // Cutting at the byte 0A is sound because UTF-8 never uses it inside a longer sequence.
        for (size_t start = 0; start <= bytes.size(); ++number) {
            size_t end = bytes.find('\n', start);
            if (end == std::string_view::npos)
                end = bytes.size();
            std::string_view raw = bytes.substr(start, end - start);
            std::u16string line;
            if (!DecodeUtf8(raw, line)) {
                error = {number, "invalid UTF-8"};
                return false;
            }
            text += line;
            if (end < bytes.size())
                text += u'\n';
            start = end + 1;
        }
    }
    int number = 1;
    // The <= gives a text that ends in a line break one more, empty line: "a" and a line break
    // yield "a" with ended true, then "" with ended false. Run skips blank lines, so the extra one
    // is not taken for a cut-off value.
    for (size_t start = 0; start <= text.size(); ++number) {
        size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos)
            end = text.size();
        std::u16string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == u'\r')
            line.pop_back();
        lines.push_back({std::move(line), number, end < text.size()});
        start = end + 1;
    }
    return true;
}

// Carries two things from line to line: which header was seen and whether a key section is open.
// It refers to the caller's list and error, so both must outlive it, and Run does not reset
// m_haveKey, so use a new object per file.
class Parser {
public:
    Parser(std::vector<Operation>& ops, ParseError& error) : m_ops(ops), m_error(error) {}

    bool Run(const std::vector<Line>& lines) {
        bool header = false;
        for (size_t i = 0; i < lines.size(); ++i) {
            std::u16string_view first = Trim(lines[i].text);
            const int number = lines[i].number;
            if (first.empty())
                continue;
            if (!header) {
                if (first == kHeader5)
                    m_regedit4 = false;
                else if (first == kHeader4)
                    m_regedit4 = true;
                else
                    return Fail(number, "not a registry file: expected \"Windows Registry Editor "
                                        "Version 5.00\" or \"REGEDIT4\"");
                header = true;
                continue;
            }
            // Comments are dropped before lines are joined, so one that ends in a backslash does
            // not swallow the line below it.
            if (first.front() == u';')
                continue;
            // A trailing backslash continues the line; the next one's indentation goes.
            std::u16string logical(first);
            // Each pass moves i to the line it consumed, while number stays at the first one for
            // messages. The line to be joined must not be blank, which also keeps logical from
            // becoming empty; IsKeyLine needs a first character.
            while (!logical.empty() && logical.back() == u'\\' && !IsKeyLine(logical)) {
                if (i + 1 >= lines.size() || Trim(lines[i + 1].text).empty())
                    return Fail(number, "line continuation at the end of the file or a blank line");
                logical.pop_back();
                logical += Trim(lines[++i].text);
            }
            // Every editor ends a value line with a line break; one that the end of the file cuts
            // off may have lost data (a hex list cut after a comma or inside a byte still parses).
            if (!lines[i].ended && !IsKeyLine(logical))
                return Fail(number, "the file ends inside this value line, so it may be cut off "
                                    "(end the line with a line break)");
            if (!ParseLine(logical, number))
                return false;
        }
        if (!header)
            return Fail(1, "empty file: expected \"Windows Registry Editor Version 5.00\"");
        return true;
    }

private:
    static bool IsKeyLine(std::u16string_view s) { return s.front() == u'['; }

    bool Fail(int line, std::string message) {
        m_error = {line, std::move(message)};
        return false;
    }

    bool ParseLine(std::u16string_view line, int number) {
        if (line.front() == u'[')
            return ParseKey(line, number);
        if (line.front() == u'@' || line.front() == u'"')
            return ParseValue(line, number);
        return Fail(number, "expected a [key] or a value line");
    }

    bool ParseKey(std::u16string_view line, int number) {
        if (line.back() != u']')
            return Fail(number, "key line must end with ']'");
        // Three characters are the brackets and one more, so name below is not empty and its
        // front() may be read.
        if (line.size() < 3)
            return Fail(number, "empty key name");
        std::u16string_view name = line.substr(1, line.size() - 2);
        // A NUL would end the name early: the call would act on an ancestor.
        if (name.find(u'\0') != std::u16string_view::npos)
            return Fail(number, "NUL character in the key name");
        bool remove = name.front() == u'-';
        if (remove)
            name.remove_prefix(1);
        Operation op;
        op.kind = remove ? Operation::DeleteKey : Operation::CreateKey;
        if (!SplitKeyName(name, op.root, op.subKey))
            return Fail(number, "unknown root key in \"" + ToUtf8(name) +
                                    "\" (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER)");
        std::u16string_view rest = op.subKey;
        // For "a\b" this checks "a", cuts 2 characters, checks "b" and stops. In "a\\b" the
        // doubled backslash leaves an empty component, which fails. A bare root has an empty
        // subKey and skips the loop.
        while (!rest.empty()) {
            size_t pos = rest.find(u'\\');
            std::u16string_view part = rest.substr(0, pos);
            if (part.empty())
                return Fail(number, "empty key name component");
            if (part.size() > kMaxKeyNameLen)
                return Fail(number, "key name component longer than 255 characters");
            if (pos == std::u16string_view::npos)
                break;
            rest.remove_prefix(pos + 1);
        }
        op.line = number;
        // After a delete no section is open, so a value line that follows is refused instead of
        // being applied to whatever key was open before.
        m_haveKey = !remove;
        m_ops.push_back(std::move(op));
        return true;
    }

    // A quoted text with \\ and \" escapes, starting at s[pos] == '"'; pos ends past the quote.
    bool ParseQuoted(std::u16string_view s, size_t& pos, std::u16string& out, int number) {
        out.clear();
        // The ++pos steps over the opening quote. For "a\"b" the loop takes a, the escaped quote
        // and b, then returns with pos past the last quote, so the caller can look at what
        // follows.
        for (++pos; pos < s.size(); ++pos) {
            char16_t c = s[pos];
            if (c == u'"') {
                ++pos;
                return true;
            }
            if (c == u'\\') {
                if (++pos >= s.size())
                    break;
                if (s[pos] != u'\\' && s[pos] != u'"')
                    return Fail(number, "unknown escape \\" + ToUtf8(s.substr(pos, 1)) +
                                            " (only \\\\ and \\\" are allowed)");
                c = s[pos];
            }
            out += c;
        }
        return Fail(number, "missing closing quote");
    }

    bool ParseHexList(std::u16string_view s, std::vector<BYTE>& out, int number) {
        out.clear();
        s = Trim(s);
        // "1f, 2," gives the bytes 1f and 02: after the last comma nothing is left and the loop
        // ends. An empty item between two commas fails in ParseHex, while an empty list is
        // accepted as data of zero length.
        while (!s.empty()) {
            size_t comma = s.find(u',');
            std::u16string_view item = Trim(s.substr(0, comma));
            uint32_t v = 0;
            if (!ParseHex(item, 2, v))
                return Fail(number, "bad hex byte \"" + ToUtf8(item) + "\"");
            out.push_back(static_cast<BYTE>(v));
            if (comma == std::u16string_view::npos)
                break;
            s = Trim(s.substr(comma + 1)); // a trailing comma is tolerated
        }
        return true;
    }

    bool ParseValue(std::u16string_view line, int number) {
        // While a section is open, the last operation in m_ops belongs to it, be it the CreateKey
        // or an earlier value, so root and subKey can be copied from there.
        if (!m_haveKey)
            return Fail(number, "value line outside a [key] section");
        Operation op;
        op.kind = Operation::SetValue;
        op.root = m_ops.back().root;
        op.subKey = m_ops.back().subKey;
        op.line = number;
        size_t pos = 0;
        if (line.front() == u'@') {
            pos = 1;
        } else if (!ParseQuoted(line, pos, op.name, number)) {
            return false;
        } else if (op.name.find(u'\0') != std::u16string::npos) {
            // cut at the NUL, it would name another value
            return Fail(number, "NUL character in the value name");
        }
        std::u16string_view rest = Trim(line.substr(pos));
        if (rest.empty() || rest.front() != u'=')
            return Fail(number, "expected '=' after the value name");
        rest = Trim(rest.substr(1));
        if (rest == u"-") {
            op.kind = Operation::DeleteValue;
        } else if (!rest.empty() && rest.front() == u'"') {
            std::u16string text;
            size_t p = 0;
            if (!ParseQuoted(rest, p, text, number))
                return false;
            if (!Trim(rest.substr(p)).empty())
                return Fail(number, "unexpected text after the closing quote");
            op.type = REG_SZ;
            op.data = Utf16Bytes(text, true);
        } else if (StartsWithNoCase(rest, u"dword:")) {
            uint32_t v = 0;
            // The digits must follow the colon directly, as nothing is trimmed here. "dword:1f"
            // gives 31, stored low byte first as 1f 00 00 00.
            if (!ParseHex(rest.substr(6), 8, v))
                return Fail(number, "dword needs 1 to 8 hex digits");
            op.type = REG_DWORD;
            op.data = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                       static_cast<BYTE>(v >> 24)};
        } else if (StartsWithNoCase(rest, u"hex")) {
            rest.remove_prefix(3);
            op.type = REG_BINARY;
            // For "hex(2):" close is 2, so substr(1, 1) is the digit 2 and what remains starts at
            // the colon. "hex()" fails because ParseHex takes no empty text. Without parentheses
            // the type stays REG_BINARY.
            if (!rest.empty() && rest.front() == u'(') {
                size_t close = rest.find(u')');
                uint32_t type = 0;
                if (close == std::u16string_view::npos ||
                    !ParseHex(rest.substr(1, close - 1), 8, type))
                    return Fail(number, "bad type in hex(...)");
                op.type = type;
                rest.remove_prefix(close + 1);
            }
            if (rest.empty() || rest.front() != u':')
                return Fail(number, "expected ':' after hex");
            if (!ParseHexList(rest.substr(1), op.data, number))
                return false;
            // The old format holds these strings as 8-bit text; stored values are UTF-16.
            if (m_regedit4 && (op.type == REG_EXPAND_SZ || op.type == REG_MULTI_SZ)) {
                std::string narrow(op.data.begin(), op.data.end());
                std::u16string wide;
                if (!DecodeUtf8(narrow, wide))
                    return Fail(number, "invalid UTF-8 in the hex(" +
                                            std::to_string(op.type) + ") text");
                // No terminator is added, because the bytes in the file already include the NULs:
                // 41,00 decodes to "A" and a NUL and becomes 41 00 00 00.
                op.data = Utf16Bytes(wide, false);
            }
        } else {
            return Fail(number, "unknown value data (expected \"text\", dword:, hex:, "
                                "hex(N): or -)");
        }
        m_ops.push_back(std::move(op));
        return true;
    }

    std::vector<Operation>& m_ops;
    ParseError& m_error;
    bool m_regedit4 = false;
    bool m_haveKey = false;
};

// Undone by ParseQuoted: C:\a becomes C:\\a here. Going byte by byte works in UTF-8, where the
// bytes of longer sequences never equal a backslash or a quote.
std::string Escape(std::u16string_view s) {
    std::string out;
    for (char c : ToUtf8(s)) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

// A REG_SZ that reads back byte-exact from "text": one final NUL, no other, no line break, and
// valid UTF-16 (UTF-8 output cannot carry a lone surrogate).
bool IsPlainText(const std::vector<BYTE>& data, std::u16string& text) {
    if (data.size() < 2 || data.size() % 2)
        return false;
    text.clear();
    for (size_t i = 0; i < data.size(); i += 2)
        text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (text.back() != u'\0')
        return false;
    text.pop_back();
    // The length 3 is needed: without it the leading NUL would end the set at once and the search
    // would find nothing.
    if (text.find_first_of(std::u16string_view(u"\0\r\n", 3)) != std::u16string::npos)
        return false;
    return FromUtf8(ToUtf8(text)) == text;
}

void AppendHex(std::string& out, const char* prefix, const std::vector<BYTE>& data) {
    // Counting starts behind the last line break, because the value name already stands on this
    // line. With no line break in out, rfind gives npos and the unsigned arithmetic wraps round to
    // out.size().
    size_t column = out.size() - out.rfind('\n') - 1;
    out += prefix;
    column += std::strlen(prefix);
    for (size_t i = 0; i < data.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        out += byte;
        column += 2;
        if (i + 1 < data.size()) {
            out += ',';
            ++column;
            // The 3 stands for the next byte and its comma. A continuation line starts at 2 and
            // takes 25 bytes: after 24 the count is 74, and 74 + 3 still fits; after 25 it is 77
            // and the line wraps, with the backslash in column 78.
            if (column + 3 > kWrapColumn) {
                out += "\\\n  ";
                column = 2;
            }
        }
    }
}

std::string NameProblem(const std::string& keyPath) {
    return "the key [" + keyPath +
           "] has a name with a line break or an unpaired surrogate and cannot be exported";
}

// Writes the key line, the values, a blank line, then the subkeys by recursion. Text is appended
// along the way, so after a failure out holds a partial export. problem is set for names the file
// cannot hold; other failures show in the code alone.
LONG ExportKey(HKEY key, const std::string& path, std::string& out, std::string& problem) {
    out += "[" + path + "]\n";
    DWORD maxName = 0, maxData = 0;
    LONG rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &maxName, &maxData, nullptr, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::vector<WCHAR> name(maxName + 1);
    std::vector<BYTE> data(maxData);
    for (DWORD i = 0;; ++i) {
        DWORD cch = static_cast<DWORD>(name.size()), cb = static_cast<DWORD>(data.size()), type = 0;
        rc = RegEnumValueW(key, i, name.data(), &cch, nullptr, &type, data.data(), &cb);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS)
            return rc;
        std::u16string_view valueName(name.data(), cch);
        if (!FileCanHold(valueName)) {
            problem = "a value name in [" + path + "] (\"" + Escape(valueName) +
                      "\") has a line break or an unpaired surrogate and cannot be exported";
            return ERROR_INVALID_DATA;
        }
        out += valueName.empty() ? "@=" : "\"" + Escape(valueName) + "\"=";
        std::vector<BYTE> bytes(data.begin(), data.begin() + cb);
        std::u16string text;
        // Text that would not read back unchanged, such as a REG_SZ with no final NUL, ends up in
        // the last case as hex(1):. In the same way a REG_DWORD that is not 4 bytes long goes out
        // as hex(4):.
        if (type == REG_SZ && IsPlainText(bytes, text)) {
            out += "\"" + Escape(text) + "\"";
        } else if (type == REG_DWORD && cb == 4) {
            char buf[24];
            std::snprintf(buf, sizeof buf, "dword:%08x",
                          bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (DWORD(bytes[3]) << 24));
            out += buf;
        } else if (type == REG_BINARY) {
            AppendHex(out, "hex:", bytes);
        } else {
            char prefix[24];
            std::snprintf(prefix, sizeof prefix, "hex(%x):", type);
            AppendHex(out, prefix, bytes);
        }
        out += "\n";
    }
    out += "\n";
    DWORD subKeys = 0, maxSub = 0;
    rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::vector<WCHAR> sub(maxSub + 1);
    for (DWORD i = 0;; ++i) {
        DWORD cch = static_cast<DWORD>(sub.size());
        rc = RegEnumKeyExW(key, i, sub.data(), &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS)
            return rc;
        HKEY child = nullptr;
        std::u16string childName(sub.data(), cch);
        if (!FileCanHold(childName)) {
            problem = NameProblem(path + "\\" + ToUtf8(childName));
            return ERROR_INVALID_DATA;
        }
        rc = RegOpenKeyExW(key, childName.c_str(), 0, KEY_READ, &child);
        if (rc != ERROR_SUCCESS)
            return rc;
        rc = ExportKey(child, path + "\\" + ToUtf8(childName), out, problem);
        // Closed before rc is looked at, so a failure deep in the tree leaves no handle open on
        // the way up.
        RegCloseKey(child);
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    return ERROR_SUCCESS;
}

// The key's path as stored (each component's own spelling), below the root's full name.
LONG StoredPath(HKEY root, std::u16string_view subKey, std::string& path,
                std::string& problem) {
    path = RootName(root);
    HKEY parent = root;
    LONG rc = ERROR_SUCCESS;
    while (!subKey.empty() && rc == ERROR_SUCCESS) {
        size_t pos = subKey.find(u'\\');
        std::u16string want(subKey.substr(0, pos));
        subKey.remove_prefix(pos == std::u16string_view::npos ? subKey.size() : pos + 1);
        std::u16string found;
        WCHAR name[256];
        // Ends with a match and rc at ERROR_SUCCESS, or with the code that stopped the
        // enumeration; the end of the list is turned into ERROR_FILE_NOT_FOUND below.
        for (DWORD i = 0; found.empty(); ++i) {
            DWORD cch = 256;
            rc = RegEnumKeyExW(parent, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
            if (rc != ERROR_SUCCESS)
                break;
            if (CompareNoCase(std::u16string_view(name, cch), want) == 0)
                found.assign(name, cch);
        }
        HKEY child = nullptr;
        if (rc == ERROR_SUCCESS)
            rc = RegOpenKeyExW(parent, found.c_str(), 0, KEY_READ, &child);
        if (parent != root)
            RegCloseKey(parent);
        parent = child;
        if (rc == ERROR_NO_MORE_ITEMS)
            rc = ERROR_FILE_NOT_FOUND;
        path += "\\" + ToUtf8(found);
        // ExportKey tests the names below the exported key. This covers the components above it
        // and the key itself, which appear in the [key] lines too.
        if (rc == ERROR_SUCCESS && !FileCanHold(found)) {
            problem = NameProblem(path);
            rc = ERROR_INVALID_DATA;
        }
    }
    if (parent && parent != root)
        RegCloseKey(parent);
    return rc;
}

} // namespace

bool SplitKeyName(std::u16string_view full, HKEY& root, std::u16string& subKey) {
    size_t pos = full.find(u'\\');
    std::u16string_view first = full.substr(0, pos);
    for (const auto& r : kRoots) {
        if (CompareNoCase(first, r.name) == 0) {
            root = r.root;
            subKey = pos == std::u16string_view::npos ? u"" : full.substr(pos + 1);
            if (!subKey.empty() && subKey.back() == u'\\')
                subKey.pop_back();
            return true;
        }
    }
    return false;
}

const char* RootName(HKEY root) {
    return root == HKEY_CURRENT_USER ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

bool Parse(std::string_view bytes, std::vector<Operation>& ops, ParseError& error) {
    ops.clear();
    std::vector<Line> lines;
    // The whole file is decoded first, so an encoding fault near the end is reported ahead of a
    // syntax error near the top.
    if (!DecodeLines(bytes, lines, error))
        return false;
    return Parser(ops, error).Run(lines);
}

// Value operations act on current, the key of the last CreateKey, so the list must keep the order
// Parse gave it. failedLine is set before each operation, so it changes on success too and has a
// meaning just when an error is returned.
LONG Apply(const std::vector<Operation>& ops, int& failedLine) {
    HKEY current = nullptr;
    LONG rc = ERROR_SUCCESS;
    for (const Operation& op : ops) {
        failedLine = op.line;
        const WCHAR* name = op.name.c_str();
        switch (op.kind) {
        case Operation::CreateKey:
            // A new section replaces the old one, whose handle is closed here. The null keeps the
            // close after the loop from seeing the old handle again if the create fails.
            if (current)
                RegCloseKey(current);
            current = nullptr;
            rc = RegCreateKeyExW(op.root, op.subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                 &current, nullptr);
            break;
        case Operation::DeleteKey:
            rc = RegDeleteKeyW(op.root, op.subKey.c_str());
            if (rc == ERROR_FILE_NOT_FOUND)
                rc = ERROR_SUCCESS; // already gone is what was asked for
            break;
        case Operation::SetValue:
            rc = RegSetValueExW(current, name, 0, op.type, op.data.data(),
                                static_cast<DWORD>(op.data.size()));
            break;
        case Operation::DeleteValue:
            rc = RegDeleteValueW(current, name);
            if (rc == ERROR_FILE_NOT_FOUND)
                rc = ERROR_SUCCESS;
            break;
        }
        if (rc != ERROR_SUCCESS)
            break;
    }
    if (current)
        RegCloseKey(current);
    return rc;
}

LONG Export(HKEY root, std::u16string_view subKey, std::string& out, std::string& problem) {
    std::string path;
    // Takes the path as the registry spells it, so the [key] lines do not depend on the case the
    // caller used. A missing key ends the export here, before out is touched.
    LONG rc = StoredPath(root, subKey, path, problem);
    if (rc != ERROR_SUCCESS)
        return rc;
    HKEY key = nullptr;
    std::u16string sub(subKey);
    rc = RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS)
        return rc;
    rc = ExportKey(key, path, out, problem);
    RegCloseKey(key);
    return rc;
}

} // namespace qrm::regfile
