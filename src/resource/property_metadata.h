// Schema records: one PropertyMetadata per property of a type, saying its
// name, the key it is stored under in configuration files, its description,
// type, default, limits, validators and flags. The records of a type are
// built once (ConfigMetadata::Init, generated from schema/) and never change
// afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/future.h"
#include "resource/property_name.h"
#include "resource/resource_property.h"

namespace vorn {

class RestErrorInfoStore;
class Resource;
class ValidatorBase;
class MetadataFileHookBase;

// A validator as the schema names it: a name, its settings in schema order
// (a list setting gives one entry per element) and, for validators that
// combine others (and, or, not, each ...), the validators they combine. The
// validator family turns these into ValidatorBase objects.
struct ValidatorSpec {
    std::string name;
    std::vector<std::pair<std::string, std::string>> args;
    std::vector<ValidatorSpec> children;
};

class PropertyMetadata {
  public:
    // The eight flags of a record, in their fixed order. Flags 0, 2 and 3
    // are carried for the schemas that set them but have no behaviour here.
    enum Flag : int {
        kFlag0 = 0,
        kExpert = 1,  // written only when the client selects it
        kFlag2 = 2,
        kFlag3 = 3,
        kAlwaysStored = 4,     // written to the file even when equal to the default
        kNotStored = 5,        // never written to the file
        kHtmlDescription = 6,  // the description holds mark-up
        kHasDefault = 7,
        kFlagCount = 8,
    };

    // `name` is not owned and must outlive the record (schemas use static
    // names).
    PropertyMetadata(const PropertyName* name, std::string_view storage_key,
                     std::string_view description, PropertyType type, PropertyDataType data_type);
    virtual ~PropertyMetadata();
    PropertyMetadata(const PropertyMetadata&) = delete;
    PropertyMetadata& operator=(const PropertyMetadata&) = delete;

    // A new value parsed from configuration-file text, or null with an error
    // recorded under the property's name.
    virtual std::unique_ptr<ResourceProperty> Create(std::string_view text,
                                                     RestErrorInfoStore& errors) const = 0;
    // A new value holding the default, or null when there is none.
    virtual std::unique_ptr<ResourceProperty> CreateDefault(RestErrorInfoStore& errors) const = 0;
    // True only when `value` has this record's type, a default exists and
    // the value equals it.
    virtual bool IsDefault(const ResourceProperty* value) const;
    virtual void SetDynamicDataItem(std::string_view item, std::string_view value);
    // 0 with the value in `out`, or -1 when the item is absent.
    virtual int GetDynamicDataItem(std::string_view item, std::string& out) const;

    // Checks a value: a value of another type records "validator.invalid_type"
    // and gives a future completed with false; no validator gives true;
    // otherwise the validator's own future, whose work runs on the loop of
    // `queue`. The caller starts the future (on that queue); `errors` must
    // outlive it.
    Future<bool>* Validate(const ResourceProperty& value, const Resource& owner,
                           RestErrorInfoStore& errors, Queue& queue) const;

    const PropertyName& GetName() const { return *name_; }
    const PropertyName* GetNamePtr() const { return name_; }
    const std::string& GetStorageKey() const { return storage_key_; }
    const std::string& GetDescription() const { return description_; }
    PropertyType GetType() const { return type_; }
    PropertyDataType GetDataType() const { return data_type_; }
    // For a placeholder, the type it stands for; otherwise kUnknown.
    PropertyType GetPlaceholderType() const { return placeholder_type_; }

    bool GetFlag(Flag flag) const { return flags_[flag] != 0; }
    void SetFlag(Flag flag, bool on) { flags_[flag] = on ? 1 : 0; }
    bool IsExpert() const { return GetFlag(kExpert); }
    bool IsAlwaysStored() const { return GetFlag(kAlwaysStored); }
    bool IsNotStored() const { return GetFlag(kNotStored); }
    bool HasHtmlDescription() const { return GetFlag(kHtmlDescription); }
    bool HasDefault() const { return GetFlag(kHasDefault); }

