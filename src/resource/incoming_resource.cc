/*
 * Builds the in-memory form of an object that a request is about to write.
 * GetIncomingResourceForPath uses the resolved path to choose between a schema-checked
 * IncomingResource and an IncomingRawResource. Callers fill the schema-checked kinds through the
 * Set*Property methods: each builds a typed value and files it in properties_ through
 * InsertProperty, which refuses duplicates. AddMissingProperties then completes a document from
 * the existing object or from schema defaults, and IncomingTableResource does the same for each
 * table row. Errors are collected in a RestErrorInfoStore, while the methods return 0 or -1, or
 * null.
 */
#include "resource/incoming_resource.h"

#include <unistd.h>

#include <algorithm>

#include "foundation/utf8.h"
#include "resource/resource.h"
#include "resource/resource_dir.h"
#include "resource/resource_path.h"

namespace vorn {

namespace {

// The type a value of this record is created as: a placeholder stands for
// another type.
PropertyType EffectiveType(const PropertyMetadata* metadata) {
    // A null record means an unknown property, and kUnknown makes SetStringProperty store a plain
    // string.
    if (!metadata) return PropertyType::kUnknown;
    // Example: a placeholder whose placeholder type is kPassword makes SetStringProperty build a
    // password value.
    if (metadata->GetType() == PropertyType::kPlaceholder) return metadata->GetPlaceholderType();
    return metadata->GetType();
}

// Only list and set records carry an element type; with kUnknown, SetListProperty and
// SetSetProperty leave the sub-type as created.
PropertyType ElementType(const PropertyMetadata* metadata) {
    const auto* list = dynamic_cast<const PropertyMetadataListSet*>(metadata);
    return list ? list->GetElementType() : PropertyType::kUnknown;
}

// A null value from a failed Create reaches InsertProperty's null check and comes back as -1.
int Insert(IncomingResourceCommon& incoming, std::unique_ptr<ResourceProperty> value,
           RestErrorInfoStore& errors) {
    return incoming.InsertProperty(std::move(value), errors);
}

}  // namespace

// ---- IncomingResourceBase ----

std::unique_ptr<IncomingResourceBase> IncomingResourceBase::GetIncomingResourceForPath(
    const ResourcePath& path, RestError& error, bool raw) {
    // Every path that cannot take a write gets the same http.invalid_path error and no object.
    auto invalid = [&error]() -> std::unique_ptr<IncomingResourceBase> {
        error = RestError("http.invalid_path", "Invalid resource URI");
        return nullptr;
    };
    // A symlink is followed so that the write lands on the real resource; a path that resolved
    // nothing fails.
    Resource* node = path.LastResolved();
    if (node && node->IsSymLink()) node = node->GetSymlinkedRealResource();
    if (!node) return invalid();

    // On a creation path the deepest resolved node is the directory that
    // will hold the new object; otherwise the object exists and its parent
    // holds it.
    Resource* holder = nullptr;
    // When the path is neither a creation path nor an existing object, holder stays null, so the
    // cast below fails and the path is refused.
    if (path.IsCreationPath())
        holder = node;
    else if (path.Exists())
        holder = node->GetParent();
    const auto* dir = dynamic_cast<const ResourceDir*>(holder);
    if (!dir || !dir->IsDirectory()) return invalid();
    // A plain directory holds neither documents nor files: nothing can be
    // written into it.
    Resource::FileType child_type = dir->GetChildFileType();
    if (child_type == Resource::FileDirectory) return invalid();

    const std::string& name = path.LastName();
    // Raw mode skips the schema even in a configuration directory and keeps the body as a file; a
    // configuration directory with no metadata for this name refuses the write.
    if (!raw && child_type == Resource::FileConfig) {
        const ConfigMetadata* metadata = dir->GetConfigMetadata(name);
        if (!metadata) return invalid();
        return std::make_unique<IncomingResource>(name, metadata);
    }
    // Any other child file type, and raw mode, get a raw holder for the body.
    return std::make_unique<IncomingRawResource>(name);
}

std::unique_ptr<IncomingResource> IncomingResourceBase::GetIncomingResourceForMetadata(
    std::string_view name, const ConfigMetadata* metadata) {
    // For callers that already hold the schema: no path or directory checks are made.
    return std::make_unique<IncomingResource>(name, metadata);
}

// Object names become file names and path segments, so they may not be
// empty or overlong, may not start like a hidden, backup or internal file
// ("#", ".", "_", or end in "~"), may not have blanks at either end, and may
// not hold path, shell-glob or control characters.
int IncomingResourceBase::SetName(std::string_view name, std::string& reason) {
    // Each failure appends its text to reason, which may already hold a prefix, returns -1 and
    // leaves name_ unchanged.
    auto fail = [&reason](std::string_view text) {
        reason += text;
        return -1;
    };
    auto is_blank = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; };

