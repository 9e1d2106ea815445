/*
 * Decides network texts by syntax and, for host names with resolution on, by one DNS look-up.
 * Plain helpers give booleans that each ValidateInternal hands to Verdict with an id and message.
 * Two aggregate futures carry the asynchronous cases: StrIsHostnameResult waits for the resolver
 * of the owner's daemon, and IsNodeResult gathers the host and port verdicts of IsNodeValidator,
 * whose inner validators CompleteSetup must build before any check. The IP version setting steers
 * parsing, the look-up type and the wording of messages.
 */
#include "resource/validators_network.h"

#include <cctype>
#include <charconv>
#include <vector>

#include "foundation/daemon_context.h"
#include "foundation/dns.h"
#include "foundation/fatal.h"
#include "resource/resource.h"

namespace vorn {

namespace {

// Failure code of a host-name check whose look-up could not run.
constexpr int kLookupUnavailable = 1;

// A label is 1 to 63 bytes of letters, digits or '-' with no hyphen at either end, so "a-b" passes
// while "-ab" and "" fail.
bool IsLDHLabel(std::string_view label) {
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

bool AllDigits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return !text.empty();
}

// Splits at '.' and checks every label; `last` receives the final label.
bool CheckLabels(std::string_view name, std::string_view& last) {
    // When no dot remains, `dot - start` wraps to a huge length and substr clamps it, giving the
    // last label. An empty label from "a..b", a leading dot or a trailing dot fails, which is why
    // IsValidDomainName strips one final dot first.
    if (name.empty() || name.size() > 253) return false;
    size_t start = 0;
    for (;;) {
        size_t dot = name.find('.', start);
        std::string_view label = name.substr(start, dot - start);
        if (!IsLDHLabel(label)) return false;
        if (dot == std::string_view::npos) {
            last = label;
            return true;
        }
        start = dot + 1;
    }
}

// Any selection other than the two single-version ones, kAnyVersion included, asks for both
// address families.
DNSHostQuery::IPType LookupType(IPAddr::IpVersionSelection version) {
    switch (version) {
        case IPAddr::kIPv4Only:
            return DNSHostQuery::kIPv4;
        case IPAddr::kIPv6Only:
            return DNSHostQuery::kIPv6;
        default:
            return DNSHostQuery::kBoth;
    }
}

// A resolving host-name check: one look-up through the resolver of the
// owner's daemon. Without a resolver the check cannot run and the future
// fails.
class StrIsHostnameResult : public AllAggregateFuture<bool, std::vector<IPAddr>> {
  public:
    // The value is copied because the future can outlive the property it was given:
    // IsNodeValidator passes one that lives only on its stack. With no daemon context or no
    // resolver, no sub-future is added.
    StrIsHostnameResult(const StrIsHostnameValidator& validator, const ResourceProperty& value,
                        const Resource& owner, RestErrorInfoStore* errors)
        : validator_(validator), value_(value.Copy()), errors_(errors) {
        const DaemonContext* ctx = owner.GetDaemonContext();
        if (DNS* dns = ctx ? ctx->dns : nullptr) {
            AddSubFuture(dns->Resolve(ValidatorBase::GetStringBase(value),
                                      LookupType(validator.GetIPVersion())),
                         0);
        }
    }

  protected:
    void AllSubFuturesFinished() override {
        // An empty result list means no look-up was started, reported as kLookupUnavailable rather
        // than as an invalid name.
        if (Results().empty()) {
            Fail(kLookupUnavailable, "The DNS resolver is not available");
            return;
        }
        const SubResult& r = Results().front();
        // A code other than -1 is a failed look-up; its code and message fail the future instead
        // of yielding false, so a resolver error is not reported as a bad name.
        if (r.code != -1) {
            Fail(r.code, r.message);
            return;
        }
        bool valid = false;
        // One address of the selected version is enough; a name resolving only to IPv6 addresses
        // is invalid under kIPv4Only. The error is recorded only when the caller gave a store.
        for (const IPAddr& a : r.value) valid = valid || a.Matches(validator_.GetIPVersion());
        if (!valid && errors_) {
            validator_.AddError(*value_, *errors_,
                                RestErrorInfo(value_->GetName().Name(), "string.hostname_invalid",
                                              "The supplied string must be a valid hostname"));
        }
        Complete(valid);
    }

