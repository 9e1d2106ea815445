/*
 * Implements the typed property values: booleans, bounded integers, 64-bit unsigned values,
 * floats, single-line and freeform strings, passwords, references, enums, dates, string lists and
 * sets, and tables of rows keyed by field name. Static Create factories either take a typed value
 * or parse text. On failure they record an error identifier and message under the property's name
 * in the RestErrorInfoStore and return null. Dump writes a readable form, with passwords hidden.
 * Equality checks the data type before the type-specific ValueEquals. operator< aborts through
 * FatalInternal for mixed or unorderable types, which matters for TableProperty::EnsureOrdered.
 */
#include "resource/resource_property.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "foundation/decimal.h"
#include "foundation/fatal.h"
#include "foundation/log.h"
#include "foundation/rest_error.h"
#include "foundation/value_codec.h"
#include "resource/property_metadata.h"

namespace vorn {

namespace {

// Only a is lowered, so b must already be lower case, as the literals "true" and "false" are.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

// Joins the three parts of an error message after reserving their total length.
std::string Quoted(std::string_view head, std::string_view value, std::string_view tail) {
    std::string text;
    text.reserve(head.size() + value.size() + tail.size());
    text.append(head).append(value).append(tail);
    return text;
}

// Checks a single-line text value and trims it; `what` opens the newline
// error text ("String", "Password", "Reference").
bool CheckSingleLine(const PropertyName& name, std::string_view text, std::string_view what,
                     RestErrorInfoStore& errors, std::string& out) {
    // The newline check runs on the untrimmed text, so even a trailing '\n' is rejected instead of
    // being trimmed away.
    if (text.find('\n') != std::string_view::npos) {
        errors.AddError(name.Name(), "string.invalid_char",
                        Quoted(what, " contains invalid newline character ('\\n')", ""));
        return false;
    }
    out = std::string(TrimConfigBlanks(text));
    return true;
}

// True when `text` is an optional sign followed by digits only, which is a
// decimal number even when it does not fit in 64 bits.
bool LooksDecimal(std::string_view text) {
    // An empty text or a lone sign is not a number. For example, "-" sets i to 1, which equals the
    // size, so the answer is false.
    size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Takes any container of strings, so the list's vector and the set's std::set each print in their
// own order.
void JoinForDump(std::string& out, auto const& values) {
    bool first = true;
    for (const std::string& v : values) {
        if (!first) out += ", ";
        first = false;
        out += v;
    }
}

// These are the types that operator< can compare; any other type makes it abort.
bool IsOrderable(PropertyDataType t) {
    switch (t) {
        case PropertyDataType::kBoolean:
        case PropertyDataType::kPropInt:
        case PropertyDataType::kPropUInt64:
        case PropertyDataType::kPropFloat:
        case PropertyDataType::kString:
        case PropertyDataType::kConstString:
            return true;
        default:
            return false;
    }
}

}  // namespace

// ResourceProperty

std::string ResourceProperty::DumpToString() const {
    std::string out;
    Dump(out);
    return out;
}

bool ResourceProperty::operator==(const ResourceProperty& other) const {
    // Different data types are never equal, which lets ValueEquals cast other to its own type.
    if (GetDataType() != other.GetDataType()) return false;
    return ValueEquals(other);
}

bool ResourceProperty::operator<(const ResourceProperty& other) const {
    DataType a = GetDataType(), b = other.GetDataType();
    if (a != b) {
        // Mixed types stop the process through FatalInternal instead of returning an order.
        FatalInternal(std::string("ResourceProperty subtype ") + std::string(DataTypeToString(a)) +
                          " cannot be compared with " + std::string(DataTypeToString(b)),
                      __FILE__, __LINE__);
    }
    if (!IsOrderable(a)) {
        FatalInternal(std::string("ResourceProperty subtype ") + std::string(DataTypeToString(a)) +
                          " cannot be ordered.",
                      __FILE__, __LINE__);
    }
    switch (a) {
        case DataType::kBoolean:
            return static_cast<const BooleanProperty&>(*this).GetValue() <
                   static_cast<const BooleanProperty&>(other).GetValue();
        case DataType::kPropInt:
            // kPropInt values are compared as int64_t through ResourcePropertyImpl<int64_t>.
            return static_cast<const ResourcePropertyImpl<int64_t>&>(*this).GetValue() <
                   static_cast<const ResourcePropertyImpl<int64_t>&>(other).GetValue();
        case DataType::kPropUInt64:
            return static_cast<const UInt64Property&>(*this).GetValue() <
                   static_cast<const UInt64Property&>(other).GetValue();
        case DataType::kPropFloat:
            return static_cast<const FloatProperty&>(*this).GetValue() <
                   static_cast<const FloatProperty&>(other).GetValue();
        default:
            // After the IsOrderable check, only kString and kConstString reach this branch, so
            // GetStringValue is non-null for both operands.
            return *GetStringValue(*this) < *GetStringValue(other);
    }
}

std::string_view ResourceProperty::TypeToString(Type type) {
    static constexpr std::string_view kNames[] = {"Unknown",
                                                  "boolean",
                                                  "integer",
                                                  "unsigned integer",
                                                  "unsigned integer64",
                                                  "float",
                                                  "string",
                                                  "password",
                                                  "freeform string",
                                                  "date",
                                                  "enum",
                                                  "enum",
                                                  "reference",
                                                  "list",
                                                  "set",
                                                  "table",
                                                  "const-string",
                                                  "placeholder"};
    // The enum value indexes the table directly; any value past the end names "Unknown".
    auto i = static_cast<uint32_t>(type);
    return i < std::size(kNames) ? kNames[i] : kNames[0];
}

std::string_view ResourceProperty::DataTypeToString(DataType type) {
    static constexpr std::string_view kNames[] = {
        "Unknown", "Boolean",          "PropInt",      "PropUInt64",  "PropFloat", "String",
        "Time",    "ResourceProperty", "List<String>", "Set<String>", "Table",     "ConstString"};
    auto i = static_cast<uint32_t>(type);
    return i < std::size(kNames) ? kNames[i] : kNames[0];
}

const std::string* GetStringValue(const ResourceProperty& value) {
    switch (value.GetDataType()) {
        case PropertyDataType::kString:
        case PropertyDataType::kConstString:
            // Both string data types share ResourcePropertyImpl<std::string>, so one cast serves
            // them; every other type gives null.
            return &static_cast<const ResourcePropertyImpl<std::string>&>(value).GetValue();
        default:
            return nullptr;
    }
}

// Boolean

std::unique_ptr<BooleanProperty> BooleanProperty::Create(const PropertyName& name, bool value,
                                                         RestErrorInfoStore&) {
    return std::make_unique<BooleanProperty>(name, value);
}

std::unique_ptr<BooleanProperty> BooleanProperty::Create(const PropertyName& name,
                                                         std::string_view text,
                                                         RestErrorInfoStore& errors) {
    bool value = false;
    if (ParseConfigBoolean(text, value)) return std::make_unique<BooleanProperty>(name, value);
    // Text that ParseConfigBoolean rejects is still accepted as "true" or "false" in any case, or
    // as "1" or "0". Anything else records boolean.invalid and returns null.
    if (EqualsNoCase(text, "true") || text == "1")
        return std::make_unique<BooleanProperty>(name, true);
    if (EqualsNoCase(text, "false") || text == "0")
        return std::make_unique<BooleanProperty>(name, false);
    errors.AddError(name.Name(), "boolean.invalid",
                    Quoted("Value '", text, "' is not a valid boolean"));
    return nullptr;
}

void BooleanProperty::Dump(std::string& out) const {
    out += value_ ? "true" : "false";
}

// Integers

std::unique_ptr<IntProperty> IntProperty::Create(const PropertyName& name, int64_t value,
                                                 RestErrorInfoStore& errors) {
    std::string digits;
    // The digits are built before the checks so that both error messages quote the value.
    AppendDecimal(digits, value);
    // Values outside [kMin, kMax] are rejected with null, using the bounds kept by the class.
    if (value < kMin) {
        errors.AddError(name.Name(), "int.min_limit",
                        Quoted("Signed integer '", digits, "' is below minimum (-2147483646)"));
        return nullptr;
    }
    if (value > kMax) {
        errors.AddError(name.Name(), "int.max_limit",
                        Quoted("Signed integer '", digits, "' is above maximum (2147483647)"));
        return nullptr;
    }
    return std::make_unique<IntProperty>(name, value);
}

std::unique_ptr<IntProperty> IntProperty::Create(const PropertyName& name, std::string_view text,
                                                 RestErrorInfoStore& errors) {
    int64_t value = 0;
    if (!ParseConfigInteger(text, value)) {
        // Digits beyond the 64-bit range are still a number: report the limit.
        if (LooksDecimal(text)) {
            bool negative = text[0] == '-';
            errors.AddError(
                name.Name(), negative ? "int.min_limit" : "int.max_limit",
                negative ? Quoted("Signed integer '", text, "' is below minimum (-2147483646)")
                         : Quoted("Signed integer '", text, "' is above maximum (2147483647)"));
            return nullptr;
        }
        errors.AddError(name.Name(), "integer.invalid",
                        Quoted("Value '", text, "' is not a valid decimal number"));
        return nullptr;
    }
    // A parsed 64-bit value still passes through the typed overload's range checks.
    return Create(name, value, errors);
}

void IntProperty::Dump(std::string& out) const {
    AppendDecimal(out, value_);
}

std::unique_ptr<UIntProperty> UIntProperty::Create(const PropertyName& name, int64_t value,
                                                   RestErrorInfoStore& errors) {
    std::string digits;
    AppendDecimal(digits, value);
    // Negative values get their own uint.negative error before the upper limit is checked.
    if (value < 0) {
        errors.AddError(name.Name(), "uint.negative",
                        Quoted("Unsigned integer '", digits, "' was negative"));
        return nullptr;
    }
    if (value > kMax) {
        errors.AddError(name.Name(), "uint.max_limit",
                        Quoted("Unsigned integer '", digits, "' is above maximum (4294967295)"));
        return nullptr;
    }
    return std::make_unique<UIntProperty>(name, value);
}

std::unique_ptr<UIntProperty> UIntProperty::Create(const PropertyName& name, std::string_view text,
                                                   RestErrorInfoStore& errors) {
    int64_t value = 0;
    if (!ParseConfigInteger(text, value)) {
        // The same split as for signed integers, except that a leading '-' is reported as negative
        // whatever the magnitude.
        if (LooksDecimal(text)) {
            if (text[0] == '-') {
                errors.AddError(name.Name(), "uint.negative",
                                Quoted("Unsigned integer '", text, "' was negative"));
            } else {
                errors.AddError(
                    name.Name(), "uint.max_limit",
                    Quoted("Unsigned integer '", text, "' is above maximum (4294967295)"));
            }
            return nullptr;
        }
        errors.AddError(name.Name(), "uint.invalid",
                        Quoted("Value '", text, "' is not a valid unsigned integer"));
        return nullptr;
    }
    // For example, "-5" parses and is then rejected by the typed overload as uint.negative.
    return Create(name, value, errors);
}

void UIntProperty::Dump(std::string& out) const {
    AppendDecimal(out, value_);
}

std::unique_ptr<UInt64Property> UInt64Property::Create(const PropertyName& name, uint64_t value,
                                                       RestErrorInfoStore&) {
    return std::make_unique<UInt64Property>(name, value);
}

std::unique_ptr<UInt64Property> UInt64Property::Create(const PropertyName& name,
                                                       std::string_view text,
                                                       RestErrorInfoStore& errors) {
    // One leading '+' is allowed. The first remaining byte must be a digit, so "-1", "++1", " 1"
    // and "" all fail.
    std::string_view digits = text;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    uint64_t value = 0;
    bool ok = !digits.empty() && digits[0] >= '0' && digits[0] <= '9';
    if (ok) {
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // from_chars must consume the whole text without overflow. "18446744073709551616" sets
        // result_out_of_range and "12x" stops early; both give uint.invalid.
        ok = r.ec == std::errc() && r.ptr == digits.data() + digits.size();
    }
    if (!ok) {
        errors.AddError(name.Name(), "uint.invalid",
                        Quoted("Value '", text, "' is not a valid unsigned integer"));
        return nullptr;
    }
    return std::make_unique<UInt64Property>(name, value);
}

void UInt64Property::Dump(std::string& out) const {
    AppendDecimal(out, value_);
}

// Float

std::unique_ptr<FloatProperty> FloatProperty::Create(const PropertyName& name, double value,
                                                     RestErrorInfoStore&) {
    return std::make_unique<FloatProperty>(name, value);
}

std::unique_ptr<FloatProperty> FloatProperty::Create(const PropertyName& name,
                                                     std::string_view text,
                                                     RestErrorInfoStore& errors) {
    double value = 0;
    if (!ParseConfigDouble(text, value)) {
        // Floats share the integer identifier: both are "decimal numbers".
        errors.AddError(name.Name(), "integer.invalid",
                        Quoted("Value '", text, "' is not a valid decimal number"));
        return nullptr;
    }
    return std::make_unique<FloatProperty>(name, value);
}

void FloatProperty::Dump(std::string& out) const {
    char buf[400];
    // "%f" writes six decimals, so 1.5 gives "1.500000". The min keeps any truncated output within
    // the buffer.
    int n = std::snprintf(buf, sizeof buf, "%f", value_);
    if (n > 0) out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// Strings

std::unique_ptr<StringProperty> StringProperty::Create(const PropertyName& name,
                                                       std::string_view text,
                                                       RestErrorInfoStore& errors) {
    std::string value;
    // The stored value is the text trimmed by TrimConfigBlanks.
    if (!CheckSingleLine(name, text, "String property", errors, value)) return nullptr;
    return std::make_unique<StringProperty>(name, std::move(value));
}

void StringProperty::Dump(std::string& out) const {
    out += value_;
}

std::unique_ptr<PasswordProperty> PasswordProperty::Create(const PropertyName& name,
                                                           std::string_view text,
                                                           RestErrorInfoStore& errors) {
    std::string value;
    if (!CheckSingleLine(name, text, "Password", errors, value)) return nullptr;
    return std::make_unique<PasswordProperty>(name, std::move(value));
}

void PasswordProperty::Dump(std::string& out) const {
    // The text shows only whether a password is set, never its value.
    out += value_.empty() ? "<Password Empty>" : "<Password Set>";
}

std::unique_ptr<FreeformStringProperty> FreeformStringProperty::Create(const PropertyName& name,
                                                                       std::string_view text,
                                                                       RestErrorInfoStore&) {
    // Text is decoded by DecodeFreeform here, whereas CreateValue stores the value unchanged.
    return std::make_unique<FreeformStringProperty>(name, DecodeFreeform(text));
}

std::unique_ptr<FreeformStringProperty> FreeformStringProperty::CreateValue(
    const PropertyName& name, std::string_view value, RestErrorInfoStore&) {
    return std::make_unique<FreeformStringProperty>(name, std::string(value));
}

void FreeformStringProperty::Dump(std::string& out) const {
    out += value_;
}

std::unique_ptr<ReferenceProperty> ReferenceProperty::Create(const PropertyName& name,
                                                             std::string_view text,
                                                             RestErrorInfoStore& errors) {
    std::string value;
    if (!CheckSingleLine(name, text, "Reference", errors, value)) return nullptr;
    return std::make_unique<ReferenceProperty>(name, std::move(value));
}

void ReferenceProperty::Dump(std::string& out) const {
    out += value_;
}

std::unique_ptr<EnumProperty> EnumProperty::Create(const PropertyName& name, std::string_view id,
                                                   RestErrorInfoStore&) {
    // The id is stored as given; this factory receives no list of allowed ids.
    return std::make_unique<EnumProperty>(name, std::string(id));
}

void EnumProperty::Dump(std::string& out) const {
    out += value_;
}

std::unique_ptr<ConstStringProperty> ConstStringProperty::Create(const PropertyName& name,
                                                                 std::string_view text,
                                                                 RestErrorInfoStore&) {
    return std::make_unique<ConstStringProperty>(name, std::string(text));
}

void ConstStringProperty::Dump(std::string& out) const {
    out += value_;
}

// Date

std::unique_ptr<DateProperty> DateProperty::Create(const PropertyName& name, uint32_t seconds,
                                                   RestErrorInfoStore&) {
    return std::make_unique<DateProperty>(name, seconds);
}

std::unique_ptr<DateProperty> DateProperty::Create(const PropertyName& name, std::string_view text,
                                                   RestErrorInfoStore& errors) {
    int64_t value = 0;
    // Only integers in [0, UINT32_MAX] are accepted as seconds. For example, "-1" and "4294967296"
    // both give date.invalid.
    if (!ParseConfigInteger(text, value) || value < 0 || value > UINT32_MAX) {
        errors.AddError(name.Name(), "date.invalid",
                        Quoted("Value '", text, "' is not a valid date"));
        return nullptr;
    }
    return std::make_unique<DateProperty>(name, static_cast<uint32_t>(value));
}

void DateProperty::Dump(std::string& out) const {
    // The seconds are rendered by LogDate.
    out += LogDate(static_cast<time_t>(value_));
}

// Lists and sets

std::unique_ptr<ListProperty> ListProperty::Create(const PropertyName& name, RestErrorInfoStore&) {
    return std::make_unique<ListProperty>(name, std::vector<std::string>());
}

std::unique_ptr<ListProperty> ListProperty::Create(const PropertyName& name,
                                                   const std::vector<std::string>& values,
                                                   RestErrorInfoStore&) {
    return std::make_unique<ListProperty>(name, values);
}

std::unique_ptr<ListProperty> ListProperty::Create(const PropertyName& name, std::string_view text,
                                                   RestErrorInfoStore& errors) {
    std::vector<std::string> values;
    // ReadConfigList splits the text. Values writes the list back with JoinConfigList, while Dump
    // joins the items with ", ".
    if (!ReadConfigList(text, values)) {
        errors.AddError(name.Name(), "list.invalid",
                        Quoted("Value '", text, "' is not a valid list"));
        return nullptr;
    }
    return std::make_unique<ListProperty>(name, std::move(values));
}

int ListProperty::AddValue(std::string_view value, RestErrorInfoStore&) {
    // Lists keep their order and any duplicates, so AddValue never fails.
    value_.emplace_back(value);
    return 0;
}

void ListProperty::Values(std::string& out) const {
    out += JoinConfigList(value_);
}

void ListProperty::Dump(std::string& out) const {
    JoinForDump(out, value_);
}

std::unique_ptr<SetProperty> SetProperty::Create(const PropertyName& name, RestErrorInfoStore&) {
    return std::make_unique<SetProperty>(name, std::set<std::string>());
}

std::unique_ptr<SetProperty> SetProperty::Create(const PropertyName& name,
                                                 const std::vector<std::string>& values,
                                                 RestErrorInfoStore& errors) {
    auto set = std::make_unique<SetProperty>(name, std::set<std::string>());
    // Values are added one at a time, so the first repeated value stops the loop; the partly
    // filled set is dropped and null is returned.
    for (const std::string& v : values)
        if (set->AddValue(v, errors) != 0) return nullptr;
    return set;
}

std::unique_ptr<SetProperty> SetProperty::Create(const PropertyName& name, std::string_view text,
                                                 RestErrorInfoStore& errors) {
    std::vector<std::string> values;
    if (!ReadConfigList(text, values)) {
        errors.AddError(name.Name(), "list.invalid",
                        Quoted("Value '", text, "' is not a valid list"));
        return nullptr;
    }
    // List text that parses is checked for duplicates by the vector overload.
    return Create(name, values, errors);
}

int SetProperty::AddValue(std::string_view value, RestErrorInfoStore& errors) {
    // emplace returns false in second for a value already present. For example, the values a, b, a
    // fail on the second a with set.duplicates.
    if (!value_.emplace(value).second) {
        errors.AddError(
            GetName().Name(), "set.duplicates",
            Quoted("The supplied set contains the value '", value, "' more than once."));
        return -1;
    }
    return 0;
}

void SetProperty::Values(std::string& out) const {
    // The values are copied into a vector for JoinConfigList, in the set's sorted order.
    out += JoinConfigList(std::vector<std::string>(value_.begin(), value_.end()));
}

void SetProperty::Dump(std::string& out) const {
    JoinForDump(out, value_);
}

// Tables

TableEntry::TableEntry(const TableEntry& other) {
    *this = other;
}

TableEntry& TableEntry::operator=(const TableEntry& other) {
    // After the self-assignment check, the old fields are dropped and each value is deep-copied
    // through Copy, so two entries never share property objects.
    if (this == &other) return *this;
    fields_.clear();
    fields_.reserve(other.fields_.size());
    for (const Field& f : other.fields_) fields_.push_back(Field{f.name, f.value->Copy()});
    return *this;
}

void TableEntry::AddField(std::string_view name, std::unique_ptr<ResourceProperty> value) {
    // fields_ is kept sorted by name; lower_bound finds either the matching field or the insert
    // position. An existing field's value is replaced, so names stay unique.
    auto it = std::lower_bound(fields_.begin(), fields_.end(), name,
                               [](const Field& f, std::string_view n) { return f.name < n; });
    if (it != fields_.end() && it->name == name) {
        it->value = std::move(value);
        return;
    }
    fields_.insert(it, Field{std::string(name), std::move(value)});
}

const ResourceProperty* TableEntry::GetField(std::string_view name) const {
    auto it = std::lower_bound(fields_.begin(), fields_.end(), name,
                               [](const Field& f, std::string_view n) { return f.name < n; });
    return it != fields_.end() && it->name == name ? it->value.get() : nullptr;
}

bool TableEntry::RemoveField(std::string_view name) {
    auto it = std::lower_bound(fields_.begin(), fields_.end(), name,
                               [](const Field& f, std::string_view n) { return f.name < n; });
    if (it == fields_.end() || it->name != name) return false;
    fields_.erase(it);
    return true;
}

bool TableEntry::operator==(const TableEntry& other) const {
    // Both entries keep their fields sorted by name, so equal entries match position by position.
    if (fields_.size() != other.fields_.size()) return false;
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].name != other.fields_[i].name) return false;
        if (*fields_[i].value != *other.fields_[i].value) return false;
    }
    return true;
}

