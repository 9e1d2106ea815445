/*
 * Encodes bytes as standard Base64 and decodes it back under the strictness of a Base64Rules
 * value. Encoding packs three bytes into 24 bits and emits four six-bit symbols. Decoding drops
 * skipped white space and trailing '=', checks the group shape, then shifts six bits per symbol
 * into an accumulator and emits a byte whenever eight are held.
 */
#include "foundation/base64.h"

namespace vorn {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for anything outside the alphabet, including an '=' that was not stripped as trailing
// padding.
int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool IsSkippedSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool Refuse(std::string& bytes) {
    bytes.clear();
    return false;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                     (unsigned char)bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // A short last group is padded: two bytes give three symbols and one '=', one byte gives two
    // symbols and "==".
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = (unsigned char)bytes[i] << 16;
        if (rest == 2) v |= (unsigned char)bytes[i + 1] << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool Base64Decode(std::string_view text, std::string& bytes, Base64Rules rules) {
    bytes.clear();
    std::string compact;
    if (rules.skip_whitespace) {
        for (char c : text)
            if (!IsSkippedSpace(c)) compact += c;
        text = compact;
    }
    size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    if ((rules.padding_required || pad) && text.size() % 4 != 0) return false;
    std::string_view data = text.substr(0, text.size() - pad);
    // One leftover symbol holds six bits, too few for a byte: five symbols give 5 % 4 == 1 and are
    // refused.
    if (data.size() % 4 == 1) return false;
    unsigned held_bits = 0;
    int held = 0;
    for (char c : data) {
        int value = Sextet(c);
        if (value < 0) return Refuse(bytes);
        held_bits = (held_bits << 6) | static_cast<unsigned>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes += static_cast<char>((held_bits >> held) & 0xFF);
        }
    }
    return true;
}

}  // namespace vorn
