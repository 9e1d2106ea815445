// Property values: one typed value of one property of one resource, held
// under its PropertyName. The same classes carry values read from
// configuration files, values decoded from request bodies and runtime values
// of status resources.
//
// Construction never throws: every Create answers a new value, or null after
// recording an error under the property's name in the error store.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "resource/property_name.h"

namespace vorn {

class RestErrorInfoStore;
class PropertyMetadataTable;

// The metadata type of a property, as numbered in schemas and written in
// the schema document (see ResourceProperty::TypeToString).
enum class PropertyType : uint32_t {
    kUnknown = 0,
    kBoolean = 1,
    kInteger = 2,
    kUnsignedInteger = 3,
    kUnsignedInteger64 = 4,
    kFloat = 5,
    kString = 6,
    kPassword = 7,
    kFreeformString = 8,
    kDate = 9,
    kEnum = 10,
    kEnum2 = 11,  // the second enumeration form; no schema uses it yet
    kReference = 12,
    kList = 13,
    kSet = 14,
    kTable = 15,
    kConstString = 16,
    kPlaceholder = 17,
};

// The kind of C++ value that holds a property (see DataTypeToString).
enum class PropertyDataType : uint32_t {
    kNone = 0,
    kBoolean = 1,
    kPropInt = 2,
    kPropUInt64 = 3,
    kPropFloat = 4,
    kString = 5,
    kTime = 6,
    kResourceProperty = 7,
    kListString = 8,
    kSetString = 9,
    kTable = 10,
    kConstString = 11,
};

class ResourceProperty {
  public:
    using Type = PropertyType;
    using DataType = PropertyDataType;

    explicit ResourceProperty(const PropertyName& name) : name_(name) {}
    virtual ~ResourceProperty() = default;
    ResourceProperty(const ResourceProperty&) = default;
    ResourceProperty& operator=(const ResourceProperty&) = delete;

    const PropertyName& GetName() const { return name_; }
    // Used when a value is handed on under another name (API versions).
    void SetName(const PropertyName& name) { name_ = name; }

    virtual Type GetType() const = 0;
    virtual DataType GetDataType() const = 0;
    // Appends debug text. A password never shows its text.
    virtual void Dump(std::string& out) const = 0;
    // A new independent value with the same name.
    virtual std::unique_ptr<ResourceProperty> Copy() const = 0;

    std::string DumpToString() const;

    // Values of different data types are unequal; floats follow IEEE rules
    // (NaN equals nothing); sets compare by membership, lists and tables in
    // order.
    bool operator==(const ResourceProperty& other) const;
    bool operator!=(const ResourceProperty& other) const { return !(*this == other); }
    // Orders booleans, integers, floats and strings (byte-wise). Any other
    // kind, or two different kinds, is an internal fatal error.
    bool operator<(const ResourceProperty& other) const;

    // "boolean", "integer", ... "placeholder"; "Unknown" outside 1..17.
    static std::string_view TypeToString(Type type);
    // "Boolean", "PropInt", ... "ConstString"; "Unknown" outside 1..11.
    static std::string_view DataTypeToString(DataType type);

  protected:
    // Called only with a value of the same data type.
    virtual bool ValueEquals(const ResourceProperty& other) const = 0;

  private:
    PropertyName name_;
};

// A property holding one value of type T.
template <typename T>
class ResourcePropertyImpl : public ResourceProperty {
  public:
    const T& GetValue() const { return value_; }
    void SetValue(T value) { value_ = std::move(value); }

  protected:
    ResourcePropertyImpl(const PropertyName& name, T value)
        : ResourceProperty(name), value_(std::move(value)) {}
    bool ValueEquals(const ResourceProperty& other) const override {
        const auto* o = dynamic_cast<const ResourcePropertyImpl<T>*>(&other);
        return o && o->value_ == value_;
    }

    T value_;
};

// Shared tail of the concrete classes: type, data type and Copy().
template <typename Derived, typename T, PropertyType kType, PropertyDataType kDataType>
class TypedProperty : public ResourcePropertyImpl<T> {
  public:
    PropertyType GetType() const override { return kType; }
    PropertyDataType GetDataType() const override { return kDataType; }
    std::unique_ptr<ResourceProperty> Copy() const override {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }

