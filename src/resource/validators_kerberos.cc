/*
 * Checks Kerberos realms, the service part of a host-based name, and principal names as text only,
 * with no look-up of hosts or realms. Each static test returns a boolean and, where it can, a
 * message; each ValidateInternal passes that to Verdict. The principal-name check reuses the
 * service, realm, host-name and IP tests, and the two local helpers let a backslash escape the
 * next byte, so an escaped '@' or '/' stays inside a component or realm.
 */
#include "resource/validators_kerberos.h"

#include <cctype>

#include "foundation/ip_addr.h"
#include "resource/validators_network.h"

namespace vorn {

namespace {

// Position of the first byte `c` not escaped by a backslash, or npos.
size_t FindUnescaped(std::string_view text, char c) {
    // A backslash skips the byte after it, so in "a\@b@c" the first '@' is passed over and 4 is
    // returned; a trailing backslash simply ends the scan.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
            continue;
        }
        if (text[i] == c) return i;
    }
    return std::string_view::npos;
}

// Whether the text ends with a backslash that escapes nothing.
bool EndsInOpenEscape(std::string_view text) {
    // Escape pairs are walked from the start, so a text ending in two backslashes is closed while
    // one ending in a single backslash is open; looking only at the last byte would confuse the
    // two.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') continue;
        if (i + 1 == text.size()) return true;
        ++i;
    }
    return false;
}

}  // namespace

// Realms

bool StrIsValidKerberosRealmValidator::IsValidRealm(std::string_view realm, std::string& message) {
    // The checks run in a fixed order and the first failure sets the message, so "a/b" reports the
    // '/' rule, not the lower-case one.
    if (realm.empty()) {
        message = "A Kerberos realm cannot be the empty string";
        return false;
    }
    if (realm.find('/') != std::string_view::npos) {
        message = "A Kerberos realm is not allowed to contain '/' characters.";
        return false;
    }
    if (realm.find(':') != std::string_view::npos) {
        message = "A Kerberos realm is not allowed to contain ':' characters.";
        return false;
    }
    if (realm.find('\0') != std::string_view::npos) {
        message = "A Kerberos realm is not allowed to contain the NUL character.";
        return false;
    }
    if (FindUnescaped(realm, '@') != std::string_view::npos) {
        message = "A Kerberos realm is not allowed to contain unescaped '@' characters.";
        return false;
    }
    for (char c : realm) {
        if (std::islower(static_cast<unsigned char>(c))) {
            message = "The Kerberos realm supplied is not all upper case.";
            return false;
        }
    }
    return true;
}

Future<bool>* StrIsValidKerberosRealmValidator::ValidateInternal(const ResourceProperty& value,
                                                                 const Resource&,
                                                                 RestErrorInfoStore* errors,
                                                                 Queue&) const {
    std::string message;
    bool valid = IsValidRealm(GetStringBase(value), message);
    return Verdict(valid, value, errors, "kerberos.realm.invalid", message);
}

// Services

bool StrIsValidKerberosServiceValidator::IsValidService(std::string_view service) {
    // Only bytes 0 to 8 and 127 and up are refused, so tab, line feed and the other control bytes
    // from 9 to 31 still pass, as does every printable byte except '/' and '@'.
    if (service.empty()) return false;
    for (char c : service) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 9 || byte > 126 || c == '/' || c == '@') return false;
    }
    return true;
}

Future<bool>* StrIsValidKerberosServiceValidator::ValidateInternal(const ResourceProperty& value,
                                                                   const Resource&,
                                                                   RestErrorInfoStore* errors,
                                                                   Queue&) const {
    const std::string& text = GetStringBase(value);
    return Verdict(IsValidService(text), value, errors, "kerberos.service.invalid",
                   "The supplied service part to a Kerberos principal name '" + ShownValue(value) +
                       "' is not valid.");
}

// Principal names

void StrIsValidKerberosPrincipalNameValidator::CompleteSetup() {
    if (!GetStaticError())
        SetStaticError(new RestErrorInfo("", "kerberos.principal.invalid",
                                         "'{value}' is not a valid Kerberos principal name."));
}

bool StrIsValidKerberosPrincipalNameValidator::Check(std::string_view name, std::string& id,
                                                     std::string& message) const {
    // The id starts as the generic one and changes only for an unsupported format or a realm
    // failure, so the id returned always matches the message.
    id = "kerberos.principal_name.invalid";
    const std::string not_valid_for = " which is not valid for " + format_;
    if (!IsSupportedFormat(format_)) {
        id = "kerberos.principal_name.unsupported";
        message = "The supplied Kerberos principal name format '" + format_ + " is unsupported.";
        return false;
    }
    if (name.empty()) {
        message = "An empty Kerberos principal name" + not_valid_for;
        return false;
    }
    if (format_ == kHostBasedService) {
        // This form splits at the first '@', escaped or not; without any '@' the host part is
        // empty and goes to the host tests as such.
        size_t at = name.find('@');
        std::string_view service = name.substr(0, at);
        std::string_view host =
            at == std::string_view::npos ? std::string_view() : name.substr(at + 1);
        if (!StrIsValidKerberosServiceValidator::IsValidService(service)) {
            message = "The supplied service part to a Kerberos principal name '" +
                      std::string(service) + "' is not valid.";
            return false;
        }
        // The host is judged as text only: host-name syntax or an address literal of either
        // version, never resolved.
        if (!IsValidHostname(host) && !StrIsIPValidator::IsValidIP(host, IPAddr::kAnyVersion)) {
            message = "The supplied value '" + std::string(host) + "' is not a valid hostname";
            return false;
        }
        return true;
    }
    // GSS_KRB5_NT_PRINCIPAL_NAME
    size_t at = FindUnescaped(name, '@');
    // Components are everything before the first unescaped '@', so "@R" has none.
    std::string_view components = name.substr(0, at);
    if (components.empty()) {
        message = "No components in a Kerberos principal name" + not_valid_for;
        return false;
    }
    // Because an '@' after a backslash is skipped, an open escape can only sit at the very end of
    // the whole name; it is refused before the component loop.
    if (EndsInOpenEscape(components)) {
        message = "An unfinished escape in a Kerberos principal name" + not_valid_for;
        return false;
    }
    // Each pass finds the next unescaped '/' relative to `start`, so `slash` is also the part's
    // length. For "a/b\/c" the parts are "a" and "b\/c"; "a//b" or a trailing '/' yields an empty
    // part and fails.
    for (size_t start = 0;;) {
        size_t slash = FindUnescaped(components.substr(start), '/');
        std::string_view part = components.substr(start, slash);
        if (part.empty()) {
            message = "An empty component in a Kerberos principal name" + not_valid_for;
            return false;
        }
        if (part.find('\0') != std::string_view::npos) {
            message = "A NUL byte in a Kerberos principal name" + not_valid_for;
            return false;
        }
        if (slash == std::string_view::npos) break;
        start += slash + 1;
    }
    if (at != std::string_view::npos) {
        id = "kerberos.realm.invalid";
        return StrIsValidKerberosRealmValidator::IsValidRealm(name.substr(at + 1), message);
    }
    return true;
}

Future<bool>* StrIsValidKerberosPrincipalNameValidator::ValidateInternal(
    const ResourceProperty& value, const Resource&, RestErrorInfoStore* errors, Queue&) const {
    std::string id, message;
    bool valid = Check(GetStringBase(value), id, message);
    return Verdict(valid, value, errors, id, message);
}

}  // namespace vorn
