/*
 * Converts IP addresses between text, socket addresses and a fixed 16-byte value, and matches
 * addresses against prefix masks. Text goes first through the strict IPv4 reader and then falls
 * back to the platform's IPv6 reader, with the bytes kept in network order. SetFromSockaddr and
 * ToSockaddr move the same bytes to and from kernel structures and swap only the port between host
 * and network order. IPMask::Parse builds its network with IPAddr::Parse and clears the host bits
 * once, so Match compares only the leading bytes and one partial byte.
 */
#include "foundation/ip_addr.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

namespace vorn {

namespace {

// Strict dotted quad: four decimal parts of 1..3 digits, each at most 255.
// A part with a leading zero is refused, because other parsers read it as
// octal and the same text would then name two different hosts.
bool ParseIPv4(std::string_view text, uint8_t out[4]) {
    int part = 0;
    size_t i = 0;
    while (part < 4) {
        size_t start = i;
        unsigned value = 0;
        // Reading stops after four digits, so the value cannot overflow, yet a fourth digit is
        // still seen and refused below: "1000" fails the length test.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 4) {
            value = value * 10 + unsigned(text[i] - '0');
            ++i;
        }
        size_t digits = i - start;
        if (digits == 0 || digits > 3 || value > 255) return false;
        if (digits > 1 && text[start] == '0') return false;
        out[part++] = uint8_t(value);
        if (part < 4) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
    }
    return i == text.size();
}

// inet_pton needs a terminated string, so the text is copied into a local buffer; the size test
// keeps the copy inside it.
bool ParseIPv6(std::string_view text, uint8_t out[16]) {
    // The longest IPv6 text is 45 characters ("ffff:...:255.255.255.255").
    if (text.empty() || text.size() > 45) return false;
    char buf[64];
    memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    // Only hex digits, colons and dots may appear, so a zone suffix, brackets or blanks are
    // refused before inet_pton sees the text.
    if (text.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return false;
    return inet_pton(AF_INET6, buf, out) == 1;
}

// One to five digits, leading zeros allowed ("080" is 80); five digits reach at most 99999, so the
// sum cannot overflow before the 65535 test.
bool ParsePort(std::string_view text, uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + unsigned(c - '0');
    }
    if (value > 65535) return false;
    port = uint16_t(value);
    return true;
}

}  // namespace

IPAddr IPAddr::FromIPv4(uint32_t address, uint16_t port) {
    IPAddr a;
    a.family_ = kIPv4;
    a.port_ = port;
    // Most significant byte first, so 0x7f000001 becomes bytes 127, 0, 0, 1.
    a.bytes_[0] = uint8_t(address >> 24);
    a.bytes_[1] = uint8_t(address >> 16);
    a.bytes_[2] = uint8_t(address >> 8);
    a.bytes_[3] = uint8_t(address);
    return a;
}

IPAddr IPAddr::FromIPv6(const uint8_t bytes[16], uint16_t port) {
    IPAddr a;
    a.family_ = kIPv6;
    a.port_ = port;
    memcpy(a.bytes_, bytes, 16);
    return a;
}

IPAddr IPAddr::AnyIPv6(uint16_t port) {
    const uint8_t zero[16] = {};
    return FromIPv6(zero, port);
}

// The result is built in a local and copied only on success, so a failed parse leaves out
// untouched; the port is always 0.
bool IPAddr::Parse(std::string_view text, IPAddr& out) {
    IPAddr a;
    if (ParseIPv4(text, a.bytes_)) {
        a.family_ = kIPv4;
    } else if (ParseIPv6(text, a.bytes_)) {
        a.family_ = kIPv6;
    } else {
        return false;
    }
    out = a;
    return true;
}

bool IPAddr::ParseWithPort(std::string_view text, IPAddr& out) {
    // After the closing bracket only nothing, or a colon and a port, may follow: "[::1]" keeps
    // port 0, "[::1]:80" sets 80, "[::1]x" fails.
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close == std::string_view::npos) return false;
        IPAddr a;
        if (!ParseIPv6(text.substr(1, close - 1), a.bytes_)) return false;
        a.family_ = kIPv6;
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !ParsePort(rest.substr(1), a.port_)))
            return false;
        out = a;
        return true;
    }
    // Trying the whole text first keeps IPv6 text such as "::1" from being split at its last colon
    // below.
    if (Parse(text, out)) return true;
    // Only an IPv4 address may carry a port without brackets; in IPv6 text
    // the last colon belongs to the address.
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    IPAddr a;
    if (!ParseIPv4(text.substr(0, colon), a.bytes_)) return false;
    if (!ParsePort(text.substr(colon + 1), a.port_)) return false;
    a.family_ = kIPv4;
    out = a;
    return true;
}