    // The validator the schema gives the property, replacing any built from
    // specs. The checks the record itself implies (allowed enumeration
    // values, number limits of a schema that sets them, table structure)
    // stay in force and run beside it.
    void SetValidator(std::shared_ptr<ValidatorBase> validator);
    // Everything Validate runs after the type check: the record's own checks
    // and the schema's validator together; null when there is nothing.
    const ValidatorBase* GetValidator() const { return validator_.get(); }
    // Appends a validator as the schema names it and rebuilds the record's
    // validator from all specs so far (several specs must all pass). A spec
    // the validator family refuses is logged and remembered: the property
    // then fails every validation (the check cannot be carried out) rather
    // than accept values unchecked.
    void AddValidatorSpec(ValidatorSpec spec);
    const std::vector<ValidatorSpec>& GetValidatorSpecs() const { return validator_specs_; }
    // Builds the schema validator from the specs again. Returns 0, or -1
    // with the refusal in `error` (also kept, see GetValidatorError).
    int RebuildValidators(std::string& error);
    // Why the specs could not be built; empty when they could.
    const std::string& GetValidatorError() const { return validator_error_; }

    // Hooks run when file-backed properties are stored; not owned.
    void SetFileHooks(MetadataFileHookBase* hooks) { file_hooks_ = hooks; }
    MetadataFileHookBase* GetFileHooks() const { return file_hooks_; }

  protected:
    void SetPlaceholderType(PropertyType type) { placeholder_type_ = type; }
    // The check the record's own data implies, installed by the subclass
    // constructors.
    void SetMetadataValidator(std::shared_ptr<ValidatorBase> validator);

  private:
    // validator_ = the metadata check and the schema validator, in that order.
    void ComposeValidator();

    const PropertyName* name_;
    std::string storage_key_;
    std::string description_;
    std::shared_ptr<ValidatorBase> metadata_validator_;
    std::shared_ptr<ValidatorBase> schema_validator_;
    std::shared_ptr<ValidatorBase> validator_;
    std::string validator_error_;
    uint8_t flags_[kFlagCount] = {};
    PropertyType type_;
    PropertyDataType data_type_;
    PropertyType placeholder_type_ = PropertyType::kUnknown;
    std::unordered_map<std::string, std::string> dynamic_data_;
    std::vector<ValidatorSpec> validator_specs_;
    MetadataFileHookBase* file_hooks_ = nullptr;
};

class PropertyMetadataBoolean : public PropertyMetadata {
  public:
    PropertyMetadataBoolean(const PropertyName* name, std::string_view storage_key,
                            std::string_view description, std::optional<bool> default_value);

    std::unique_ptr<ResourceProperty> Create(std::string_view text,
                                             RestErrorInfoStore& errors) const override;
    std::unique_ptr<ResourceProperty> Create(const bool& value, RestErrorInfoStore& errors) const;
    std::unique_ptr<ResourceProperty> CreateDefault(RestErrorInfoStore& errors) const override;
    bool GetDefault() const { return default_; }

  private:
    bool default_ = false;
};

// Numbers. int64_t serves types "integer" and "unsigned integer", uint64_t
// "unsigned integer64" and double "float". Minimum and maximum are the
// schema's limits (checked by validators, written in the schema document
// when the minimum is below the maximum).
template <typename T>
class PropertyMetadataNumber : public PropertyMetadata {
  public:
    PropertyMetadataNumber(const PropertyName* name, std::string_view storage_key,
                           std::string_view description, PropertyType type,
                           std::optional<T> default_value, T minimum, T maximum);

    std::unique_ptr<ResourceProperty> Create(std::string_view text,
                                             RestErrorInfoStore& errors) const override;
    std::unique_ptr<ResourceProperty> Create(const T& value, RestErrorInfoStore& errors) const;
    std::unique_ptr<ResourceProperty> CreateDefault(RestErrorInfoStore& errors) const override;

    T GetDefault() const { return default_; }
    T GetMin() const { return min_; }
    T GetMax() const { return max_; }

  private:
    T default_{};
    T min_;
    T max_;
};

using PropertyMetadataInt = PropertyMetadataNumber<int64_t>;
using PropertyMetadataUInt64 = PropertyMetadataNumber<uint64_t>;
using PropertyMetadataFloat = PropertyMetadataNumber<double>;

// Text-valued types: string, password, freeform string, date, reference and
// const-string. The default is the decoded value (not its file form).
class PropertyMetadataString : public PropertyMetadata {
  public:
    PropertyMetadataString(const PropertyName* name, std::string_view storage_key,
                           std::string_view description, PropertyType type,
                           std::optional<std::string> default_value);

