/*
 * Turns a property's validator specs from the schema into validator objects and installs them on
 * schema records. Builder::Build handles one spec: it reads the static-error settings, finds the
 * spec's row in kValidators, and checks nesting and whether the row can judge the Context. It then
 * calls the row's builder with a Parts, which reads settings through Args and builds nested specs
 * recursively. Settings no builder read are refused afterwards, and only then are the static error
 * set and CompleteSetup called. BuildValidator wraps several top-level specs in a
 * SequenceValidator, and InstallValidators rebuilds every record, table fields included,
 * collecting every problem.
 */
#include "resource/validator_factory.h"

#include <charconv>
#include <cstdint>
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
    // Decides, through the Judges entries below, which rows may judge the value.
    PropertyDataType data;
    // Used only to name the type in refusal texts.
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
    // Groups repeated settings under one name in their given order. A setting listed twice becomes
    // a two-element entry, which Text refuses and List keeps.
    Args(const ValidatorSpec& spec, std::string& error) : spec_(spec), error_(error) {
        for (const auto& [name, value] : spec.args) values_[name].push_back(value);
    }

    bool Has(const std::string& name) const { return values_.count(name) > 0; }

    // The single text of a setting; false (with the error set) when it was
    // given several times.
    bool Text(const std::string& name, std::optional<std::string>& out) {
        auto it = values_.find(name);
        // An absent setting is not an error: `out` keeps its value, and each builder chooses the
        // default.
        if (it == values_.end()) return true;
        // Marked used before the count check, so a setting given twice is reported as such rather
        // than as unknown.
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
        // Only the exact lowercase texts "true" and "false" are accepted; "True" or "1" is
        // refused.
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
        // from_chars must consume the whole text, so "12x", " 12" and "+12" are refused. So are
        // "-1" for unsigned types and any value outside T's range.
        auto r = std::from_chars(begin, end, value);
        if (r.ec != std::errc() || r.ptr != end)
            return Fail("setting '" + name + "' is not a number of the right kind: '" + *text +
                        "'");
        out = value;
        return true;
    }

    // Refuses settings nobody asked for.
    bool CheckAllUsed() {
        // Walks the settings in name order, so the unread name that comes first alphabetically is
        // the one reported.
        for (const auto& [name, values] : values_)
            if (!used_.count(name)) return Fail("unknown setting '" + name + "'");
        return true;
    }

    // Unlike Builder::Fail, this overwrites any earlier error in the shared string.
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

// Each validator a schema may name has one row in kValidators: its name,
// the values it can judge, whether it holds nested validators, and the
// function that builds it from its settings. Build() does what all rows
// share (the static error, the checks of nesting and value kind, refusing
// settings nobody read), so a row's builder reads only its own settings.
class Builder;

// What the builder of one row is handed.
class Parts {
  public:
    Parts(Builder& builder, const ValidatorSpec& spec, const Context& context,
          const Context& member_context, Args& args)
        : args(args),
          context(context),
          builder_(builder),
          spec_(spec),
          member_context_(member_context) {}

    Args& args;
    const Context& context;  // the value the validator will judge

    const PropertyMetadata& metadata() const;
    // Refuses the spec with `text`; an earlier error, if any, is kept.
    std::shared_ptr<ValidatorBase> Fail(const std::string& text);
    // The one nested validator; null (with the error set) when the spec does
    // not have exactly one or it is refused.
    std::shared_ptr<ValidatorBase> Member();
    // Every nested validator in order; false (with the error set) when one
    // is refused.
    bool Members(std::vector<std::shared_ptr<ValidatorBase>>& out);
    // Reads the setting "ip_version" (default: any) into `target`.
    bool IPVersion(IPVersionSetting& target);

  private:
    Builder& builder_;
    const ValidatorSpec& spec_;
    // The context that nested specs are built in: kItemContext for rows that judge items,
    // otherwise the same context as the spec itself.
    const Context& member_context_;
};

