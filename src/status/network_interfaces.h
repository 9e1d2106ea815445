// The host's network interfaces, for the statistics of each usable one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ip_addr.h"

namespace vorn {

struct InterfaceStatus {
    std::string name;
    unsigned index = 0;
    unsigned flags = 0;      // IFF_* bits
    std::string hw_address;  // "aa:bb:cc:dd:ee:ff", empty when none
    std::vector<IPAddr> addresses;

    // Up and running (both flags); with `physical`, loopback interfaces are
    // refused as well.
    bool IsUseable(bool physical) const;
};

// The interfaces of the host as getifaddrs reports them, one entry per
// interface name (its addresses gathered), in the order first seen. Empty
// when getifaddrs fails.
std::vector<InterfaceStatus> GetNetworkInterfaces();

}  // namespace vorn