  private:
    const StrIsHostnameValidator& validator_;
    std::unique_ptr<ResourceProperty> value_;
    RestErrorInfoStore* errors_;
};

// Host and port judged by the node validator's inner validators into a
// store of its own; their messages become the detail of its error.
class IsNodeResult : public AggregateResult {
  public:
    IsNodeResult(const ValidatorBase& validator, const ResourceProperty& value,
                 RestErrorInfoStore* errors)
        : AggregateResult(validator, value, errors) {}

    RestErrorInfoStore& local() { return local_; }
    // Function-local statics give the host and port one lasting name each, used both to build the
    // inner values and to find their messages in local_.
    static const PropertyName& HostName() {
        static const PropertyName name("node", "host");
        return name;
    }
    static const PropertyName& PortName() {
        static const PropertyName name("node", "port");
        return name;
    }

  protected:
    void AllSubFuturesFinished() override {
        std::vector<bool> verdicts;
        // Index 0 is the host verdict and 1 the port one, as added in
        // IsNodeValidator::ValidateInternal; if CollectVerdicts reports false the method returns
        // without a verdict of its own.
        if (!CollectVerdicts(verdicts)) return;
        if (verdicts[0] && verdicts[1]) {
            Finish(true);
            return;
        }
        std::string detail;
        const PropertyName* names[] = {&HostName(), &PortName()};
        // Each failing part adds the text its validator left in the local store under its name; a
        // part with no stored text adds nothing. With both failing, the detail is the host text, a
        // space, then the port text.
        for (int i = 0; i < 2; ++i) {
            std::string text;
            if (verdicts[i] || local_.GetErrorText(names[i]->Name(), text) != 0) continue;
            if (!detail.empty()) detail += ' ';
            detail += text;
        }
        SetValidationError(detail);
        Finish(false);
    }

  private:
    RestErrorInfoStore local_;
};

}  // namespace

bool IsValidHostname(std::string_view name) {
    std::string_view last;
    return CheckLabels(name, last) && !AllDigits(last);
}

bool IsValidDomainName(std::string_view name) {
    // Only one final dot is removed: "example.com." passes and "example.com.." fails on an empty
    // label.
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    std::string_view last;
    return CheckLabels(name, last);
}

bool IsValidMacAddress(std::string_view text) {
    // Length 17 fixes six pairs and five separators; the separator is read at position 2 and every
    // position with i % 3 == 2 must repeat it, so "00:1a:2B:3c:4d:5e" passes and mixing ':' and
    // '-' fails.
    if (text.size() != 17) return false;
    const char separator = text[2];
    if (separator != ':' && separator != '-') return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i % 3 == 2) {
            if (text[i] != separator) return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

// IPVersionSetting

void IPVersionSetting::SetIPVersion(IPAddr::IpVersionSelection version) {
    if (version != IPAddr::kAnyVersion && version != IPAddr::kIPv4Only &&
        version != IPAddr::kIPv6Only)
        VORN_FATAL("Unknown IP version selection " + std::to_string(static_cast<int>(version)));
    version_ = version;
}

std::string_view IPVersionSetting::VersionSuffix() const {
    switch (version_) {
        case IPAddr::kIPv4Only:
            return "v4";
        case IPAddr::kIPv6Only:
            return "v6";
        default:
            return "";
    }
}

// Addresses and masks

bool StrIsIPValidator::IsValidIP(std::string_view text, IPAddr::IpVersionSelection version) {
    if (text.find(':') != std::string_view::npos && text.find('.') != std::string_view::npos)
        return false;
    IPAddr address;
    return IPAddr::Parse(text, address) && address.Matches(version);
}

Future<bool>* StrIsIPValidator::ValidateInternal(const ResourceProperty& value, const Resource&,
                                                 RestErrorInfoStore* errors, Queue&) const {
    const std::string& text = GetStringBase(value);
    return Verdict(IsValidIP(text, GetIPVersion()), value, errors, "ip_address.invalid",
                   "The supplied value '" + ShownValue(value) + "' is not a valid IP" +
                       std::string(VersionSuffix()) + " address");
}

bool StrIsNetmaskValidator::IsValidNetmask(std::string_view text,
                                           IPAddr::IpVersionSelection version) {
    IPAddr mask;
    if (!IPAddr::Parse(text, mask) || !mask.Matches(version)) return false;
    bool zero_seen = false;
    for (size_t i = 0; i < mask.length(); ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool one = (mask.bytes()[i] >> bit) & 1;
            if (one && zero_seen) return false;
            zero_seen = zero_seen || !one;
        }
    }
    return true;
}

Future<bool>* StrIsNetmaskValidator::ValidateInternal(const ResourceProperty& value,
                                                      const Resource&, RestErrorInfoStore* errors,
                                                      Queue&) const {
    const std::string& text = GetStringBase(value);
    std::string version;
    if (!VersionSuffix().empty()) version = "IP" + std::string(VersionSuffix()) + " ";
    return Verdict(
        IsValidNetmask(text, GetIPVersion()), value, errors, "ip_netmask.invalid",
        "The supplied value '" + ShownValue(value) + "' is not a valid " + version + "netmask");
}

bool StrIsCIDRMaskValidator::ParseCIDRMask(std::string_view text, IPAddr& address,
                                           std::string& reason) {
    // Only the first '/' splits; anything after it, another '/' included, is taken as the prefix
    // length and fails the digit test.
    size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        reason = "it has no '/' between the address and the prefix length";
        return false;
    }
    std::string_view host = text.substr(0, slash), bits = text.substr(slash + 1);
    if (!IPAddr::Parse(host, address)) {
        reason = "the address '" + std::string(host) + "' is invalid";
        return false;
    }
    unsigned length = 0;
    auto r = std::from_chars(bits.data(), bits.data() + bits.size(), length);
    // The limit follows the parsed address family; the configured version is checked by the caller
    // afterwards. The digit and size tests refuse signs, blanks, empty text and "0032" even though
    // it reads as 32.
    const unsigned limit = address.IsIPv4() ? 32 : 128;
    if (!AllDigits(bits) || bits.size() > 3 || r.ec != std::errc() || length > limit) {
        reason = "the prefix length '" + std::string(bits) + "' is invalid";
        return false;
    }
    return true;
}