// Which values a validator can judge, and the text that refuses others
// ("{type}" stands for the value's type).
struct Judges {
    // Receives the metadata too, so the table and enumeration judges can inspect the record
    // itself.
    bool (*accepts)(const Context& context, const PropertyMetadata& metadata);
    std::string_view refusal;
};

// How a validator holds others.
enum class Nesting {
    kLeaf,       // none
    kSameValue,  // nested validators judge the value itself
    kItems,      // nested validators judge each item, as text
};

struct ValidatorRow {
    std::string_view name;
    Judges judges;
    Nesting nesting;
    // Returns null after recording an error through Parts or Args.
    std::shared_ptr<ValidatorBase> (*make)(Parts& parts);
};

// Items of Each and OneItem are always judged as plain string properties. Because top is false,
// rows that need the property's own record refuse them.
const Context kItemContext{PropertyDataType::kString, PropertyType::kString, false};

// The empty refusal is never shown, because this judge accepts everything.
constexpr Judges kAnyValue{[](const Context&, const PropertyMetadata&) { return true; }, ""};
constexpr Judges kText{[](const Context& c, const PropertyMetadata&) { return IsText(c); },
                       "judges text, but the value is of type '{type}'"};
constexpr Judges kCollection{
    [](const Context& c, const PropertyMetadata&) { return IsCollection(c); },
    "judges lists and sets, but the value is of type '{type}'"};
// This refusal has no "{type}", so the ReplaceAll in Build leaves it unchanged.
constexpr Judges kTextOrCollection{
    [](const Context& c, const PropertyMetadata&) { return IsText(c) || IsCollection(c); },
    "judges text, lists and sets"};
constexpr Judges kNumber{[](const Context& c, const PropertyMetadata&) {
                             return c.data == PropertyDataType::kPropInt ||
                                    c.data == PropertyDataType::kPropUInt64 ||
                                    c.data == PropertyDataType::kPropFloat;
                         },
                         "judges numbers only (ValidatorNumberRangeString judges text)"};
// Uses the same type list as IsUnset in validator.cc, so a DependsValidator is only built over
// values whose unset state it can tell.
constexpr Judges kSettable{
    [](const Context& c, const PropertyMetadata&) { return DependsValidator::CanJudge(c.data); },
    "cannot tell whether a value of type '{type}' is set"};
// Top-level only: these read the property's own record.
constexpr Judges kEnumeration{[](const Context& c, const PropertyMetadata& m) {
                                  // Both judges require c.top as well as the right metadata class.
                                  // The dynamic_cast here is what later gives MakeEnumValue and
                                  // MakeTable a non-null pointer.
                                  return c.top &&
                                         dynamic_cast<const PropertyMetadataEnum*>(&m) != nullptr;
                              },
                              "judges enumerations only"};
constexpr Judges kTable{[](const Context& c, const PropertyMetadata& m) {
                            return c.top &&
                                   dynamic_cast<const PropertyMetadataTable*>(&m) != nullptr;
                        },
                        "judges table properties only"};

// --- builders of the rows ---

template <typename T>
std::shared_ptr<ValidatorBase> Plain(Parts&) {
    // Reads no settings, so any setting given reaches CheckAllUsed unread and is refused.
    return std::make_shared<T>();
}

template <typename T>
std::shared_ptr<ValidatorBase> WithIPVersion(Parts& p) {
    auto v = std::make_shared<T>();
    // On a bad ip_version the new validator is dropped, and the error written by Args stays.
    return p.IPVersion(*v) ? v : nullptr;
}

template <typename T>
std::shared_ptr<ValidatorBase> OverMembers(Parts& p) {
    // Zero nested specs are allowed: an And with none is then always valid, and an Or with none
    // always invalid.
    std::vector<std::shared_ptr<ValidatorBase>> members;
    if (!p.Members(members)) return nullptr;
    auto v = std::make_shared<T>();
    for (auto& m : members) v->AddValidator(std::move(m));
    return v;
}