    std::unique_ptr<ResourceProperty> Create(std::string_view text,
                                             RestErrorInfoStore& errors) const override;
    // A decoded value (from a request body): freeform text is taken as it is.
    std::unique_ptr<ResourceProperty> CreateValue(std::string_view value,
                                                  RestErrorInfoStore& errors) const;
    std::unique_ptr<ResourceProperty> CreateDefault(RestErrorInfoStore& errors) const override;
    const std::optional<std::string>& GetDefault() const { return default_; }

  private:
    std::optional<std::string> default_;
};

// One allowed value of an enumeration: the identifier used in JSON, its
// description, an optional label, and the value written to the file for it
// (GetStorageProperty: a string, or an integer for integer-stored
// enumerations).
class PropertyMetadataEnumValue {
  public:
    virtual ~PropertyMetadataEnumValue() = default;
    const std::string& GetID() const { return id_; }
    const std::string& GetDescription() const { return description_; }
    const std::string& GetLabel() const { return label_; }
    PropertyDataType GetStorageKind() const { return GetStorageProperty().GetDataType(); }
    virtual const ResourceProperty& GetStorageProperty() const = 0;

  protected:
    PropertyMetadataEnumValue(std::string_view id, std::string_view description,
                              std::string_view label)
        : id_(id), description_(description), label_(label) {}

  private:
    std::string id_;
    std::string description_;
    std::string label_;
};

// T is std::string (stored as text) or int64_t (stored as an integer).
// The stored form of an enumeration value as a property.
std::unique_ptr<ResourceProperty> MakeEnumStorageProperty(std::string stored);
std::unique_ptr<ResourceProperty> MakeEnumStorageProperty(int64_t stored);

template <typename T>
class PropertyMetadataEnumValueImpl : public PropertyMetadataEnumValue {
  public:
    static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, int64_t>);

    PropertyMetadataEnumValueImpl(std::string_view id, std::string_view description, T stored,
                                  std::string_view label = {})
        : PropertyMetadataEnumValue(id, description, label),
          storage_(MakeEnumStorageProperty(std::move(stored))) {}
    const ResourceProperty& GetStorageProperty() const override { return *storage_; }
    const T& GetStored() const {
        return static_cast<const ResourcePropertyImpl<T>&>(*storage_).GetValue();
    }

  private:
    std::unique_ptr<ResourceProperty> storage_;
};

class PropertyMetadataEnum : public PropertyMetadata {
  public:
    // `storage_kind` is PropertyDataType::kString or kPropInt: the kind every
    // value's stored form must have.
    PropertyMetadataEnum(const PropertyName* name, std::string_view storage_key,
                         std::string_view description,
                         PropertyDataType storage_kind = PropertyDataType::kString);

    // Appends an allowed value; `is_default` marks the default. A value of
    // another storage kind, or a second default, is an internal fatal error.
    void AddValue(std::unique_ptr<PropertyMetadataEnumValue> value, bool is_default);
    const PropertyMetadataEnumValue* GetValueByID(std::string_view id) const;
    const std::vector<std::unique_ptr<PropertyMetadataEnumValue>>& GetValues() const {
        return values_;
    }
    // The identifiers in single quotes, separated by ", ".
    const std::string& GetValuesText() const { return values_text_; }
    PropertyDataType GetStorageKind() const { return storage_kind_; }
    const PropertyMetadataEnumValue* GetDefaultValue() const { return default_; }

    // Looks the stored text up among the values' stored forms; a miss records
    // "enum.invalid_storage".
    std::unique_ptr<ResourceProperty> Create(std::string_view text,
                                             RestErrorInfoStore& errors) const override;
    std::unique_ptr<ResourceProperty> CreateDefault(RestErrorInfoStore& errors) const override;

  private:
    PropertyDataType storage_kind_;
    std::vector<std::unique_ptr<PropertyMetadataEnumValue>> values_;
    std::string values_text_;
    const PropertyMetadataEnumValue* default_ = nullptr;
};

