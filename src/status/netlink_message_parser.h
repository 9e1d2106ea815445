// Netlink route messages as text, for debugging the interface look-ups:
// one line per message with its type ("new_link", "get_addr", ...), its
// header flags and what it carries (interface flags such as "BROADCAST,",
// address flags such as "tentative,"). Lengths are checked throughout, so
// any bytes may be given.
#pragma once

#include <cstddef>
#include <string>

namespace vorn {

class NetlinkMessageParser {
  public:
    // One line per message of the buffer, each ending in "\n"; a message
    // whose length does not fit ends the text with "truncated\n".
    static std::string Describe(const void* data, size_t length);

    // The name of a message type: "new_link", "del_addr", "done", ...;
    // "type <n>" for others.
    static std::string MessageTypeName(unsigned type);
    // Interface flags, each name followed by ',' ("UP,BROADCAST,RUNNING,").
    static std::string InterfaceFlags(unsigned flags);
    // Address flags, each name followed by ',' ("permanent,tentative,").
    static std::string AddressFlags(unsigned flags);
};

}  // namespace vorn
