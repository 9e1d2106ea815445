/*
 * Implements the value kinds, each of which can clone itself, compare itself with another value
 * and render itself as text. Every Equals checks the other value's kind before its static_cast, so
 * values of different kinds never compare equal. ConfigValueGlob owns a map of values by sub-name:
 * Set replaces or adds an entry, Clone copies every entry, Equals compares the entries pairwise in
 * map order, and ToString joins them.
 */
#include "foundation/config_value.h"

#include <cstdio>

#include "foundation/value_codec.h"

namespace vorn {

std::unique_ptr<ConfigValue> IntConfigValue::Clone() const {
    return std::make_unique<IntConfigValue>(value_);
}
bool IntConfigValue::Equals(const ConfigValue& other) const {
    // The kind check is what makes the static_cast valid, so an IntConfigValue 5 and a
    // UIntConfigValue 5 compare unequal.
    return other.GetKind() == Kind::Int &&
           static_cast<const IntConfigValue&>(other).value_ == value_;
}
std::string IntConfigValue::ToString() const {
    return std::to_string(value_);
}

std::unique_ptr<ConfigValue> UIntConfigValue::Clone() const {
    return std::make_unique<UIntConfigValue>(value_);
}
bool UIntConfigValue::Equals(const ConfigValue& other) const {
    return other.GetKind() == Kind::UInt &&
           static_cast<const UIntConfigValue&>(other).value_ == value_;
}
std::string UIntConfigValue::ToString() const {
    return std::to_string(value_);
}

std::unique_ptr<ConfigValue> BooleanConfigValue::Clone() const {
    return std::make_unique<BooleanConfigValue>(value_);
}
bool BooleanConfigValue::Equals(const ConfigValue& other) const {
    return other.GetKind() == Kind::Boolean &&
           static_cast<const BooleanConfigValue&>(other).value_ == value_;
}
std::string BooleanConfigValue::ToString() const {
    // The text comes from value_codec's FormatConfigBoolean.
    return std::string(FormatConfigBoolean(value_));
}

std::unique_ptr<ConfigValue> DoubleConfigValue::Clone() const {
    return std::make_unique<DoubleConfigValue>(value_);
}
bool DoubleConfigValue::Equals(const ConfigValue& other) const {
    return other.GetKind() == Kind::Double &&
           static_cast<const DoubleConfigValue&>(other).value_ == value_;
}
std::string DoubleConfigValue::ToString() const {
    char buf[64];
    // "%f" prints six decimals: 0.5 gives "0.500000" and 1e-7 gives "0.000000".
    snprintf(buf, sizeof buf, "%f", value_);
    return buf;
}

std::unique_ptr<ConfigValue> StringConfigValue::Clone() const {
    return std::make_unique<StringConfigValue>(value_);
}
bool StringConfigValue::Equals(const ConfigValue& other) const {
    return other.GetKind() == Kind::String &&
           static_cast<const StringConfigValue&>(other).value_ == value_;
}
std::string StringConfigValue::ToString() const {
    return value_;
}

// Yields null when ReadConfigList refuses the text; ListConfigKey::Parse passes that null on.
std::unique_ptr<ListConfigValue> ListConfigValue::FromText(std::string_view text) {
    std::vector<std::string> elements;
    if (!ReadConfigList(text, elements)) return nullptr;
    return std::make_unique<ListConfigValue>(std::move(elements));
}
std::unique_ptr<ConfigValue> ListConfigValue::Clone() const {
    return std::make_unique<ListConfigValue>(value_);
}
bool ListConfigValue::Equals(const ConfigValue& other) const {
    return other.GetKind() == Kind::List &&
           static_cast<const ListConfigValue&>(other).value_ == value_;
}
std::string ListConfigValue::ToString() const {
    // The elements are joined by value_codec's JoinConfigList.
    return JoinConfigList(value_);
}

// Null when the sub-name has no entry.
const ConfigValue* ConfigValueGlob::Get(std::string_view sub) const {
    auto it = entries_.find(sub);
    return it == entries_.end() ? nullptr : it->second.get();
}

// An existing entry is replaced, so when a "name@sub" line occurs twice, the later line's value is
// kept.
void ConfigValueGlob::Set(std::string_view sub, std::unique_ptr<ConfigValue> value) {
    auto it = entries_.find(sub);
    if (it != entries_.end())
        it->second = std::move(value);
    else
        entries_.emplace(std::string(sub), std::move(value));
}

std::unique_ptr<ConfigValue> ConfigValueGlob::Clone() const {
    auto copy = std::make_unique<ConfigValueGlob>();
    // Each entry is cloned, so the copy owns values independent of this glob.
    for (const auto& [sub, value] : entries_) copy->entries_.emplace(sub, value->Clone());
    return copy;
}

bool ConfigValueGlob::Equals(const ConfigValue& other) const {
    if (other.GetKind() != Kind::Glob) return false;
    const auto& theirs = static_cast<const ConfigValueGlob&>(other).entries_;
    // Checking the sizes first keeps the lockstep walk inside both maps; both are ordered by
    // sub-name, so equal globs line up entry by entry.
    if (theirs.size() != entries_.size()) return false;
    auto a = entries_.begin();
    for (auto b = theirs.begin(); b != theirs.end(); ++a, ++b)
        if (a->first != b->first || !a->second->Equals(*b->second)) return false;
    return true;
}

// Entries become "sub=value" in sub-name order, separated by single spaces: entries a=1 and b=2
// give "a=1 b=2", and an empty glob gives "".
std::string ConfigValueGlob::ToString() const {
    std::string out;
    for (const auto& [sub, value] : entries_) {
        if (!out.empty()) out += ' ';
        out += sub + "=" + value->ToString();
    }
    return out;
}

}  // namespace vorn
