// Leaf validators of network texts: addresses, netmasks, CIDR masks, host
// names (optionally resolved), host and port pairs, DNS domains, e-mail
// addresses and MAC addresses.
//
// All but the host-name and node validators decide at once. A resolving
// host-name check asks the process-wide DNS resolver; a look-up that cannot
// run (no resolver) fails the future, and a name with no address of the
// selected version is invalid.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "foundation/ip_addr.h"
#include "resource/validator.h"
#include "resource/validators_string.h"

namespace vorn {

// Host-name syntax: dot-separated labels of letters, digits and hyphens,
// 1 to 63 bytes each, not starting or ending with a hyphen, at most 253
// bytes in all, and a last label that is not all digits (so that a mistyped
// address such as "10.0.0.300" is not taken for a name).
bool IsValidHostname(std::string_view name);
// Domain syntax: labels as for host names (the last may be numeric), one
// final dot allowed.
bool IsValidDomainName(std::string_view name);
// Six pairs of hexadecimal digits separated by ':' or, throughout, by '-'.
bool IsValidMacAddress(std::string_view text);

// Shared setting of the validators that accept IPv4, IPv6 or either.
class IPVersionSetting {
  public:
    // A selection outside the three known ones is an internal fatal error.
    void SetIPVersion(IPAddr::IpVersionSelection version);
    IPAddr::IpVersionSelection GetIPVersion() const { return version_; }

  protected:
    // "v4", "v6" or "" for the messages.
    std::string_view VersionSuffix() const;

  private:
    IPAddr::IpVersionSelection version_ = IPAddr::kAnyVersion;
};

class StrIsIPValidator : public ValidatorBase, public IPVersionSetting {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
    // An address literal of the version; text holding both ':' and '.' (an
    // IPv4-mapped IPv6 form) is refused.
    static bool IsValidIP(std::string_view text, IPAddr::IpVersionSelection version);
};

// A netmask written as an address whose set bits are contiguous from the
// top ("255.255.255.0", "ffff:ffff:ffff:ffff::").
class StrIsNetmaskValidator : public ValidatorBase, public IPVersionSetting {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
    static bool IsValidNetmask(std::string_view text, IPAddr::IpVersionSelection version);
};

// "address/prefix-length".
class StrIsCIDRMaskValidator : public ValidatorBase, public IPVersionSetting {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
    // True with the mask's address in `address`; false with the reason.
    static bool ParseCIDRMask(std::string_view text, IPAddr& address, std::string& reason);
};

// A host name or an address literal of the selected version; with
// resolution on, a name must resolve to an address of that version.
class StrIsHostnameValidator : public ValidatorBase, public IPVersionSetting {
  public:
    void SetResolve(bool resolve) { resolve_ = resolve; }
    bool GetResolve() const { return resolve_; }
    // Builds the static message from the settings, unless one was set.
    void CompleteSetup() override;
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;

  private:
    bool resolve_ = false;
};

// "host:port", split at the last ':'; a host in square brackets loses
// them. The host must pass a host-name check (resolving unless turned off)
// and the port must be a number from 1 to 65535.
class IsNodeValidator : public ValidatorBase, public IPVersionSetting {
  public:
    IsNodeValidator();
    void SetResolveHostname(bool resolve) { resolve_hostname_ = resolve; }
    // Builds the inner validators and the static message.
    void CompleteSetup() override;
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;

  private:
    bool resolve_hostname_ = true;
    std::shared_ptr<StrIsHostnameValidator> host_;
    std::shared_ptr<ValidatorNumberRange<std::string>> port_;
};

class StrIsDNSDomainValidator : public ValidatorBase {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
};

// "local@host": exactly one '@', a local part without blanks or control
// bytes, and on the right a host name, IPv4 or IPv6 address (an address may
// be bracketed). With host-name substitution on, the right side may also be
// the literal "%hostname%".
class IsEmailAddressValidator : public ValidatorBase {
  public:
    void SetHostnameSubstitution(bool on) { hostname_substitution_ = on; }
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;

  private:
    bool hostname_substitution_ = false;
};

class StrIsMacAddressValidator : public ValidatorBase {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
};

// A MAC address, judged on the value up to its first line end.
class StrIsReturnPathKeyValidator : public ValidatorBase {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
};

}  // namespace vorn
