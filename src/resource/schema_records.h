// The configuration and statistics schemas as constant data.
// tools/gen_schema.py turns each schema file into arrays of these plain
// records (texts, numbers and spans into other arrays, all fixed at compile
// time), and BuildConfigMetadata turns one type's records into its
// ConfigMetadata on first use. The compiler emits tables, not code, however
// large a schema grows.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "resource/property_name.h"
#include "resource/resource_property.h"

namespace vorn {

class ConfigMetadata;
class PropertyMetadata;

// A number of a record. Which member is meant follows from the type of the
// property it belongs to: `b` for booleans, `i` for integers and unsigned
// integers, `u` for 64-bit unsigned integers, `f` for floats. The generator
// always writes the member it means, so no other member is ever read.
union SchemaNumber {
    bool b;
    int64_t i;
    uint64_t u;
    double f;
};

// One setting of a validator, as text; a list setting gives one record per
// element, in schema order.
struct SchemaArgRecord {
    std::string_view name;
    std::string_view value;
};

// A validator by name with its settings and, for validators that combine
// others, the validators it combines.
struct SchemaValidatorRecord {
    std::string_view name;
    std::span<const SchemaArgRecord> args = {};
    std::span<const SchemaValidatorRecord> children = {};
};

// One allowed value of an enumeration. The stored form is `stored_text`, or
// `stored_number` when the property's values are stored as integers.
struct SchemaEnumValueRecord {
    std::string_view id;
    std::string_view description = {};
    std::string_view label = {};
    std::string_view stored_text = {};
    int64_t stored_number = 0;
};

// A dynamic data item (of a type or of a property), text to text.
struct SchemaDataItemRecord {
    std::string_view item;
    std::string_view value;
};

// The value of one field in a default row of a table. The field's record
// says how to read it: `number` for booleans and numbers, `text` for texts
// and enumerations (the value's id), `items` for lists and sets.
struct SchemaCellRecord {
    std::string_view field;
    SchemaNumber number = {};
    std::string_view text = {};
    std::span<const std::string_view> items = {};
};

struct SchemaRowRecord {
    std::span<const SchemaCellRecord> cells = {};
};

// The bits of `SchemaPropertyRecord::flags`, one per PropertyMetadata flag
// the schema can set.
constexpr uint8_t SchemaFlag(int flag) {
    return static_cast<uint8_t>(1u << flag);
}

// One property of a type, or one field of a table property.
struct SchemaPropertyRecord {
    // The static name constant of the generated class; it outlives the
    // metadata built from the record.
    const PropertyName* name;
    std::string_view storage_key;
    std::string_view description;
    PropertyType type;
    // Lists and sets: the element type. Placeholders: the type stood for.
    PropertyType element = PropertyType::kString;
    // SchemaFlag bits of PropertyMetadata flags, kHasDefault aside.
    uint8_t flags = 0;
    bool has_default = false;
    // Enumerations whose values are stored as integers.
    bool int_stored = false;
    // Booleans and numbers: the default; numbers: the limits (both zero
    // when the schema sets none).
    SchemaNumber default_number = {};
    SchemaNumber min = {};
    SchemaNumber max = {};
    // Texts: the default. Enumerations: the id of the default value.
    std::string_view default_text = {};
    // Lists and sets: the default elements.
    std::span<const std::string_view> default_items = {};
    std::span<const SchemaEnumValueRecord> values = {};
    // Tables: the primary-key field, the fields and the default rows.
    std::string_view primary = {};
    std::span<const SchemaPropertyRecord> fields = {};
    std::span<const SchemaRowRecord> rows = {};
    std::span<const SchemaValidatorRecord> validators = {};
    // References: the URL name of the type referred to; empty for none.
    std::string_view references = {};
    std::span<const SchemaDataItemRecord> data = {};
};

// The schema of one configuration type: its data items (sorted by item) and
// its properties in schema order.
struct SchemaTypeRecord {
    std::span<const SchemaDataItemRecord> data = {};
    std::span<const SchemaPropertyRecord> properties = {};
};

// How the instances of a counter type are told apart.
enum class StatisticsInstances {
    kSingle,        // one instance, no index (globals, a cache)
    kNamed,         // one instance per name (a pool, a node)
    kIndexedSingle  // one resource holding a numbered series (user counters)
};

// One counter type of a member's statistics directory, as its schema file
// gives it. The generated table of these (GeneratedStatisticsTypes in
// schema/statistics_types.h) is the one list of counter types. Its schema
// holds one property per counter, all in the section "statistics", with
// the data items "oid" (the column in the table), "oid_type" (how the
// gateway's value is decoded), "snmp_name" and, on the 32-bit halves of a
// 64-bit counter, "only_32bit" = "1"; the schema's own data item "base_oid"
// is base_oid below.
struct StatisticsTypeInfo {
    std::string_view class_name;  // "DynamicPools"
    std::string_view url;         // under statistics/: "pools", "nodes/node"
    // The grouping directory, the part of url before "/" ("nodes"), or
    // empty; and the type's name within it ("node"), or the whole url.
    std::string_view group;
    std::string_view leaf;
    StatisticsInstances instances;
    std::string_view permission;  // permission section: "SNMP"
    std::string_view description;
    std::string_view base_oid;  // the OID prefix of the type's table
    std::string_view since;     // the first API version with the type
    ConfigMetadata* (*metadata)();
};

// Fills `metadata` from `type`: the data items, then one PropertyMetadata
// per property in schema order (each with its values, fields, default rows,
// flags, validators and data items), then the sorted names. Called once per
// type, on an empty ConfigMetadata.
void BuildConfigMetadata(const SchemaTypeRecord& type, ConfigMetadata& metadata);

// The metadata of one property built from its record under another name
// (an older API version's name for it); `name` must outlive the result.
// Everything but the name is the record's.
std::unique_ptr<PropertyMetadata> BuildPropertyMetadata(const SchemaPropertyRecord& record,
                                                        const PropertyName* name);

}  // namespace vorn