Future<bool>* StrIsCIDRMaskValidator::ValidateInternal(const ResourceProperty& value,
                                                       const Resource&, RestErrorInfoStore* errors,
                                                       Queue&) const {
    const std::string& text = GetStringBase(value);
    IPAddr address;
    std::string reason;
    if (!ParseCIDRMask(text, address, reason))
        return Verdict(false, value, errors, "string.invalid_cidr_mask",
                       "The value '" + ShownValue(value) + "' wasn't a valid " +
                           "CIDR Mask because " + reason);
    if (!address.Matches(GetIPVersion()))
        return Verdict(false, value, errors, "string.invalid_cidr_ipversion",
                       "The value '" + ShownValue(value) + "' wasn't a valid " + "IP" +
                           std::string(VersionSuffix()) + " CIDR Mask. ");
    return Verdict(true, value, errors, {}, {});
}

// Host names

void StrIsHostnameValidator::CompleteSetup() {
    // A static error set beforehand is kept; otherwise the wording follows the settings, e.g. with
    // resolution on and kIPv6Only: "The supplied value '{value}' is not a resolvable IPv6
    // hostname".
    if (GetStaticError()) return;
    std::string version;
    if (!VersionSuffix().empty()) version = "IP" + std::string(VersionSuffix()) + " ";
    SetStaticError(new RestErrorInfo("", "string.hostname_invalid",
                                     std::string("The supplied value '{value}' is not a ") +
                                         (resolve_ ? "resolvable " : "valid ") + version +
                                         "hostname"));
}

Future<bool>* StrIsHostnameValidator::ValidateInternal(const ResourceProperty& value,
                                                       const Resource& owner,
                                                       RestErrorInfoStore* errors, Queue&) const {
    const std::string& text = GetStringBase(value);
    bool valid;
    // An address literal is judged by version and never resolved; only a name of valid syntax is
    // resolved, so bad syntax is refused without a look-up.
    if (IPAddr::IsValid(text)) {
        valid = StrIsIPValidator::IsValidIP(text, GetIPVersion());
    } else {
        valid = IsValidHostname(text);
        if (valid && resolve_) return new StrIsHostnameResult(*this, value, owner, errors);
    }
    return Verdict(valid, value, errors, "string.hostname_invalid",
                   "The supplied string must be a valid hostname");
}

// Nodes

IsNodeValidator::IsNodeValidator()
    : port_(std::make_shared<ValidatorNumberRange<std::string>>("1", "65535")) {}

// host_ is rebuilt on each call from the current version and resolve settings, so those must be
// set before CompleteSetup; the port range is fixed at construction.
void IsNodeValidator::CompleteSetup() {
    host_ = std::make_shared<StrIsHostnameValidator>();
    host_->SetIPVersion(GetIPVersion());
    host_->SetResolve(resolve_hostname_);
    host_->CompleteSetup();
    if (!GetStaticError())
        SetStaticError(new RestErrorInfo("", "string.node_invalid",
                                         "'{value}' is not a valid hostname and port pair. "
                                         "{detail}"));
}

