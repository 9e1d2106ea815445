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
// The version of this build in full, and the platform it was built for.
inline const char* GetFullVersion() {
    return "8.3r0";
}
inline const char* GetPlatform() {
#if defined(__x86_64__)
    return "Linux x86_64";
#elif defined(__aarch64__)
    return "Linux aarch64";
#else
    return "Linux";
#endif
}

}  // namespace vorn::Branding
