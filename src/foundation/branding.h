// Names the daemon shows about itself.
#pragma once

namespace vorn::Branding {

inline const char* VendorShortName() {
    return "Vorn";
}
inline const char* ProductShortName() {
    return "Traffic Manager";
}
inline const char* CopyrightYear() {
    return "2026";
}
inline const char* CopyrightOwner() {
    return "Vorn Networks";
}
inline const char* AppFirewallName() {
    return "Vorn Application Firewall";
}
inline const char* VersionString() {
    return "8.3";
}

}  // namespace vorn::Branding