// Lists (type "list") and sets (type "set") of strings.
class PropertyMetadataListSet : public PropertyMetadata {
  public:
    PropertyMetadataListSet(const PropertyName* name, std::string_view storage_key,
                            std::string_view description, PropertyType type,
                            PropertyType element_type,
                            std::optional<std::vector<std::string>> default_value);

    std::unique_ptr<ResourceProperty> Create(std::string_view text,
                                             RestErrorInfoStore& errors) const override;
    // An empty list or set.
    std::unique_ptr<ResourceProperty> Create(RestErrorInfoStore& errors) const;
    std::unique_ptr<ResourceProperty> CreateDefault(RestErrorInfoStore& errors) const override;

    PropertyType GetElementType() const { return element_type_; }
    const std::optional<std::vector<std::string>>& GetDefault() const { return default_; }

  private:
    PropertyType element_type_;
    std::optional<std::vector<std::string>> default_;
};

// A table: rows of named fields, one of which (the primary key, a string)
// identifies the row. Each other field is stored under its own key built
// from its storage-key template, in which "{primary}" stands for the row's
// encoded primary key. Tables always have a default (no rows unless the
// schema gives default rows).
class PropertyMetadataTable : public PropertyMetadata {
  public:
    static constexpr std::string_view kPrimaryPlaceholder = "{primary}";

    PropertyMetadataTable(const PropertyName* name, std::string_view storage_key,
                          std::string_view description, std::string_view primary_key);

    // Adds the metadata of one field; its name's sub-key is the field name.
    void AddField(std::unique_ptr<PropertyMetadata> field);
    const PropertyMetadata* GetField(std::string_view field) const;
    // Fields by name, in ascending order.
    const std::map<std::string, std::unique_ptr<PropertyMetadata>, std::less<>>& GetFields() const {
        return fields_;
    }
    const std::string& GetPrimaryKey() const { return primary_key_; }

    void AddDefaultRow(std::unique_ptr<TableEntry> row) { default_rows_.push_back(std::move(row)); }
    const TableRows& GetDefaultRows() const { return default_rows_; }

    // Tables are never parsed from one text: an internal fatal error.
    std::unique_ptr<ResourceProperty> Create(std::string_view text,
                                             RestErrorInfoStore& errors) const override;
    std::unique_ptr<ResourceProperty> Create(const std::vector<const TableEntry*>& rows,
                                             RestErrorInfoStore& errors) const;
    std::unique_ptr<ResourceProperty> CreateDefault(RestErrorInfoStore& errors) const override;
    bool IsDefault(const ResourceProperty* value) const override;

    // Whether a file key belongs to this table: on a match, `field` is the
    // field name and `encoded_primary` the text that stands where the
    // template has "{primary}". When several templates match, the one with
    // the longest fixed text wins.
    bool MatchStorageKey(std::string_view key, std::string& field,
                         std::string& encoded_primary) const;
    // The file key of `field` for the row whose primary key is `primary`.
    std::string StorageKeyFor(std::string_view field, std::string_view primary) const;

    // Builds the table from file entries (key to value text). Keys that do
    // not belong to the table are ignored; rows come out ordered by primary
    // key. Fields that fail to parse are recorded in `errors` and left out.
    std::unique_ptr<TableProperty> CreateFromStorage(
        const std::map<std::string, std::string, std::less<>>& entries,
        RestErrorInfoStore& errors) const;

  private:
    std::string primary_key_;
    std::map<std::string, std::unique_ptr<PropertyMetadata>, std::less<>> fields_;
    TableRows default_rows_;
};

// Stands for a property of `stands_for` type whose value is supplied
// elsewhere.
class PropertyMetadataPlaceholder : public PropertyMetadata {
  public:
    PropertyMetadataPlaceholder(const PropertyName* name, std::string_view storage_key,
                                std::string_view description, PropertyType stands_for);

    std::unique_ptr<ResourceProperty> Create(std::string_view text,
                                             RestErrorInfoStore& errors) const override;
    std::unique_ptr<ResourceProperty> Create(RestErrorInfoStore& errors) const;
    std::unique_ptr<ResourceProperty> CreateDefault(RestErrorInfoStore& errors) const override;
};

}  // namespace vorn
