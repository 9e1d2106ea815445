#include "resource/validator_factory.h"

#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "resource/config_metadata.h"
#include "resource/table_validator.h"
#include "resource/validators_file.h"
#include "resource/validators_kerberos.h"
#include "resource/validators_network.h"
#include "resource/validators_string.h"

namespace vorn {

namespace {

// What a validator will be handed: the property's own value at the top, a
// string property for the items of "each" and "one item".
struct Context {
    PropertyDataType data;
    PropertyType type;
    bool top;  // the property's own value (the metadata describes it)
};

bool IsText(const Context& c) {
    return c.data == PropertyDataType::kString || c.data == PropertyDataType::kConstString;
}
bool IsCollection(const Context& c) {
    return c.data == PropertyDataType::kListString || c.data == PropertyDataType::kSetString;
}

// A spec's settings, consumed one by one so that leftovers can be refused.
class Args {
  public:
    Args(const ValidatorSpec& spec, std::string& error) : spec_(spec), error_(error) {
        for (const auto& [name, value] : spec.args) values_[name].push_back(value);
    }

    bool Has(const std::string& name) const { return values_.count(name) > 0; }

    // The single text of a setting; false (with the error set) when it was
    // given several times.
    bool Text(const std::string& name, std::optional<std::string>& out) {
        auto it = values_.find(name);
        if (it == values_.end()) return true;
        used_.insert(name);
        if (it->second.size() != 1) return Fail("setting '" + name + "' must have one value");
        out = it->second.front();
        return true;
    }
    bool List(const std::string& name, std::vector<std::string>& out) {
        auto it = values_.find(name);
        if (it == values_.end()) return true;
        used_.insert(name);
        out = it->second;
        return true;
    }
    bool Bool(const std::string& name, std::optional<bool>& out) {
        std::optional<std::string> text;
        if (!Text(name, text)) return false;
        if (!text) return true;
        if (*text == "true") {
            out = true;
        } else if (*text == "false") {
            out = false;
        } else {
            return Fail("setting '" + name + "' must be true or false, not '" + *text + "'");
        }
        return true;
    }
    template <typename T>
    bool Number(const std::string& name, std::optional<T>& out) {
        std::optional<std::string> text;
        if (!Text(name, text)) return false;
        if (!text) return true;
        T value{};
        const char* begin = text->data();
        const char* end = begin + text->size();
        auto r = std::from_chars(begin, end, value);
        if (r.ec != std::errc() || r.ptr != end)
            return Fail("setting '" + name + "' is not a number of the right kind: '" + *text +
                        "'");
        out = value;
        return true;
    }

    // Refuses settings nobody asked for.
    bool CheckAllUsed() {
        for (const auto& [name, values] : values_)
            if (!used_.count(name)) return Fail("unknown setting '" + name + "'");
        return true;
    }

    bool Fail(const std::string& text) {
        error_ = spec_.name + ": " + text;
        return false;
    }

  private:
    const ValidatorSpec& spec_;
    std::string& error_;
    std::map<std::string, std::vector<std::string>> values_;
    std::set<std::string> used_;
};

class Builder {
  public:
    Builder(const PropertyMetadata& metadata, std::string& error)
        : metadata_(metadata), error_(error) {}

    std::shared_ptr<ValidatorBase> Build(const ValidatorSpec& spec, const Context& context);

  private:
    std::shared_ptr<ValidatorBase> Fail(const ValidatorSpec& spec, const std::string& text) {
        if (error_.empty()) error_ = spec.name + ": " + text;
        return nullptr;
    }
    // The one nested validator of `spec`, built for `context`.
    std::shared_ptr<ValidatorBase> OnlyChild(const ValidatorSpec& spec, const Context& context) {
        if (spec.children.size() != 1) {
            Fail(spec, "needs exactly one nested validator");
            return nullptr;
        }
        return Build(spec.children.front(), context);
    }
    bool IPVersion(Args& args, IPVersionSetting& target) {
        std::optional<std::string> text;
        if (!args.Text("ip_version", text)) return false;
        if (!text || *text == "any") {
            target.SetIPVersion(IPAddr::kAnyVersion);
        } else if (*text == "ipv4") {
            target.SetIPVersion(IPAddr::kIPv4Only);
        } else if (*text == "ipv6") {
            target.SetIPVersion(IPAddr::kIPv6Only);
        } else {
            return args.Fail("setting 'ip_version' must be ipv4, ipv6 or any, not '" + *text + "'");
        }
        return true;
    }