template <typename T>
std::shared_ptr<ValidatorBase> AroundMember(Parts& p) {
    // Member() requires exactly one nested spec.
    auto member = p.Member();
    if (!member) return nullptr;
    auto v = std::make_shared<T>();
    v->SetValidator(std::move(member));
    return v;
}

std::shared_ptr<ValidatorBase> MakeEach(Parts& p) {
    std::optional<unsigned> minimum, maximum;
    // The bounds are read before the member is built, so a bad number is reported without building
    // the nested spec. Absent bounds become 0, meaning no bound.
    if (!p.args.Number("min", minimum) || !p.args.Number("max", maximum)) return nullptr;
    auto member = p.Member();
    if (!member) return nullptr;
    auto v = std::make_shared<EachValidator>();
    v->SetValidator(std::move(member));
    v->SetMinimum(minimum.value_or(0));
    v->SetMaximum(maximum.value_or(0));
    return v;
}

std::shared_ptr<ValidatorBase> MakeOneOf(Parts& p) {
    std::vector<std::string> values;
    // Each occurrence of "values" adds one allowed text, in order, and duplicates are kept.
    if (!p.args.List("values", values)) return nullptr;
    if (values.empty()) return p.Fail("needs the allowed 'values'");
    auto v = std::make_shared<OneOfValidator>();
    for (const std::string& value : values) v->AddValue(value);
    return v;
}

std::shared_ptr<ValidatorBase> MakeTable(Parts& p) {
    // The kTable judge already ran the same cast and accepted, so the pointer is not null here.
    return std::make_shared<TableValidator>(
        dynamic_cast<const PropertyMetadataTable*>(&p.metadata()));
}

std::shared_ptr<ValidatorBase> MakeEnumValue(Parts& p) {
    // The kEnumeration judge already ran the same cast, so the pointer is not null here.
    return std::make_shared<ValidatorEnumValue>(
        dynamic_cast<const PropertyMetadataEnum*>(&p.metadata()));
}

// A range over T; bounds not given are T's own limits.
template <typename T>
std::shared_ptr<ValidatorBase> NumberRange(Parts& p, T lowest, T highest) {
    std::optional<T> low, high;
    // Example for kPropUInt64 with only max=10: the range runs from 0 to 10, and a negative min
    // text is refused by from_chars.
    if (!p.args.Number("min", low) || !p.args.Number("max", high)) return nullptr;
    return std::make_shared<ValidatorNumberRange<T>>(low.value_or(lowest), high.value_or(highest));
}

std::shared_ptr<ValidatorBase> MakeNumberRange(Parts& p) {
    switch (p.context.data) {
        case PropertyDataType::kPropInt:
            return NumberRange<int64_t>(p, std::numeric_limits<int64_t>::min(),
                                        std::numeric_limits<int64_t>::max());
        case PropertyDataType::kPropUInt64:
            return NumberRange<uint64_t>(p, 0, std::numeric_limits<uint64_t>::max());
        default:  // kNumber admits nothing else
            return NumberRange<double>(p, -std::numeric_limits<double>::max(),
                                       std::numeric_limits<double>::max());
    }
}

std::shared_ptr<ValidatorBase> MakeNumberRangeString(Parts& p) {
    std::optional<std::string> low, high;
    if (!p.args.Text("min", low) || !p.args.Text("max", high)) return nullptr;
    // The high default depends on the first character of the low bound, checked after the low
    // default is applied. An absent or negative min gives "9223372036854775807", while min "0"
    // gives "18446744073709551615".
    if (!low) low = "-9223372036854775808";
    // Only a leading digit counts, so "+5" and "-5" are not cardinal.
    const bool cardinal = !low->empty() && (*low)[0] >= '0' && (*low)[0] <= '9';
    if (!high) high = cardinal ? "18446744073709551615" : "9223372036854775807";
    // BoundsAreValid judges both texts together, and a refusal names both.
    if (!ValidatorNumberRange<std::string>::BoundsAreValid(*low, *high))
        return p.Fail("bounds '" + *low + "' and '" + *high + "' are not integers");
    return std::make_shared<ValidatorNumberRange<std::string>>(*low, *high);
}

