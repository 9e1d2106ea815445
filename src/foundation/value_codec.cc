/*
 * Implements the shared text forms of configuration values: trimming, booleans, integers, doubles,
 * shell-style lists, and the percent encodings of freeform strings and table keys. Each function
 * is a pure transformation of its input, and the parsers report failure with false and leave their
 * output argument untouched. The encoders are paired with readers, except that table keys keep "%"
 * and "&" bare. The anonymous helpers do the byte-level work: PercentEncode and PercentDecode
 * serve both the freeform and the table-key forms, and IsListSpecial holds the bytes that
 * EscapeListElement protects with a backslash.
 */
#include "foundation/value_codec.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vorn {

namespace {

// Only a's letters are folded to lower case, so b must be given in lower case; the callers here
// pass lower-case literals.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool IsAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Returns -1 for a non-hex byte, which PercentDecode uses to keep a malformed escape as literal
// text.
int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-encodes every byte for which `keep` is false; LF becomes "&".
template <typename Keep>
std::string PercentEncode(std::string_view text, Keep keep) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // LF is checked before keep, so it becomes "&" even under a predicate that would keep it.
        // Other refused bytes split into high and low nibble: a space (0x20) gives "%20".
        if (c == '\n') {
            out += '&';
        } else if (keep(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Reads "&" as LF and "%XX" as one byte. The bounds check keeps a "%" with fewer than two bytes
// after it, or with non-hex digits, literal: "%4a" gives "J", while "%4G" and a trailing "%4" are
// copied unchanged.
std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '&') {
            out += '\n';
        } else if (c == '%' && i + 2 < text.size() &&
                   HexValue(static_cast<unsigned char>(text[i + 1])) >= 0 &&
                   HexValue(static_cast<unsigned char>(text[i + 2])) >= 0) {
            out += static_cast<char>(HexValue(static_cast<unsigned char>(text[i + 1])) * 16 +
                                     HexValue(static_cast<unsigned char>(text[i + 2])));
            // Skips the two hex digits just used; the loop's ++i then moves past the escape.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

bool IsListSpecial(unsigned char c) {
    switch (c) {
        case '&':
        case ';':
        case '`':
        case '\'':
        case '"':
        case '|':
        case '?':
        case '~':
        case '<':
        case '>':
        case '^':
        case '(':
        case ')':
        case '[':
        case ']':
        case '{':
        case '}':
        case '$':
        case '\\':
            return true;
        default:
            return false;
    }
}

}  // namespace

// For example " \tab\r " gives "ab", and an all-blank text gives an empty view. The result is a
// view into text, so it lives only as long as text's storage.
std::string_view TrimConfigBlanks(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && IsConfigBlank(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && IsConfigBlank(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

// Matching is exact apart from case: surrounding blanks are not trimmed here, so " yes" is
// refused.
bool ParseConfigBoolean(std::string_view text, bool& out) {
    if (EqualsNoCase(text, "y") || EqualsNoCase(text, "yes")) {
        out = true;
        return true;
    }
    if (EqualsNoCase(text, "n") || EqualsNoCase(text, "no")) {
        out = false;
        return true;
    }
    return false;
}

std::string_view FormatConfigBoolean(bool value) {
    return value ? "yes" : "no";
}

bool ParseConfigInteger(std::string_view text, int64_t& out) {
    bool negative = false;
    size_t i = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    // An empty text or a lone sign has no digits and is refused.
    if (i == text.size()) return false;
    // Accumulate as a negative number so that the most negative value fits.
    int64_t value = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        int digit = c - '0';
        // Checks that value * 10 - digit >= kMin before computing it. Division truncates toward
        // zero, which rounds the negative bound up: with value -922337203685477580, digit 8 passes
        // and lands exactly on kMin, while digit 9 is refused.
        if (value < (kMin + digit) / 10) return false;
        value = value * 10 - digit;
    }
    if (!negative) {
        // Without a minus sign, the magnitude 9223372036854775808 would not fit once negated, so
        // reaching kMin here means overflow.
        if (value == kMin) return false;
        value = -value;
    }
    out = value;
    return true;
}

bool ParseConfigDouble(std::string_view text, double& out) {
    std::string_view body = text;
    // std::from_chars accepts a leading "-" but not "+", so "+" is stripped here, and "+-1" is
    // refused rather than read as -1.
    if (!body.empty() && body[0] == '+') {
        body.remove_prefix(1);
        if (!body.empty() && body[0] == '-') return false;
    }
    if (body.empty()) return false;
    double value = 0;
    // chars_format::general takes fixed and exponent forms but not hex. The whole body must be
    // used, so "1.5x" or a leading blank fails, and an out-of-range value gives an error code.
    auto [end, ec] =
        std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != body.data() + body.size()) return false;
    // from_chars does read "inf" and "nan", so they are refused after parsing.
    if (!std::isfinite(value)) return false;
    out = value;
    return true;
}

std::string ShellUnescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash is an escape only with a byte after it: a\,b gives a,b, and x\nq gives x,
        // LF, q.
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            out += text[i] == 'n' ? '\n' : text[i];
        } else {
            out += text[i];
        }
    }
    return out;
}