    if (name.empty()) return fail("Is empty");
    // size() counts bytes, so a multibyte character counts more than once toward the limit.
    if (name.size() > kMaxResourceNameLength) return fail("Cannot be longer than 128 characters");
    char first = name.front();
    // Example: " a" fails here and "a " fails at the end check, while "a b" passes because spaces
    // are refused only at the ends.
    if (is_blank(first)) return fail("Cannot start with whitespace");
    if (first == '#' || first == '.' || first == '_')
        return fail(std::string("Cannot start with a '") + first + "'");
    char last = name.back();
    if (is_blank(last)) return fail("Cannot end with whitespace");
    if (last == '~') return fail("Cannot end with a '~'");
    // Tabs and new lines are reported by name before the general test, which then catches the
    // other bytes below 32 and DEL (127).
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (c == '!' || c == '*' || c == '/' || c == '\\' || c == '`')
            return fail(std::string("Cannot contain a '") + c + "'");
        if (c == '\t') return fail("Cannot contain tabs");
        if (c == '\r' || c == '\n') return fail("Cannot contain new lines");
        if (u < 32 || u == 127) return fail("Cannot contain control characters");
    }
    // Names appear in every listing of their directory, and a listing is
    // JSON: a name in another encoding would be written as replacement
    // characters and could not be addressed by what the listing shows.
    if (!IsValidUTF8(name)) return fail("Must be valid UTF-8");
    // name_ is set only after every check has passed.
    name_ = name;
    return 0;
}

// The base class has no schema: every name is kUnknown and has no record, so SetStringProperty
// stores plain strings and SetTableProperty refuses every table.
PropertyType IncomingResourceBase::GetPropertyType(const PropertyName&) const {
    return PropertyType::kUnknown;
}

PropertyType IncomingResourceBase::GetPropertySubType(const PropertyName&) const {
    return PropertyType::kUnknown;
}

const PropertyMetadata* IncomingResourceBase::GetConfigMetadata(const PropertyName&) const {
    return nullptr;
}

// ---- IncomingResourceCommon ----

const ResourceProperty* IncomingResourceCommon::GetProperty(const PropertyName& name) const {
    auto it = properties_.find(name);
    return it == properties_.end() ? nullptr : it->second.get();
}

// The entry is erased, so a later Get or Take of the same name finds nothing;
// AddMissingTableProperties relies on this to move fields into a row.
std::unique_ptr<ResourceProperty> IncomingResourceCommon::TakeProperty(const PropertyName& name) {
    auto it = properties_.find(name);
    if (it == properties_.end()) return nullptr;
    std::unique_ptr<ResourceProperty> value = std::move(it->second);
    properties_.erase(it);
    return value;
}

int IncomingResourceCommon::InsertProperty(std::unique_ptr<ResourceProperty> value,
                                           RestErrorInfoStore& errors) {
    // A null value is refused without this method adding an error of its own.
    if (!value) return -1;
    const PropertyName& name = value->GetName();
    // A second value for a name keeps the first one, records resource.duplicate and returns -1.
    if (properties_.count(name)) {
        errors.AddError(name.Name(), "resource.duplicate",
                        "Duplicate property '" + name.Name() + "' defined");
        return -1;
    }
    // The key is copied first because name refers into value, which is moved into the map in the
    // same call.
    PropertyName key = name;
    properties_.emplace(std::move(key), std::move(value));
    return 0;
}

int IncomingResourceCommon::SetBooleanProperty(const PropertyName& name, bool value,
                                               RestErrorInfoStore& errors) {
    return Insert(*this, BooleanProperty::Create(name, value, errors), errors);
}

int IncomingResourceCommon::SetBooleanProperty(const PropertyName& name, std::string_view text,
                                               RestErrorInfoStore& errors) {
    return Insert(*this, BooleanProperty::Create(name, text, errors), errors);
}

int IncomingResourceCommon::SetIntProperty(const PropertyName& name, int64_t value,
                                           RestErrorInfoStore& errors) {
    return Insert(*this, IntProperty::Create(name, value, errors), errors);
}

int IncomingResourceCommon::SetIntProperty(const PropertyName& name, std::string_view text,
                                           RestErrorInfoStore& errors) {
    return Insert(*this, IntProperty::Create(name, text, errors), errors);
}

int IncomingResourceCommon::SetUIntProperty(const PropertyName& name, int64_t value,
                                            RestErrorInfoStore& errors) {
    return Insert(*this, UIntProperty::Create(name, value, errors), errors);
}

int IncomingResourceCommon::SetUIntProperty(const PropertyName& name, std::string_view text,
                                            RestErrorInfoStore& errors) {
    return Insert(*this, UIntProperty::Create(name, text, errors), errors);
}