std::shared_ptr<ValidatorBase> MakeHostname(Parts& p) {
    auto v = std::make_shared<StrIsHostnameValidator>();
    std::optional<bool> resolve;
    if (!p.IPVersion(*v) || !p.args.Bool("resolve", resolve)) return nullptr;
    // resolve defaults to off.
    v->SetResolve(resolve.value_or(false));
    return v;
}

std::shared_ptr<ValidatorBase> MakeNode(Parts& p) {
    auto v = std::make_shared<IsNodeValidator>();
    std::optional<bool> resolve;
    if (!p.IPVersion(*v) || !p.args.Bool("resolve_hostname", resolve)) return nullptr;
    // resolve_hostname defaults to on, unlike resolve in the hostname row.
    v->SetResolveHostname(resolve.value_or(true));
    return v;
}

std::shared_ptr<ValidatorBase> MakeEmailAddress(Parts& p) {
    auto v = std::make_shared<IsEmailAddressValidator>();
    std::optional<bool> substitution;
    if (!p.args.Bool("hostname_substitution", substitution)) return nullptr;
    // hostname_substitution defaults to off.
    v->SetHostnameSubstitution(substitution.value_or(false));
    return v;
}

std::shared_ptr<ValidatorBase> MakeMemUsage(Parts& p) {
    auto v = std::make_shared<StrIsMemUsageValidator>();
    std::optional<uint64_t> maximum;
    if (!p.args.Number("max_absolute_value", maximum)) return nullptr;
    // Without the setting, the validator keeps whatever maximum it starts with.
    if (maximum) v->SetMaxAbsoluteValue(*maximum);
    return v;
}

std::shared_ptr<ValidatorBase> MakeRegex(Parts& p) {
    std::optional<std::string> expression;
    if (!p.args.Text("regex", expression)) return nullptr;
    // A regex row without an expression is refused rather than built.
    if (!expression) return p.Fail("needs the setting 'regex'");
    auto v = std::make_shared<RegexValidator>();
    std::string message;
    // A nonzero answer means the expression did not compile, and the message from SetRegex is
    // passed into the error.
    if (v->SetRegex(*expression, message) != 0)
        return p.Fail("the expression '" + *expression + "' does not compile: " + message);
    return v;
}

// StrStartsWithValidator, StrEndsWithValidator.
template <typename T>
std::shared_ptr<ValidatorBase> WithComparison(Parts& p) {
    std::optional<std::string> comparison;
    if (!p.args.Text("comparison", comparison)) return nullptr;
    // The comparison text is required; an empty text given explicitly is still accepted.
    if (!comparison) return p.Fail("needs the setting 'comparison'");
    auto v = std::make_shared<T>();
    v->SetComparisonString(*comparison);
    return v;
}

template <typename T>
std::shared_ptr<ValidatorBase> WithFIPSMode(Parts& p) {
    std::optional<bool> fips;
    if (!p.args.Bool("fips_mode", fips)) return nullptr;
    auto v = std::make_shared<T>();
    // fips_mode defaults to off.
    v->SetFIPSMode(fips.value_or(false));
    return v;
}

