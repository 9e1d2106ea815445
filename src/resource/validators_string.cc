/*
 * Validators for resource property values. Each ValidateInternal reads the property's text or
 * number, computes one boolean and passes it to Verdict with an error code and message. The
 * helpers in the anonymous namespaces do the shared work: trimming, digit checks, integer parsing
 * with std::from_chars, number formatting and reading OpenSSL's error queue. The certificate and
 * cipher-list checks run OpenSSL on throwaway objects and clear its thread-local error queue
 * before or after use, so stale errors don't leak into a later message. The FIPS suite names are
 * computed once into a function-local static and shared by every cipher-list check.
 */
#include "resource/validators_string.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <charconv>
#include <memory>
#include <set>
#include <string>
#include <system_error>

#include "foundation/fatal.h"
#include "foundation/ip_addr.h"
#include "resource/property_metadata.h"
#include "resource/validators_network.h"
#include "tls/tls_settings.h"

namespace vorn {

namespace {

// Strips every byte at or below the space character (control characters and space) from both ends
// and leaves the interior alone. An all-blank text gives an empty view that points into the
// caller's string.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

bool AllDigits(std::string_view text) {
    // Empty text is not a number, and only ASCII digits count, so a sign makes this false.
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// "[+-]digits" with nothing around it.
bool IsIntegerText(std::string_view text) {
    // Only one leading sign is removed, so "+-5" and a lone "-" still fail AllDigits.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    return AllDigits(text);
}

// Parses integer text (IsIntegerText already true). Returns false when the
// number does not fit T.
template <typename T>
bool ParseInteger(std::string_view text, T& out) {
    // from_chars rejects a leading '+', so it is stripped here. A '-' is kept: a signed T accepts
    // it, and an unsigned T makes from_chars fail.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    // A number too large for T sets result_out_of_range (for example "9223372036854775808" into
    // int64_t). The ptr test rejects any unread trailing characters.
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

template <typename T>
std::string FormatNumber(T number) {
    // Floating bounds are printed through a FloatProperty's Dump with an empty name. Integral
    // bounds use std::to_string.
    if constexpr (std::is_floating_point_v<T>) {
        std::string out;
        FloatProperty(PropertyName(), number).Dump(out);
        return out;
    } else {
        return std::to_string(number);
    }
}

std::string LibraryErrorText(std::string_view fallback) {
    // ERR_get_error removes the oldest queued error, and its reason string is used when it has
    // one. Otherwise the fallback is used. The queue is then cleared, so leftovers never reach the
    // next call.
    unsigned long code = ERR_get_error();
    std::string text;
    if (code != 0) {
        const char* reason = ERR_reason_error_string(code);
        text = reason ? reason : fallback;
    } else {
        text = fallback;
    }
    ERR_clear_error();
    return text;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // Compares byte by byte with ASCII tolower after a length check, so "gb" equals "GB" but "G"
    // does not.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// ValidatorEnumValue

Future<bool>* ValidatorEnumValue::ValidateInternal(const ResourceProperty& value, const Resource&,
                                                   RestErrorInfoStore* errors, Queue&) const {
    const std::string& text = GetStringBase(value);
    // A non-null lookup result means the text is a known identifier. The lookup runs on every
    // validation.
    bool valid = metadata_->GetValueByID(text) != nullptr;
    return Verdict(valid, value, errors, "enum.invalid",
                   "The value '" + ShownValue(value) +
                       "' is invalid, it must be one of: " + metadata_->GetValuesText());
}

// ValidatorNumberRange

template <typename T>
Future<bool>* ValidatorNumberRange<T>::ValidateInternal(const ResourceProperty& value,
                                                        const Resource&, RestErrorInfoStore* errors,
                                                        Queue&) const {
    const auto* number = dynamic_cast<const ResourcePropertyImpl<T>*>(&value);
    // A property that does not hold T is a fatal error, not an invalid value.
    if (!number) VORN_FATAL("Unhandled data type passed to validator");
    const T v = number->GetValue();
    // Written so that NaN is out of range.
    const bool valid = v >= minimum_ && v <= maximum_;
    // Bounds are formatted with FormatNumber, so the message reads, for example, "must be within
    // 1-10".
    return Verdict(valid, value, errors, "num.out_of_range",
                   "Value '" + value.DumpToString() + "' must be within " + FormatNumber(minimum_) +
                       "-" + FormatNumber(maximum_));
}

// These explicit instantiations supply the only T for which this template's ValidateInternal is
// defined.
template class ValidatorNumberRange<int64_t>;
template class ValidatorNumberRange<uint64_t>;
template class ValidatorNumberRange<double>;

bool ValidatorNumberRange<std::string>::BoundsAreValid(std::string_view minimum,
                                                       std::string_view maximum) {
    // Only the form and the fit of each bound are checked. A minimum above the maximum passes
    // here, and then no value falls in range.
    if (!IsIntegerText(minimum) || !IsIntegerText(maximum)) return false;
    // An unsigned minimum selects cardinal mode. For example, "0","18446744073709551615" is valid,
    // while "-1","18446744073709551615" is not, because the maximum overflows int64_t.
    if (AllDigits(minimum)) {
        uint64_t low = 0, high = 0;
        // maximum[0] is readable because IsIntegerText has already rejected empty text.
        return ParseInteger(minimum, low) && maximum[0] != '-' && ParseInteger(maximum, high);
    }
    int64_t low = 0, high = 0;
    return ParseInteger(minimum, low) && ParseInteger(maximum, high);
}

int ValidatorNumberRange<std::string>::Check(std::string_view text) const {
    // Text that is not integer-shaped is code 1 (a type error). Every later failure is code 2.
    if (!IsIntegerText(text)) return 1;
    if (AllDigits(minimum_)) {
        // Cardinal comparison: any negative value is below the range.
        if (text[0] == '-') {
            int64_t negative = 0;
            if (!ParseInteger(text, negative) || negative != 0) return 2;
            text = "0";
        }
        uint64_t v = 0, low = 0, high = 0;
        if (!ParseInteger(text, v)) return 2;
        // The bounds are parsed again on each call. Bounds that don't fit make every value out of
        // range instead of a type error.
        if (!ParseInteger(std::string_view(minimum_), low) ||
            !ParseInteger(std::string_view(maximum_), high))
            return 2;
        return v >= low && v <= high ? 0 : 2;
    }
    // Signed mode. For example, with bounds "-10" and "10", the text "+7" parses to 7 and returns
    // 0.
    int64_t v = 0, low = 0, high = 0;
    if (!ParseInteger(text, v)) return 2;
    if (!ParseInteger(std::string_view(minimum_), low) ||
        !ParseInteger(std::string_view(maximum_), high))
        return 2;
    return v >= low && v <= high ? 0 : 2;
}

Future<bool>* ValidatorNumberRange<std::string>::ValidateInternal(const ResourceProperty& value,
                                                                  const Resource&,
                                                                  RestErrorInfoStore* errors,
                                                                  Queue&) const {
    const std::string& text = GetStringBase(value);
    // Code 0 passes with no error. Code 1 reports num.type. Code 2 reports num.out_of_range using
    // the bounds' own text.
    switch (Check(text)) {
        case 0:
            return Verdict(true, value, errors, {}, {});
        case 1:
            return Verdict(false, value, errors, "num.type",
                           "Value '" + ShownValue(value) + "' is not an integer.");
        default:
            return Verdict(
                false, value, errors, "num.out_of_range",
                "Value '" + ShownValue(value) + "' must be within " + minimum_ + "-" + maximum_);
    }
}

// Regular expressions

int RegexValidator::SetRegex(std::string_view expression, std::string& error) {
    // The unwrapped expression is stored even when compiling fails, because it is what the error
    // message quotes.
    expression_ = expression;
    // The group keeps an alternation inside the anchors: "a|b" must match
    // all of "a" or all of "b", not any text starting with "a".
    return regex_.Compile("^(?:" + std::string(expression) + ")$", error);
}

Future<bool>* RegexValidator::ValidateInternal(const ResourceProperty& value, const Resource&,
                                               RestErrorInfoStore* errors, Queue&) const {
    const std::string& text = GetStringBase(value);
    // Since the compiled pattern is anchored at both ends, a successful Search means the whole
    // text matched.
    return Verdict(regex_.Search(text), value, errors, "string.invalid",
                   "The supplied value '" + ShownValue(value) + "' does not match regex '" +
                       expression_ + "'");
}

Future<bool>* StrIsRegexValidator::ValidateInternal(const ResourceProperty& value, const Resource&,
                                                    RestErrorInfoStore* errors, Queue&) const {
    const std::string& text = GetStringBase(value);
    // A fresh regex compiles the value itself, without anchors. The compiler's message is appended
    // to the error text when compiling does not return 0.
    ValidatorRegex regex;
    std::string message;
    bool valid = regex.Compile(text, message) == 0;
    return Verdict(
        valid, value, errors, "string.invalid_regex",
        "The value '" + ShownValue(value) + "' is not a valid " + "regular expression: " + message);
}

// Simple text checks

Future<bool>* StrIsEmptyValidator::ValidateInternal(const ResourceProperty& value, const Resource&,
                                                    RestErrorInfoStore* errors, Queue&) const {
    const std::string& text = GetStringBase(value);
    // Only a text of length zero passes, so a text of blanks is rejected.
    return Verdict(text.empty(), value, errors, "string.not_empty",
                   "The supplied value '" + ShownValue(value) + "' is not an empty string");
}

Future<bool>* StrStartsWithValidator::ValidateInternal(const ResourceProperty& value,
                                                       const Resource&, RestErrorInfoStore* errors,
                                                       Queue&) const {
    const std::string& text = GetStringBase(value);
    // substr clamps to the text's length. A text shorter than comparison_ yields a shorter view
    // and fails, and an empty comparison_ accepts every text.
    bool valid = std::string_view(text).substr(0, comparison_.size()) == comparison_;
    return Verdict(
        valid, value, errors, "string.invalid",
        "The supplied value '" + ShownValue(value) + "' does not start with '" + comparison_ + "'");
}

Future<bool>* StrEndsWithValidator::ValidateInternal(const ResourceProperty& value, const Resource&,
                                                     RestErrorInfoStore* errors, Queue&) const {
    const std::string& text = GetStringBase(value);
    // The size test runs first so that the unsigned subtraction cannot wrap, for example with text
    // "ab" and comparison "abc".
    bool valid =
        text.size() >= comparison_.size() &&
        text.compare(text.size() - comparison_.size(), comparison_.size(), comparison_) == 0;
    return Verdict(
        valid, value, errors, "string.invalid",
        "The supplied value '" + ShownValue(value) + "' does not end with '" + comparison_ + "'");
}

// Memory amounts

Future<bool>* StrIsMemUsageValidator::ValidateInternal(const ResourceProperty& value,
                                                       const Resource&, RestErrorInfoStore* errors,
                                                       Queue&) const {
    const std::string& text = GetStringBase(value);
    // The text is trimmed as a whole, and the suffix is trimmed again below, so " 2 GB " is read
    // as 2 and "GB".
    std::string_view rest = Trim(text);
    // The number: digits with an optional fraction.
    size_t end = 0;
    while (end < rest.size() && std::isdigit(static_cast<unsigned char>(rest[end]))) ++end;
    // whole_digits counts only the digits before any '.', so ".5" is caught by the check below.
    size_t whole_digits = end;
    if (end < rest.size() && rest[end] == '.') {
        ++end;
        while (end < rest.size() && std::isdigit(static_cast<unsigned char>(rest[end]))) ++end;
    }
    std::string number(rest.substr(0, end));
    std::string_view suffix = Trim(rest.substr(end));
    const std::string invalid = "The supplied RAM amount " + ShownValue(value) + " is invalid";
    // This rejects no leading digits, a dangling dot ("5.") and numbers longer than 30 characters.
    // number.back() is reached only after whole_digits proves the number non-empty.
    if (whole_digits == 0 || number.back() == '.' || number.size() > 30)
        return Verdict(false, value, errors, "memusage.valid", invalid);
    // The scan left only digits and at most one dot, so strtod reads the whole number.
    const double amount = std::strtod(number.c_str(), nullptr);
    // A percentage must match "%" exactly and is never checked against max_gigabytes_. For
    // example, "50%" passes and "99.5%" fails.
    if (suffix == "%") {
        return Verdict(amount <= 99, value, errors, "memusage.valid",
                       "The supplied RAM percentage is greater than 99% ");
    }
    double megabytes = 0;
    // No suffix means megabytes. For example, "1.5gb" becomes 1536 megabytes.
    if (suffix.empty() || EqualsIgnoreCase(suffix, "MB"))
        megabytes = amount;
    else if (EqualsIgnoreCase(suffix, "GB"))
        megabytes = amount * 1024;
    else
        return Verdict(false, value, errors, "memusage.valid", invalid);
    // The limit is compared in megabytes. For example, with max_gigabytes_ at 4 (4096), "4GB"
    // passes and "4097" fails.
    if (max_gigabytes_ && megabytes > static_cast<double>(*max_gigabytes_) * 1024) {
        return Verdict(
            false, value, errors, "memusage.valid",
            "The supplied RAM amount is greater than " + std::to_string(*max_gigabytes_) + "GB");
    }
    return Verdict(true, value, errors, {}, {});
}

// URLs

bool StrIsURLValidator::ParseURL(std::string_view text, std::string& reason) {
    // colon is the index of the first "://". An index of 0 means the scheme is empty.
    size_t colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) {
        reason = "missing scheme";
        return false;
    }
    std::string_view scheme = text.substr(0, colon);
    // The scheme is non-empty here. It must start with a letter and may then hold only letters,
    // digits, '+', '-' and '.'.
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) {
        reason = "invalid scheme";
        return false;
    }
    for (char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            reason = "invalid scheme";
            return false;
        }
    }
    std::string_view rest = text.substr(colon + 3);
    // The authority ends at the first '/', '?' or '#'. Everything from there on is the tail, which
    // is checked only for characters.
    size_t authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view tail =
        authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    // User information up to the last '@' is dropped, so "user:pw@host:80" leaves "host:80".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.empty()) {
        reason = "missing host";
        return false;
    }
    std::string_view host, port;
    bool have_port = false;
    // For a bracketed host, the text between the brackets must parse as IPv6, and only ":port" may
    // follow ']'.
    if (authority[0] == '[') {
        size_t close = authority.find(']');
        IPAddr address;
        if (close == std::string_view::npos ||
            !IPAddr::Parse(authority.substr(1, close - 1), address) || !address.IsIPv6()) {
            reason = "invalid IPv6 address";
            return false;
        }
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                reason = "invalid host";
                return false;
            }
            have_port = true;
            port = after.substr(1);
        }
    } else {
        // The last ':' separates the port. With no ':', substr(0, npos) keeps the whole authority
        // as the host. For example, "example.com:8080" gives host "example.com" and port "8080".
        size_t last = authority.rfind(':');
        host = authority.substr(0, last);
        if (last != std::string_view::npos) {
            have_port = true;
            port = authority.substr(last + 1);
        }
        // The host passes if either the IP-address check or the host-name check accepts it.
        if (!IPAddr::IsValid(host) && !IsValidHostname(host)) {
            reason = "invalid host";
            return false;
        }
    }
    if (have_port) {
        unsigned number = 0;
        auto r = std::from_chars(port.data(), port.data() + port.size(), number);
        // The port must be all digits and within 1..65535. AllDigits rejects an empty port
        // ("host:"), and ":0" is out of range.
        if (!AllDigits(port) || r.ec != std::errc() || number < 1 || number > 65535) {
            reason = "invalid port";
            return false;
        }
    }
    // The tail may not hold control characters, spaces or DEL. Every other byte, including
    // non-ASCII, is accepted.
    for (char c : tail) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
            reason = "invalid character in path";
            return false;
        }
    }
    return true;
}

