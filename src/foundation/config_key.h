// Declared keys of a configuration section. A key knows how to parse its
// text and holds its default; a key without a default is mandatory, and a
// file that lacks a mandatory key is not valid.
//
// A key attaches itself to its section when constructed and detaches when
// destroyed; the section borrows it. Keys are usually objects of static
// storage declared next to their section.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/config_value.h"

namespace vorn {

class ConfigSection;
class ConfigRegistry;

class ConfigKey {
  public:
    // `def` is null for a mandatory key.
    ConfigKey(ConfigSection& section, std::string_view name, std::unique_ptr<ConfigValue> def);
    virtual ~ConfigKey();
    ConfigKey(const ConfigKey&) = delete;
    ConfigKey& operator=(const ConfigKey&) = delete;

    // A new value for `text` (already stripped of surrounding blanks), or
    // null when the text is invalid. Empty text is invalid for every kind,
    // so a key written without a value is reported as missing its value.
    virtual std::unique_ptr<ConfigValue> Parse(std::string_view text) const = 0;
    // A glob key holds a table of values by sub-name ("name@sub" in files).
    virtual bool IsGlob() const { return false; }
    // A placeholder that never parses (ConfigErrorKey).
    virtual bool IsFake() const { return false; }

    const std::string& Name() const { return name_; }
    // Null once the section has been destroyed.
    ConfigSection* Section() const { return section_; }
    // Null for a mandatory key; for a glob key, the default of each entry.
    const ConfigValue* Default() const { return default_.get(); }
    bool Mandatory() const { return !default_ && !IsFake(); }

    // Start-up hook kept with ConfigSection::Init. Keys attach to their
    // section as they are constructed, so there is nothing left to link.
    static void Init(ConfigRegistry* registry = nullptr);

  private:
    friend class ConfigSection;
    std::string name_;
    ConfigSection* section_;
    std::unique_ptr<ConfigValue> default_;
};

// A 32-bit signed integer.
class IntConfigKey : public ConfigKey {
  public:
    IntConfigKey(ConfigSection& section, std::string_view name);
    IntConfigKey(ConfigSection& section, std::string_view name, int32_t def);
    std::unique_ptr<ConfigValue> Parse(std::string_view text) const override;
};

// A 32-bit unsigned integer; a leading "-" is refused.
class UIntConfigKey : public ConfigKey {
  public:
    UIntConfigKey(ConfigSection& section, std::string_view name);
    UIntConfigKey(ConfigSection& section, std::string_view name, uint32_t def);
    std::unique_ptr<ConfigValue> Parse(std::string_view text) const override;
};

class BooleanConfigKey : public ConfigKey {
  public:
    BooleanConfigKey(ConfigSection& section, std::string_view name);
    BooleanConfigKey(ConfigSection& section, std::string_view name, bool def);
    std::unique_ptr<ConfigValue> Parse(std::string_view text) const override;
};

class DoubleConfigKey : public ConfigKey {
  public:
    DoubleConfigKey(ConfigSection& section, std::string_view name);
    DoubleConfigKey(ConfigSection& section, std::string_view name, double def);
    std::unique_ptr<ConfigValue> Parse(std::string_view text) const override;
};

// The rest of the line, unescaped.
class StringConfigKey : public ConfigKey {
  public:
    StringConfigKey(ConfigSection& section, std::string_view name);
    StringConfigKey(ConfigSection& section, std::string_view name, std::string_view def);
    std::unique_ptr<ConfigValue> Parse(std::string_view text) const override;
};

// A list read with ReadConfigList.
class ListConfigKey : public ConfigKey {
  public:
    ListConfigKey(ConfigSection& section, std::string_view name);
    ListConfigKey(ConfigSection& section, std::string_view name, std::vector<std::string> def);
    std::unique_ptr<ConfigValue> Parse(std::string_view text) const override;
};

class IntConfigKeyGlob : public IntConfigKey {
  public:
    using IntConfigKey::IntConfigKey;
    bool IsGlob() const override { return true; }
};

class UIntConfigKeyGlob : public UIntConfigKey {
  public:
    using UIntConfigKey::UIntConfigKey;
    bool IsGlob() const override { return true; }
};

class BooleanConfigKeyGlob : public BooleanConfigKey {
  public:
    using BooleanConfigKey::BooleanConfigKey;
    bool IsGlob() const override { return true; }
};

class DoubleConfigKeyGlob : public DoubleConfigKey {
  public:
    using DoubleConfigKey::DoubleConfigKey;
    bool IsGlob() const override { return true; }
};

class StringConfigKeyGlob : public StringConfigKey {
  public:
    using StringConfigKey::StringConfigKey;
    bool IsGlob() const override { return true; }
};

class ListConfigKeyGlob : public ListConfigKey {
  public:
    using ListConfigKey::ListConfigKey;
    bool IsGlob() const override { return true; }
};

// A declared name whose every value is reported as invalid: used to flag a
// key that must no longer appear. Never mandatory.
class ConfigErrorKey : public ConfigKey {
  public:
    ConfigErrorKey(ConfigSection& section, std::string_view name);
    std::unique_ptr<ConfigValue> Parse(std::string_view text) const override;
    bool IsFake() const override { return true; }
};

}  // namespace vorn