// IsFileValidator, IsFileListValidator.
template <typename T>
std::shared_ptr<ValidatorBase> FileCheck(Parts& p) {
    std::optional<std::string> prefix, suffix;
    std::optional<bool> executable;
    if (!p.args.Text("path_prefix", prefix) || !p.args.Text("path_suffix", suffix) ||
        !p.args.Bool("path_executable", executable))
        return nullptr;
    auto v = std::make_shared<T>();
    v->SetPathPrefix(prefix.value_or(""));
    v->SetPathSuffix(suffix.value_or(""));
    // An absent path_executable maps to kUnset, which is distinct from an explicit false.
    v->SetPathExecutable(!executable   ? Ternary::kUnset
                         : *executable ? Ternary::kTrue
                                       : Ternary::kFalse);
    return v;
}

std::shared_ptr<ValidatorBase> MakeKerberosPrincipal(Parts& p) {
    auto v = std::make_shared<StrIsValidKerberosPrincipalNameValidator>();
    std::optional<std::string> format;
    if (!p.args.Text("format", format)) return nullptr;
    if (format) {
        // An unsupported format is refused at build time. Without the setting, SetFormat is never
        // called.
        if (!StrIsValidKerberosPrincipalNameValidator::IsSupportedFormat(*format))
            return p.Fail("unsupported format '" + *format + "'");
        v->SetFormat(*format);
    }
    return v;
}

// Every validator a schema may name.
const ValidatorRow kValidators[] = {
    // Combining validators.
    {"AndValidator", kAnyValue, Nesting::kSameValue, OverMembers<AndValidator>},
    {"OrValidator", kAnyValue, Nesting::kSameValue, OverMembers<OrValidator>},
    {"NotValidator", kAnyValue, Nesting::kSameValue, AroundMember<NotValidator>},
    {"OneItemValidator", kTextOrCollection, Nesting::kItems, AroundMember<OneItemValidator>},
    {"DependsValidator", kSettable, Nesting::kSameValue, AroundMember<DependsValidator>},
    {"EachValidator", kTextOrCollection, Nesting::kItems, MakeEach},
    {"OneOfValidator", kTextOrCollection, Nesting::kLeaf, MakeOneOf},
    {"TableValidator", kTable, Nesting::kLeaf, MakeTable},
    // Values.
    {"ValidatorEnumValue", kEnumeration, Nesting::kLeaf, MakeEnumValue},
    {"ValidatorNumberRange", kNumber, Nesting::kLeaf, MakeNumberRange},
    {"ValidatorNumberRangeString", kText, Nesting::kLeaf, MakeNumberRangeString},
    // Network.
    {"StrIsIPValidator", kText, Nesting::kLeaf, WithIPVersion<StrIsIPValidator>},
    {"StrIsNetmaskValidator", kText, Nesting::kLeaf, WithIPVersion<StrIsNetmaskValidator>},
    {"StrIsCIDRMaskValidator", kText, Nesting::kLeaf, WithIPVersion<StrIsCIDRMaskValidator>},
    {"StrIsHostnameValidator", kText, Nesting::kLeaf, MakeHostname},
    {"IsNodeValidator", kText, Nesting::kLeaf, MakeNode},
    {"StrIsDNSDomainValidator", kText, Nesting::kLeaf, Plain<StrIsDNSDomainValidator>},
    {"IsEmailAddressValidator", kText, Nesting::kLeaf, MakeEmailAddress},
    {"StrIsMacAddressValidator", kText, Nesting::kLeaf, Plain<StrIsMacAddressValidator>},
    {"StrIsReturnPathKeyValidator", kText, Nesting::kLeaf, Plain<StrIsReturnPathKeyValidator>},
    {"StrIsURLValidator", kText, Nesting::kLeaf, Plain<StrIsURLValidator>},
    // Text.
    {"StrIsMemUsageValidator", kText, Nesting::kLeaf, MakeMemUsage},
    {"StrIsCertPEMValidator", kText, Nesting::kLeaf, Plain<StrIsCertPEMValidator>},
    {"RegexValidator", kText, Nesting::kLeaf, MakeRegex},
    {"StrIsRegexValidator", kText, Nesting::kLeaf, Plain<StrIsRegexValidator>},
    {"StrIsEmptyValidator", kText, Nesting::kLeaf, Plain<StrIsEmptyValidator>},
    {"StrStartsWithValidator", kText, Nesting::kLeaf, WithComparison<StrStartsWithValidator>},
    {"StrEndsWithValidator", kText, Nesting::kLeaf, WithComparison<StrEndsWithValidator>},
    {"StrIsValidCipherListValidator", kText, Nesting::kLeaf,
     WithFIPSMode<StrIsValidCipherListValidator>},
    {"StrIsValidSigAlgsListValidator", kText, Nesting::kLeaf,
     WithFIPSMode<StrIsValidSigAlgsListValidator>},
    // Files.
    {"FilenameValidator", kText, Nesting::kLeaf, Plain<FilenameValidator>},
    {"FilenameListValidator", kCollection, Nesting::kLeaf, Plain<FilenameListValidator>},
    {"IsFileValidator", kText, Nesting::kLeaf, FileCheck<IsFileValidator>},
    {"IsFileListValidator", kCollection, Nesting::kLeaf, FileCheck<IsFileListValidator>},
    // Kerberos.
    {"StrIsValidKerberosRealmValidator", kText, Nesting::kLeaf,
     Plain<StrIsValidKerberosRealmValidator>},
    {"StrIsValidKerberosServiceValidator", kText, Nesting::kLeaf,
     Plain<StrIsValidKerberosServiceValidator>},
    {"StrIsValidKerberosPrincipalNameValidator", kText, Nesting::kLeaf, MakeKerberosPrincipal},
};