bool IPAddr::SetFromSockaddr(const sockaddr* sa, socklen_t length) {
    if (!sa) return false;
    // A family is accepted only when length covers its whole structure; the object is reset first
    // so no bytes or port of the previous value remain.
    if (sa->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        *this = IPAddr();
        family_ = kIPv4;
        memcpy(bytes_, &in->sin_addr, 4);
        port_ = ntohs(in->sin_port);
        return true;
    }
    if (sa->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        *this = IPAddr();
        family_ = kIPv6;
        memcpy(bytes_, &in6->sin6_addr, 16);
        port_ = ntohs(in6->sin6_port);
        return true;
    }
    return false;
}

// The whole storage is zeroed, so padding and the IPv6 flow and scope fields are 0; the returned
// length goes with it to calls such as bind or connect.
socklen_t IPAddr::ToSockaddr(sockaddr_storage& out) const {
    memset(&out, 0, sizeof out);
    if (family_ == kIPv4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&out);
        in->sin_family = AF_INET;
        in->sin_port = htons(port_);
        memcpy(&in->sin_addr, bytes_, 4);
        return sizeof(sockaddr_in);
    }
    if (family_ == kIPv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port_);
        memcpy(&in6->sin6_addr, bytes_, 16);
        return sizeof(sockaddr_in6);
    }
    return 0;
}

std::string IPAddr::ToString() const {
    char buf[INET6_ADDRSTRLEN];
    if (family_ == kIPv4) {
        snprintf(buf, sizeof buf, "%u.%u.%u.%u", bytes_[0], bytes_[1], bytes_[2], bytes_[3]);
        return buf;
    }
    if (family_ == kIPv6 && inet_ntop(AF_INET6, bytes_, buf, sizeof buf)) return buf;
    return "";
}

std::string IPAddr::ToStringWithPort() const {
    // Brackets keep the IPv6 colons apart from the port separator, the form ParseWithPort reads
    // back.
    if (family_ == kIPv6) return "[" + ToString() + "]:" + std::to_string(port_);
    if (family_ == kIPv4) return ToString() + ":" + std::to_string(port_);
    return "";
}

// Bytes are written last to first; for IPv6 each byte gives two labels, low nibble first, so a
// final byte 0x1f starts the name with "f.1.".
std::string IPAddr::ReverseName() const {
    std::string out;
    if (family_ == kIPv4) {
        for (int i = 3; i >= 0; --i) out += std::to_string(bytes_[i]) + ".";
        return out + "in-addr.arpa";
    }
    if (family_ == kIPv6) {
        static const char kHex[] = "0123456789abcdef";
        for (int i = 15; i >= 0; --i) {
            out += kHex[bytes_[i] & 0xf];
            out += '.';
            out += kHex[bytes_[i] >> 4];
            out += '.';
        }
        return out + "ip6.arpa";
    }
    return "";
}

bool IPAddr::IsLoopback() const {
    if (family_ == kIPv4) return bytes_[0] == 127;
    if (family_ == kIPv6) {
        for (int i = 0; i < 15; ++i)
            if (bytes_[i]) return false;
        return bytes_[15] == 1;
    }
    return false;
}

// An unset address has length 0 and would pass the loop, so the family test keeps it from counting
// as any.
bool IPAddr::IsAny() const {
    if (family_ == kNone) return false;
    for (size_t i = 0; i < length(); ++i)
        if (bytes_[i]) return false;
    return true;
}

bool IPAddr::Matches(IpVersionSelection selection) const {
    switch (selection) {
        case kIPv4Only:
            return family_ == kIPv4;
        case kIPv6Only:
            return family_ == kIPv6;
        case kAnyVersion:
            return family_ != kNone;
    }
    return false;
}

