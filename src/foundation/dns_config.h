// The resolver's view of the system files: the name servers and search
// rules of resolv.conf and the static table of the hosts file. Both parsers
// take text and never fail; lines they do not understand are skipped, as the
// system's own resolver does.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/ip_addr.h"

namespace vorn {

struct DNSResolvConf {
    // At most kMaxNameServers usable "nameserver" addresses, in file order.
    std::vector<IPAddr> nameservers;
    // From the last "search" or "domain" line; at most kMaxSearch entries.
    std::vector<std::string> search;
    // "options ndots:N" (0..15): a name with at least that many dots is
    // tried as given before the search list is applied.
    int ndots = 1;
    // "options rotate": spread first transmissions over the servers.
    bool rotate = false;
    // "options edns0": offer a larger UDP payload in every query.
    bool edns0 = false;

    static constexpr size_t kMaxNameServers = 3;
    static constexpr size_t kMaxSearch = 6;

    // Reads resolv.conf text. "#" and ";" start comments. "timeout:" and
    // "attempts:" options are ignored: the daemon fixes its own time-outs.
    static DNSResolvConf Parse(std::string_view text);

    // The names to ask for, in order, for a name as the user typed it: a
    // name ending in "." only as given; a name with at least `ndots` dots as
    // given, then with each search domain; a shorter one with each search
    // domain first and as given last. Candidates too long to be sent are
    // left out. The name is expected to be valid.
    std::vector<std::string> SearchCandidates(std::string_view name) const;
};

class DNSHostsFile {
  public:
    // Reads hosts-file text: an address followed by a canonical name and
    // aliases; "#" starts a comment; lines with a bad address are skipped.
    static DNSHostsFile Parse(std::string_view text);

    // The addresses listed for the name (compared without regard to case,
    // one final dot ignored), IPv4 ones before IPv6 ones, each in file
    // order; only the families asked for.
    std::vector<IPAddr> Find(std::string_view name, bool ipv4, bool ipv6) const;
    // The canonical name of the first line listing the address; empty if
    // none. The port of the address plays no part.
    std::string FindName(const IPAddr& address) const;
    bool Empty() const { return by_name_.empty(); }

  private:
    std::unordered_map<std::string, std::vector<IPAddr>> by_name_;  // normalised names
    std::unordered_map<IPAddr, std::string, IPAddrHash> by_address_;
};

}  // namespace vorn
