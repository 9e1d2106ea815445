/*
 * Turns a buffer of netlink route messages into readable text for debugging. Describe walks the
 * messages and names each type and its header flags. It then adds the body fields that
 * DescribeLink, DescribeAddress or the error branch can read. Flag words come from three tables of
 * bit and name pairs, rendered by one template; InterfaceFlags and AddressFlags expose two of
 * these tables. Each field is read only after its length is checked, and unprintable text or an
 * unreadable address is shown with '?'.
 */
#include "status/netlink_message_parser.h"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>

#include <cstdio>

#include "foundation/ip_addr.h"

namespace vorn {

namespace {

// One bit of a flag word and the name printed when that bit is set.
struct FlagName {
    unsigned bit;
    const char* name;
};

// Bits missing from a table are left out of the text.
constexpr FlagName kInterfaceFlags[] = {
    {IFF_UP, "UP"},
    {IFF_BROADCAST, "BROADCAST"},
    {IFF_DEBUG, "DEBUG"},
    {IFF_LOOPBACK, "LOOPBACK"},
    {IFF_POINTOPOINT, "POINTOPOINT"},
    {IFF_NOTRAILERS, "NOTRAILERS"},
    {IFF_RUNNING, "RUNNING"},
    {IFF_NOARP, "NOARP"},
    {IFF_PROMISC, "PROMISC"},
    {IFF_ALLMULTI, "ALLMULTI"},
    {IFF_MASTER, "MASTER"},
    {IFF_SLAVE, "SLAVE"},
    {IFF_MULTICAST, "MULTICAST"},
    {IFF_PORTSEL, "PORTSEL"},
    {IFF_AUTOMEDIA, "AUTOMEDIA"},
    {IFF_DYNAMIC, "DYNAMIC"},
};

constexpr FlagName kAddressFlags[] = {
    {IFA_F_SECONDARY, "secondary"},     {IFA_F_NODAD, "nodad"},
    {IFA_F_OPTIMISTIC, "optimistic"},   {IFA_F_DADFAILED, "dadfailed"},
    {IFA_F_HOMEADDRESS, "homeaddress"}, {IFA_F_DEPRECATED, "deprecated"},
    {IFA_F_TENTATIVE, "tentative"},     {IFA_F_PERMANENT, "permanent"},
};

constexpr FlagName kHeaderFlags[] = {
    {NLM_F_REQUEST, "REQUEST"}, {NLM_F_MULTI, "MULTI"},         {NLM_F_ACK, "ACK"},
    {NLM_F_ECHO, "ECHO"},       {NLM_F_DUMP_INTR, "DUMP_INTR"},
};

// Output follows table order, not bit order, and every name keeps its trailing ','.
// IFF_UP|IFF_RUNNING gives "UP,RUNNING,", and zero gives an empty string. N is deduced from the
// array, so any of the three tables can be passed.
template <size_t N>
std::string Flags(unsigned flags, const FlagName (&names)[N]) {
    std::string out;
    for (const FlagName& f : names)
        if (flags & f.bit) out += std::string(f.name) + ",";
    return out;
}

std::string Address(int family, const unsigned char* data, size_t size) {
    IPAddr address;
    // Network-order bytes are folded into a host-order value: c0 00 02 01 becomes 0xc0000201.
    if (family == AF_INET && size >= 4)
        address = IPAddr::FromIPv4(uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 |
                                   uint32_t(data[2]) << 8 | data[3]);
    else if (family == AF_INET6 && size >= 16)
        address = IPAddr::FromIPv6(data);
    // A family other than AF_INET or AF_INET6, or a payload too short for the family, prints "?".
    return address.IsSet() ? address.ToString() : "?";
}

std::string Text(const unsigned char* data, size_t size) {
    // strnlen stops at the end of the payload when no NUL is present.
    std::string out(reinterpret_cast<const char*>(data),
                    strnlen(reinterpret_cast<const char*>(data), size));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
    return out;
}

std::string DescribeLink(const nlmsghdr* message) {
    // Each describer returns text that starts with a space, to follow the header fields. " short"
    // marks a body too small for its fixed header.
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return " short";
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
    std::string out = " index=" + std::to_string(info->ifi_index) +
                      " flags=" + NetlinkMessageParser::InterfaceFlags(info->ifi_flags);
    int left = int(message->nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg)));
    for (const rtattr* a = IFLA_RTA(info); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
        const auto* data = static_cast<const unsigned char*>(RTA_DATA(a));
        if (a->rta_type == IFLA_IFNAME) out += " name=" + Text(data, RTA_PAYLOAD(a));
        // Other link attributes, such as the hardware address, are not described.
        if (a->rta_type == IFLA_MTU && RTA_PAYLOAD(a) >= 4) {
            uint32_t mtu;
            memcpy(&mtu, data, 4);
            out += " mtu=" + std::to_string(mtu);
        }
    }
    return out;
}