uint32_t IPAddr::IPv4Value() const {
    if (family_ != kIPv4) return 0;
    return uint32_t(bytes_[0]) << 24 | uint32_t(bytes_[1]) << 16 | uint32_t(bytes_[2]) << 8 |
           bytes_[3];
}

bool IPAddr::SameAddress(const IPAddr& other) const {
    return family_ == other.family_ && memcmp(bytes_, other.bytes_, length()) == 0;
}

// Family first (unset, then IPv4, then IPv6, by enum value), then the bytes as unsigned values,
// then the port, each result clamped to -1, 0 or 1.
int IPAddr::Compare(const IPAddr& o) const {
    if (family_ != o.family_) return family_ < o.family_ ? -1 : 1;
    int c = memcmp(bytes_, o.bytes_, length());
    if (c != 0) return c < 0 ? -1 : 1;
    if (port_ != o.port_) return port_ < o.port_ ? -1 : 1;
    return 0;
}

size_t IPAddr::Hash() const {
    // FNV-1a over the family, the used address bytes and the port.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint8_t b) {
        h ^= b;
        h *= 1099511628211ull;
    };
    mix(family_);
    for (size_t i = 0; i < length(); ++i) mix(bytes_[i]);
    mix(uint8_t(port_ >> 8));
    mix(uint8_t(port_));
    return size_t(h);
}

// Splits at the first slash; with none, substr takes the whole text and bits stays at the full
// length. A dotted prefix is used only after an IPv4 address; any other prefix must be one to
// three digits.
bool IPMask::Parse(std::string_view text, IPMask& out) {
    size_t slash = text.find('/');
    IPAddr address;
    if (!IPAddr::Parse(text.substr(0, slash), address)) return false;
    int max_bits = int(address.length()) * 8;
    int bits = max_bits;
    if (slash != std::string_view::npos) {
        std::string_view prefix = text.substr(slash + 1);
        IPAddr dotted;
        if (address.IsIPv4() && prefix.find('.') != std::string_view::npos) {
            // A dotted mask must be ones followed by zeros.
            if (!IPAddr::Parse(prefix, dotted) || !dotted.IsIPv4()) return false;
            uint32_t m = dotted.IPv4Value();
            if (m & (~m >> 1)) return false;
            bits = 0;
            while (bits < 32 && (m & (0x80000000u >> bits))) ++bits;
        } else {
            if (prefix.empty() || prefix.size() > 3) return false;
            bits = 0;
            for (char c : prefix) {
                if (c < '0' || c > '9') return false;
                bits = bits * 10 + (c - '0');
            }
            if (bits > max_bits) return false;
        }
    }
    uint8_t masked[16] = {};
    memcpy(masked, address.bytes(), address.length());
    for (int i = 0; i < max_bits / 8; ++i) {
        int keep = bits - i * 8;
        if (keep >= 8) continue;
        masked[i] &= keep <= 0 ? 0 : uint8_t(0xff << (8 - keep));
    }
    if (address.IsIPv4()) {
        out.network_ = IPAddr::FromIPv4(uint32_t(masked[0]) << 24 | uint32_t(masked[1]) << 16 |
                                        uint32_t(masked[2]) << 8 | masked[3]);
    } else {
        out.network_ = IPAddr::FromIPv6(masked);
    }
    out.bits_ = bits;
    return true;
}

// An unset mask matches nothing, and a /0 mask matches every address of its family. For a /20, two
// bytes must be equal and the third is compared under 0xf0; n[full] needs no mask because Parse
// already cleared the host bits.
bool IPMask::Match(const IPAddr& address) const {
    if (!network_.IsSet() || address.family() != network_.family()) return false;
    const uint8_t* a = address.bytes();
    const uint8_t* n = network_.bytes();
    int full = bits_ / 8;
    if (memcmp(a, n, size_t(full)) != 0) return false;
    int rest = bits_ % 8;
    if (rest == 0) return true;
    uint8_t m = uint8_t(0xff << (8 - rest));
    return (a[full] & m) == n[full];
}

std::string IPMask::ToString() const {
    if (!network_.IsSet()) return "";
    return network_.ToString() + "/" + std::to_string(bits_);
}

}  // namespace vorn
