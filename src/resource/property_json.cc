/*
 * Renders property values and schema records as JSON through a JSONWriter, applying the expert-key
 * filter at every level. WritePropertyValueJSON dispatches on a value's data type and recurses
 * into table rows with the field metadata. WritePropertyMetadataJSON writes one schema entry and
 * recurses into table fields, and WriteMetadataJSON wraps the section walk over all schema names.
 * Selected is the one test of whether an entry is written: non-expert entries always are, expert
 * ones only when the filter exists and accepts the name.
 */
#include "resource/property_json.h"

#include <string>

#include "foundation/rest_error.h"

namespace vorn {

namespace {

bool Selected(const PropertyMetadata* meta, const PropertyName& name,
              const ShouldOutputFn& should_output) {
    // No metadata counts as not expert, so properties and fields without a schema record are
    // always written.
    if (!meta || !meta->IsExpert()) return true;
    // Calling an empty std::function throws, so emptiness is tested first, and an empty filter
    // writes no expert entry.
    return should_output && should_output(name);
}

void WriteTable(JSONWriter& writer, const TableProperty& table,
                const PropertyMetadataTable* metadata, const ShouldOutputFn& should_output) {
    // Without table metadata the primary name is empty, and fields come out in their sorted order.
    std::string_view primary = metadata ? std::string_view(metadata->GetPrimaryKey()) : "";
    writer.BeginArray();
    for (const auto& row : table.GetRows()) {
        writer.BeginObject();
        auto write_field = [&](const TableEntry::Field& field) {
            const PropertyMetadata* fm = metadata ? metadata->GetField(field.name) : nullptr;
            // The field's name carries the table's section and key with the field as sub-key, so
            // an expert filter can select it by the field's own name.
            PropertyName name(table.GetName().Section(), table.GetName().Key(), field.name);
            // An unselected expert field is skipped before its key is written, so the writer never
            // holds a key without a value.
            if (!Selected(fm, name, should_output)) return;
            writer.Key(field.name);
            WritePropertyValueJSON(writer, *field.value, fm, should_output);
        };
        // There are two passes over the same sorted fields: the first writes only the primary-key
        // field, the second every other one. For example, fields a, b, id with primary id come out
        // as id, a, b.
        const auto& fields = row->GetSortedFields();
        for (const auto& field : fields)
            if (field.name == primary) write_field(field);
        for (const auto& field : fields)
            if (field.name != primary) write_field(field);
        writer.EndObject();
    }
    writer.EndArray();
}

// The schema's names in output order, each selected one as "<key>": entry.
template <typename WriteEntry>
void WriteSections(JSONWriter& writer, const ConfigMetadata& metadata,
                   const ShouldOutputFn& should_output, WriteEntry write_entry) {
    // Names with no schema record, or expert names the filter rejects, are skipped, but
    // WriteSectionObjects has already opened their section object.
    WriteSectionObjects(writer, metadata.GetSortedNamesBySection(), [&](const PropertyName& name) {
        const PropertyMetadata* meta = metadata.GetProperty(name);
        if (!meta || !Selected(meta, name, should_output)) return;
        writer.Key(name.Key());
        write_entry(*meta);
    });
}

}  // namespace

void WritePropertyValueJSON(JSONWriter& writer, const ResourceProperty& value,
                            const PropertyMetadata* metadata, const ShouldOutputFn& should_output) {
    // Each case static_casts to the class its data type implies, so a value's data type must match
    // its real class.
    switch (value.GetDataType()) {
        case PropertyDataType::kBoolean:
            writer.Bool(static_cast<const BooleanProperty&>(value).GetValue());
            return;
        // kPropInt carries both signed and unsigned integer properties (see NumberDataType in the
        // metadata code), read as int64_t.
        case PropertyDataType::kPropInt:
            writer.Int(static_cast<const ResourcePropertyImpl<int64_t>&>(value).GetValue());
            return;
        // UInt keeps values above the int64_t range exact.
        case PropertyDataType::kPropUInt64:
            writer.UInt(static_cast<const UInt64Property&>(value).GetValue());
            return;
        case PropertyDataType::kPropFloat:
            writer.Float(static_cast<const FloatProperty&>(value).GetValue());
            return;
        case PropertyDataType::kListString:
            writer.BeginArray();
            for (const std::string& s : static_cast<const ListProperty&>(value).GetValue())
                writer.String(s);
            writer.EndArray();
            return;
        case PropertyDataType::kSetString:
            writer.BeginArray();
            for (const std::string& s : static_cast<const SetProperty&>(value).GetValue())
                writer.String(s);
            writer.EndArray();
            return;
        case PropertyDataType::kTable:
            WriteTable(writer, static_cast<const TableProperty&>(value),
                       dynamic_cast<const PropertyMetadataTable*>(metadata), should_output);
            return;
        default: {
            // Values that expose a string are written from it; the rest fall back to DumpToString.
            if (const std::string* s = GetStringValue(value)) {
                writer.String(*s);
            } else {
                // Dates and placeholders: their debug text.
                writer.String(value.DumpToString());
            }
            return;
        }
    }
}

void WritePropertyMetadataJSON(JSONWriter& writer, const PropertyMetadata& metadata,
                               const ShouldOutputFn& should_output) {
    writer.BeginObject();
    writer.Key("description").String(metadata.GetDescription());
    writer.Key("html_description").Bool(metadata.HasHtmlDescription());
    // A placeholder is described by the type it stands for, not by the placeholder type itself.
    PropertyType shown = metadata.GetType() == PropertyType::kPlaceholder
                             ? metadata.GetPlaceholderType()
                             : metadata.GetType();
    writer.Key("type").String(ResourceProperty::TypeToString(shown));
    if (metadata.HasDefault()) {
        // Errors from building the default are discarded, and a default that fails to build leaves
        // the "default" key out.
        RestErrorInfoStore scratch;
        if (auto def = metadata.CreateDefault(scratch)) {
            writer.Key("default");
            WritePropertyValueJSON(writer, *def, &metadata, should_output);
        }
    }
    // The dynamic_cast chain runs at most one kind-specific block.
    if (const auto* n = dynamic_cast<const PropertyMetadataInt*>(&metadata)) {
        // Equal limits, for example both 0, mean no range; this matches the number constructor,
        // which adds a range validator only when the minimum is below the maximum.
        if (n->GetMin() < n->GetMax()) {
            writer.Key("minimum").Int(n->GetMin());
            writer.Key("maximum").Int(n->GetMax());
        }
    } else if (const auto* u = dynamic_cast<const PropertyMetadataUInt64*>(&metadata)) {
        if (u->GetMin() < u->GetMax()) {
            writer.Key("minimum").UInt(u->GetMin());
            writer.Key("maximum").UInt(u->GetMax());
        }
    } else if (const auto* f = dynamic_cast<const PropertyMetadataFloat*>(&metadata)) {
        // Same test as min < max; a NaN limit fails it either way and writes no range.
        if (f->GetMax() > f->GetMin()) {
            writer.Key("minimum").Float(f->GetMin());
            writer.Key("maximum").Float(f->GetMax());
        }
    } else if (const auto* e = dynamic_cast<const PropertyMetadataEnum*>(&metadata)) {
        // The allowed values are written from their quoted list, quotes
        // turned into double quotes: the one place with a space after a comma.
        std::string values = "[";
        // Example: the values text 'on', 'off' becomes ["on", "off"], which Raw then writes as it
        // is.
        for (char c : e->GetValuesText()) values += c == '\'' ? '"' : c;
        values += ']';
        writer.Key("values").Raw(values);
    } else if (const auto* t = dynamic_cast<const PropertyMetadataTable*>(&metadata)) {
        // A table entry lists the primary-key name and then each selected field's own schema
        // entry, written by recursion with the same filter.
        writer.Key("primary").String(t->GetPrimaryKey());
        writer.Key("fields").BeginObject();
        for (const auto& [field, fm] : t->GetFields()) {
            // Selection uses the field's own PropertyName, which carries its sub-key.
            if (!Selected(fm.get(), fm->GetName(), should_output)) continue;
            writer.Key(field);
            WritePropertyMetadataJSON(writer, *fm, should_output);
        }
        writer.EndObject();
    }
    writer.EndObject();
}

void WriteMetadataJSON(JSONWriter& writer, const ConfigMetadata& metadata,
                       std::string_view type_description, const ShouldOutputFn& should_output) {
    writer.BeginObject();
    writer.Key("description").String(type_description);
    writer.Key("properties");
    // The lambda writes only the entry object; WriteSections has already applied the expert filter
    // and written the key.
    WriteSections(writer, metadata, should_output, [&](const PropertyMetadata& meta) {
        WritePropertyMetadataJSON(writer, meta, should_output);
    });
    writer.EndObject();
}

}  // namespace vorn