TableProperty::TableProperty(const TableProperty& other) : ResourceProperty(other) {
    rows_.reserve(other.rows_.size());
    // Each row is deep-copied through TableEntry's copy constructor.
    for (const auto& row : other.rows_) rows_.push_back(std::make_unique<TableEntry>(*row));
}

std::unique_ptr<TableProperty> TableProperty::Create(const PropertyName& name,
                                                     RestErrorInfoStore&) {
    return std::make_unique<TableProperty>(name);
}

std::unique_ptr<TableProperty> TableProperty::Create(const PropertyName& name,
                                                     const std::vector<const TableEntry*>& rows,
                                                     RestErrorInfoStore&) {
    auto table = std::make_unique<TableProperty>(name);
    // Each given entry is copied, so the caller keeps its own rows.
    for (const TableEntry* row : rows) table->AddRow(std::make_unique<TableEntry>(*row));
    return table;
}

std::unique_ptr<ResourceProperty> TableProperty::Copy() const {
    return std::make_unique<TableProperty>(*this);
}

void TableProperty::Dump(std::string& out) const {
    // Writes [{name=value, ...}, ...] with the fields of each row in name order. For example, one
    // row with a=1 and b=x gives "[{a=1, b=x}]".
    out += '[';
    for (size_t r = 0; r < rows_.size(); ++r) {
        if (r) out += ", ";
        out += '{';
        const auto& fields = rows_[r]->GetSortedFields();
        for (size_t f = 0; f < fields.size(); ++f) {
            if (f) out += ", ";
            out += fields[f].name;
            out += '=';
            fields[f].value->Dump(out);
        }
        out += '}';
    }
    out += ']';
}

