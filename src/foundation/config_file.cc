/*
 * Parses a configuration file's text into typed values by key name and answers lookups that fall
 * back to the section's declared defaults. Parse reads the text line by line, splits each line
 * into key and value, and checks the key against the section's declarations. It keeps errors only
 * when asked to report. Glob keys gather their sub-named values in one ConfigValueGlob. Getters go
 * through GetValue and the *Of helpers, which turn a missing value or one of another kind into
 * zero, false, or an empty string or list. Changed and KeyDeleted compare against another parsed
 * file.
 */
#include "foundation/config_file.h"

#include "foundation/config_key.h"
#include "foundation/config_section.h"
#include "foundation/value_codec.h"

namespace vorn {

namespace {

// Downcasts only when the kind matches, so a value of another kind reads as absent.
template <typename V>
const V* Typed(const ConfigValue* v, ConfigValue::Kind kind) {
    return v && v->GetKind() == kind ? static_cast<const V*>(v) : nullptr;
}

// Static empties let the string and list getters return a reference when there is no value.
const std::string kEmptyString;
const std::vector<std::string> kEmptyList;

int32_t IntOf(const ConfigValue* v) {
    auto* t = Typed<IntConfigValue>(v, ConfigValue::Kind::Int);
    return t ? t->Value() : 0;
}
uint32_t UIntOf(const ConfigValue* v) {
    auto* t = Typed<UIntConfigValue>(v, ConfigValue::Kind::UInt);
    return t ? t->Value() : 0;
}
bool BooleanOf(const ConfigValue* v) {
    auto* t = Typed<BooleanConfigValue>(v, ConfigValue::Kind::Boolean);
    return t ? t->Value() : false;
}
double DoubleOf(const ConfigValue* v) {
    auto* t = Typed<DoubleConfigValue>(v, ConfigValue::Kind::Double);
    return t ? t->Value() : 0.0;
}
const std::string& StringOf(const ConfigValue* v) {
    auto* t = Typed<StringConfigValue>(v, ConfigValue::Kind::String);
    return t ? t->Value() : kEmptyString;
}
const std::vector<std::string>& ListOf(const ConfigValue* v) {
    auto* t = Typed<ListConfigValue>(v, ConfigValue::Kind::List);
    return t ? t->Value() : kEmptyList;
}

// Two absent values are equal; an absent value and a present one differ.
bool SameValue(const ConfigValue* a, const ConfigValue* b) {
    if (!a || !b) return a == b;
    return a->Equals(*b);
}

}  // namespace

ConfigFile::ConfigFile(const ConfigSection* section, std::string name, std::string text)
    : section_(section), name_(std::move(name)), text_(std::move(text)) {}

void ConfigFile::Raise(bool report, int line, std::string_view key, std::string_view tag,
                       std::string text) {
    // With report false the parse runs silently: values are still collected but no error is kept.
    if (!report) return;
    errors_.push_back({line, std::string(key), std::string(tag), std::move(text)});
}

void ConfigFile::Parse(bool report) {
    // Parse may run again on the same text, so earlier results are dropped first.
    values_.clear();
    errors_.clear();
    logged_ = reported_ = false;

    std::string_view rest = text_;
    int lineno = 0;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view raw = rest.substr(0, nl);
        // A last line without a newline is still read, and a trailing newline adds no empty line.
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        ++lineno;

        std::string_view line = TrimConfigBlanks(raw);
        // lineno counts blank and comment lines too, so error messages give the line's place in
        // the file.
        if (line.empty() || line[0] == '#') continue;

        // The key ends at the first blank; the trimmed rest is the value, which may be empty.
        size_t kend = 0;
        while (kend < line.size() && !IsConfigBlank(static_cast<unsigned char>(line[kend]))) ++kend;
        std::string_view keytext = line.substr(0, kend);
        std::string_view value = TrimConfigBlanks(line.substr(kend));

        // Splits at the first '@': "limit@web" gives name "limit" and sub "web".
        size_t at = keytext.find('@');
        std::string_view name = keytext.substr(0, at);
        std::string_view sub;
        if (at != std::string_view::npos) sub = keytext.substr(at + 1);
        if (name.empty()) {
            Raise(report, lineno, "", "malformedline",
                  "Line " + std::to_string(lineno) + ": Malformed configuration line '" +
                      std::string(line) + "'");
            continue;
        }

        const ConfigKey* key = section_ ? section_->FindKey(name) : nullptr;
        // "name@sub" only addresses a glob key, and a glob key is only ever
        // written with a sub-name; anything else is not a declared key.
        if (key && key->IsGlob() != (at != std::string_view::npos)) key = nullptr;
        if (!key) {
            // A "!shm!" line is skipped without an error, even when the section does not declare
            // it.
            if (keytext == "!shm!") continue;
            if (section_ && section_->IgnoreUnknown()) continue;
            Raise(report, lineno, keytext, "unknownkey",
                  "Line " + std::to_string(lineno) + ": Unknown config key '" +
                      std::string(keytext) + "'");
            continue;
        }

        std::unique_ptr<ConfigValue> parsed = key->Parse(value);
        // An invalid value skips the line; any earlier value for the key stays.
        if (!parsed) {
            Raise(report, lineno, keytext, "invalidval",
                  value.empty() ? "Missing value for key '" + std::string(keytext) + "'"
                                : "Invalid value '" + std::string(value) + "' for key '" +
                                      std::string(keytext) + "'");
            continue;
        }
        if (key->IsGlob()) {
            auto it = values_.find(name);
            if (it == values_.end())
                it = values_.emplace(std::string(name), std::make_unique<ConfigValueGlob>()).first;
            static_cast<ConfigValueGlob&>(*it->second).Set(sub, std::move(parsed));
        } else {
            // A repeated plain key keeps the value of its last valid line.
            values_[std::string(name)] = std::move(parsed);
        }
    }