Future<bool>* StrIsURLValidator::ValidateInternal(const ResourceProperty& value, const Resource&,
                                                  RestErrorInfoStore* errors, Queue&) const {
    const std::string& text = GetStringBase(value);
    std::string reason;
    bool valid = ParseURL(text, reason);
    return Verdict(
        valid, value, errors, "string.url_invalid",
        "The supplied value '" + ShownValue(value) + "' is not a valid URL. Error: " + reason);
}

// PEM certificates

bool StrIsCertPEMValidator::ParseCertificates(std::string_view text, std::string& reason) {
    // Text without both PEM markers is rejected before OpenSSL is involved.
    if (text.find("-----BEGIN CERTIFICATE-----") == std::string_view::npos ||
        text.find("-----END CERTIFICATE-----") == std::string_view::npos) {
        reason = "no PEM certificate found";
        return false;
    }
    // Clearing first makes the error peeked below belong to this parse only.
    ERR_clear_error();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
    if (!bio) {
        reason = LibraryErrorText("out of memory");
        return false;
    }
    int count = 0;
    // Reads certificates until a read fails. Each certificate is freed at once, because only
    // whether it parses matters.
    for (;;) {
        X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
        if (cert) {
            X509_free(cert);
            ++count;
            continue;
        }
        // The newest error is peeked without removing it, so LibraryErrorText can still report the
        // oldest one.
        unsigned long code = ERR_peek_last_error();
        // Running out of PEM blocks after at least one certificate is the
        // normal end; anything else is a damaged certificate.
        if (count > 0 && ERR_GET_LIB(code) == ERR_LIB_PEM &&
            ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
            ERR_clear_error();
            return true;
        }
        // This covers no certificate at all (count is 0) and a damaged block after good ones.
        reason = LibraryErrorText("could not parse the certificate");
        return false;
    }
}