const TableEntry* TableProperty::FindRow(std::string_view field, std::string_view value) const {
    for (const auto& row : rows_) {
        const ResourceProperty* p = row->GetField(field);
        // Only string and const-string fields can match; other rows are skipped, and the first
        // match in row order is returned.
        const std::string* s = p ? GetStringValue(*p) : nullptr;
        if (s && *s == value) return row.get();
    }
    return nullptr;
}

void TableProperty::EnsureOrdered(const PropertyMetadataTable& metadata) {
    EnsureOrdered(metadata.GetPrimaryKey());
}

void TableProperty::EnsureOrdered(std::string_view primary_field) {
    std::string field(primary_field);
    // stable_sort keeps rows with equal keys in their present order.
    std::stable_sort(
        rows_.begin(), rows_.end(),
        [&field](const std::unique_ptr<TableEntry>& a, const std::unique_ptr<TableEntry>& b) {
            const ResourceProperty* ka = a->GetField(field);
            const ResourceProperty* kb = b->GetField(field);
            // Rows without the key field sort before rows that have it and keep their order among
            // themselves. Two keyed rows are compared with operator<, which aborts if their key
            // types differ or cannot be ordered.
            if (!kb) return false;
            if (!ka) return true;
            return *ka < *kb;
        });
}

bool TableProperty::ValueEquals(const ResourceProperty& other) const {
    // The cast is valid because operator== checks the data type before calling ValueEquals.
    const auto& o = static_cast<const TableProperty&>(other);
    if (rows_.size() != o.rows_.size()) return false;
    // Rows are compared in order, so the same rows in a different order are unequal.
    for (size_t i = 0; i < rows_.size(); ++i)
        if (*rows_[i] != *o.rows_[i]) return false;
    return true;
}

std::unique_ptr<PlaceholderProperty> PlaceholderProperty::Create(const PropertyName& name,
                                                                 RestErrorInfoStore&) {
    return std::make_unique<PlaceholderProperty>(name);
}

}  // namespace vorn