  protected:
    TypedProperty(const PropertyName& name, T value)
        : ResourcePropertyImpl<T>(name, std::move(value)) {}
};

// "yes"/"y"/"true"/"1" and "no"/"n"/"false"/"0", in any letter case.
class BooleanProperty : public TypedProperty<BooleanProperty, bool, PropertyType::kBoolean,
                                             PropertyDataType::kBoolean> {
  public:
    BooleanProperty(const PropertyName& name, bool value) : TypedProperty(name, value) {}
    static std::unique_ptr<BooleanProperty> Create(const PropertyName& name, bool value,
                                                   RestErrorInfoStore& errors);
    static std::unique_ptr<BooleanProperty> Create(const PropertyName& name, std::string_view text,
                                                   RestErrorInfoStore& errors);
    void Dump(std::string& out) const override;
};

// A signed integer limited to -2147483646 .. 2147483647.
class IntProperty : public TypedProperty<IntProperty, int64_t, PropertyType::kInteger,
                                         PropertyDataType::kPropInt> {
  public:
    static constexpr int64_t kMin = -2147483646;
    static constexpr int64_t kMax = 2147483647;

    IntProperty(const PropertyName& name, int64_t value) : TypedProperty(name, value) {}
    static std::unique_ptr<IntProperty> Create(const PropertyName& name, int64_t value,
                                               RestErrorInfoStore& errors);
    static std::unique_ptr<IntProperty> Create(const PropertyName& name, std::string_view text,
                                               RestErrorInfoStore& errors);
    void Dump(std::string& out) const override;
};

// An unsigned integer limited to 0 .. 4294967295, held as a signed 64-bit
// value so that it compares with IntProperty.
class UIntProperty : public TypedProperty<UIntProperty, int64_t, PropertyType::kUnsignedInteger,
                                          PropertyDataType::kPropInt> {
  public:
    static constexpr int64_t kMax = 4294967295;

    UIntProperty(const PropertyName& name, int64_t value) : TypedProperty(name, value) {}
    static std::unique_ptr<UIntProperty> Create(const PropertyName& name, int64_t value,
                                                RestErrorInfoStore& errors);
    static std::unique_ptr<UIntProperty> Create(const PropertyName& name, std::string_view text,
                                                RestErrorInfoStore& errors);
    void Dump(std::string& out) const override;
};

class UInt64Property
    : public TypedProperty<UInt64Property, uint64_t, PropertyType::kUnsignedInteger64,
                           PropertyDataType::kPropUInt64> {
  public:
    UInt64Property(const PropertyName& name, uint64_t value) : TypedProperty(name, value) {}
    static std::unique_ptr<UInt64Property> Create(const PropertyName& name, uint64_t value,
                                                  RestErrorInfoStore& errors);
    static std::unique_ptr<UInt64Property> Create(const PropertyName& name, std::string_view text,
                                                  RestErrorInfoStore& errors);
    void Dump(std::string& out) const override;
};

class FloatProperty : public TypedProperty<FloatProperty, double, PropertyType::kFloat,
                                           PropertyDataType::kPropFloat> {
  public:
    FloatProperty(const PropertyName& name, double value) : TypedProperty(name, value) {}
    static std::unique_ptr<FloatProperty> Create(const PropertyName& name, double value,
                                                 RestErrorInfoStore& errors);
    static std::unique_ptr<FloatProperty> Create(const PropertyName& name, std::string_view text,
                                                 RestErrorInfoStore& errors);
    void Dump(std::string& out) const override;
};

// Single-line text. Create (from file text or from a decoded value) refuses a
// line feed and removes blanks and control bytes from both ends.
class StringProperty : public TypedProperty<StringProperty, std::string, PropertyType::kString,
                                            PropertyDataType::kString> {
  public:
    StringProperty(const PropertyName& name, std::string value)
        : TypedProperty(name, std::move(value)) {}
    static std::unique_ptr<StringProperty> Create(const PropertyName& name, std::string_view text,
                                                  RestErrorInfoStore& errors);
    static std::unique_ptr<StringProperty> CreateValue(const PropertyName& name,
                                                       std::string_view value,
                                                       RestErrorInfoStore& errors) {
        return Create(name, value, errors);
    }
    void Dump(std::string& out) const override;
};

// As StringProperty; Dump shows only whether a password is set.
class PasswordProperty : public TypedProperty<PasswordProperty, std::string,
                                              PropertyType::kPassword, PropertyDataType::kString> {
  public:
    PasswordProperty(const PropertyName& name, std::string value)
        : TypedProperty(name, std::move(value)) {}
    static std::unique_ptr<PasswordProperty> Create(const PropertyName& name, std::string_view text,
                                                    RestErrorInfoStore& errors);
    static std::unique_ptr<PasswordProperty> CreateValue(const PropertyName& name,
                                                         std::string_view value,
                                                         RestErrorInfoStore& errors) {
        return Create(name, value, errors);
    }
    void Dump(std::string& out) const override;
};

// Text that may hold line breaks. In a configuration file it is stored on
// one line, percent-encoded with "&" for each line break: Create decodes
// that form. CreateValue takes a decoded value (from a request body) as it
// is, so a literal "&" stays an ampersand.
class FreeformStringProperty
    : public TypedProperty<FreeformStringProperty, std::string, PropertyType::kFreeformString,
                           PropertyDataType::kString> {
  public:
    FreeformStringProperty(const PropertyName& name, std::string value)
        : TypedProperty(name, std::move(value)) {}
    static std::unique_ptr<FreeformStringProperty> Create(const PropertyName& name,
                                                          std::string_view text,
                                                          RestErrorInfoStore& errors);
    static std::unique_ptr<FreeformStringProperty> CreateValue(const PropertyName& name,
                                                               std::string_view value,
                                                               RestErrorInfoStore& errors);
    void Dump(std::string& out) const override;
};

// A point in time, in whole seconds since the epoch. Its file text is the
// decimal number of seconds; dates are never written to files.
class DateProperty
    : public TypedProperty<DateProperty, uint32_t, PropertyType::kDate, PropertyDataType::kTime> {
  public:
    DateProperty(const PropertyName& name, uint32_t seconds) : TypedProperty(name, seconds) {}
    static std::unique_ptr<DateProperty> Create(const PropertyName& name, uint32_t seconds,
                                                RestErrorInfoStore& errors);
    static std::unique_ptr<DateProperty> Create(const PropertyName& name, std::string_view text,
                                                RestErrorInfoStore& errors);
    void Dump(std::string& out) const override;
};

// The identifier of the chosen enumeration value. Whether it is allowed is
// the schema's business (PropertyMetadataEnum); file text is translated
// there too, so Create here takes an identifier.
class EnumProperty : public TypedProperty<EnumProperty, std::string, PropertyType::kEnum,
                                          PropertyDataType::kString> {
  public:
    EnumProperty(const PropertyName& name, std::string id) : TypedProperty(name, std::move(id)) {}
    static std::unique_ptr<EnumProperty> Create(const PropertyName& name, std::string_view id,
                                                RestErrorInfoStore& errors);
    static std::unique_ptr<EnumProperty> CreateValue(const PropertyName& name, std::string_view id,
                                                     RestErrorInfoStore& errors) {
        return Create(name, id, errors);
    }
    void Dump(std::string& out) const override;
};

// The name of another configuration object; parsed like a string.
class ReferenceProperty
    : public TypedProperty<ReferenceProperty, std::string, PropertyType::kReference,
                           PropertyDataType::kString> {
  public:
    ReferenceProperty(const PropertyName& name, std::string value)
        : TypedProperty(name, std::move(value)) {}
    static std::unique_ptr<ReferenceProperty> Create(const PropertyName& name,
                                                     std::string_view text,
                                                     RestErrorInfoStore& errors);
    static std::unique_ptr<ReferenceProperty> CreateValue(const PropertyName& name,
                                                          std::string_view value,
                                                          RestErrorInfoStore& errors) {
        return Create(name, value, errors);
    }
    void Dump(std::string& out) const override;
};

// Strings in the given order. `sub_type` is the type of the elements as the
// schema declares it (strings or references); it does not change parsing.
class ListProperty : public TypedProperty<ListProperty, std::vector<std::string>,
                                          PropertyType::kList, PropertyDataType::kListString> {
  public:
    ListProperty(const PropertyName& name, std::vector<std::string> values)
        : TypedProperty(name, std::move(values)) {}
    static std::unique_ptr<ListProperty> Create(const PropertyName& name,
                                                RestErrorInfoStore& errors);
    static std::unique_ptr<ListProperty> Create(const PropertyName& name,
                                                const std::vector<std::string>& values,
                                                RestErrorInfoStore& errors);
    // File text: elements separated by blanks or commas, quoted or
    // backslash-escaped, then shell-unescaped. A lone quote is refused.
    static std::unique_ptr<ListProperty> Create(const PropertyName& name, std::string_view text,
                                                RestErrorInfoStore& errors);
    // Appends one element; always 0.
    int AddValue(std::string_view value, RestErrorInfoStore& errors);

    PropertyType GetSubType() const { return sub_type_; }
    void SetSubType(PropertyType type) { sub_type_ = type; }
    // Appends the configuration-file text.
    void Values(std::string& out) const;
    void Dump(std::string& out) const override;

  private:
    PropertyType sub_type_ = PropertyType::kString;
};

// Distinct strings, kept sorted (the sorted order is the output order).
class SetProperty : public TypedProperty<SetProperty, std::set<std::string>, PropertyType::kSet,
                                         PropertyDataType::kSetString> {
  public:
    SetProperty(const PropertyName& name, std::set<std::string> values)
        : TypedProperty(name, std::move(values)) {}
    static std::unique_ptr<SetProperty> Create(const PropertyName& name,
                                               RestErrorInfoStore& errors);
    // Refuses an element given twice ("set.duplicates").
    static std::unique_ptr<SetProperty> Create(const PropertyName& name,
                                               const std::vector<std::string>& values,
                                               RestErrorInfoStore& errors);
    static std::unique_ptr<SetProperty> Create(const PropertyName& name, std::string_view text,
                                               RestErrorInfoStore& errors);
    // 0 when added; -1 with "set.duplicates" recorded when already present.
    int AddValue(std::string_view value, RestErrorInfoStore& errors);

    PropertyType GetSubType() const { return sub_type_; }
    void SetSubType(PropertyType type) { sub_type_ = type; }
    void Values(std::string& out) const;
    void Dump(std::string& out) const override;

  private:
    PropertyType sub_type_ = PropertyType::kString;
};

// One row of a table property: named fields, kept sorted by field name.
class TableEntry {
  public:
    struct Field {
        std::string name;
        std::unique_ptr<ResourceProperty> value;
        bool operator<(const Field& other) const { return name < other.name; }
    };