Future<bool>* StrIsCertPEMValidator::ValidateInternal(const ResourceProperty& value,
                                                      const Resource&, RestErrorInfoStore* errors,
                                                      Queue&) const {
    const std::string& text = GetStringBase(value);
    std::string reason;
    bool valid = ParseCertificates(text, reason);
    return Verdict(valid, value, errors, "string.pem_invalid",
                   "The supplied value '" + ShownValue(value) +
                       "' is not a valid PEM-encoded certificate. Error: " + reason);
}

// TLS lists

namespace {

struct FreeCtx {
    // Lets CtxPtr free its context on every return path.
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, FreeCtx>;

bool IsTLS13(const SSL_CIPHER* cipher) {
    // TLS 1.3 suite codes have 0x13 as their high byte.
    return (SSL_CIPHER_get_protocol_id(cipher) >> 8) == 0x13;
}

// The suites of earlier versions that the library counts as FIPS-approved,
// by name.
const std::set<std::string>& FIPSSuites() {
    // The static local is built once, on first use. If the context or the "FIPS" cipher string
    // fails, the set stays empty for the life of the process, and no earlier-version suite then
    // counts as FIPS.
    static const std::set<std::string> suites = [] {
        std::set<std::string> names;
        CtxPtr ctx(SSL_CTX_new(TLS_method()));
        if (ctx && SSL_CTX_set_cipher_list(ctx.get(), "FIPS") == 1) {
            STACK_OF(SSL_CIPHER)* list = SSL_CTX_get_ciphers(ctx.get());
            for (int i = 0; i < sk_SSL_CIPHER_num(list); ++i) {
                const SSL_CIPHER* c = sk_SSL_CIPHER_value(list, i);
                if (!IsTLS13(c)) names.insert(SSL_CIPHER_get_name(c));
            }
        }
        // Discards any errors left by building the list, so they don't surface in a later message.
        ERR_clear_error();
        return names;
    }();
    return suites;
}

bool IsFIPSTLS13Suite(std::string_view name) {
    // TLS 1.3 suites are judged by this fixed list of names instead of by FIPSSuites.
    return name == "TLS_AES_128_GCM_SHA256" || name == "TLS_AES_256_GCM_SHA384" ||
           name == "TLS_AES_128_CCM_SHA256" || name == "TLS_AES_128_CCM_8_SHA256";
}

}  // namespace

bool StrIsValidCipherListValidator::IsValidCipherList(std::string_view list, bool fips_mode) {
    std::string reason;
    // The list must first be acceptable to the TLS settings. Their reason text is not used.
    if (CheckCipherList(list, reason) != 0) return false;
    if (!fips_mode) return true;
    CtxPtr ctx(SSL_CTX_new(TLS_method()));
    if (!ctx) return false;
    SSL_CTX_set_security_level(ctx.get(), 0);
    // The list is applied to a throwaway context, and the suites it leaves selected are counted.
    if (ApplyCipherList(ctx.get(), list, reason) != 0) return false;
    // Each family needs one FIPS suite. For example, a selection with only TLS 1.3 AES-GCM suites
    // leaves fips12 false and fails.
    bool fips13 = false, fips12 = false;
    STACK_OF(SSL_CIPHER)* selected = SSL_CTX_get_ciphers(ctx.get());
    for (int i = 0; i < sk_SSL_CIPHER_num(selected); ++i) {
        const SSL_CIPHER* c = sk_SSL_CIPHER_value(selected, i);
        const char* name = SSL_CIPHER_get_name(c);
        if (IsTLS13(c))
            fips13 = fips13 || IsFIPSTLS13Suite(name);
        else
            fips12 = fips12 || FIPSSuites().count(name) > 0;
    }
    // Clears errors from applying the list before returning.
    ERR_clear_error();
    return fips13 && fips12;
}

Future<bool>* StrIsValidCipherListValidator::ValidateInternal(const ResourceProperty& value,
                                                              const Resource&,
                                                              RestErrorInfoStore* errors,
                                                              Queue&) const {
    const std::string& text = GetStringBase(value);
    // FIPS mode is read from the shared setting on each validation.
    return Verdict(IsValidCipherList(text, GetFIPSMode()), value, errors, "string.invalid",
                   "The supplied cipher list '" + ShownValue(value) + "' is not valid.");
}

Future<bool>* StrIsValidSigAlgsListValidator::ValidateInternal(const ResourceProperty& value,
                                                               const Resource&,
                                                               RestErrorInfoStore* errors,
                                                               Queue&) const {
    const std::string& text = GetStringBase(value);
    std::string reason;
    // The reason from the TLS settings' check goes into the message. FIPS mode plays no part in
    // this check.
    bool valid = CheckSigAlgsList(text, reason) == 0;
    return Verdict(valid, value, errors, "string.invalid",
                   "The supplied signature algorithms  list is not valid: " + reason);
}

}  // namespace vorn