    std::shared_ptr<ValidatorBase> Make(const ValidatorSpec& spec, const Context& context,
                                        Args& args);

    const PropertyMetadata& metadata_;
    std::string& error_;
};

const Context kItemContext{PropertyDataType::kString, PropertyType::kString, false};

// The leaf validators that read their value as text.
bool IsTextValidator(std::string_view name) {
    static const std::set<std::string, std::less<>> names = {
        "ValidatorNumberRangeString",
        "StrIsIPValidator",
        "StrIsNetmaskValidator",
        "StrIsCIDRMaskValidator",
        "StrIsHostnameValidator",
        "IsNodeValidator",
        "StrIsDNSDomainValidator",
        "IsEmailAddressValidator",
        "StrIsMacAddressValidator",
        "StrIsReturnPathKeyValidator",
        "StrIsMemUsageValidator",
        "StrIsURLValidator",
        "StrIsCertPEMValidator",
        "RegexValidator",
        "StrIsRegexValidator",
        "StrIsEmptyValidator",
        "StrStartsWithValidator",
        "StrEndsWithValidator",
        "StrIsValidCipherListValidator",
        "StrIsValidSigAlgsListValidator",
        "FilenameValidator",
        "IsFileValidator",
        "StrIsValidKerberosRealmValidator",
        "StrIsValidKerberosServiceValidator",
        "StrIsValidKerberosPrincipalNameValidator",
    };
    return names.count(name) > 0;
}

std::shared_ptr<ValidatorBase> Builder::Build(const ValidatorSpec& spec, const Context& context) {
    Args args(spec, error_);
    std::optional<std::string> error_id, error_message;
    if (!args.Text("static_error_id", error_id) ||
        !args.Text("static_error_message", error_message))
        return nullptr;
    if (error_id.has_value() != error_message.has_value())
        return Fail(spec, "static_error_id and static_error_message go together");
    std::shared_ptr<ValidatorBase> validator = Make(spec, context, args);
    if (!validator || !args.CheckAllUsed()) return nullptr;
    if (error_id) validator->SetStaticError(new RestErrorInfo("", *error_id, *error_message));
    validator->CompleteSetup();
    return validator;
}

std::shared_ptr<ValidatorBase> Builder::Make(const ValidatorSpec& spec, const Context& context,
                                             Args& args) {
    const std::string& name = spec.name;
    const bool leaf = spec.children.empty();
    auto needs_text = [&]() -> bool {
        if (IsText(context)) return true;
        Fail(spec, "judges text, but the value is of type '" +
                       std::string(ResourceProperty::TypeToString(context.type)) + "'");
        return false;
    };
    auto needs_collection = [&]() -> bool {
        if (IsCollection(context)) return true;
        Fail(spec, "judges lists and sets, but the value is of type '" +
                       std::string(ResourceProperty::TypeToString(context.type)) + "'");
        return false;
    };
    auto no_children = [&]() -> bool {
        if (leaf) return true;
        Fail(spec, "takes no nested validators");
        return false;
    };

    // Combining validators.
    if (name == "AndValidator" || name == "OrValidator") {
        std::vector<std::shared_ptr<ValidatorBase>> members;
        for (const ValidatorSpec& child : spec.children) {
            auto member = Build(child, context);
            if (!member) return nullptr;
            members.push_back(std::move(member));
        }
        if (name == "AndValidator") {
            auto v = std::make_shared<AndValidator>();
            for (auto& m : members) v->AddValidator(std::move(m));
            return v;
        }
        auto v = std::make_shared<OrValidator>();
        for (auto& m : members) v->AddValidator(std::move(m));
        return v;
    }
    if (name == "NotValidator") {
        auto member = OnlyChild(spec, context);
        if (!member) return nullptr;
        auto v = std::make_shared<NotValidator>();
        v->SetValidator(std::move(member));
        return v;
    }
    if (name == "OneItemValidator") {
        if (!IsText(context) && !IsCollection(context))
            return Fail(spec, "judges text, lists and sets");
        auto member = OnlyChild(spec, kItemContext);
        if (!member) return nullptr;
        auto v = std::make_shared<OneItemValidator>();
        v->SetValidator(std::move(member));
        return v;
    }
    if (name == "DependsValidator") {
        if (!DependsValidator::CanJudge(context.data))
            return Fail(spec, "cannot tell whether a value of type '" +
                                  std::string(ResourceProperty::TypeToString(context.type)) +
                                  "' is set");
        auto member = OnlyChild(spec, context);
        if (!member) return nullptr;
        auto v = std::make_shared<DependsValidator>();
        v->SetValidator(std::move(member));
        return v;
    }
    if (name == "EachValidator") {
        if (!IsText(context) && !IsCollection(context))
            return Fail(spec, "judges text, lists and sets");
        std::optional<unsigned> minimum, maximum;
        if (!args.Number("min", minimum) || !args.Number("max", maximum)) return nullptr;
        auto member = OnlyChild(spec, kItemContext);
        if (!member) return nullptr;
        auto v = std::make_shared<EachValidator>();
        v->SetValidator(std::move(member));
        v->SetMinimum(minimum.value_or(0));
        v->SetMaximum(maximum.value_or(0));
        return v;
    }
    if (name == "OneOfValidator") {
        if (!no_children()) return nullptr;
        if (!IsText(context) && !IsCollection(context))
            return Fail(spec, "judges text, lists and sets");
        std::vector<std::string> values;
        if (!args.List("values", values)) return nullptr;
        if (values.empty()) return Fail(spec, "needs the allowed 'values'");
        auto v = std::make_shared<OneOfValidator>();
        for (const std::string& value : values) v->AddValue(value);
        return v;
    }
    if (name == "TableValidator") {
        const auto* table = dynamic_cast<const PropertyMetadataTable*>(&metadata_);
        if (!no_children()) return nullptr;
        if (!context.top || !table) return Fail(spec, "judges table properties only");
        return std::make_shared<TableValidator>(table);
    }
    if (!no_children()) return nullptr;

    // Values.
    if (name == "ValidatorEnumValue") {
        const auto* enumeration = dynamic_cast<const PropertyMetadataEnum*>(&metadata_);
        if (!context.top || !enumeration) return Fail(spec, "judges enumerations only");
        return std::make_shared<ValidatorEnumValue>(enumeration);
    }
    if (name == "ValidatorNumberRange") {
        switch (context.data) {
            case PropertyDataType::kPropInt: {
                std::optional<int64_t> low, high;
                if (!args.Number("min", low) || !args.Number("max", high)) return nullptr;
                return std::make_shared<ValidatorNumberRange<int64_t>>(
                    low.value_or(std::numeric_limits<int64_t>::min()),
                    high.value_or(std::numeric_limits<int64_t>::max()));
            }
            case PropertyDataType::kPropUInt64: {
                std::optional<uint64_t> low, high;
                if (!args.Number("min", low) || !args.Number("max", high)) return nullptr;
                return std::make_shared<ValidatorNumberRange<uint64_t>>(
                    low.value_or(0), high.value_or(std::numeric_limits<uint64_t>::max()));
            }
            case PropertyDataType::kPropFloat: {
                std::optional<double> low, high;
                if (!args.Number("min", low) || !args.Number("max", high)) return nullptr;
                return std::make_shared<ValidatorNumberRange<double>>(
                    low.value_or(-std::numeric_limits<double>::max()),
                    high.value_or(std::numeric_limits<double>::max()));
            }
            default:
                return Fail(spec, "judges numbers only (ValidatorNumberRangeString judges text)");
        }
    }
    const bool list_form = name == "FilenameListValidator" || name == "IsFileListValidator";
    if (list_form) {
        if (!needs_collection()) return nullptr;
    } else if (IsTextValidator(name)) {
        if (!needs_text()) return nullptr;
    } else {
        return Fail(spec, "unknown validator");
    }

    if (name == "ValidatorNumberRangeString") {
        std::optional<std::string> low, high;
        if (!args.Text("min", low) || !args.Text("max", high)) return nullptr;
        if (!low) low = "-9223372036854775808";
        const bool cardinal = !low->empty() && (*low)[0] >= '0' && (*low)[0] <= '9';
        if (!high) high = cardinal ? "18446744073709551615" : "9223372036854775807";
        if (!ValidatorNumberRange<std::string>::BoundsAreValid(*low, *high))
            return Fail(spec, "bounds '" + *low + "' and '" + *high + "' are not integers");
        return std::make_shared<ValidatorNumberRange<std::string>>(*low, *high);
    }
    if (name == "StrIsIPValidator") {
        auto v = std::make_shared<StrIsIPValidator>();
        return IPVersion(args, *v) ? v : nullptr;
    }
    if (name == "StrIsNetmaskValidator") {
        auto v = std::make_shared<StrIsNetmaskValidator>();
        return IPVersion(args, *v) ? v : nullptr;
    }
    if (name == "StrIsCIDRMaskValidator") {
        auto v = std::make_shared<StrIsCIDRMaskValidator>();
        return IPVersion(args, *v) ? v : nullptr;
    }
    if (name == "StrIsHostnameValidator") {
        auto v = std::make_shared<StrIsHostnameValidator>();
        std::optional<bool> resolve;
        if (!IPVersion(args, *v) || !args.Bool("resolve", resolve)) return nullptr;
        v->SetResolve(resolve.value_or(false));
        return v;
    }
    if (name == "IsNodeValidator") {
        auto v = std::make_shared<IsNodeValidator>();
        std::optional<bool> resolve;
        if (!IPVersion(args, *v) || !args.Bool("resolve_hostname", resolve)) return nullptr;
        v->SetResolveHostname(resolve.value_or(true));
        return v;
    }
    if (name == "StrIsDNSDomainValidator") return std::make_shared<StrIsDNSDomainValidator>();
    if (name == "IsEmailAddressValidator") {
        auto v = std::make_shared<IsEmailAddressValidator>();
        std::optional<bool> substitution;
        if (!args.Bool("hostname_substitution", substitution)) return nullptr;
        v->SetHostnameSubstitution(substitution.value_or(false));
        return v;
    }
    if (name == "StrIsMacAddressValidator") return std::make_shared<StrIsMacAddressValidator>();
    if (name == "StrIsReturnPathKeyValidator")
        return std::make_shared<StrIsReturnPathKeyValidator>();
    if (name == "StrIsMemUsageValidator") {
        auto v = std::make_shared<StrIsMemUsageValidator>();
        std::optional<uint64_t> maximum;
        if (!args.Number("max_absolute_value", maximum)) return nullptr;
        if (maximum) v->SetMaxAbsoluteValue(*maximum);
        return v;
    }
    if (name == "StrIsURLValidator") return std::make_shared<StrIsURLValidator>();
    if (name == "StrIsCertPEMValidator") return std::make_shared<StrIsCertPEMValidator>();
    if (name == "RegexValidator") {
        std::optional<std::string> expression;
        if (!args.Text("regex", expression)) return nullptr;
        if (!expression) return Fail(spec, "needs the setting 'regex'");
        auto v = std::make_shared<RegexValidator>();
        std::string message;
        if (v->SetRegex(*expression, message) != 0)
            return Fail(spec, "the expression '" + *expression + "' does not compile: " + message);
        return v;
    }
    if (name == "StrIsRegexValidator") return std::make_shared<StrIsRegexValidator>();
    if (name == "StrIsEmptyValidator") return std::make_shared<StrIsEmptyValidator>();
    if (name == "StrStartsWithValidator" || name == "StrEndsWithValidator") {
        std::optional<std::string> comparison;
        if (!args.Text("comparison", comparison)) return nullptr;
        if (!comparison) return Fail(spec, "needs the setting 'comparison'");
        if (name == "StrStartsWithValidator") {
            auto v = std::make_shared<StrStartsWithValidator>();
            v->SetComparisonString(*comparison);
            return v;
        }
        auto v = std::make_shared<StrEndsWithValidator>();
        v->SetComparisonString(*comparison);
        return v;
    }
    if (name == "StrIsValidCipherListValidator" || name == "StrIsValidSigAlgsListValidator") {
        std::optional<bool> fips;
        if (!args.Bool("fips_mode", fips)) return nullptr;
        std::shared_ptr<SSLSettingValidator> v;
        if (name == "StrIsValidCipherListValidator")
            v = std::make_shared<StrIsValidCipherListValidator>();
        else
            v = std::make_shared<StrIsValidSigAlgsListValidator>();
        v->SetFIPSMode(fips.value_or(false));
        return v;
    }
    if (name == "FilenameValidator") return std::make_shared<FilenameValidator>();
    if (name == "FilenameListValidator") return std::make_shared<FilenameListValidator>();
    if (name == "IsFileValidator" || name == "IsFileListValidator") {
        std::shared_ptr<IsFileValidator> v;
        if (name == "IsFileValidator")
            v = std::make_shared<IsFileValidator>();
        else
            v = std::make_shared<IsFileListValidator>();
        std::optional<std::string> prefix, suffix;
        std::optional<bool> executable;
        if (!args.Text("path_prefix", prefix) || !args.Text("path_suffix", suffix) ||
            !args.Bool("path_executable", executable))
            return nullptr;
        v->SetPathPrefix(prefix.value_or(""));
        v->SetPathSuffix(suffix.value_or(""));
        v->SetPathExecutable(!executable   ? Ternary::kUnset
                             : *executable ? Ternary::kTrue
                                           : Ternary::kFalse);
        return v;
    }
    if (name == "StrIsValidKerberosRealmValidator")
        return std::make_shared<StrIsValidKerberosRealmValidator>();
    if (name == "StrIsValidKerberosServiceValidator")
        return std::make_shared<StrIsValidKerberosServiceValidator>();
    if (name == "StrIsValidKerberosPrincipalNameValidator") {
        auto v = std::make_shared<StrIsValidKerberosPrincipalNameValidator>();
        std::optional<std::string> format;
        if (!args.Text("format", format)) return nullptr;
        if (format) {
            if (!StrIsValidKerberosPrincipalNameValidator::IsSupportedFormat(*format))
                return Fail(spec, "unsupported format '" + *format + "'");
            v->SetFormat(*format);
        }
        return v;
    }
    return Fail(spec, "unknown validator");
}

}  // namespace

std::shared_ptr<ValidatorBase> BuildValidator(const std::vector<ValidatorSpec>& specs,
                                              const PropertyMetadata& metadata,
                                              std::string& error) {
    error.clear();
    if (specs.empty()) return nullptr;
    const Context top{metadata.GetDataType(), metadata.GetType(), true};
    Builder builder(metadata, error);
    std::string where = metadata.GetName().Name();
    if (specs.size() == 1) {
        auto v = builder.Build(specs.front(), top);
        if (!v) error = where + ": " + error;
        return v;
    }
    // All must pass, as with an AndValidator, but each keeps its own
    // message: schemas pair checks such as a file-name test with a pattern
    // whose message says what the pattern wants.
    auto all = std::make_shared<SequenceValidator>();
    for (const ValidatorSpec& spec : specs) {
        auto v = builder.Build(spec, top);
        if (!v) {
            error = where + ": " + error;
            return nullptr;
        }
        all->AddValidator(std::move(v));
    }
    all->CompleteSetup();
    return all;
}

int InstallValidators(ConfigMetadata& metadata, std::string& error) {
    error.clear();
    std::vector<PropertyMetadata*> records;
    for (const PropertyMetadata* record : metadata.GetPropertiesInOrder()) {
        // The schema owns its records; this walk is the one place that
        // changes them after Init, before they are used.
        auto* mutable_record = const_cast<PropertyMetadata*>(record);
        records.push_back(mutable_record);
        if (auto* table = dynamic_cast<const PropertyMetadataTable*>(record)) {
            for (const auto& [name, field] : table->GetFields()) records.push_back(field.get());
        }
    }
    for (PropertyMetadata* record : records) {
        std::string problem;
        if (record->RebuildValidators(problem) != 0) {
            if (!error.empty()) error += '\n';
            error += problem;
        }
    }
    return error.empty() ? 0 : -1;
}

}  // namespace vorn