    TableEntry() = default;
    TableEntry(const TableEntry& other);
    TableEntry& operator=(const TableEntry& other);
    TableEntry(TableEntry&&) = default;
    TableEntry& operator=(TableEntry&&) = default;

    // Replaces a field of the same name.
    void AddField(std::string_view name, std::unique_ptr<ResourceProperty> value);
    // Null when the row has no such field.
    const ResourceProperty* GetField(std::string_view name) const;
    // True when a field was removed.
    bool RemoveField(std::string_view name);
    // The fields in ascending order of name.
    const std::vector<Field>& GetSortedFields() const { return fields_; }

    bool operator==(const TableEntry& other) const;
    bool operator!=(const TableEntry& other) const { return !(*this == other); }

  private:
    std::vector<Field> fields_;
};

using TableRows = std::vector<std::unique_ptr<TableEntry>>;

class TableProperty : public ResourceProperty {
  public:
    explicit TableProperty(const PropertyName& name) : ResourceProperty(name) {}
    TableProperty(const TableProperty& other);

    static std::unique_ptr<TableProperty> Create(const PropertyName& name,
                                                 RestErrorInfoStore& errors);
    // Copies the rows.
    static std::unique_ptr<TableProperty> Create(const PropertyName& name,
                                                 const std::vector<const TableEntry*>& rows,
                                                 RestErrorInfoStore& errors);

