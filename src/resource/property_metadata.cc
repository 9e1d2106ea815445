/*
 * Implements the schema record of each property kind: it builds values from stored text or from
 * typed values, produces defaults, and validates values. Each record's validator has two parts: a
 * built-in metadata validator set by a kind's constructor (number range, enum membership, table
 * checks) and a schema validator from SetValidator or from the accumulated ValidatorSpecs.
 * ComposeValidator must run after either part changes, and Validate runs the result after a type
 * check. Table records translate between flat storage keys, whose templates hold a primary-key
 * placeholder, and rows keyed by primary value.
 */
#include "resource/property_metadata.h"

#include <cmath>

#include "foundation/fatal.h"
#include "foundation/log.h"
#include "foundation/rest_error.h"
#include "foundation/value_codec.h"
#include "resource/table_validator.h"
#include "resource/validator.h"
#include "resource/validator_factory.h"
#include "resource/validators_string.h"

namespace vorn {

namespace {

// Failure code of a validation whose validator could not be built.
constexpr int kValidatorSetupFailed = 2;

// Enumeration storage values are not properties of any resource; they only
// carry a stored form.
const PropertyName& EnumStorageName() {
    // Built once on first use and shared by every enum storage property.
    static const PropertyName name("enum", "stored");
    return name;
}

// Plain and unsigned integers both store as int64_t (kPropInt); only kUnsignedInteger64 uses the
// 64-bit unsigned data type, and only kFloat the float one.
PropertyDataType NumberDataType(PropertyType type) {
    switch (type) {
        case PropertyType::kInteger:
        case PropertyType::kUnsignedInteger:
            return PropertyDataType::kPropInt;
        case PropertyType::kUnsignedInteger64:
            return PropertyDataType::kPropUInt64;
        case PropertyType::kFloat:
            return PropertyDataType::kPropFloat;
        default:
            // Any other type is a fatal error, so number constructors must pass a number kind.
            VORN_FATAL("Number metadata given a type that is not a number");
    }
}

// Password, freeform and reference text store as plain strings; only dates and constant strings
// get their own data types.
PropertyDataType StringDataType(PropertyType type) {
    switch (type) {
        case PropertyType::kString:
        case PropertyType::kPassword:
        case PropertyType::kFreeformString:
        case PropertyType::kReference:
            return PropertyDataType::kString;
        case PropertyType::kDate:
            return PropertyDataType::kTime;
        case PropertyType::kConstString:
            return PropertyDataType::kConstString;
        default:
            VORN_FATAL("String metadata given a type that is not text");
    }
}

}  // namespace

// PropertyMetadata

PropertyMetadata::PropertyMetadata(const PropertyName* name, std::string_view storage_key,
                                   std::string_view description, PropertyType type,
                                   PropertyDataType data_type)
    : name_(name),
      storage_key_(storage_key),
      description_(description),
      type_(type),
      data_type_(data_type) {
    // name_ is kept as a pointer and read by every Create and error message, so the name must
    // outlive this record.
    VORN_ASSERT(name_ != nullptr);
}

PropertyMetadata::~PropertyMetadata() = default;

bool PropertyMetadata::IsDefault(const ResourceProperty* value) const {
    // Answers false for a null value, a value of another type, or a record without a default,
    // before building anything.
    if (!value || value->GetType() != type_ || !HasDefault()) return false;
    RestErrorInfoStore scratch;
    // A fresh default is built on every call and compared by value. Its build errors are
    // discarded, and a failed build counts as not default.
    std::unique_ptr<ResourceProperty> def = CreateDefault(scratch);
    return def && *def == *value;
}

void PropertyMetadata::SetDynamicDataItem(std::string_view item, std::string_view value) {
    // A repeated item overwrites the earlier value.
    dynamic_data_[std::string(item)] = std::string(value);
}

int PropertyMetadata::GetDynamicDataItem(std::string_view item, std::string& out) const {
    auto it = dynamic_data_.find(std::string(item));
    // A missing item answers -1 and leaves out unchanged; a found item copies its value into out
    // and answers 0.
    if (it == dynamic_data_.end()) return -1;
    out = it->second;
    return 0;
}

Future<bool>* PropertyMetadata::Validate(const ResourceProperty& value, const Resource& owner,
                                         RestErrorInfoStore& errors, Queue& queue) const {
    // The type check runs first. A mismatch records a "validator.invalid_type" error under the
    // property's full name and resolves to false without calling any validator.
    if (value.GetType() != type_) {
        std::string text = "Value has the wrong type, expected '";
        text += ResourceProperty::TypeToString(type_);
        text += "', got '";
        text += ResourceProperty::TypeToString(value.GetType());
        text += "'.";
        errors.AddError(name_->Name(), "validator.invalid_type", text);
        return new Promise<bool>(false);
    }
    // A schema validator that failed to build makes every validation fail with its setup message;
    // nothing is added to errors on this path.
    if (!validator_error_.empty())
        return new FailedValidation(kValidatorSetupFailed, validator_error_);
    // With no validator of either part, any value of the right type passes.
    if (!validator_) return new Promise<bool>(true);
    // errors is passed by address so the validator can record its own messages.
    return validator_->ValidateInternal(value, owner, &errors, queue);
}

void PropertyMetadata::SetValidator(std::shared_ptr<ValidatorBase> validator) {
    // Replaces the schema validator outright and clears any setup error. validator_specs_ is kept,
    // so a later AddValidatorSpec rebuilds from the specs and discards this validator.
    schema_validator_ = std::move(validator);
    validator_error_.clear();
    ComposeValidator();
}

void PropertyMetadata::AddValidatorSpec(ValidatorSpec spec) {
    // The spec is kept even when the rebuild fails. The failure is logged and stays in
    // validator_error_, so Validate keeps failing until a rebuild succeeds.
    validator_specs_.push_back(std::move(spec));
    std::string error;
    if (RebuildValidators(error) != 0)
        Error(SERIOUS, "Schema validator refused: " + error, "validator");
}

int PropertyMetadata::RebuildValidators(std::string& error) {
    // Rebuilds from every spec so far, and whatever BuildValidator answers replaces the schema
    // validator.
    error.clear();
    schema_validator_ = BuildValidator(validator_specs_, *this, error);
    validator_error_ = error;
    ComposeValidator();
    // Answers 0 on success and -1 when BuildValidator reported an error.
    return error.empty() ? 0 : -1;
}

void PropertyMetadata::SetMetadataValidator(std::shared_ptr<ValidatorBase> validator) {
    // The number, enum and table constructors call this; the composed validator is rebuilt at
    // once.
    metadata_validator_ = std::move(validator);
    ComposeValidator();
}

void PropertyMetadata::ComposeValidator() {
    // When both parts exist they run in sequence, the built-in metadata check first and then the
    // schema validator. A new sequence is made on each call, so a replaced part drops out.
    if (metadata_validator_ && schema_validator_) {
        auto both = std::make_shared<SequenceValidator>();
        both->AddValidator(metadata_validator_);
        both->AddValidator(schema_validator_);
        validator_ = std::move(both);
    } else {
        // Otherwise validator_ is whichever part exists, or null when neither does.
        validator_ = metadata_validator_ ? metadata_validator_ : schema_validator_;
    }
}

// Boolean

PropertyMetadataBoolean::PropertyMetadataBoolean(const PropertyName* name,
                                                 std::string_view storage_key,
                                                 std::string_view description,
                                                 std::optional<bool> default_value)
    : PropertyMetadata(name, storage_key, description, PropertyType::kBoolean,
                       PropertyDataType::kBoolean),
      default_(default_value.value_or(false)) {
    // default_ holds false when none was given; the flag, not the value, tells HasDefault.
    SetFlag(kHasDefault, default_value.has_value());
}

std::unique_ptr<ResourceProperty> PropertyMetadataBoolean::Create(
    std::string_view text, RestErrorInfoStore& errors) const {
    return BooleanProperty::Create(GetName(), text, errors);
}

std::unique_ptr<ResourceProperty> PropertyMetadataBoolean::Create(
    const bool& value, RestErrorInfoStore& errors) const {
    return BooleanProperty::Create(GetName(), value, errors);
}

std::unique_ptr<ResourceProperty> PropertyMetadataBoolean::CreateDefault(
    RestErrorInfoStore& errors) const {
    // Without a default this answers null, so IsDefault answers false and the schema writer leaves
    // "default" out.
    if (!HasDefault()) return nullptr;
    return BooleanProperty::Create(GetName(), default_, errors);
}

// Numbers

template <typename T>
PropertyMetadataNumber<T>::PropertyMetadataNumber(const PropertyName* name,
                                                  std::string_view storage_key,
                                                  std::string_view description, PropertyType type,
                                                  std::optional<T> default_value, T minimum,
                                                  T maximum)
    : PropertyMetadata(name, storage_key, description, type, NumberDataType(type)),
      default_(default_value.value_or(T{})),
      min_(minimum),
      max_(maximum) {
    // The default value is T{} when absent; only the flag marks whether one exists.
    SetFlag(kHasDefault, default_value.has_value());
    // Checks the value type against the property kind: int64_t serves kInteger and
    // kUnsignedInteger, uint64_t only kUnsignedInteger64, and double only kFloat. NumberDataType
    // has already refused non-number kinds in the initializer.
    bool fits = std::is_same_v<T, int64_t>
                    ? (type == PropertyType::kInteger || type == PropertyType::kUnsignedInteger)
                : std::is_same_v<T, uint64_t> ? type == PropertyType::kUnsignedInteger64
                                              : type == PropertyType::kFloat;
    if (!fits) VORN_FATAL("Number metadata type does not match its value type");
    // Limits are in force only when the schema sets them (minimum below
    // maximum), as the schema document shows them.
    if (min_ < max_) SetMetadataValidator(std::make_shared<ValidatorNumberRange<T>>(min_, max_));
}

template <typename T>
std::unique_ptr<ResourceProperty> PropertyMetadataNumber<T>::Create(
    std::string_view text, RestErrorInfoStore& errors) const {
    // Stored text is parsed by the class for the exact kind. The default branch is reached only by
    // kFloat, the one kind left that the constructor admits.
    switch (GetType()) {
        case PropertyType::kInteger:
            return IntProperty::Create(GetName(), text, errors);
        case PropertyType::kUnsignedInteger:
            return UIntProperty::Create(GetName(), text, errors);
        case PropertyType::kUnsignedInteger64:
            return UInt64Property::Create(GetName(), text, errors);
        default:
            return FloatProperty::Create(GetName(), text, errors);
    }
}

template <typename T>
std::unique_ptr<ResourceProperty> PropertyMetadataNumber<T>::Create(
    const T& value, RestErrorInfoStore& errors) const {
    if constexpr (std::is_same_v<T, int64_t>) {
        // An int64_t record of unsigned kind still builds an unsigned property, so typed values
        // keep the unsigned kind.
        if (GetType() == PropertyType::kUnsignedInteger)
            return UIntProperty::Create(GetName(), value, errors);
        return IntProperty::Create(GetName(), value, errors);
    } else if constexpr (std::is_same_v<T, uint64_t>) {
        return UInt64Property::Create(GetName(), value, errors);
    } else {
        return FloatProperty::Create(GetName(), value, errors);
    }
}

template <typename T>
std::unique_ptr<ResourceProperty> PropertyMetadataNumber<T>::CreateDefault(
    RestErrorInfoStore& errors) const {
    if (!HasDefault()) return nullptr;
    // Goes through the typed Create, so an unsigned integer default also becomes an unsigned
    // property.
    return Create(default_, errors);
}

// The member templates are defined only here, so other files can use only these three value types.
template class PropertyMetadataNumber<int64_t>;
template class PropertyMetadataNumber<uint64_t>;
template class PropertyMetadataNumber<double>;

// Strings

PropertyMetadataString::PropertyMetadataString(const PropertyName* name,
                                               std::string_view storage_key,
                                               std::string_view description, PropertyType type,
                                               std::optional<std::string> default_value)
    : PropertyMetadata(name, storage_key, description, type, StringDataType(type)),
      default_(std::move(default_value)) {
    // An absent optional means no default; an empty string is a real default.
    SetFlag(kHasDefault, default_.has_value());
}

std::unique_ptr<ResourceProperty> PropertyMetadataString::Create(std::string_view text,
                                                                 RestErrorInfoStore& errors) const {
    // Each text kind parses stored text with its own class; kString takes the default branch to
    // StringProperty.
    switch (GetType()) {
        case PropertyType::kPassword:
            return PasswordProperty::Create(GetName(), text, errors);
        case PropertyType::kFreeformString:
            return FreeformStringProperty::Create(GetName(), text, errors);
        case PropertyType::kDate:
            return DateProperty::Create(GetName(), text, errors);
        case PropertyType::kReference:
            return ReferenceProperty::Create(GetName(), text, errors);
        case PropertyType::kConstString:
            return ConstStringProperty::Create(GetName(), text, errors);
        default:
            return StringProperty::Create(GetName(), text, errors);
    }
}

std::unique_ptr<ResourceProperty> PropertyMetadataString::CreateValue(
    std::string_view value, RestErrorInfoStore& errors) const {
    // Only freeform strings tell an already-decoded value apart from stored text; every other kind
    // builds both the same way.
    if (GetType() == PropertyType::kFreeformString)
        return FreeformStringProperty::CreateValue(GetName(), value, errors);
    return Create(value, errors);
}

std::unique_ptr<ResourceProperty> PropertyMetadataString::CreateDefault(
    RestErrorInfoStore& errors) const {
    if (!default_) return nullptr;
    // The schema default is a value, not file text, so it goes through CreateValue.
    return CreateValue(*default_, errors);
}

// Enumerations

std::unique_ptr<ResourceProperty> MakeEnumStorageProperty(std::string stored) {
    // Storage values carry only their stored form, so they all share one name outside any
    // resource.
    return std::make_unique<StringProperty>(EnumStorageName(), std::move(stored));
}

std::unique_ptr<ResourceProperty> MakeEnumStorageProperty(int64_t stored) {
    return std::make_unique<IntProperty>(EnumStorageName(), stored);
}

PropertyMetadataEnum::PropertyMetadataEnum(const PropertyName* name, std::string_view storage_key,
                                           std::string_view description,
                                           PropertyDataType storage_kind)
    : PropertyMetadata(name, storage_key, description, PropertyType::kEnum,
                       PropertyDataType::kString),
      storage_kind_(storage_kind) {
    // Only string or integer storage is accepted, while the enum's own data type is always a
    // string (its ID).
    if (storage_kind != PropertyDataType::kString && storage_kind != PropertyDataType::kPropInt)
        VORN_FATAL("Enumerations are stored as strings or integers");
    // The membership validator is given this pointer to the enum record.
    SetMetadataValidator(std::make_shared<ValidatorEnumValue>(this));
}

void PropertyMetadataEnum::AddValue(std::unique_ptr<PropertyMetadataEnumValue> value,
                                    bool is_default) {
    // Every value must store the same way as the enum. Create's static_casts on storage properties
    // depend on this check.
    if (value->GetStorageKind() != storage_kind_)
        VORN_FATAL("Enumeration value has the wrong storage kind for " + GetName().Name());
    if (is_default) {
        // A second default is fatal. default_ keeps a raw pointer into values_, which stays valid
        // as values_ grows because each unique_ptr keeps its object in place.
        if (default_) VORN_FATAL("Enumeration has more than one default: " + GetName().Name());
        default_ = value.get();
        SetFlag(kHasDefault, true);
    }
    // Builds the quoted list the schema document shows: after values a and b it reads 'a', 'b'.
    if (!values_text_.empty()) values_text_ += ", ";
    values_text_ += '\'';
    values_text_ += value->GetID();
    values_text_ += '\'';
    values_.push_back(std::move(value));
}

const PropertyMetadataEnumValue* PropertyMetadataEnum::GetValueByID(std::string_view id) const {
    // A linear search in insertion order; the first value with the ID wins.
    for (const auto& v : values_)
        if (v->GetID() == id) return v.get();
    return nullptr;
}

std::unique_ptr<ResourceProperty> PropertyMetadataEnum::Create(std::string_view text,
                                                               RestErrorInfoStore& errors) const {
    // Maps stored text to the value whose storage form matches, then builds the enum from that
    // value's ID.
    std::string head = "Value on disk '";
    head += text;
    if (storage_kind_ == PropertyDataType::kPropInt) {
        int64_t number = 0;
        // For integer storage the text must parse as a config integer. For example, with values
        // stored as 1 and 2, the text "2" finds the second value and yields its ID.
        if (!ParseConfigInteger(text, number)) {
            // Text that is not an integer gets its own message, separate from an unknown stored
            // value.
            errors.AddError(GetName().Name(), "enum.invalid_storage",
                            head + "' is not an allowed enumeration value (expected integer)");
            return nullptr;
        }
        for (const auto& v : values_) {
            if (static_cast<const IntProperty&>(v->GetStorageProperty()).GetValue() == number)
                return EnumProperty::Create(GetName(), v->GetID(), errors);
        }
    } else {
        // String storage compares the text byte for byte with each stored string.
        for (const auto& v : values_) {
            if (static_cast<const StringProperty&>(v->GetStorageProperty()).GetValue() == text)
                return EnumProperty::Create(GetName(), v->GetID(), errors);
        }
    }
    // When no storage form matches, an error is recorded under the enum's name and the result is
    // null.
    errors.AddError(GetName().Name(), "enum.invalid_storage",
                    head + "' is not an allowed enumeration value");
    return nullptr;
}

std::unique_ptr<ResourceProperty> PropertyMetadataEnum::CreateDefault(
    RestErrorInfoStore& errors) const {
    if (!default_) return nullptr;
    // The default is built from its ID, not from its storage form.
    return EnumProperty::Create(GetName(), default_->GetID(), errors);
}

// Lists and sets

PropertyMetadataListSet::PropertyMetadataListSet(
    const PropertyName* name, std::string_view storage_key, std::string_view description,
    PropertyType type, PropertyType element_type,
    std::optional<std::vector<std::string>> default_value)
    : PropertyMetadata(name, storage_key, description, type,
                       type == PropertyType::kSet ? PropertyDataType::kSetString
                                                  : PropertyDataType::kListString),
      element_type_(element_type),
      default_(std::move(default_value)) {
    // The data type is already chosen in the initializer; any type but list or set is fatal here.
    if (type != PropertyType::kList && type != PropertyType::kSet)
        VORN_FATAL("List metadata given a type that is not a list or set");
    SetFlag(kHasDefault, default_.has_value());
}

std::unique_ptr<ResourceProperty> PropertyMetadataListSet::Create(
    std::string_view text, RestErrorInfoStore& errors) const {
    if (GetType() == PropertyType::kSet) {
        auto set = SetProperty::Create(GetName(), text, errors);
        // The element type is recorded only when parsing succeeded.
        if (set) set->SetSubType(element_type_);
        return set;
    }
    auto list = ListProperty::Create(GetName(), text, errors);
    if (list) list->SetSubType(element_type_);
    return list;
}

std::unique_ptr<ResourceProperty> PropertyMetadataListSet::Create(
    RestErrorInfoStore& errors) const {
    if (GetType() == PropertyType::kSet) {
        auto set = SetProperty::Create(GetName(), errors);
        // Builds an empty set or list that carries the element type.
        set->SetSubType(element_type_);
        return set;
    }
    auto list = ListProperty::Create(GetName(), errors);
    list->SetSubType(element_type_);
    return list;
}

std::unique_ptr<ResourceProperty> PropertyMetadataListSet::CreateDefault(
    RestErrorInfoStore& errors) const {
    if (!default_) return nullptr;
    if (GetType() == PropertyType::kSet) {
        // The default strings go through the same factories as parsed values.
        auto set = SetProperty::Create(GetName(), *default_, errors);
        if (set) set->SetSubType(element_type_);
        return set;
    }
    auto list = ListProperty::Create(GetName(), *default_, errors);
    list->SetSubType(element_type_);
    return list;
}

// Tables

PropertyMetadataTable::PropertyMetadataTable(const PropertyName* name, std::string_view storage_key,
                                             std::string_view description,
                                             std::string_view primary_key)
    : PropertyMetadata(name, storage_key, description, PropertyType::kTable,
                       PropertyDataType::kTable),
      primary_key_(primary_key) {
    // A table always has a default: default_rows_, possibly empty, which CreateDefault turns into
    // a table.
    SetFlag(kHasDefault, true);
    // The table validator is given this pointer to the table record.
    SetMetadataValidator(std::make_shared<TableValidator>(this));
}

void PropertyMetadataTable::AddField(std::unique_ptr<PropertyMetadata> field) {
    // Fields are keyed by their sub-key, and a field with a repeated sub-key replaces the earlier
    // one.
    std::string key(field->GetName().SubKey());
    if (key.empty()) VORN_FATAL("Table field without a sub-key in " + GetName().Name());
    fields_[key] = std::move(field);
}

const PropertyMetadata* PropertyMetadataTable::GetField(std::string_view field) const {
    // Looks up by string_view; an unknown field answers null.
    auto it = fields_.find(field);
    return it == fields_.end() ? nullptr : it->second.get();
}

std::unique_ptr<ResourceProperty> PropertyMetadataTable::Create(std::string_view,
                                                                RestErrorInfoStore&) const {
    // A table is not parsed from one stored text; its rows come from many keys through
    // CreateFromStorage, so this path is fatal.
    VORN_FATAL("This method should not be used for Tables being parsed from disk!");
}

std::unique_ptr<ResourceProperty> PropertyMetadataTable::Create(
    const std::vector<const TableEntry*>& rows, RestErrorInfoStore& errors) const {
    return TableProperty::Create(GetName(), rows, errors);
}

std::unique_ptr<ResourceProperty> PropertyMetadataTable::CreateDefault(
    RestErrorInfoStore& errors) const {
    std::vector<const TableEntry*> rows;
    for (const auto& row : default_rows_) rows.push_back(row.get());
    // Passes pointers to default_rows_, which stay owned by this record.
    return TableProperty::Create(GetName(), rows, errors);
}

bool PropertyMetadataTable::IsDefault(const ResourceProperty* value) const {
    // Compares row by row, in order, with the default rows, without building a table. A different
    // row count or any unequal row means not default.
    if (!value || value->GetType() != PropertyType::kTable) return false;
    const auto& rows = static_cast<const TableProperty*>(value)->GetRows();
    if (rows.size() != default_rows_.size()) return false;
    for (size_t i = 0; i < rows.size(); ++i)
        if (*rows[i] != *default_rows_[i]) return false;
    return true;
}

bool PropertyMetadataTable::MatchStorageKey(std::string_view key, std::string& field,
                                            std::string& encoded_primary) const {
    // Finds which field a flat storage key belongs to and the primary-key text it encodes. With
    // template "t.P.port", where P stands for kPrimaryPlaceholder, key "t.web.port" has prefix
    // "t." and suffix ".port" (7 fixed characters). It gives field "port" and encoded primary
    // "web".
    size_t best = 0;
    bool found = false;
    for (const auto& [name, meta] : fields_) {
        // The primary field has no stored key of its own; its value comes from the key text.
        if (name == primary_key_) continue;
        std::string_view tmpl = meta->GetStorageKey();
        size_t at = tmpl.find(kPrimaryPlaceholder);
        // A field whose template has no placeholder cannot belong to a row.
        if (at == std::string_view::npos) continue;
        std::string_view prefix = tmpl.substr(0, at);
        std::string_view suffix = tmpl.substr(at + kPrimaryPlaceholder.size());
        // The primary key may not be empty.
        if (key.size() <= prefix.size() + suffix.size()) continue;
        if (key.substr(0, prefix.size()) != prefix) continue;
        if (key.substr(key.size() - suffix.size()) != suffix) continue;
        size_t fixed = prefix.size() + suffix.size();
        // When several templates match, the one with more fixed characters wins; on a tie the
        // first match in fields_ order stays.
        if (found && fixed <= best) continue;
        found = true;
        best = fixed;
        field = name;
        // field and encoded_primary change only on a match, so callers must check the answer
        // before reading them.
        encoded_primary =
            std::string(key.substr(prefix.size(), key.size() - prefix.size() - suffix.size()));
    }
    return found;
}

std::string PropertyMetadataTable::StorageKeyFor(std::string_view field,
                                                 std::string_view primary) const {
    // The inverse of MatchStorageKey. It answers empty for an unknown field and the template as it
    // is when it holds no placeholder. Otherwise the first placeholder is replaced by the encoded
    // primary key.
    const PropertyMetadata* meta = GetField(field);
    if (!meta) return {};
    std::string key = meta->GetStorageKey();
    size_t at = key.find(kPrimaryPlaceholder);
    if (at != std::string::npos)
        key.replace(at, kPrimaryPlaceholder.size(), EncodeTablePrimaryKey(primary));
    return key;
}

std::unique_ptr<TableProperty> PropertyMetadataTable::CreateFromStorage(
    const std::map<std::string, std::string, std::less<>>& entries,
    RestErrorInfoStore& errors) const {
    const PropertyMetadata* primary_meta = GetField(primary_key_);
    // Every row needs a primary-key field in the metadata, so a table without one is fatal.
    if (!primary_meta) VORN_FATAL("Table has no metadata for its primary key: " + GetName().Name());
    // Rows by decoded primary key.
    std::map<std::string, std::unique_ptr<TableEntry>> rows;
    // Reused for every key; MatchStorageKey overwrites them on each match.
    std::string field, encoded;
    for (const auto& [key, value] : entries) {
        // Keys that belong to no field of this table are skipped.
        if (!MatchStorageKey(key, field, encoded)) continue;
        std::string primary = DecodeTablePrimaryKey(encoded);
        // The map keeps rows sorted by decoded primary key, and every key of the same row lands in
        // one entry.
        auto& row = rows[primary];
        // The first key seen for a primary key creates the row and its primary-key field.
        if (!row) {
            row = std::make_unique<TableEntry>();
            // The key text is already decoded: take it as a value, not file text.
            std::unique_ptr<ResourceProperty> pk;
            if (auto* s = dynamic_cast<const PropertyMetadataString*>(primary_meta))
                pk = s->CreateValue(primary, errors);
            else
                pk = primary_meta->Create(primary, errors);
            // A primary-key value that fails to build is left out, but the row is still kept.
            if (pk) row->AddField(primary_key_, std::move(pk));
        }
        // GetField cannot be null here, since field was taken from fields_; the stored text goes
        // through that field's Create.
        std::unique_ptr<ResourceProperty> v = GetField(field)->Create(value, errors);
        // A field value that fails to build is dropped, and the row keeps its other fields.
        if (v) row->AddField(field, std::move(v));
    }
    auto table = std::make_unique<TableProperty>(GetName());
    for (auto& [primary, row] : rows) table->AddRow(std::move(row));
    // Rows are added in decoded-key order, then EnsureOrdered is called with the primary-key name.
    table->EnsureOrdered(primary_key_);
    return table;
}

// Placeholders

PropertyMetadataPlaceholder::PropertyMetadataPlaceholder(const PropertyName* name,
                                                         std::string_view storage_key,
                                                         std::string_view description,
                                                         PropertyType stands_for)
    : PropertyMetadata(name, storage_key, description, PropertyType::kPlaceholder,
                       PropertyDataType::kNone) {
    // The stood-for type is what the schema document shows as this entry's type.
    SetPlaceholderType(stands_for);
}

std::unique_ptr<ResourceProperty> PropertyMetadataPlaceholder::Create(
    std::string_view, RestErrorInfoStore& errors) const {
    // The stored text is ignored; a placeholder holds no value of its own.
    return PlaceholderProperty::Create(GetName(), errors);
}

std::unique_ptr<ResourceProperty> PropertyMetadataPlaceholder::Create(
    RestErrorInfoStore& errors) const {
    return PlaceholderProperty::Create(GetName(), errors);
}

std::unique_ptr<ResourceProperty> PropertyMetadataPlaceholder::CreateDefault(
    RestErrorInfoStore&) const {
    // Placeholders have no default, and the constructor sets no default flag.
    return nullptr;
}

}  // namespace vorn
