// Leaf validators of Kerberos names: realms, the service part of a
// host-based principal, and principal names in either of the two name
// forms the daemon accepts.
#pragma once

#include <string>
#include <string_view>

#include "resource/validator.h"

namespace vorn {

// Non-empty, no '/', no ':', no NUL byte, no '@' unless escaped with a
// backslash, and no lower-case letter; checked in that order.
class StrIsValidKerberosRealmValidator : public ValidatorBase {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
    // True for an acceptable realm; otherwise false with the message.
    static bool IsValidRealm(std::string_view realm, std::string& message);
};

// Non-empty; every byte from 9 to 126, and neither '/' nor '@'.
class StrIsValidKerberosServiceValidator : public ValidatorBase {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
    static bool IsValidService(std::string_view service);
};

// A principal name of the configured form:
//  GSS_C_NT_HOSTBASED_SERVICE   "service@host": a service part as above and
//                               a host name or address (not resolved);
//  GSS_KRB5_NT_PRINCIPAL_NAME   one or more components separated by '/',
//                               optionally followed by '@' and a realm; a
//                               backslash escapes the next byte, so "\/" and
//                               "\@" belong to a component.
// The static message "'{value}' is not a valid Kerberos principal name." is
// set by CompleteSetup unless another was given.
class StrIsValidKerberosPrincipalNameValidator : public ValidatorBase {
  public:
    static constexpr std::string_view kHostBasedService = "GSS_C_NT_HOSTBASED_SERVICE";
    static constexpr std::string_view kPrincipalName = "GSS_KRB5_NT_PRINCIPAL_NAME";

    void SetFormat(std::string_view format) { format_ = format; }
    const std::string& GetFormat() const { return format_; }
    static bool IsSupportedFormat(std::string_view format) {
        return format == kHostBasedService || format == kPrincipalName;
    }

    void CompleteSetup() override;
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;

    // True for an acceptable name; otherwise false with the error id and
    // the message that explains it.
    bool Check(std::string_view name, std::string& id, std::string& message) const;

  private:
    std::string format_ = std::string(kPrincipalName);
};

}  // namespace vorn
