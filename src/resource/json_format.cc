/*
 * Decodes a JSON property document into an IncomingResourceCommon and encodes a Resource's
 * properties back to JSON. Deserialise parses the body and walks every section and key.
 * DeserialiseProperty dispatches on the schema type to one helper per type, and each helper calls
 * the matching setter. Problems build up in one RestErrorInfoStore and become a single validation
 * error. Table rows are each decoded through their own IncomingTableResource, and their problems
 * are gathered into a RestTableError. Encoding writes members into an object the caller has
 * already opened, hides expert properties unless the key selector asks for them, and masks
 * passwords; DropUnchangedPasswords undoes that mask on input.
 */
#include "resource/json_format.h"

#include <algorithm>
#include <set>
#include <vector>

#include "resource/incoming_resource.h"
#include "resource/json_resource_body.h"
#include "resource/property_json.h"
#include "resource/resource.h"
#include "resource/resource_dir.h"

namespace vorn {

namespace {

// True only for an expert property that the key selector does not ask for; a property with null
// metadata is never hidden.
bool ExpertHidden(const PropertyMetadata* metadata, const PropertyName& name,
                  const KeySelector& keys) {
    return metadata && metadata->IsExpert() && !keys.ShouldOutput(name);
}

// The identity of a table row in error keys.
std::string RowKey(const KJSON_Hash& row, const std::string& primary, size_t n) {
    // Uses the row's primary-key value as its identity: a string as it stands, any other value in
    // its JSON text form. A row with no key or an empty key falls back to its 1-based position,
    // e.g. "Table row 3 (has no primary key)".
    const KJSON_Object* key = row.GetChild(primary);
    if (!key) return "Table row " + std::to_string(n) + " (has no primary key)";
    std::string text;
    if (const std::string* s = key->GetString())
        text = *s;
    else
        key->ToString(text);
    if (text.empty()) return "Table row " + std::to_string(n) + " (has an empty primary key)";
    return text;
}

}  // namespace

// ---- Decoding ----

int JSONFormat::Deserialise(std::string_view body, IncomingResourceBase* incoming,
                            RestError& error) const {
    // Raw bodies are not IncomingResourceCommon, so they end here with the internal validation
    // error rather than being decoded.
    auto* common = dynamic_cast<IncomingResourceCommon*>(incoming);
    if (!common) {
        error = rest_errors::kInternalValidationError.Make();
        return -1;
    }
    JSONResourceBody document;
    JSONParseError parse_error;
    // A syntax error is answered at once with the parser's own id and text; no per-property store
    // is built.
    if (document.Parse(body, parse_error) != 0) {
        error = RestError(parse_error.id, parse_error.text);
        return -1;
    }
    RestErrorInfoStore errors;
    for (const KJSON_Member& section : document.Properties().Members()) {
        for (const KJSON_Member& key : section.value->GetHash()->Members()) {
            // A "/" in a section or key would make the name address a table
            // field; such names are simply unknown properties.
            if (key.name.empty() || key.name.find('/') != std::string::npos ||
                section.name.find('/') != std::string::npos) {
                // The error key is joined by hand because no PropertyName can hold these parts:
                // section "a/b" with key "c" is reported as "a/b/c".
                errors.AddError(section.name + "/" + key.name, "json.unknown_property",
                                "Property is unknown");
                continue;
            }
            // The result is ignored on purpose: every property is tried, so one reply lists all of
            // its problems.
            DeserialiseProperty(common, PropertyName(section.name, key.name), *key.value, errors);
        }
    }
    if (!errors.Empty()) {
        // A single "resource.validation_error" carries every recorded per-property problem.
        error = RestError::CopyWithInfo(rest_errors::kValidationError.Make(), std::move(errors));
        return -1;
    }
    return 0;
}

int JSONFormat::TypeError(const PropertyName& name, const char* expected,
                          RestErrorInfoStore& errors) {
    // Always answers -1 so that each helper can return this call directly.
    errors.AddError(name.Name(), "json.wrong_type",
                    std::string("The value is the wrong type. Expected value of type ") + expected);
    return -1;
}

int JSONFormat::DeserialiseProperty(IncomingResourceCommon* incoming, const PropertyName& name,
                                    const KJSON_Object& value, RestErrorInfoStore& errors) {
    // For a table row, IncomingTableResource answers with the field's type, so row fields use this
    // same dispatch.
    switch (incoming->GetPropertyType(name)) {
        case PropertyType::kUnknown:
            errors.AddError(name.Name(), "json.unknown_property", "Property is unknown");
            return -1;
        case PropertyType::kBoolean:
            return DeserialiseBoolean(incoming, name, value, errors);
        case PropertyType::kInteger:
            return DeserialiseInt(incoming, name, value, errors);
        case PropertyType::kUnsignedInteger:
            return DeserialiseUInt(incoming, name, value, errors);
        case PropertyType::kUnsignedInteger64:
            return DeserialiseUInt64(incoming, name, value, errors);
        case PropertyType::kFloat:
            return DeserialiseFloat(incoming, name, value, errors);
        case PropertyType::kEnum:
        case PropertyType::kEnum2:
            return DeserialiseEnum(incoming, name, value, errors);
        case PropertyType::kList:
            return DeserialiseList(incoming, name, value, errors);
        case PropertyType::kSet:
            return DeserialiseSet(incoming, name, value, errors);
        case PropertyType::kTable:
            // Tables do not nest: a table-typed field of a row is refused.
            if (name.HasSubKey()) break;
            return DeserialiseTable(incoming, name, value, errors);
        default:
            // Every other type (string, password, reference and the rest) goes through
            // SetStringProperty, which chooses the value class from the property's type.
            return DeserialiseString(incoming, name, value, errors);
    }
    errors.AddError(name.Name(), "json.unknown_property", "Property is unknown");
    return -1;
}

int JSONFormat::DeserialiseBoolean(IncomingResourceCommon* incoming, const PropertyName& name,
                                   const KJSON_Object& value, RestErrorInfoStore& errors) {
    const bool* b = value.GetBoolean();
    if (!b) return TypeError(name, "boolean", errors);
    return incoming->SetBooleanProperty(name, *b, errors);
}

// Strings arrive with their escapes already applied by the parser; the text
// is stored as decoded.
int JSONFormat::DeserialiseString(IncomingResourceCommon* incoming, const PropertyName& name,
                                  const KJSON_Object& value, RestErrorInfoStore& errors) {
    const std::string* s = value.GetString();
    if (!s) return TypeError(name, "string", errors);
    return incoming->SetStringProperty(name, *s, errors);
}

int JSONFormat::DeserialiseInt(IncomingResourceCommon* incoming, const PropertyName& name,
                               const KJSON_Object& value, RestErrorInfoStore& errors) {
    const int64_t* i = value.GetInt();
    if (!i) return TypeError(name, "integer", errors);
    return incoming->SetIntProperty(name, *i, errors);
}

int JSONFormat::DeserialiseUInt(IncomingResourceCommon* incoming, const PropertyName& name,
                                const KJSON_Object& value, RestErrorInfoStore& errors) {
    const int64_t* i = value.GetInt();
    if (!i) return TypeError(name, "unsigned integer", errors);
    return incoming->SetUIntProperty(name, *i, errors);
}

// 64-bit unsigned properties take a JSON integer like the 32-bit ones
// (values above the signed 64-bit range are already refused by the parser).
int JSONFormat::DeserialiseUInt64(IncomingResourceCommon* incoming, const PropertyName& name,
                                  const KJSON_Object& value, RestErrorInfoStore& errors) {
    const int64_t* i = value.GetInt();
    if (!i) return TypeError(name, "unsigned integer", errors);
    return incoming->SetUInt64Property(name, *i, errors);
}

int JSONFormat::DeserialiseFloat(IncomingResourceCommon* incoming, const PropertyName& name,
                                 const KJSON_Object& value, RestErrorInfoStore& errors) {
    // The double form is tried first; a JSON integer is also accepted, so 3 becomes 3.0.
    if (const double* d = value.GetDouble()) return incoming->SetFloatProperty(name, *d, errors);
    if (const int64_t* i = value.GetInt())
        return incoming->SetFloatProperty(name, static_cast<double>(*i), errors);
    return TypeError(name, "float", errors);
}

int JSONFormat::DeserialiseEnum(IncomingResourceCommon* incoming, const PropertyName& name,
                                const KJSON_Object& value, RestErrorInfoStore& errors) {
    const std::string* s = value.GetString();
    if (!s) return TypeError(name, "string", errors);
    return incoming->SetEnumProperty(name, *s, errors);
}

int JSONFormat::DeserialiseList(IncomingResourceCommon* incoming, const PropertyName& name,
                                const KJSON_Object& value, RestErrorInfoStore& errors) {
    const KJSON_List* items = value.GetList();
    if (!items) return TypeError(name, "list of strings", errors);
    // Every item is checked before anything is inserted, so one non-string item leaves no partial
    // list behind.
    for (const auto& item : *items) {
        if (!item->GetString()) {
            errors.AddError(name.Name(), "json.wrong_type_list",
                            "A list item is the wrong type. All items in this list should be of "
                            "type string");
            return -1;
        }
    }
    // Null means the name is already held; SetListProperty has already recorded
    // "resource.duplicate".
    ListProperty* list = incoming->SetListProperty(name, errors);
    if (!list) return -1;
    // The answers from AddValue are not checked, so this helper answers 0 whatever AddValue
    // records.
    for (const auto& item : *items) list->AddValue(*item->GetString(), errors);
    return 0;
}

int JSONFormat::DeserialiseSet(IncomingResourceCommon* incoming, const PropertyName& name,
                               const KJSON_Object& value, RestErrorInfoStore& errors) {
    const KJSON_List* items = value.GetList();
    if (!items) return TypeError(name, "set of strings", errors);
    for (const auto& item : *items) {
        if (!item->GetString()) {
            errors.AddError(name.Name(), "json.wrong_type_set",
                            "A set item is the wrong type. All items in the set should be of type "
                            "string");
            return -1;
        }
    }
    SetProperty* set = incoming->SetSetProperty(name, errors);
    if (!set) return -1;
    int rc = 0;
    for (const auto& item : *items) {
        // A failing item does not stop the loop; the items after it are still added, and the set
        // answers -1 if any item failed.
        if (set->AddValue(*item->GetString(), errors) != 0) rc = -1;
    }
    return rc;
}

int JSONFormat::DeserialiseTable(IncomingResourceCommon* incoming, const PropertyName& name,
                                 const KJSON_Object& value, RestErrorInfoStore& errors) {
    const KJSON_List* rows = value.GetList();
    if (!rows) {
        errors.AddError(name.Name(), "json.wrong_type_table",
                        "The value is the wrong type. Expected value of type table");
        return -1;
    }
    // Only a PropertyMetadataTable can describe the rows; any other metadata, or none, is reported
    // as unknown.
    const auto* table =
        dynamic_cast<const PropertyMetadataTable*>(incoming->GetConfigMetadata(name));
    if (!table) {
        errors.AddError(name.Name(), "json.unknown_property", "Property is unknown");
        return -1;
    }
    // Shape first: every row an object, every field one the table has.
    std::vector<std::string> unknown;
    // The shape pass stops the whole table at the first row that is not an object. It collects
    // each unknown field name once, in the order first seen.
    for (const auto& row : *rows) {
        const KJSON_Hash* hash = row->GetHash();
        if (!hash) {
            errors.AddError(name.Name(), "json.invalid_table",
                            "The table is badly formed. Expected an array of table rows");
            return -1;
        }
        for (const KJSON_Member& field : hash->Members()) {
            if (!table->GetField(field.name) &&
                std::find(unknown.begin(), unknown.end(), field.name) == unknown.end())
                unknown.push_back(field.name);
        }
    }
    if (!unknown.empty()) {
        // SetTableProperty words the error; hand it rows holding the names.
        std::vector<TableEntry> probe(1);
        for (const std::string& field : unknown)
            probe[0].AddField(field, std::make_unique<PlaceholderProperty>(name));
        return incoming->SetTableProperty(name, {&probe[0]}, errors);
    }

    // A row error whose name begins with the table's name and "/" has that part cut off, so the
    // table error names only the field.
    const std::string prefix = name.Name() + "/";
    RestTableError table_error(name.Name());
    bool failed = false;
    std::set<std::string> seen;
    // One entry per row, filled in place. SetTableProperty copies them, so they only need to live
    // until the end of this call.
    std::vector<TableEntry> entries(rows->size());
    for (size_t i = 0; i < rows->size(); ++i) {
        // GetHash cannot be null here, because the shape pass returned on any row that is not an
        // object.
        const KJSON_Hash& hash = *(*rows)[i]->GetHash();
        std::string row_key = RowKey(hash, table->GetPrimaryKey(), i + 1);
        // A repeated row key stops the whole table: two rows whose primary key is "a" give
        // json.table_duplicate for the second one.
        if (!seen.insert(row_key).second) {
            errors.AddError(name.Name(), "json.table_duplicate",
                            "A duplicate table property was found. Property name is " + row_key);
            return -1;
        }
        // Each row gets its own incoming object and store, so the same field name can appear in
        // every row without counting as a duplicate.
        IncomingTableResource row(*table);
        RestErrorInfoStore row_errors;
        // The field name becomes the sub-key, so HasSubKey is true and a table-typed field takes
        // the refusal branch in DeserialiseProperty.
        for (const KJSON_Member& field : hash.Members())
            DeserialiseProperty(&row, PropertyName(name.Section(), name.Key(), field.name),
                                *field.value, row_errors);
        // Called even when some fields failed, so missing fields with no default are reported in
        // the same reply.
        row.AddMissingTableProperties(name, &entries[i], row_errors);
        // Every problem in the row is filed under the row's key and the bare field name; any
        // single one marks the table as failed.
        for (const auto& [error_name, info] : row_errors.entries()) {
            std::string_view field = error_name;
            if (field.substr(0, prefix.size()) == prefix) field.remove_prefix(prefix.size());
            table_error.AddFieldError(row_key, field, info->id(), info->text());
            failed = true;
        }
    }
    if (failed) {
        // All rows are checked before the failure is reported, so the client sees every row's
        // problems at once.
        errors.AddTableError(table_error);
        return -1;
    }
    std::vector<const TableEntry*> pointers;
    for (const TableEntry& entry : entries) pointers.push_back(&entry);
    return incoming->SetTableProperty(name, pointers, errors);
}

// ---- Encoding ----

void JSONFormat::SerialiseProperties(const Resource& resource, std::string& out,
                                     const KeySelector& keys) const {
    // The schema comes from the parent directory, looked up by this resource's name; with no
    // ResourceDir parent nothing is written.
    const auto* dir = dynamic_cast<const ResourceDir*>(resource.GetParent());
    SerialiseProperties(resource, dir ? dir->GetConfigMetadata(resource.GetName()) : nullptr, out,
                        keys);
}

void JSONFormat::SerialiseProperties(const Resource& resource, const ConfigMetadata* metadata,
                                     std::string& out, const KeySelector& keys) const {
    // Writes nothing for a resource that is not a configuration file, or when there is no schema.
    if (!metadata || resource.GetFileType() != Resource::FileConfig) return;
    // The members are written inside an object the caller has opened: a
    // writer of our own opens a scratch object and the braces are dropped.
    std::string body;
    JSONWriter writer(body);
    writer.BeginObject();
    // With Wrap the sections sit under a "properties" member; without it they are the members
    // themselves.
    if (metadata->Wrap()) writer.Key("properties");
    if (metadata->GetSortedNamesBySection().empty())
        SerializePropertiesByResource(writer, resource, *metadata, keys);
    else
        SerializePropertiesByMetadata(writer, resource, *metadata, keys);
    writer.EndObject();
    if (metadata->Wrap()) {
        // Dropping one character from each end removes the scratch braces and leaves
        // `"properties":{...}` as a member.
        out.append(body, 1, body.size() - 2);
    } else {
        // The sections object itself is the member list.
        out.append(body, 2, body.size() - 4);
    }
}

void JSONFormat::Serialise(const Resource& resource, const ConfigMetadata* metadata,
                           std::string& out, const KeySelector& keys) const {
    // Adds the outer braces that SerialiseProperties expects its caller to supply, which makes a
    // whole document.
    out += '{';
    SerialiseProperties(resource, metadata, out, keys);
    out += '}';
}

void JSONFormat::SerializePropertiesByMetadata(JSONWriter& writer, const Resource& resource,
                                               const ConfigMetadata& metadata,
                                               const KeySelector& keys) const {
    // Follows the schema's sorted order. Properties the resource lacks, or that have no schema
    // record, are skipped.
    WriteSectionObjects(writer, metadata.GetSortedNamesBySection(), [&](const PropertyName& name) {
        const ResourceProperty* value = resource.GetProperty(name);
        const PropertyMetadata* meta = metadata.GetProperty(name);
        if (!value || !meta || ExpertHidden(meta, name, keys)) return;
        SerialiseProperty(writer, name.Key(), *value, meta, keys);
    });
}

void JSONFormat::SerializePropertiesByResource(JSONWriter& writer, const Resource& resource,
                                               const ConfigMetadata& metadata,
                                               const KeySelector& keys) const {
    // Without a schema order, names are sorted with PropertyName's operator< so that the output
    // order does not depend on hash-map order.
    std::vector<const PropertyName*> names;
    for (const auto& [name, value] : resource.GetProperties()) names.push_back(&name);
    std::sort(names.begin(), names.end(),
              [](const PropertyName* a, const PropertyName* b) { return *a < *b; });
    WriteSectionObjects(writer, names, [&](const PropertyName& name) {
        const PropertyMetadata* meta = metadata.GetProperty(name);
        if (ExpertHidden(meta, name, keys)) return;
        // Properties without a schema record are still written, with null metadata. GetProperty
        // cannot miss, because the names came from this resource's own map.
        SerialiseProperty(writer, name.Key(), *resource.GetProperty(name), meta, keys);
    });
}

void JSONFormat::SerialiseProperty(JSONWriter& writer, std::string_view key,
                                   const ResourceProperty& value, const PropertyMetadata* metadata,
                                   const KeySelector& keys) const {
    writer.Key(key);
    if (value.GetType() == PropertyType::kPassword) {
        // Secrets never leave the daemon: a set password reads as the mask,
        // which a document sent back leaves unchanged (see
        // DropUnchangedPasswords).
        const auto& text = static_cast<const PasswordProperty&>(value).GetValue();
        // An unset password is written as the empty string, so a client can tell unset from set
        // without seeing the secret.
        writer.String(text.empty() ? std::string_view() : kPasswordMask);
        return;
    }
    WritePropertyValueJSON(writer, value, metadata, keys.AsFunction());
}

void JSONFormat::DropUnchangedPasswords(IncomingResourceCommon& incoming) {
    // Names are collected first and removed afterwards, so the map is not changed while it is
    // being walked.
    std::vector<PropertyName> masked;
    for (const auto& [name, value] : incoming.GetProperties()) {
        // A password that equals the mask is one the client echoed back unchanged; removing it
        // means the update leaves the stored password as it is.
        if (value && value->GetType() == PropertyType::kPassword &&
            static_cast<const PasswordProperty&>(*value).GetValue() == kPasswordMask)
            masked.push_back(name);
    }
    for (const PropertyName& name : masked) incoming.RemoveProperty(name);
}

}  // namespace vorn
