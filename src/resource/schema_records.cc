/*
 * Turns generated schema records into property metadata objects. BuildConfigMetadata passes each
 * property record to MakeProperty. MakeProperty has MakeTyped build the object for the record's
 * type, then adds flags, validator specs and data items. Tables and enumerations are built by
 * their own helpers, and table fields recurse back into MakeProperty. Each default-row cell is
 * typed after the field it names. Inconsistent records, such as an unknown type or a cell naming a
 * field the table lacks, stop with a fatal error rather than yielding partial metadata.
 */
#include "resource/schema_records.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/fatal.h"
#include "resource/config_metadata.h"
#include "resource/property_metadata.h"

namespace vorn {

namespace {

// Recurses through children, so nested combinations of validators keep their shape. Args keep
// record order, so a list setting given as several same-named records stays in element order.
ValidatorSpec MakeValidatorSpec(const SchemaValidatorRecord& record) {
    ValidatorSpec spec;
    spec.name = record.name;
    spec.args.reserve(record.args.size());
    for (const SchemaArgRecord& arg : record.args) spec.args.emplace_back(arg.name, arg.value);
    spec.children.reserve(record.children.size());
    for (const SchemaValidatorRecord& child : record.children)
        spec.children.push_back(MakeValidatorSpec(child));
    return spec;
}

// Copies the views into owned strings; an empty span gives an empty vector.
std::vector<std::string> Texts(std::span<const std::string_view> items) {
    return std::vector<std::string>(items.begin(), items.end());
}

// The value of one default-row cell, typed after its field.
std::unique_ptr<ResourceProperty> MakeCellValue(const SchemaPropertyRecord& field,
                                                const SchemaCellRecord& cell) {
    const PropertyName& name = *field.name;
    // The copy is made for every type but moved out only by the text cases; the number cases
    // ignore it.
    std::string text(cell.text);
    switch (field.type) {
        case PropertyType::kBoolean:
            return std::make_unique<BooleanProperty>(name, cell.number.b);
        case PropertyType::kInteger:
            return std::make_unique<IntProperty>(name, cell.number.i);
        case PropertyType::kUnsignedInteger:
            // Unsigned integers read the signed member `i`, like integers; only 64-bit unsigned
            // reads `u`, matching the SchemaNumber rule.
            return std::make_unique<UIntProperty>(name, cell.number.i);
        case PropertyType::kUnsignedInteger64:
            return std::make_unique<UInt64Property>(name, cell.number.u);
        case PropertyType::kFloat:
            return std::make_unique<FloatProperty>(name, cell.number.f);
        case PropertyType::kString:
            return std::make_unique<StringProperty>(name, std::move(text));
        case PropertyType::kPassword:
            return std::make_unique<PasswordProperty>(name, std::move(text));
        case PropertyType::kFreeformString:
            return std::make_unique<FreeformStringProperty>(name, std::move(text));
        case PropertyType::kReference:
            return std::make_unique<ReferenceProperty>(name, std::move(text));
        case PropertyType::kEnum:
            return std::make_unique<EnumProperty>(name, std::move(text));
        case PropertyType::kConstString:
            return std::make_unique<ConstStringProperty>(name, std::move(text));
        case PropertyType::kList:
            // A list keeps item order and duplicates, while the set below sorts and drops repeats:
            // items "b", "a", "b" become "a", "b".
            return std::make_unique<ListProperty>(name, Texts(cell.items));
        case PropertyType::kSet:
            return std::make_unique<SetProperty>(
                name, std::set<std::string>(cell.items.begin(), cell.items.end()));
        // Reached by any type not listed above, including dates, tables and placeholders.
        default:
            VORN_FATAL("Schema gives a default row value of a type without one: " + name.Name());
    }
}

// Declared ahead because MakeTable builds its fields through MakeProperty, which in turn reaches
// MakeTable through MakeTyped.
std::unique_ptr<PropertyMetadata> MakeProperty(const SchemaPropertyRecord& record);

std::unique_ptr<PropertyMetadata> MakeTable(const SchemaPropertyRecord& record) {
    auto table = std::make_unique<PropertyMetadataTable>(record.name, record.storage_key,
                                                         record.description, record.primary);
    for (const SchemaPropertyRecord& field : record.fields) table->AddField(MakeProperty(field));
    for (const SchemaRowRecord& row : record.rows) {
        auto entry = std::make_unique<TableEntry>();
        for (const SchemaCellRecord& cell : row.cells) {
            const SchemaPropertyRecord* field = nullptr;
            for (const SchemaPropertyRecord& f : record.fields)
                if (f.name->SubKey() == cell.field) field = &f;
            if (!field)
                VORN_FATAL("Schema default row names an unknown field: " + std::string(cell.field));
            entry->AddField(cell.field, MakeCellValue(*field, cell));
        }
        // A row with no cells still adds an empty default row.
        table->AddDefaultRow(std::move(entry));
    }
    return table;
}

std::unique_ptr<PropertyMetadataEnum> MakeEnum(const SchemaPropertyRecord& record) {
    // One storage choice for the whole property: int_stored picks stored_number for every value,
    // otherwise stored_text.
    auto m = std::make_unique<PropertyMetadataEnum>(
        record.name, record.storage_key, record.description,
        record.int_stored ? PropertyDataType::kPropInt : PropertyDataType::kString);
    for (const SchemaEnumValueRecord& v : record.values) {
        std::unique_ptr<PropertyMetadataEnumValue> value;
        if (record.int_stored)
            value = std::make_unique<PropertyMetadataEnumValueImpl<int64_t>>(
                v.id, v.description, v.stored_number, v.label);
        else
            value = std::make_unique<PropertyMetadataEnumValueImpl<std::string>>(
                v.id, v.description, std::string(v.stored_text), v.label);
        // The default flag is checked only when has_default is set; then each value whose id
        // equals default_text is marked as default.
        m->AddValue(std::move(value), record.has_default && v.id == record.default_text);
    }
    return m;
}

// The record itself, by type, before flags, validators and data items.
std::unique_ptr<PropertyMetadata> MakeTyped(const SchemaPropertyRecord& r) {
    // The default fields are read only when has_default is set; otherwise every typed metadata
    // gets nullopt.
    const bool has = r.has_default;
    switch (r.type) {
        case PropertyType::kBoolean:
            return std::make_unique<PropertyMetadataBoolean>(
                r.name, r.storage_key, r.description,
                has ? std::optional<bool>(r.default_number.b) : std::nullopt);
        case PropertyType::kInteger:
        // 32-bit signed and unsigned share one metadata class, told apart by the type passed in;
        // both take limits from `i`.
        case PropertyType::kUnsignedInteger:
            return std::make_unique<PropertyMetadataInt>(
                r.name, r.storage_key, r.description, r.type,
                has ? std::optional<int64_t>(r.default_number.i) : std::nullopt, r.min.i, r.max.i);
        case PropertyType::kUnsignedInteger64:
            return std::make_unique<PropertyMetadataUInt64>(
                r.name, r.storage_key, r.description, r.type,
                has ? std::optional<uint64_t>(r.default_number.u) : std::nullopt, r.min.u, r.max.u);
        case PropertyType::kFloat:
            return std::make_unique<PropertyMetadataFloat>(
                r.name, r.storage_key, r.description, r.type,
                has ? std::optional<double>(r.default_number.f) : std::nullopt, r.min.f, r.max.f);
        case PropertyType::kString:
        case PropertyType::kPassword:
        case PropertyType::kFreeformString:
        // Dates and const-strings get string metadata here, though MakeCellValue refuses dates as
        // table cells.
        case PropertyType::kDate:
        case PropertyType::kReference:
        case PropertyType::kConstString:
            return std::make_unique<PropertyMetadataString>(
                r.name, r.storage_key, r.description, r.type,
                has ? std::optional<std::string>(r.default_text) : std::nullopt);
        case PropertyType::kEnum:
            return MakeEnum(r);
        case PropertyType::kList:
        case PropertyType::kSet:
            return std::make_unique<PropertyMetadataListSet>(
                r.name, r.storage_key, r.description, r.type, r.element,
                has ? std::optional<std::vector<std::string>>(Texts(r.default_items))
                    : std::nullopt);
        // MakeTable builds each field through MakeProperty, so fields also get their own flags,
        // validators and data items.
        case PropertyType::kTable:
            return MakeTable(r);
        case PropertyType::kPlaceholder:
            return std::make_unique<PropertyMetadataPlaceholder>(r.name, r.storage_key,
                                                                 r.description, r.element);
        default:
            VORN_FATAL("Schema gives a property of an unknown type: " + r.name->Name());
    }
}

std::unique_ptr<PropertyMetadata> MakeProperty(const SchemaPropertyRecord& record) {
    std::unique_ptr<PropertyMetadata> m = MakeTyped(record);
    // Only flags numbered below kHasDefault are read from the bits. Example: flags = SchemaFlag(0)
    // | SchemaFlag(2) sets flags 0 and 2. kHasDefault itself comes from the typed constructor's
    // optional default.
    for (int flag = 0; flag < PropertyMetadata::kHasDefault; ++flag) {
        if (record.flags & SchemaFlag(flag))
            m->SetFlag(static_cast<PropertyMetadata::Flag>(flag), true);
    }
    // Specs are added one by one, so that a spec the validator family
    // refuses is reported on its own.
    for (const SchemaValidatorRecord& v : record.validators)
        m->AddValidatorSpec(MakeValidatorSpec(v));
    // Set before the generic data items, so a data record also named "references" is applied after
    // it.
    if (!record.references.empty()) m->SetDynamicDataItem("references", record.references);
    for (const SchemaDataItemRecord& item : record.data)
        m->SetDynamicDataItem(item.item, item.value);
    return m;
}

}  // namespace

void BuildConfigMetadata(const SchemaTypeRecord& type, ConfigMetadata& metadata) {
    // Data items come first and properties follow in schema order; GeneratePropertySections runs
    // last, once every property is present.
    for (const SchemaDataItemRecord& item : type.data)
        metadata.SetResourceDataItem(item.item, item.value);
    for (const SchemaPropertyRecord& record : type.properties)
        metadata.AddProperty(MakeProperty(record));
    metadata.GeneratePropertySections();
}

std::unique_ptr<PropertyMetadata> BuildPropertyMetadata(const SchemaPropertyRecord& record,
                                                        const PropertyName* name) {
    // The copy duplicates views and spans, not the arrays they point into; only the name pointer
    // changes.
    SchemaPropertyRecord renamed = record;
    renamed.name = name;
    return MakeProperty(renamed);
}

}  // namespace vorn