Future<bool>* IsNodeValidator::ValidateInternal(const ResourceProperty& value,
                                                const Resource& owner, RestErrorInfoStore* errors,
                                                Queue& queue) const {
    if (!host_) VORN_FATAL("IsNodeValidator used before CompleteSetup");
    std::string_view text = GetStringBase(value);
    // Splitting at the last ':' turns "[::1]:80" into host "::1" and port "80"; text without ':'
    // is all host with an empty port.
    size_t colon = text.rfind(':');
    std::string_view host = text.substr(0, colon);
    std::string_view port =
        colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    auto* result = new IsNodeResult(*this, value, errors);
    StringProperty host_value(IsNodeResult::HostName(), std::string(host));
    StringProperty port_value(IsNodeResult::PortName(), std::string(port));
    // Both inner checks write to the result's local store, not the caller's, and their futures are
    // added at indices 0 and 1, the order the result reads. The stack properties need only live
    // through these calls, since the resolving host check copies its value.
    result->AddSubFuture(host_->ValidateInternal(host_value, owner, &result->local(), queue), 0);
    result->AddSubFuture(port_->ValidateInternal(port_value, owner, &result->local(), queue), 1);
    return result;
}

// Domains, e-mail and MAC addresses

Future<bool>* StrIsDNSDomainValidator::ValidateInternal(const ResourceProperty& value,
                                                        const Resource&, RestErrorInfoStore* errors,
                                                        Queue&) const {
    const std::string& text = GetStringBase(value);
    return Verdict(IsValidDomainName(text), value, errors, "dnsdomain.invalid",
                   "The supplied value '" + ShownValue(value) + "' is not a valid DNS domain");
}

Future<bool>* IsEmailAddressValidator::ValidateInternal(const ResourceProperty& value,
                                                        const Resource&, RestErrorInfoStore* errors,
                                                        Queue&) const {
    const std::string& text = GetStringBase(value);
    size_t at = text.find('@');
    if (at == std::string::npos || text.find('@', at + 1) != std::string::npos)
        return Verdict(false, value, errors, "email.wrong_ats",
                       "The supplied email address '" + ShownValue(value) +
                           "' is not valid. It should contain exactly one '@'");
    std::string_view local = std::string_view(text).substr(0, at);
    std::string_view host = std::string_view(text).substr(at + 1);
    bool local_ok = !local.empty();
    // The local part must be non-empty and free of space, control bytes and DEL; bytes from 128 up
    // pass.
    for (char c : local) local_ok = local_ok && static_cast<unsigned char>(c) > ' ' && c != 0x7f;
    if (!local_ok)
        return Verdict(false, value, errors, "email.invalid",
                       "The value '" + ShownValue(value) + "' is not valid.");
    // Brackets are removed before the host tests, so "root@[::1]" is accepted, and the
    // "%hostname%" literal is compared after that removal.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    bool host_ok = IsValidHostname(host) || IPAddr::IsValid(host) ||
                   (hostname_substitution_ && host == "%hostname%");
    return Verdict(host_ok, value, errors, "email.bad_host_or_ip",
                   "The value '" + ShownValue(value) + "' isn't a valid " +
                       "email address, the value to the right of the @ must be a " +
                       "hostname, IPv4 or IPv6 address");
}

Future<bool>* StrIsMacAddressValidator::ValidateInternal(const ResourceProperty& value,
                                                         const Resource&,
                                                         RestErrorInfoStore* errors, Queue&) const {
    const std::string& text = GetStringBase(value);
    return Verdict(IsValidMacAddress(text), value, errors, "mac_address.invalid",
                   "The supplied value '" + ShownValue(value) + "' is not a MAC address");
}

Future<bool>* StrIsReturnPathKeyValidator::ValidateInternal(const ResourceProperty& value,
                                                            const Resource&,
                                                            RestErrorInfoStore* errors,
                                                            Queue&) const {
    const std::string& text = GetStringBase(value);
    // With no line end find_first_of gives npos and substr keeps the whole text;
    // "00:11:22:33:44:55" followed by a line feed and more text passes on its first line.
    std::string_view first_line = std::string_view(text).substr(0, text.find_first_of("\r\n"));
    return Verdict(IsValidMacAddress(first_line), value, errors, "return_path_key.invalid",
                   "The supplied value '" + ShownValue(value) + "' is not a MAC address");
}

}  // namespace vorn