int IncomingResourceCommon::SetUInt64Property(const PropertyName& name, int64_t value,
                                              RestErrorInfoStore& errors) {
    // Checked here because UInt64Property::Create takes an unsigned value: casting -1 would give
    // 18446744073709551615 instead of an error.
    if (value < 0) {
        errors.AddError(name.Name(), "uint.negative",
                        "Unsigned integer '" + std::to_string(value) + "' was negative");
        return -1;
    }
    return Insert(*this, UInt64Property::Create(name, static_cast<uint64_t>(value), errors),
                  errors);
}

int IncomingResourceCommon::SetFloatProperty(const PropertyName& name, double value,
                                             RestErrorInfoStore& errors) {
    return Insert(*this, FloatProperty::Create(name, value, errors), errors);
}

int IncomingResourceCommon::SetFloatProperty(const PropertyName& name, std::string_view text,
                                             RestErrorInfoStore& errors) {
    return Insert(*this, FloatProperty::Create(name, text, errors), errors);
}

int IncomingResourceCommon::SetStringProperty(const PropertyName& name, std::string_view value,
                                              RestErrorInfoStore& errors) {
    // The schema type decides the value class, so the same string becomes a password, reference,
    // date and so on; unknown names and other types fall to StringProperty.
    switch (GetPropertyType(name)) {
        case PropertyType::kPassword:
            return SetPasswordProperty(name, value, errors);
        case PropertyType::kFreeformString:
            return SetFreeformStringProperty(name, value, errors);
        case PropertyType::kReference:
            return Insert(*this, ReferenceProperty::CreateValue(name, value, errors), errors);
        case PropertyType::kDate:
            return Insert(*this, DateProperty::Create(name, value, errors), errors);
        case PropertyType::kConstString:
            return Insert(*this, ConstStringProperty::Create(name, value, errors), errors);
        default:
            return Insert(*this, StringProperty::CreateValue(name, value, errors), errors);
    }
}

int IncomingResourceCommon::SetPasswordProperty(const PropertyName& name, std::string_view value,
                                                RestErrorInfoStore& errors) {
    return Insert(*this, PasswordProperty::CreateValue(name, value, errors), errors);
}

int IncomingResourceCommon::SetFreeformStringProperty(const PropertyName& name,
                                                      std::string_view value,
                                                      RestErrorInfoStore& errors) {
    return Insert(*this, FreeformStringProperty::CreateValue(name, value, errors), errors);
}

int IncomingResourceCommon::SetEnumProperty(const PropertyName& name, std::string_view id,
                                            RestErrorInfoStore& errors) {
    return Insert(*this, EnumProperty::CreateValue(name, id, errors), errors);
}

ListProperty* IncomingResourceCommon::SetListProperty(const PropertyName& name,
                                                      RestErrorInfoStore& errors) {
    // The returned pointer stays owned by properties_ so the caller can fill the list; it is null
    // when Create fails or the name is a duplicate.
    std::unique_ptr<ListProperty> list = ListProperty::Create(name, errors);
    if (!list) return nullptr;
    PropertyType sub = GetPropertySubType(name);
    if (sub != PropertyType::kUnknown) list->SetSubType(sub);
    ListProperty* raw = list.get();
    return InsertProperty(std::move(list), errors) == 0 ? raw : nullptr;
}

SetProperty* IncomingResourceCommon::SetSetProperty(const PropertyName& name,
                                                    RestErrorInfoStore& errors) {
    // Works the same as SetListProperty, for sets.
    std::unique_ptr<SetProperty> set = SetProperty::Create(name, errors);
    if (!set) return nullptr;
    PropertyType sub = GetPropertySubType(name);
    if (sub != PropertyType::kUnknown) set->SetSubType(sub);
    SetProperty* raw = set.get();
    return InsertProperty(std::move(set), errors) == 0 ? raw : nullptr;
}

int IncomingResourceCommon::SetTableProperty(const PropertyName& name,
                                             const std::vector<const TableEntry*>& rows,
                                             RestErrorInfoStore& errors) {
    // Rows are checked against the schema before any value is built; without a table record the
    // property is refused.
    const auto* table = dynamic_cast<const PropertyMetadataTable*>(GetConfigMetadata(name));
    if (!table) {
        errors.AddError(name.Name(), "json.unknown_property", "Property is unknown");
        return -1;
    }
    // Unknown field names are gathered across all rows without repeats, so the single error names
    // each one once.
    std::vector<std::string> unknown;
    for (const TableEntry* row : rows) {
        for (const TableEntry::Field& field : row->GetSortedFields()) {
            if (table->GetField(field.name)) continue;
            if (std::find(unknown.begin(), unknown.end(), field.name) == unknown.end())
                unknown.push_back(field.name);
        }
    }
    if (!unknown.empty()) {
        // Example: fields 'a' and 'zz' against a table of 'a' and 'b' give "The table contained
        // unexpected fields: 'zz'. Valid fields are: 'a', 'b'", with the valid fields in GetFields
        // order.
        std::string text = "The table contained unexpected fields: ";
        for (size_t i = 0; i < unknown.size(); ++i) {
            if (i) text += ", ";
            text += "'" + unknown[i] + "'";
        }
        text += ". Valid fields are: ";
        bool first = true;
        for (const auto& [field, metadata] : table->GetFields()) {
            if (!first) text += ", ";
            first = false;
            text += "'" + field + "'";
        }
        errors.AddError(name.Name(), "table.unknown_fields", text);
        return -1;
    }
    return Insert(*this, TableProperty::Create(name, rows, errors), errors);
}