const ValidatorRow* FindValidator(std::string_view name) {
    // A linear search by exact, case-sensitive name; the first matching row wins.
    for (const ValidatorRow& row : kValidators)
        if (row.name == name) return &row;
    return nullptr;
}

class Builder {
  public:
    Builder(const PropertyMetadata& metadata, std::string& error)
        : metadata_(metadata), error_(error) {}

    std::shared_ptr<ValidatorBase> Build(const ValidatorSpec& spec, const Context& context);

    const PropertyMetadata& metadata() const { return metadata_; }
    std::shared_ptr<ValidatorBase> Fail(const ValidatorSpec& spec, const std::string& text) {
        // Keeps only the first error. Nested failures return null up through every parent, so the
        // innermost message is the one reported.
        if (error_.empty()) error_ = spec.name + ": " + text;
        return nullptr;
    }

  private:
    const PropertyMetadata& metadata_;
    std::string& error_;
};

const PropertyMetadata& Parts::metadata() const {
    return builder_.metadata();
}

std::shared_ptr<ValidatorBase> Parts::Fail(const std::string& text) {
    return builder_.Fail(spec_, text);
}

std::shared_ptr<ValidatorBase> Parts::Member() {
    // Zero or several nested specs are refused here, before anything is built.
    if (spec_.children.size() != 1) return Fail("needs exactly one nested validator");
    return builder_.Build(spec_.children.front(), member_context_);
}

bool Parts::Members(std::vector<std::shared_ptr<ValidatorBase>>& out) {
    for (const ValidatorSpec& child : spec_.children) {
        auto member = builder_.Build(child, member_context_);
        // Stops at the first refused child; the members already built are dropped when OverMembers
        // returns null.
        if (!member) return false;
        out.push_back(std::move(member));
    }
    return true;
}