    // Only declared mandatory keys with no valid line count. A mandatory key whose only line had
    // an invalid value is missing. valid_ is set whether or not errors are reported.
    int missing = 0;
    if (section_) {
        for (const auto& [kname, key] : section_->Keys())
            if (key->Mandatory() && values_.find(kname) == values_.end()) ++missing;
    }
    valid_ = missing == 0;
}

const ConfigValue* ConfigFile::GetValue(std::string_view key) const {
    auto it = values_.find(key);
    if (it != values_.end()) return it->second.get();
    const ConfigKey* decl = section_ ? section_->FindKey(key) : nullptr;
    // A glob key has no whole default, so a bare lookup of a glob key with no line gives null.
    if (!decl || decl->IsGlob()) return nullptr;
    return decl->Default();
}

const ConfigValue* ConfigFile::GetValue(std::string_view key, std::string_view sub) const {
    auto it = values_.find(key);
    if (it != values_.end() && it->second->GetKind() == ConfigValue::Kind::Glob) {
        if (const ConfigValue* v = static_cast<const ConfigValueGlob&>(*it->second).Get(sub))
            return v;
    }
    // A sub-name the file lacks falls back to the key's declared default.
    const ConfigKey* decl = section_ ? section_->FindKey(key) : nullptr;
    return decl ? decl->Default() : nullptr;
}

int32_t ConfigFile::GetInt(std::string_view key) const {
    return IntOf(GetValue(key));
}
int32_t ConfigFile::GetInt(std::string_view key, std::string_view sub) const {
    return IntOf(GetValue(key, sub));
}
uint32_t ConfigFile::GetUInt(std::string_view key) const {
    return UIntOf(GetValue(key));
}
uint32_t ConfigFile::GetUInt(std::string_view key, std::string_view sub) const {
    return UIntOf(GetValue(key, sub));
}
bool ConfigFile::GetBoolean(std::string_view key) const {
    return BooleanOf(GetValue(key));
}
bool ConfigFile::GetBoolean(std::string_view key, std::string_view sub) const {
    return BooleanOf(GetValue(key, sub));
}
double ConfigFile::GetDouble(std::string_view key) const {
    return DoubleOf(GetValue(key));
}
double ConfigFile::GetDouble(std::string_view key, std::string_view sub) const {
    return DoubleOf(GetValue(key, sub));
}
const std::string& ConfigFile::GetString(std::string_view key) const {
    return StringOf(GetValue(key));
}
const std::string& ConfigFile::GetString(std::string_view key, std::string_view sub) const {
    return StringOf(GetValue(key, sub));
}
const std::vector<std::string>& ConfigFile::GetList(std::string_view key) const {
    return ListOf(GetValue(key));
}
const std::vector<std::string>& ConfigFile::GetList(std::string_view key,
                                                    std::string_view sub) const {
    return ListOf(GetValue(key, sub));
}
const ConfigValueGlob* ConfigFile::GetGlob(std::string_view key) const {
    // Null when the file has no line for the key, since a bare glob lookup then finds no default.
    return Typed<ConfigValueGlob>(GetValue(key), ConfigValue::Kind::Glob);
}
const ConfigValue* ConfigFile::GetGlob(std::string_view key, std::string_view sub) const {
    return GetValue(key, sub);
}

bool ConfigFile::Changed(std::string_view key, const ConfigFile* old) const {
    // Both sides fall back to defaults, so a line set to the default value and then removed counts
    // as unchanged.
    if (old) return !SameValue(GetValue(key), old->GetValue(key));
    // An absent file has every key at its default.
    const ConfigKey* decl = section_ ? section_->FindKey(key) : nullptr;
    const ConfigValue* before = decl && !decl->IsGlob() ? decl->Default() : nullptr;
    return !SameValue(GetValue(key), before);
}

bool ConfigFile::KeyExists(std::string_view key) const {
    // Looks only at lines of this file, not at defaults.
    return values_.count(key) != 0;
}

bool ConfigFile::KeyExists(std::string_view key, std::string_view sub) const {
    auto it = values_.find(key);
    if (it == values_.end() || it->second->GetKind() != ConfigValue::Kind::Glob) return false;
    return static_cast<const ConfigValueGlob&>(*it->second).Get(sub) != nullptr;
}

bool ConfigFile::KeyExistsAnywhere(std::string_view key) const {
    if (KeyExists(key)) return true;
    if (!section_) return false;
    // Checks this file first, then every file of the section.
    for (const auto& [name, file] : section_->Files())
        if (file->KeyExists(key)) return true;
    return false;
}

bool ConfigFile::KeyDeleted(std::string_view key, const ConfigFile* old) const {
    // A null old file means nothing counts as deleted.
    return old && old->KeyExists(key) && !KeyExists(key);
}

}  // namespace vorn
