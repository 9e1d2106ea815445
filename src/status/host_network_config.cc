/*
 * Reads the host's interfaces and their addresses over a NETLINK_ROUTE socket and fills a
 * HostNetworkConfig. Populate opens the socket and runs two dumps through Dump. Dump sends one
 * request and feeds each received buffer to ParseReply until the kernel's end-of-dump message
 * arrives. ParseReply hands link messages to ParseLink and address messages to ParseAddress; both
 * write into the shared config and find interfaces through ByIndex. Links must be dumped before
 * addresses, because an address whose interface index is not yet known is dropped.
 */
#include "status/host_network_config.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace vorn {

namespace {

// Each byte becomes two lower-case hex digits, joined by ':'. Bytes {0x00, 0x1a, 0xff} give
// "00:1a:ff", and a length of zero gives an empty string. part holds ":xx" plus the terminating
// NUL.
std::string HardwareAddress(const unsigned char* bytes, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        char part[4];
        snprintf(part, sizeof part, i ? ":%02x" : "%02x", bytes[i]);
        out += part;
    }
    return out;
}

void ParseLink(const nlmsghdr* message, HostNetworkConfig& config) {
    // A message too short for the fixed link header is skipped without touching config.
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
    HostNetworkConfig::Interface interface;
    interface.index = info->ifi_index;
    interface.flags = info->ifi_flags;
    // left is the number of attribute bytes after the header; RTA_OK stops once an attribute's
    // declared length would run past it.
    int left = int(message->nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg)));
    for (const rtattr* a = IFLA_RTA(info); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
        const auto* data = static_cast<const unsigned char*>(RTA_DATA(a));
        const size_t size = RTA_PAYLOAD(a);
        switch (a->rta_type) {
            case IFLA_IFNAME:
                // strnlen bounds the name by the payload, so a name with no NUL is cut at the
                // attribute's end.
                interface.name.assign(reinterpret_cast<const char*>(data),
                                      strnlen(reinterpret_cast<const char*>(data), size));
                break;
            case IFLA_ADDRESS:
                interface.hw_address = HardwareAddress(data, size);
                break;
            case IFLA_MTU:
                // A payload shorter than four bytes leaves mtu at 0.
                if (size >= sizeof(uint32_t)) memcpy(&interface.mtu, data, sizeof(uint32_t));
                break;
            default:
                break;
        }
    }
    // A second message for a known index replaces the name, flags, MTU and hardware address but
    // keeps the addresses already gathered.
    if (HostNetworkConfig::Interface* known = config.ByIndex(interface.index)) {
        interface.addresses = std::move(known->addresses);
        *known = std::move(interface);
    } else {
        config.interfaces.push_back(std::move(interface));
    }
}

void ParseAddress(const nlmsghdr* message, HostNetworkConfig& config) {
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(message));
    // Addresses attach only to interfaces seen in the link dump; all others are dropped.
    HostNetworkConfig::Interface* interface = config.ByIndex(int(info->ifa_index));
    if (interface == nullptr) return;
    HostNetworkConfig::Address address;
    address.prefix_length = info->ifa_prefixlen;
    address.flags = info->ifa_flags;
    bool have_local = false, have_address = false;
    int left = int(message->nlmsg_len - NLMSG_LENGTH(sizeof(ifaddrmsg)));
    for (const rtattr* a = IFA_RTA(info); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
        const auto* data = static_cast<const uint8_t*>(RTA_DATA(a));
        const size_t size = RTA_PAYLOAD(a);
        IPAddr value;
        if (info->ifa_family == AF_INET && size >= 4) {
            value = IPAddr::FromIPv4(uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 |
                                     uint32_t(data[2]) << 8 | data[3]);
        } else if (info->ifa_family == AF_INET6 && size >= 16) {
            value = IPAddr::FromIPv6(data);
        }
        // The 32-bit IFA_FLAGS attribute, when present, replaces the 8-bit ifa_flags from the
        // header.
        if (a->rta_type == IFA_FLAGS && size >= sizeof(uint32_t)) {
            memcpy(&address.flags, data, sizeof(uint32_t));
        } else if (!value.IsSet()) {
            continue;
        } else if (a->rta_type == IFA_LOCAL) {
            // On a point-to-point link IFA_ADDRESS is the peer's; the local
            // address is the interface's own.
            address.address = value;
            have_local = true;
        } else if (a->rta_type == IFA_ADDRESS && !have_local) {
            address.address = value;
            have_address = true;
        }
    }
    // A message with neither attribute adds nothing.
    if (have_local || have_address) interface->addresses.push_back(address);
}

// Sends a dump request of `type` and parses replies until the dump ends.
int Dump(int fd, uint16_t type, uint32_t seq, HostNetworkConfig& config, std::string& error) {
    // The request is the netlink header followed by an rtgenmsg, and AF_UNSPEC asks for every
    // family. Zero-initialising sets every field the kernel reads, padding included.
    struct {
        nlmsghdr header;
        rtgenmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = seq;
    request.body.rtgen_family = AF_UNSPEC;
    // A zeroed nl_pid addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
        error = std::string("netlink request failed: ") + strerror(errno);
        return -1;
    }
    // alignas lets the buffer be read as nlmsghdr records in place.
    alignas(nlmsghdr) char buffer[32768];
    for (bool done = false; !done;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // A signal that interrupts recv is retried rather than reported.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = std::string("netlink reply failed: ") + (n < 0 ? strerror(errno) : "closed");
            return -1;
        }
        // One dump may span many recv calls; done is set only by the NLMSG_DONE message.
        if (NetworkStatusApi::ParseReply(buffer, size_t(n), config, done, error) != 0) return -1;
    }
    return 0;
}

}  // namespace

// A linear search that returns the first match. The pointer is valid only until interfaces next
// grows.
HostNetworkConfig::Interface* HostNetworkConfig::ByIndex(int index) {
    for (Interface& interface : interfaces)
        if (interface.index == index) return &interface;
    return nullptr;
}

int NetworkStatusApi::ParseReply(const void* data, size_t length, HostNetworkConfig& config,
                                 bool& done, std::string& error) {
    int left = int(length);
    for (const auto* message = static_cast<const nlmsghdr*>(data); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
        switch (message->nlmsg_type) {
            case NLMSG_DONE:
                // Anything after NLMSG_DONE in the same buffer is not parsed.
                done = true;
                return 0;
            case NLMSG_ERROR: {
                int code = 0;
                // An error message too short to carry nlmsgerr is treated as code 0 and skipped.
                if (message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)))
                    code = static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
                if (code == 0) break;  // an acknowledgement
                // The kernel reports a negative errno, hence the sign flip: -19 gives
                // strerror(19).
                error = std::string("netlink error: ") + strerror(-code);
                return -1;
            }
            case RTM_NEWLINK:
                ParseLink(message, config);
                break;
            case RTM_NEWADDR:
                ParseAddress(message, config);
                break;
            default:
                break;
        }
    }
    return 0;
}

int NetworkStatusApi::Populate(HostNetworkConfig& config, std::string& error) {
    // SOCK_CLOEXEC keeps the socket out of processes started by exec.
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        error = std::string("netlink socket failed: ") + strerror(errno);
        return -1;
    }
    // Sequence numbers 1 and 2 tell the two requests apart. The address dump runs only if the link
    // dump succeeded, and the descriptor is closed on every path once the socket has opened.
    int result = Dump(fd, RTM_GETLINK, 1, config, error);
    if (result == 0) result = Dump(fd, RTM_GETADDR, 2, config, error);
    close(fd);
    return result;
}

}  // namespace vorn
