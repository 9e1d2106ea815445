/*
 * Gathers the host's interfaces from getifaddrs, which yields one entry per interface and address.
 * Entries of the same name are merged into one InterfaceStatus holding the flags, hardware address
 * and IP addresses. IsUseable then judges an interface by its flags alone.
 */
#include "status/network_interfaces.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

namespace vorn {

bool InterfaceStatus::IsUseable(bool physical) const {
    // Being up is not enough; an up interface that is not running is refused too.
    if ((flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0) return false;
    return !(physical && (flags & IFF_LOOPBACK) != 0);
}

std::vector<InterfaceStatus> GetNetworkInterfaces() {
    std::vector<InterfaceStatus> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr) continue;
        InterfaceStatus* status = nullptr;
        // A linear search keeps first-seen order. status is taken after any emplace_back in this
        // iteration, so no later growth moves it.
        for (InterfaceStatus& known : out)
            if (known.name == entry->ifa_name) status = &known;
        if (status == nullptr) {
            out.emplace_back();
            status = &out.back();
            status->name = entry->ifa_name;
            status->index = if_nametoindex(entry->ifa_name);
        }
        // Flags are ORed together over every entry of the same name.
        status->flags |= entry->ifa_flags;
        const sockaddr* sa = entry->ifa_addr;
        if (sa == nullptr) continue;
        if (sa->sa_family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(sa);
            std::string hw;
            // The copy is capped at 8 bytes, the size of sll_addr.
            for (int i = 0; i < ll->sll_halen && i < 8; ++i) {
                char part[4];
                snprintf(part, sizeof part, i ? ":%02x" : "%02x", ll->sll_addr[i]);
                hw += part;
            }
            status->hw_address = hw;
        } else if (sa->sa_family == AF_INET || sa->sa_family == AF_INET6) {
            IPAddr address;
            // The length is chosen from the family so that SetFromSockaddr reads the matching
            // structure.
            socklen_t length =
                sa->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
            if (address.SetFromSockaddr(sa, length)) status->addresses.push_back(address);
        }
    }
    // Names and hardware text were copied into strings before the list is freed.
    freeifaddrs(list);
    return out;
}

}  // namespace vorn
