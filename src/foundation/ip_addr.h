// IPv4 and IPv6 addresses with an optional port, and address masks.
//
// An IPAddr is a plain value: family, 16 bytes of address (IPv4 uses the
// first four), and a port in host order. Ordering and equality take the
// family, the address bytes and the port into account, so an address can key
// ordered and hashed tables. An IPv4-mapped IPv6 address is an IPv6 address
// here; nothing converts between the families behind the caller's back.
#pragma once

#include <sys/socket.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorn {

class IPAddr {
  public:
    enum Family : uint8_t { kNone = 0, kIPv4 = 4, kIPv6 = 6 };
    // Which versions a caller accepts (validators, look-ups).
    enum IpVersionSelection { kAnyVersion = 0, kIPv4Only = 1, kIPv6Only = 2 };

    IPAddr() = default;
    // The address in host byte order ("127.0.0.1" is 0x7f000001).
    static IPAddr FromIPv4(uint32_t address, uint16_t port = 0);
    static IPAddr FromIPv6(const uint8_t bytes[16], uint16_t port = 0);
    static IPAddr AnyIPv4(uint16_t port = 0) { return FromIPv4(0, port); }
    static IPAddr AnyIPv6(uint16_t port = 0);

    // Reads a bare address literal: dotted quad ("10.0.0.1", exactly four
    // decimal parts) or IPv6 text ("::1", "fe80::1", "::ffff:1.2.3.4").
    // Brackets, ports, zone suffixes and surrounding blanks are refused.
    // Returns false and leaves `out` unset when the text is not an address.
    static bool Parse(std::string_view text, IPAddr& out);
    // Like Parse, and also accepts "1.2.3.4:80" and "[::1]:80" (a port of
    // 0..65535) and a bracketed IPv6 address without a port.
    static bool ParseWithPort(std::string_view text, IPAddr& out);
    static bool IsValid(std::string_view text) {
        IPAddr ignored;
        return Parse(text, ignored);
    }

    // Reads an AF_INET or AF_INET6 socket address; false for anything else.
    bool SetFromSockaddr(const sockaddr* sa, socklen_t length);
    // Fills a socket address for this address and port; returns its length,
    // or 0 when the address is unset.
    socklen_t ToSockaddr(sockaddr_storage& out) const;

    // "10.0.0.1", or the canonical compressed IPv6 text ("2001:db8::1");
    // empty when unset.
    std::string ToString() const;
    // "10.0.0.1:80" or "[::1]:80".
    std::string ToStringWithPort() const;
    // The name that a reverse (PTR) look-up asks for:
    // "1.0.0.10.in-addr.arpa" or the nibble form under "ip6.arpa".
    std::string ReverseName() const;

    Family family() const { return family_; }
    bool IsSet() const { return family_ != kNone; }
    bool IsIPv4() const { return family_ == kIPv4; }
    bool IsIPv6() const { return family_ == kIPv6; }
    // 127.0.0.0/8 or ::1.
    bool IsLoopback() const;
    // 0.0.0.0 or ::.
    bool IsAny() const;
    bool Matches(IpVersionSelection selection) const;

    uint16_t port() const { return port_; }
    void set_port(uint16_t port) { port_ = port; }
    // The same address with port 0.
    IPAddr WithoutPort() const {
        IPAddr a = *this;
        a.port_ = 0;
        return a;
    }
    // Address bytes in network order: 4 for IPv4, 16 for IPv6, 0 when unset.
    const uint8_t* bytes() const { return bytes_; }
    size_t length() const { return family_ == kIPv4 ? 4 : family_ == kIPv6 ? 16 : 0; }
    // Host-order IPv4 address (0 for other families).
    uint32_t IPv4Value() const;

    // True when both name the same address, whatever their ports.
    bool SameAddress(const IPAddr& other) const;

    bool operator==(const IPAddr& o) const { return Compare(o) == 0; }
    std::strong_ordering operator<=>(const IPAddr& o) const { return Compare(o) <=> 0; }
    size_t Hash() const;

  private:
    int Compare(const IPAddr& o) const;

    Family family_ = kNone;
    uint16_t port_ = 0;
    uint8_t bytes_[16] = {};
};

struct IPAddrHash {
    size_t operator()(const IPAddr& a) const { return a.Hash(); }
};

// A network: an address and a prefix length. Parsed from "10.0.0.0/8",
// "10.0.0.0/255.0.0.0" (a contiguous dotted mask), "2001:db8::/32", or a bare
// address, which is a full-length mask (a single host).
class IPMask {
  public:
    IPMask() = default;
    // Returns false when the text is not one of the forms above or the
    // prefix is longer than the address.
    static bool Parse(std::string_view text, IPMask& out);

    // True when the address has the mask's family and lies in its network
    // (the ports play no part).
    bool Match(const IPAddr& address) const;

    const IPAddr& network() const { return network_; }
    int bits() const { return bits_; }
    bool IsSet() const { return network_.IsSet(); }
    // "10.0.0.0/8"; the network is shown with its host bits cleared.
    std::string ToString() const;

  private:
    IPAddr network_;  // host bits cleared
    int bits_ = 0;
};

}  // namespace vorn

template <>
struct std::hash<vorn::IPAddr> {
    size_t operator()(const vorn::IPAddr& a) const noexcept { return a.Hash(); }
};