    PropertyType GetType() const override { return PropertyType::kTable; }
    PropertyDataType GetDataType() const override { return PropertyDataType::kTable; }
    std::unique_ptr<ResourceProperty> Copy() const override;
    void Dump(std::string& out) const override;

    void AddRow(std::unique_ptr<TableEntry> row) { rows_.push_back(std::move(row)); }
    const TableRows& GetRows() const { return rows_; }
    // The first row whose `field` equals `value` (a string field), or null.
    const TableEntry* FindRow(std::string_view field, std::string_view value) const;

    // Sorts the rows ascending by the value of their primary-key field with
    // a stable sort, so stored and served tables come out in one order. Rows
    // lacking the field sort first, in their previous order.
    void EnsureOrdered(const PropertyMetadataTable& metadata);
    void EnsureOrdered(std::string_view primary_field);

  protected:
    bool ValueEquals(const ResourceProperty& other) const override;

  private:
    TableRows rows_;
};

// Static text supplied by the daemon itself (runtime values).
class ConstStringProperty
    : public TypedProperty<ConstStringProperty, std::string, PropertyType::kConstString,
                           PropertyDataType::kConstString> {
  public:
    ConstStringProperty(const PropertyName& name, std::string value)
        : TypedProperty(name, std::move(value)) {}
    static std::unique_ptr<ConstStringProperty> Create(const PropertyName& name,
                                                       std::string_view text,
                                                       RestErrorInfoStore& errors);
    void Dump(std::string& out) const override;
};

// Stands for a property whose value is supplied elsewhere; holds nothing.
class PlaceholderProperty : public ResourceProperty {
  public:
    explicit PlaceholderProperty(const PropertyName& name) : ResourceProperty(name) {}
    static std::unique_ptr<PlaceholderProperty> Create(const PropertyName& name,
                                                       RestErrorInfoStore& errors);

    PropertyType GetType() const override { return PropertyType::kPlaceholder; }
    PropertyDataType GetDataType() const override { return PropertyDataType::kNone; }
    std::unique_ptr<ResourceProperty> Copy() const override {
        return std::make_unique<PlaceholderProperty>(*this);
    }
    void Dump(std::string&) const override {}

  protected:
    bool ValueEquals(const ResourceProperty&) const override { return true; }
};

// The text of a string-like value (string, password, freeform, enum,
// reference, const-string), or null for other kinds.
const std::string* GetStringValue(const ResourceProperty& value);

}  // namespace vorn
