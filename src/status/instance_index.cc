#include "status/instance_index.h"

#include <charconv>

namespace vorn {

// An empty name gives "0". Bytes above 127 are written by their unsigned value, never as negative
// numbers.
std::string GetTextualOidName(std::string_view name) {
    std::string index = std::to_string(name.size());
    for (unsigned char c : name) {
        index += '.';
        index += std::to_string(unsigned(c));
    }
    return index;
}

bool IsLocalhostName(std::string_view host) {
    static constexpr std::string_view kLocalhost = "localhost";
    // Checking the length first lets the loop index both views at the same position.
    if (host.size() != kLocalhost.size()) return false;
    for (size_t i = 0; i < host.size(); ++i) {
        if (char(tolower(static_cast<unsigned char>(host[i]))) != kLocalhost[i]) return false;
    }
    return true;
}

bool GetIPv4OidName(std::string_view host, std::string& index) {
    if (IsLocalhostName(host)) {
        index = "127.0.0.1";
        return true;
    }
    IPAddr address;
    // Host names and IPv6 literals both give false.
    if (!IPAddr::Parse(host, address) || !address.IsIPv4()) return false;
    index = address.ToString();
    return true;
}

std::string GetIPOidName(const IPAddr& address) {
    const int length = address.IsIPv4() ? 4 : 16;
    std::string index = address.IsIPv4() ? "1.4" : "2.16";
    for (int i = 0; i < length; ++i) {
        index += '.';
        index += std::to_string(unsigned(address.bytes()[i]));
    }
    return index;
}

bool GetHostAndPort(std::string_view node, std::string& host, uint16_t& port) {
    size_t colon;
    std::string_view host_part;
    if (!node.empty() && node.front() == '[') {
        size_t close = node.find(']');
        // In "[::1]:80" the ']' is at 4 and the ':' at 5, giving host "::1" and port digits "80".
        // "[::1]" alone fails because nothing follows the bracket.
        if (close == std::string_view::npos || close + 1 >= node.size() || node[close + 1] != ':')
            return false;
        host_part = node.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = node.rfind(':');
        if (colon == std::string_view::npos) return false;
        host_part = node.substr(0, colon);
        // An unbracketed IPv6 address has more than one ':'.
        if (host_part.find(':') != std::string_view::npos) return false;
    }
    std::string_view digits = node.substr(colon + 1);
    unsigned value = 0;
    // from_chars accepts no sign or spaces, and the end check refuses trailing text such as "80x".
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (host_part.empty() || digits.empty() || ec != std::errc() ||
        end != digits.data() + digits.size() || value > 65535)
        return false;
    host = std::string(host_part);
    port = uint16_t(value);
    return true;
}

std::string NodeDisplayName(std::string_view node) {
    static constexpr std::string_view kLoopback = "127.0.0.1";
    if (node.substr(0, kLoopback.size()) == kLoopback &&
        (node.size() == kLoopback.size() || node[kLoopback.size()] == ':'))
        return "localhost" + std::string(node.substr(kLoopback.size()));
    return std::string(node);
}

bool GetIPAndPortOidName(std::string_view host, uint16_t port, bool inet46, std::string& index) {
    IPAddr address;
    if (IsLocalhostName(host)) {
        // localhost is accepted for both forms, as 127.0.0.1.
        address = IPAddr::FromIPv4(0x7f000001);
    } else if (!IPAddr::Parse(host, address) || (!inet46 && !address.IsIPv4())) {
        return false;
    }
    index = GetResolvedNodeOidName(address, port, inet46);
    return true;
}

std::string GetResolvedNodeOidName(const IPAddr& address, uint16_t port, bool inet46) {
    std::string host = inet46 ? GetIPOidName(address) : address.ToString();
    return host + "." + std::to_string(port);
}

}  // namespace vorn