bool ReadConfigList(std::string_view text, std::vector<std::string>& out) {
    // Elements collect in a local vector and reach out only after the whole text is read, so a
    // refused text leaves out as it was.
    std::vector<std::string> elements;
    size_t i = 0, n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Any blank byte or comma separates elements, though an unquoted element ends only at a
        // space, tab or comma.
        if (IsConfigBlank(c) || c == ',') {
            ++i;
            continue;
        }
        size_t start, end;
        if (c == '\'' || c == '"') {
            ++i;
            if (i == n) return false;  // an opening quote with nothing after it
            start = i;
            // Escaped bytes, including an escaped quote, are skipped two at a time so they cannot
            // end the element: for 'it\'s' the element text is it\'s, which ShellUnescape turns
            // into it's.
            while (i < n && text[i] != static_cast<char>(c))
                i += (text[i] == '\\' && i + 1 < n) ? 2 : 1;
            end = i;
            // Without a closing quote, the element has run to the end of text and there is nothing
            // to skip.
            if (i < n) ++i;  // the closing quote
        } else {
            start = i;
            while (i < n && text[i] != ' ' && text[i] != '\t' && text[i] != ',')
                i += (text[i] == '\\' && i + 1 < n) ? 2 : 1;
            end = i;
        }
        std::string element = ShellUnescape(text.substr(start, end - start));
        // Empty elements, such as "" or '', are dropped rather than stored.
        if (!element.empty()) elements.push_back(std::move(element));
    }
    for (auto& e : elements) out.push_back(std::move(e));
    return true;
}

std::string EscapeListElement(std::string_view element) {
    std::string out;
    out.reserve(element.size() + 2);
    bool wrap = false;
    for (unsigned char c : element) {
        // LF needs no quoting because ReadConfigList's ShellUnescape turns backslash-n back into
        // LF.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        // Tabs, CRs and other control bytes would split the element or be
        // trimmed from the line end, so they force quotes like a space does.
        if (c == ',' || IsConfigBlank(c)) wrap = true;
        if (IsListSpecial(c)) out += '\\';
        out += static_cast<char>(c);
    }
    // Quoting the whole element lets ReadConfigList keep its commas and blanks: a b is written "a
    // b" with the quotes, while x$y is written x\$y without them.
    if (wrap) return "\"" + out + "\"";
    return out;
}

std::string JoinConfigList(const std::vector<std::string>& elements) {
    std::string out;
    for (size_t i = 0; i < elements.size(); ++i) {
        // One space separates elements, and an empty list gives an empty string, which
        // ReadConfigList reads back as no elements.
        if (i) out += ' ';
        out += EscapeListElement(elements[i]);
    }
    return out;
}

std::string EncodeFreeform(std::string_view text) {
    // For example "a b" followed by LF gives a%20b&.
    return PercentEncode(
        text, [](unsigned char c) { return IsAlnum(c) || c == '-' || c == '.' || c == '_'; });
}

std::string DecodeFreeform(std::string_view text) {
    return PercentDecode(text);
}

std::string EncodeTablePrimaryKey(std::string_view key) {
    // The kept set includes "%" and "&", so a key holding "%41" is stored as it is and decodes to
    // "A".
    return PercentEncode(key, [](unsigned char c) {
        if (IsAlnum(c)) return true;
        switch (c) {
            case '-':
            case '.':
            case '_':
            case '!':
            case '#':
            case '$':
            case '%':
            case '&':
            case '\'':
            case '(':
            case ')':
            case '*':
            case '+':
            case ',':
            case '/':
            case ':':
            case ';':
            case '=':
            case '?':
            case '@':
            case '[':
            case ']':
                return true;
            default:
                return false;
        }
    });
}

// The stored form keeps "%" and "&" as they are (the traffic manager reads
// the same files), so decoding cannot be exact for every key: a "%" followed
// by two hex digits is taken as an escape, and "&" is read as itself, since
// an ampersand in a key is far likelier than a line break.
std::string DecodeTablePrimaryKey(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    // Splitting at each "&" and decoding only the pieces between keeps PercentDecode from turning
    // "&" into LF: a&b%2F gives a&b/.
    for (size_t amp; (amp = text.find('&', start)) != std::string_view::npos; start = amp + 1) {
        out += PercentDecode(text.substr(start, amp - start));
        out += '&';
    }
    out += PercentDecode(text.substr(start));
    return out;
}

}  // namespace vorn