// ---- IncomingResource ----

IncomingResource::IncomingResource(std::string_view name, const ConfigMetadata* metadata)
    : IncomingResourceCommon(name), metadata_(metadata) {}

PropertyType IncomingResource::GetPropertyType(const PropertyName& name) const {
    return EffectiveType(GetConfigMetadata(name));
}

PropertyType IncomingResource::GetPropertySubType(const PropertyName& name) const {
    return ElementType(GetConfigMetadata(name));
}

// A sub-keyed name reaches a table's field record through ConfigMetadata::GetProperty.
const PropertyMetadata* IncomingResource::GetConfigMetadata(const PropertyName& name) const {
    return metadata_->GetProperty(name);
}

// Fills, in schema order, every property the request left out: first with a copy of the existing
// object's value, otherwise with the default. It returns how many could be filled neither way.
int IncomingResource::AddMissingProperties(const Resource* existing, RestErrorInfoStore& errors) {
    int missing = 0;
    for (const PropertyMetadata* metadata : metadata_->GetPropertiesInOrder()) {
        const PropertyName& name = metadata->GetName();
        // A value the request sent wins over both the stored value and the default.
        if (properties_.count(name)) continue;
        std::unique_ptr<ResourceProperty> value;
        if (existing) {
            if (const ResourceProperty* current = existing->GetProperty(name))
                value = current->Copy();
        }
        if (!value && metadata->HasDefault()) value = metadata->CreateDefault(errors);
        if (!value) {
            // Only one error is kept per property: one already recorded for the name, for example
            // by CreateDefault, is not joined by a second.
            if (!errors.HasErrorFor(name.Name()))
                errors.AddError(name.Name(), "property.no_default",
                                "Property is not set and has no default value");
            ++missing;
            continue;
        }
        // The copy or default takes the schema's name, so the map key and the value's name agree.
        value->SetName(name);
        properties_.emplace(name, std::move(value));
    }
    return missing;
}

// ---- IncomingTableResource ----

IncomingTableResource::IncomingTableResource(const PropertyMetadataTable& table) : table_(table) {}

PropertyType IncomingTableResource::GetPropertyType(const PropertyName& name) const {
    return EffectiveType(GetConfigMetadata(name));
}

PropertyType IncomingTableResource::GetPropertySubType(const PropertyName& name) const {
    return ElementType(GetConfigMetadata(name));
}

// Only sub-keyed names reach field records; their section and key are not compared with the
// table's own.
const PropertyMetadata* IncomingTableResource::GetConfigMetadata(const PropertyName& name) const {
    if (!name.HasSubKey()) return nullptr;
    return table_.GetField(name.SubKey());
}

// Moves each table field into row, using the value the request set under table_name's section and
// key with that field as sub-key, and otherwise the default. It returns how many fields had
// neither.
int IncomingTableResource::AddMissingTableProperties(const PropertyName& table_name,
                                                     TableEntry* row, RestErrorInfoStore& errors) {
    int missing = 0;
    for (const auto& [field, metadata] : table_.GetFields()) {
        PropertyName name(table_name.Section(), table_name.Key(), field);
        // Taking removes the value, so anything left in properties_ afterwards matched no field of
        // the table.
        std::unique_ptr<ResourceProperty> value = TakeProperty(name);
        if (!value && metadata->HasDefault()) {
            value = metadata->CreateDefault(errors);
            if (value) value->SetName(name);
        }
        if (!value) {
            if (!errors.HasErrorFor(name.Name()))
                errors.AddError(name.Name(), "table.no_default",
                                "Table field '" + field + "' is not set and has no default value");
            ++missing;
            continue;
        }
        row->AddField(field, std::move(value));
    }
    return missing;
}

// ---- IncomingRawResource ----

IncomingRawResource::~IncomingRawResource() {
    // The temporary file is removed unless it was released or never created.
    if (!released_ && !tmp_filename_.empty()) ::unlink(tmp_filename_.c_str());
}

}  // namespace vorn
