// The instance index of a counter: the OID suffix that picks one row of a
// counter table, built from the instance's name. Tables are indexed by a
// textual name, by an IPv4 address, by an address of either version with
// its type and length in front (the "_inet46" tables), or by an address
// and a port (nodes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/ip_addr.h"

namespace vorn {

// The byte length of `name`, then each byte as a decimal number, all
// separated by '.': "ab" -> "2.97.98".
std::string GetTextualOidName(std::string_view name);

// The dotted address of an IPv4 literal; "localhost" in any case counts as
// 127.0.0.1. False for anything else (a host name needs a look-up first).
bool GetIPv4OidName(std::string_view host, std::string& index);

// "1.4." and the four bytes of an IPv4 address, or "2.16." and the sixteen
// bytes of an IPv6 address, each byte in decimal.
std::string GetIPOidName(const IPAddr& address);

// A node name split into host and port: "host:port", "1.2.3.4:80" or
// "[::1]:80" (the brackets are not part of the host). False when the name
// has no port, the port is not a number up to 65535, or the brackets are
// unbalanced.
bool GetHostAndPort(std::string_view node, std::string& host, uint16_t& port);

// Whether `host` is "localhost" in any case.
bool IsLocalhostName(std::string_view host);

// How a node is shown as an instance name: as written, except that a
// leading "127.0.0.1" becomes "localhost".
std::string NodeDisplayName(std::string_view node);

// The index of a node's row: the host's index ("inet46" selects the form
// with type and length, else the IPv4 form), '.', the port. A host that is
// neither an address literal of an accepted version nor "localhost" gives
// false: it must be looked up first (see GetResolvedNodeOidName).
bool GetIPAndPortOidName(std::string_view host, uint16_t port, bool inet46, std::string& index);
// The same for a host already resolved to `address`.
std::string GetResolvedNodeOidName(const IPAddr& address, uint16_t port, bool inet46);

}  // namespace vorn