std::string DescribeAddress(const nlmsghdr* message) {
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return " short";
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(message));
    // The family is printed as a number.
    std::string out = " index=" + std::to_string(info->ifa_index) +
                      " family=" + std::to_string(info->ifa_family) +
                      " prefix=" + std::to_string(info->ifa_prefixlen) +
                      " flags=" + NetlinkMessageParser::AddressFlags(info->ifa_flags);
    int left = int(message->nlmsg_len - NLMSG_LENGTH(sizeof(ifaddrmsg)));
    for (const rtattr* a = IFA_RTA(info); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
        const auto* data = static_cast<const unsigned char*>(RTA_DATA(a));
        // IFA_ADDRESS and IFA_LOCAL are printed separately, so a message that carries both shows
        // both values.
        if (a->rta_type == IFA_ADDRESS)
            out += " address=" + Address(info->ifa_family, data, RTA_PAYLOAD(a));
        if (a->rta_type == IFA_LOCAL)
            out += " local=" + Address(info->ifa_family, data, RTA_PAYLOAD(a));
        if (a->rta_type == IFA_LABEL) out += " label=" + Text(data, RTA_PAYLOAD(a));
    }
    return out;
}

}  // namespace

// Covers the control types and the link and address new, delete and get types; any other type
// prints its number.
std::string NetlinkMessageParser::MessageTypeName(unsigned type) {
    switch (type) {
        case NLMSG_NOOP:
            return "noop";
        case NLMSG_ERROR:
            return "error";
        case NLMSG_DONE:
            return "done";
        case NLMSG_OVERRUN:
            return "overrun";
        case RTM_NEWLINK:
            return "new_link";
        case RTM_DELLINK:
            return "del_link";
        case RTM_GETLINK:
            return "get_link";
        case RTM_NEWADDR:
            return "new_addr";
        case RTM_DELADDR:
            return "del_addr";
        case RTM_GETADDR:
            return "get_addr";
        default:
            return "type " + std::to_string(type);
    }
}

std::string NetlinkMessageParser::InterfaceFlags(unsigned flags) {
    return Flags(flags, kInterfaceFlags);
}

std::string NetlinkMessageParser::AddressFlags(unsigned flags) {
    return Flags(flags, kAddressFlags);
}

std::string NetlinkMessageParser::Describe(const void* data, size_t length) {
    std::string out;
    // left counts the unread bytes; NLMSG_NEXT subtracts each aligned message length from it.
    int left = int(length);
    const auto* message = static_cast<const nlmsghdr*>(data);
    // NLMSG_OK fails, ending the walk, when fewer bytes than a header remain or when a message's
    // length is below the header size or beyond the bytes left.
    for (; NLMSG_OK(message, left); message = NLMSG_NEXT(message, left)) {
        out += MessageTypeName(message->nlmsg_type) + " len=" + std::to_string(message->nlmsg_len) +
               " flags=" + Flags(message->nlmsg_flags, kHeaderFlags) +
               " seq=" + std::to_string(message->nlmsg_seq);
        switch (message->nlmsg_type) {
            case RTM_NEWLINK:
            case RTM_DELLINK:
            case RTM_GETLINK:
                // Get requests are described with the same body layout as new and delete messages,
                // so one describer serves all three.
                out += DescribeLink(message);
                break;
            case RTM_NEWADDR:
            case RTM_DELADDR:
            case RTM_GETADDR:
                out += DescribeAddress(message);
                break;
            case NLMSG_ERROR:
                // The code is printed as the kernel sent it: negative for an error, 0 for an
                // acknowledgement.
                if (message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)))
                    out += " code=" +
                           std::to_string(static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error);
                break;
            default:
                break;
        }
        out += "\n";
    }
    // Leftover bytes that do not form a whole message print "truncated".
    if (left > 0) out += "truncated\n";
    return out;
}

}  // namespace vorn
