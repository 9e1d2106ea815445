// The JSON form of property values and of schema records. Both are pure
// functions of a value or a schema, shared by the document encoder and the
// schema ("?metadata") document.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "resource/config_metadata.h"
#include "resource/json_writer.h"
#include "resource/property_metadata.h"
#include "resource/resource_property.h"

namespace vorn {

// Decides whether an expert property or table field is written (the query's
// expert-key selection). An empty function writes no expert entries.
using ShouldOutputFn = std::function<bool(const PropertyName&)>;

// Writes the value of a property (the caller has written its key):
//   boolean                 true / false
//   integers                decimal
//   float                   "%f" (six decimals)
//   list                    array of strings, in order
//   set                     array of strings, sorted
//   table                   array of row objects: the primary-key field
//                           first, then the other fields by name; expert
//                           fields only when selected
//   everything else         the text as a JSON string (passwords included:
//                           callers that must hide them do so themselves)
// `metadata` gives a table its primary key and field flags; it may be null.
void WritePropertyValueJSON(JSONWriter& writer, const ResourceProperty& value,
                            const PropertyMetadata* metadata, const ShouldOutputFn& should_output);

// Writes {"<section>":{...},...} over `names`, which come sorted by section:
// one object per section, opened even when none of its members is then
// written; `write_member(name)` writes the member (key and value) or nothing.
template <typename WriteMember>
void WriteSectionObjects(JSONWriter& writer, const std::vector<const PropertyName*>& names,
                         WriteMember write_member) {
    writer.BeginObject();
    bool open = false;
    std::string_view section;
    for (const PropertyName* name : names) {
        if (!open || name->Section() != section) {
            if (open) writer.EndObject();
            section = name->Section();
            writer.Key(section).BeginObject();
            open = true;
        }
        write_member(*name);
    }
    if (open) writer.EndObject();
    writer.EndObject();
}

// Writes the schema entry object of one property: "description",
// "html_description", "type", then "default" when there is one, then
// "minimum"/"maximum" (numbers whose minimum is below the maximum),
// "values" (enumerations) or "primary"/"fields" (tables).
void WritePropertyMetadataJSON(JSONWriter& writer, const PropertyMetadata& metadata,
                               const ShouldOutputFn& should_output);

// Writes the schema document object of a type (the value of the member
// "metadata"): {"description": ..., "properties": {<section>: {<key>:
// <entry>, ...}, ...}}. Sections come in output order and are written even
// when all their keys are hidden as expert keys.
void WriteMetadataJSON(JSONWriter& writer, const ConfigMetadata& metadata,
                       std::string_view type_description, const ShouldOutputFn& should_output);

}  // namespace vorn
