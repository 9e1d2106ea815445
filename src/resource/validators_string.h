// Leaf validators of values and texts: enumeration values, number ranges,
// regular expressions, fixed prefixes and suffixes, memory amounts, URLs,
// PEM certificates and TLS cipher and signature-algorithm lists.
//
// Each decides at once: it answers a future already holding its verdict and,
// for an invalid value with an error store, records its message (or its
// static error) under the property's name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "resource/validator.h"
#include "resource/validator_regex.h"

namespace vorn {

class PropertyMetadataEnum;

// The value must be the identifier of one of the enumeration's values
// (read at validation time, so values added after construction count).
class ValidatorEnumValue : public ValidatorBase {
  public:
    // `metadata` is not owned and must outlive the validator.
    explicit ValidatorEnumValue(const PropertyMetadataEnum* metadata) : metadata_(metadata) {}
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;

  private:
    const PropertyMetadataEnum* metadata_;
};

// A number within inclusive bounds. T is int64_t (integer and unsigned
// integer values), uint64_t (unsigned 64-bit values) or double (floats).
template <typename T>
class ValidatorNumberRange : public ValidatorBase {
  public:
    static_assert(std::is_arithmetic_v<T>);
    ValidatorNumberRange(T minimum, T maximum) : minimum_(minimum), maximum_(maximum) {}
    void SetMinimum(T minimum) { minimum_ = minimum; }
    void SetMaximum(T maximum) { maximum_ = maximum; }
    T GetMinimum() const { return minimum_; }
    T GetMaximum() const { return maximum_; }
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;

  private:
    T minimum_;
    T maximum_;
};

// Text holding an integer within bounds that are themselves held as text.
// When the minimum is written without a sign the value must be a cardinal
// and is compared as an unsigned 64-bit number (a negative value is out of
// range); otherwise value and bounds compare as signed 64-bit numbers.
template <>
class ValidatorNumberRange<std::string> : public ValidatorBase {
  public:
    ValidatorNumberRange() = default;
    ValidatorNumberRange(std::string minimum, std::string maximum)
        : minimum_(std::move(minimum)), maximum_(std::move(maximum)) {}
    void SetMinimum(std::string_view minimum) { minimum_ = minimum; }
    void SetMaximum(std::string_view maximum) { maximum_ = maximum; }
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;

    // The check itself: 0 valid, 1 not an integer, 2 out of range.
    int Check(std::string_view text) const;
    // Whether bounds written this way can be compared (both integers of the
    // mode the minimum selects).
    static bool BoundsAreValid(std::string_view minimum, std::string_view maximum);

  private:
    std::string minimum_;
    std::string maximum_;
};

// The whole text must match the expression (PCRE2).
class RegexValidator : public ValidatorBase {
  public:
    // Returns 0, or -1 with the compiler's message when the expression does
    // not compile (then nothing matches).
    int SetRegex(std::string_view expression, std::string& error);
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;

  private:
    std::string expression_;
    ValidatorRegex regex_;
};

// The text must compile as a regular expression.
class StrIsRegexValidator : public ValidatorBase {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
};

class StrIsEmptyValidator : public ValidatorBase {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
};

// A text check against one configured text (starts with, ends with).
class ComparisonStringValidator : public ValidatorBase {
  public:
    void SetComparisonString(std::string_view text) { comparison_ = text; }

  protected:
    std::string comparison_;
};

class StrStartsWithValidator : public ComparisonStringValidator {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
};

class StrEndsWithValidator : public ComparisonStringValidator {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
};

// An amount of memory: after trimming, a number followed by "%" (at most
// 99), or by "MB", "GB" or nothing (megabytes). An absolute amount may not
// exceed the configured maximum.
class StrIsMemUsageValidator : public ValidatorBase {
  public:
    // The largest absolute amount, in gigabytes; unset means no limit.
    void SetMaxAbsoluteValue(uint64_t gigabytes) { max_gigabytes_ = gigabytes; }
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;

  private:
    std::optional<uint64_t> max_gigabytes_;
};

// "scheme://host[:port][/path][?query][#fragment]", with optional user
// information before the host; the host is a host name, an IPv4 address
// or a bracketed IPv6 address.
class StrIsURLValidator : public ValidatorBase {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
    // True for an acceptable URL; otherwise false with the reason.
    static bool ParseURL(std::string_view text, std::string& reason);
};

// Text holding one or more PEM certificates (a certificate and its chain),
// each of which parses as X.509.
class StrIsCertPEMValidator : public ValidatorBase {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
    static bool ParseCertificates(std::string_view text, std::string& reason);
};

// Shared setting of the TLS list validators. In FIPS mode the cipher-list
// validator accepts only lists that leave FIPS-approved suites in force; the
// signature-algorithm list has no rule of its own for it.
class SSLSettingValidator : public ValidatorBase {
  public:
    void SetFIPSMode(bool on) { fips_mode_ = on; }
    bool GetFIPSMode() const { return fips_mode_; }

  private:
    bool fips_mode_ = false;
};

// A cipher list as the REST port's TLS settings accept it. In FIPS mode
// the suites it selects for TLS 1.3 and for earlier versions must each
// include at least one FIPS-approved suite.
class StrIsValidCipherListValidator : public SSLSettingValidator {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
    static bool IsValidCipherList(std::string_view list, bool fips_mode);
};

// A signature-algorithm list as the REST port's TLS settings accept it.
class StrIsValidSigAlgsListValidator : public SSLSettingValidator {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
};

}  // namespace vorn
