/*
 * Turns property values into text. ConfigFileEncoder::EncodeProperty writes the configuration-file
 * form of one value, choosing by the value's own type, and maps an enumeration through its schema
 * entry to the stored form. EncodeTable flattens a table into storage-key and text pairs, one per
 * non-primary field of each row, and uses the schema default for any field a row lacks.
 * DiffEncoder writes change descriptions. It uses Dump text for lists, sets, passwords and kinds
 * that cannot be stored, and the configuration form for everything else.
 */
#include "resource/resource_property_encoder.h"

#include <charconv>
#include <cstdio>

#include "foundation/decimal.h"
#include "foundation/fatal.h"
#include "foundation/log.h"
#include "foundation/rest_error.h"
#include "foundation/value_codec.h"
#include "resource/property_metadata.h"

namespace vorn {

namespace {

// "%f" keeps six decimals, which loses smaller fractions: such values are
// written with the shortest text that reads back as the same double, so
// storing a value never changes it.
void AppendFloat(std::string& out, double value) {
    // "%f" of a very large double prints hundreds of integer digits. A result that does not fit is
    // refused by the length check, and the value then goes to to_chars.
    char buf[400];
    int n = std::snprintf(buf, sizeof buf, "%f", value);
    if (n > 0 && static_cast<size_t>(n) < sizeof buf) {
        double back = 0;
        // For example, 0.1 prints "0.100000", which reads back as 0.1 and is kept. 1e-7 prints
        // "0.000000", which reads back as 0, so it falls through. A NaN never compares equal and
        // always falls through.
        if (ParseConfigDouble(std::string_view(buf, n), back) && back == value) {
            out.append(buf, n);
            return;
        }
    }
    // to_chars with no format gives the shortest text that reads back exactly, so 1e-7 becomes
    // "1e-07".
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

}  // namespace

void ConfigFileEncoder::EncodeProperty(const ResourceProperty& value,
                                       const PropertyMetadata* metadata, std::string& out) {
    PropertyType type = value.GetType();
    // A value whose type disagrees with its schema entry is written as what
    // it is; enumerations need their schema entry to find the stored form.
    if (metadata && metadata->GetType() != type) metadata = nullptr;

    switch (type) {
        case PropertyType::kBoolean:
            out += FormatConfigBoolean(static_cast<const BooleanProperty&>(value).GetValue());
            return;
        case PropertyType::kInteger:
        case PropertyType::kUnsignedInteger:
            // Both integer kinds hold an int64_t, so one base-class cast serves both.
            AppendDecimal(out, static_cast<const ResourcePropertyImpl<int64_t>&>(value).GetValue());
            return;
        case PropertyType::kUnsignedInteger64:
            AppendDecimal(out, static_cast<const UInt64Property&>(value).GetValue());
            return;
        case PropertyType::kFloat:
            AppendFloat(out, static_cast<const FloatProperty&>(value).GetValue());
            return;
        case PropertyType::kString:
        case PropertyType::kPassword:
        case PropertyType::kReference:
            // GetStringValue answers non-null for these kinds, so the dereference relies on the
            // type check made by the switch.
            out += *GetStringValue(value);
            return;
        case PropertyType::kFreeformString:
            out += EncodeFreeform(*GetStringValue(value));
            return;
        case PropertyType::kEnum:
        case PropertyType::kEnum2: {
            const std::string& id = *GetStringValue(value);
            const auto* meta = dynamic_cast<const PropertyMetadataEnum*>(metadata);
            const PropertyMetadataEnumValue* chosen = meta ? meta->GetValueByID(id) : nullptr;
            // The storage property is written with no metadata, so the recursion writes it by its
            // own type. With no schema entry or an unknown identifier, the identifier itself is
            // written.
            if (chosen)
                EncodeProperty(chosen->GetStorageProperty(), nullptr, out);
            else
                out += id;
            return;
        }
        case PropertyType::kList:
            static_cast<const ListProperty&>(value).Values(out);
            return;
        case PropertyType::kSet:
            static_cast<const SetProperty&>(value).Values(out);
            return;
        case PropertyType::kTable:
            VORN_FATAL("Tables are written through their own storage keys");
        case PropertyType::kDate:
            VORN_FATAL("Date type not implemented");
        default:
            VORN_FATAL("This type cannot be written to disk");
    }
}

void ConfigFileEncoder::EncodeTable(const TableProperty& table,
                                    const PropertyMetadataTable& metadata,
                                    std::vector<std::pair<std::string, std::string>>& out) {
    const std::string& primary_field = metadata.GetPrimaryKey();
    // Collects any errors from CreateDefault. They are never reported.
    RestErrorInfoStore scratch;
    for (const auto& row : table.GetRows()) {
        const ResourceProperty* pk = row->GetField(primary_field);
        const std::string* primary = pk ? GetStringValue(*pk) : nullptr;
        // A row with no primary-key field, or one that is not string-like, has no storage key and
        // is skipped.
        if (!primary) {
            Error(WARN,
                  "Table row without a primary key cannot be stored in " + table.GetName().Name(),
                  "configdtablerow");
            continue;
        }
        for (const auto& [field, meta] : metadata.GetFields()) {
            if (field == primary_field) continue;
            std::unique_ptr<ResourceProperty> fallback;
            const ResourceProperty* value = row->GetField(field);
            if (!value) {
                fallback = meta->CreateDefault(scratch);
                value = fallback.get();
            }
            // The schema may give no default, and then the field is left out.
            if (!value) continue;
            std::string text;
            EncodeProperty(*value, meta.get(), text);
            out.emplace_back(metadata.StorageKeyFor(field, *primary), std::move(text));
        }
    }
}

void DiffEncoder::EncodeProperty(const ResourceProperty& value, const PropertyMetadata* metadata,
                                 std::string& out) {
    switch (value.GetType()) {
        case PropertyType::kList:
        case PropertyType::kSet:
            // A list with elements a and b appears as "[" followed by its Dump text and "]".
            out += '[';
            value.Dump(out);
            out += ']';
            return;
        // Dump shows only whether a password is set, so its text never appears.
        case PropertyType::kPassword:  // change descriptions reach logs
        case PropertyType::kTable:
        case PropertyType::kDate:
        case PropertyType::kConstString:
        case PropertyType::kPlaceholder:
        case PropertyType::kUnknown:
            value.Dump(out);
            return;
        default:
            ConfigFileEncoder::EncodeProperty(value, metadata, out);
    }
}

}  // namespace vorn
