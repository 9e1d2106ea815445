/*
 * Implements the declared key kinds. Each constructor hands the key to its section, with a default
 * value or none, and each Parse turns already-stripped text into a newly allocated value of its
 * own kind, or null when the text is refused. The numeric and boolean kinds rely on the
 * value_codec parsers. The integer kinds apply their 32-bit range checks here to a 64-bit result.
 * The list kind relies on ListConfigValue::FromText.
 */
#include "foundation/config_key.h"

#include <limits>

#include "foundation/config_section.h"
#include "foundation/value_codec.h"

namespace vorn {

ConfigKey::ConfigKey(ConfigSection& section, std::string_view name,
                     std::unique_ptr<ConfigValue> def)
    : name_(name), section_(&section), default_(std::move(def)) {
    // Registration runs in the base constructor and reads only the name; a second key with the
    // same name in one section goes to VORN_FATAL in AddKey.
    section.AddKey(this);
}

ConfigKey::~ConfigKey() {
    // The section's destructor nulls section_, so a key destroyed after its section skips
    // RemoveKey.
    if (section_) section_->RemoveKey(this);
}

void ConfigKey::Init(ConfigRegistry*) {}

IntConfigKey::IntConfigKey(ConfigSection& section, std::string_view name)
    : ConfigKey(section, name, nullptr) {}
IntConfigKey::IntConfigKey(ConfigSection& section, std::string_view name, int32_t def)
    : ConfigKey(section, name, std::make_unique<IntConfigValue>(def)) {}

std::unique_ptr<ConfigValue> IntConfigKey::Parse(std::string_view text) const {
    int64_t v;
    // Parsing into 64 bits lets out-of-range text be refused instead of wrapped: "3000000000"
    // parses, but 3000000000 > 2147483647, so the result is null.
    if (!ParseConfigInteger(text, v) || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
        return nullptr;
    return std::make_unique<IntConfigValue>(static_cast<int32_t>(v));
}

UIntConfigKey::UIntConfigKey(ConfigSection& section, std::string_view name)
    : ConfigKey(section, name, nullptr) {}
UIntConfigKey::UIntConfigKey(ConfigSection& section, std::string_view name, uint32_t def)
    : ConfigKey(section, name, std::make_unique<UIntConfigValue>(def)) {}

std::unique_ptr<ConfigValue> UIntConfigKey::Parse(std::string_view text) const {
    int64_t v;
    // The range check alone would accept "-0", which parses to 0; this test refuses any leading
    // "-" first.
    if (!text.empty() && text[0] == '-') return nullptr;
    // The upper bound is 4294967295, so "4294967296" parses but is refused here.
    if (!ParseConfigInteger(text, v) || v < 0 || v > std::numeric_limits<uint32_t>::max())
        return nullptr;
    return std::make_unique<UIntConfigValue>(static_cast<uint32_t>(v));
}

BooleanConfigKey::BooleanConfigKey(ConfigSection& section, std::string_view name)
    : ConfigKey(section, name, nullptr) {}
BooleanConfigKey::BooleanConfigKey(ConfigSection& section, std::string_view name, bool def)
    : ConfigKey(section, name, std::make_unique<BooleanConfigValue>(def)) {}

std::unique_ptr<ConfigValue> BooleanConfigKey::Parse(std::string_view text) const {
    bool v;
    if (!ParseConfigBoolean(text, v)) return nullptr;
    return std::make_unique<BooleanConfigValue>(v);
}

DoubleConfigKey::DoubleConfigKey(ConfigSection& section, std::string_view name)
    : ConfigKey(section, name, nullptr) {}
DoubleConfigKey::DoubleConfigKey(ConfigSection& section, std::string_view name, double def)
    : ConfigKey(section, name, std::make_unique<DoubleConfigValue>(def)) {}

std::unique_ptr<ConfigValue> DoubleConfigKey::Parse(std::string_view text) const {
    double v;
    if (!ParseConfigDouble(text, v)) return nullptr;
    return std::make_unique<DoubleConfigValue>(v);
}

StringConfigKey::StringConfigKey(ConfigSection& section, std::string_view name)
    : ConfigKey(section, name, nullptr) {}
StringConfigKey::StringConfigKey(ConfigSection& section, std::string_view name,
                                 std::string_view def)
    : ConfigKey(section, name, std::make_unique<StringConfigValue>(std::string(def))) {}

std::unique_ptr<ConfigValue> StringConfigKey::Parse(std::string_view text) const {
    // Any non-empty text is taken as it stands, inner blanks included; only empty text yields
    // null.
    if (text.empty()) return nullptr;
    return std::make_unique<StringConfigValue>(std::string(text));
}

ListConfigKey::ListConfigKey(ConfigSection& section, std::string_view name)
    : ConfigKey(section, name, nullptr) {}
ListConfigKey::ListConfigKey(ConfigSection& section, std::string_view name,
                             std::vector<std::string> def)
    : ConfigKey(section, name, std::make_unique<ListConfigValue>(std::move(def))) {}

std::unique_ptr<ConfigValue> ListConfigKey::Parse(std::string_view text) const {
    // Empty text is refused before FromText, which yields null on its own when ReadConfigList
    // rejects the text.
    if (text.empty()) return nullptr;
    return ListConfigValue::FromText(text);
}

ConfigErrorKey::ConfigErrorKey(ConfigSection& section, std::string_view name)
    : ConfigKey(section, name, nullptr) {}

// Every written value is refused, so each occurrence of this key in a file becomes an
// invalid-value error.
std::unique_ptr<ConfigValue> ConfigErrorKey::Parse(std::string_view) const {
    return nullptr;
}

}  // namespace vorn