bool Parts::IPVersion(IPVersionSetting& target) {
    std::optional<std::string> text;
    if (!args.Text("ip_version", text)) return false;
    // An absent setting means any version, the same as "any".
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

std::shared_ptr<ValidatorBase> Builder::Build(const ValidatorSpec& spec, const Context& context) {
    // Each spec has its own Args, but all share the builder's error string.
    Args args(spec, error_);
    std::optional<std::string> error_id, error_message;
    // The static-error settings are read first for every row, so they count as used and never trip
    // CheckAllUsed.
    if (!args.Text("static_error_id", error_id) ||
        !args.Text("static_error_message", error_message))
        return nullptr;
    // Giving only one of the pair is refused; both or neither are accepted.
    if (error_id.has_value() != error_message.has_value())
        return Fail(spec, "static_error_id and static_error_message go together");
    const ValidatorRow* row = FindValidator(spec.name);
    if (!row) return Fail(spec, "unknown validator");
    // Only leaf rows refuse children here. Other rows check their own count in Member, or accept
    // any number in Members.
    if (row->nesting == Nesting::kLeaf && !spec.children.empty())
        return Fail(spec, "takes no nested validators");
    // Example: a RegexValidator on an integer property fails kText, and the error names the
    // property's type in place of "{type}".
    if (!row->judges.accepts(context, metadata_)) {
        std::string refusal(row->judges.refusal);
        ReplaceAll(refusal, "{type}", ResourceProperty::TypeToString(context.type));
        return Fail(spec, refusal);
    }
    // Rows that judge items hand their nested specs kItemContext, so an Each over a list judges
    // each element as text.
    Parts parts(*this, spec, context, row->nesting == Nesting::kItems ? kItemContext : context,
                args);
    std::shared_ptr<ValidatorBase> validator = row->make(parts);
    // CheckAllUsed runs after make, because only then are all the settings the builder wanted
    // marked used.
    if (!validator || !args.CheckAllUsed()) return nullptr;
    // The static error is set before CompleteSetup, so setup code that builds its own message
    // finds it there and leaves it in place.
    if (error_id) validator->SetStaticError(new RestErrorInfo("", *error_id, *error_message));
    validator->CompleteSetup();
    return validator;
}

}  // namespace

std::shared_ptr<ValidatorBase> BuildValidator(const std::vector<ValidatorSpec>& specs,
                                              const PropertyMetadata& metadata,
                                              std::string& error) {
    // The error string is cleared on entry, so Builder's first-error rule applies within this call
    // only.
    error.clear();
    // No specs means no validator: null is returned with an empty error.
    if (specs.empty()) return nullptr;
    const Context top{metadata.GetDataType(), metadata.GetType(), true};
    Builder builder(metadata, error);
    std::string where = metadata.GetName().Name();
    if (specs.size() == 1) {
        auto v = builder.Build(specs.front(), top);
        // Prefixes the property name, e.g. "port: RegexValidator: needs the setting 'regex'".
        if (!v) error = where + ": " + error;
        return v;
    }
    // All must pass, as with an AndValidator, but each keeps its own
    // message: schemas pair checks such as a file-name test with a pattern
    // whose message says what the pattern wants.
    auto all = std::make_shared<SequenceValidator>();
    // Every spec is built in the top context, and the first refusal abandons the whole list.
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
    // Records are gathered first, each table's fields right after the table, and rebuilt in a
    // second pass.
    for (const PropertyMetadata* record : metadata.GetPropertiesInOrder()) {
        // The schema owns its records; this walk is the one place that
        // changes them after Init, before they are used.
        auto* mutable_record = const_cast<PropertyMetadata*>(record);
        records.push_back(mutable_record);
        if (auto* table = dynamic_cast<const PropertyMetadataTable*>(record)) {
            // Table fields have records of their own, so their validators are rebuilt too.
            for (const auto& [name, field] : table->GetFields()) records.push_back(field.get());
        }
    }
    for (PropertyMetadata* record : records) {
        std::string problem;
        // A failure does not stop the walk: every record is rebuilt, and all problems are joined
        // one per line.
        if (record->RebuildValidators(problem) != 0) {
            if (!error.empty()) error += '\n';
            error += problem;
        }
    }
    // 0 when no record reported a problem, otherwise -1 with the problems in `error`.
    return error.empty() ? 0 : -1;
}

}  // namespace vorn
