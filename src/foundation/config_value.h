// Parsed values of configuration keys (the configuration library's own
// model, independent of the REST property values).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Abstract base of every configuration value. Callers hold values through
// std::unique_ptr<ConfigValue> and use GetKind to choose the concrete class before they read
// Value().
class ConfigValue {
  public:
    // Each concrete class below returns exactly one of these from GetKind, so checking the Kind
    // tells which static_cast is valid.
    enum class Kind { Int, UInt, Boolean, Double, String, List, Glob };

    // Virtual so that deleting a value through a std::unique_ptr<ConfigValue> runs the derived
    // destructor. Clone results and glob entries are both held that way.
    virtual ~ConfigValue() = default;
    virtual Kind GetKind() const = 0;
    // Returns a new owned value through the base type. A ConfigValueGlob cannot be copied
    // implicitly, so Clone is the way to duplicate any value known only as a ConfigValue.
    virtual std::unique_ptr<ConfigValue> Clone() const = 0;
    // Values of different kinds are never equal.
    virtual bool Equals(const ConfigValue& other) const = 0;
    // Debug text.
    virtual std::string ToString() const = 0;
};

class IntConfigValue : public ConfigValue {
  public:
    explicit IntConfigValue(int32_t v) : value_(v) {}
    int32_t Value() const { return value_; }
    Kind GetKind() const override { return Kind::Int; }
    std::unique_ptr<ConfigValue> Clone() const override;
    bool Equals(const ConfigValue& other) const override;
    std::string ToString() const override;

  private:
    int32_t value_;
};

class UIntConfigValue : public ConfigValue {
  public:
    explicit UIntConfigValue(uint32_t v) : value_(v) {}
    uint32_t Value() const { return value_; }
    Kind GetKind() const override { return Kind::UInt; }
    std::unique_ptr<ConfigValue> Clone() const override;
    bool Equals(const ConfigValue& other) const override;
    std::string ToString() const override;

  private:
    uint32_t value_;
};

class BooleanConfigValue : public ConfigValue {
  public:
    explicit BooleanConfigValue(bool v) : value_(v) {}
    bool Value() const { return value_; }
    Kind GetKind() const override { return Kind::Boolean; }
    std::unique_ptr<ConfigValue> Clone() const override;
    bool Equals(const ConfigValue& other) const override;
    std::string ToString() const override;

  private:
    bool value_;
};

class DoubleConfigValue : public ConfigValue {
  public:
    explicit DoubleConfigValue(double v) : value_(v) {}
    double Value() const { return value_; }
    Kind GetKind() const override { return Kind::Double; }
    std::unique_ptr<ConfigValue> Clone() const override;
    bool Equals(const ConfigValue& other) const override;
    std::string ToString() const override;

  private:
    double value_;
};

class StringConfigValue : public ConfigValue {
  public:
    // The string is taken by value and moved, so a caller passing a temporary or using std::move
    // pays for no copy.
    explicit StringConfigValue(std::string v) : value_(std::move(v)) {}
    const std::string& Value() const { return value_; }
    Kind GetKind() const override { return Kind::String; }
    std::unique_ptr<ConfigValue> Clone() const override;
    bool Equals(const ConfigValue& other) const override;
    std::string ToString() const override;

  private:
    std::string value_;
};

class ListConfigValue : public ConfigValue {
  public:
    explicit ListConfigValue(std::vector<std::string> v) : value_(std::move(v)) {}
    // Reads a list with the list rules of ReadConfigList; null when the text
    // is invalid.
    static std::unique_ptr<ListConfigValue> FromText(std::string_view text);

    const std::vector<std::string>& Value() const { return value_; }
    // Same as Value().size().
    size_t Count() const { return value_.size(); }
    Kind GetKind() const override { return Kind::List; }
    std::unique_ptr<ConfigValue> Clone() const override;
    bool Equals(const ConfigValue& other) const override;
    // The stored form (JoinConfigList).
    std::string ToString() const override;

  private:
    std::vector<std::string> value_;
};

// The values of a glob key, by sub-name ("key@sub" in the file).
class ConfigValueGlob : public ConfigValue {
  public:
    using Table = std::map<std::string, std::unique_ptr<ConfigValue>, std::less<>>;

    // Takes a string_view. The transparent std::less<> comparator of Table lets the map be
    // searched with it without building a std::string. The pointer returned is owned by the table.
    const ConfigValue* Get(std::string_view sub) const;
    // Stores `value` under `sub`, replacing an earlier one.
    void Set(std::string_view sub, std::unique_ptr<ConfigValue> value);
    // The table is a std::map, so iteration yields the sub-names in sorted byte order.
    const Table& Entries() const { return entries_; }

    Kind GetKind() const override { return Kind::Glob; }
    std::unique_ptr<ConfigValue> Clone() const override;
    bool Equals(const ConfigValue& other) const override;
    std::string ToString() const override;

  private:
    // Owns each entry's value through unique_ptr. That makes the table, and so the class,
    // move-only, with no implicit copy.
    Table entries_;
};

}  // namespace vorn
