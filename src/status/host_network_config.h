// The host's interfaces and addresses as a Linux netlink route socket
// reports them: a dump of the links, then one of the addresses. The replies
// are parsed attribute by attribute with their lengths checked, so a reply
// cut short or padded oddly gives fewer entries, never a read out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ip_addr.h"

namespace vorn {

struct HostNetworkConfig {
    struct Address {
        IPAddr address;
        unsigned prefix_length = 0;
        unsigned flags = 0;  // IFA_F_* bits
    };
    struct Interface {
        std::string name;
        int index = 0;
        unsigned flags = 0;  // IFF_* bits
        unsigned mtu = 0;
        std::string hw_address;  // "aa:bb:cc:dd:ee:ff", empty when none
        std::vector<Address> addresses;
    };
    std::vector<Interface> interfaces;

    // The interface with that index, or null.
    Interface* ByIndex(int index);
};

class NetworkStatusApi {
  public:
    // Fills `config` from a netlink route socket: links, then addresses.
    // 0, or -1 with `error` set (the socket could not be opened, a request
    // could not be sent, or the kernel answered with an error).
    static int Populate(HostNetworkConfig& config, std::string& error);

    // One buffer of a reply (a run of netlink messages). Link messages add
    // interfaces, address messages add addresses to the interface of their
    // index; other messages are ignored. `done` is set at the end-of-dump
    // message. -1 with `error` set for an error message from the kernel.
    static int ParseReply(const void* data, size_t length, HostNetworkConfig& config, bool& done,
                          std::string& error);
};

}  // namespace vorn
