// The C++ generated from schema/config: the rate shaping class end to end,
// the table and integer-stored enumeration of the global settings, the
// table of types; and the loop that builds metadata from schema records.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "foundation/rest_error.h"
#include "resource/property_json.h"
#include "resource/resource_property_encoder.h"
#include "resource/schema_records.h"
#include "schema/config_types.h"
#include "schema/resource_global_settings.h"
#include "schema/resource_rate_shaping_class.h"

namespace vorn {
namespace {

// The property values of one object, as the generated getters read them.
struct Values {
    // Owns each property value; a second value with the same name replaces and frees the earlier
    // one.
    std::unordered_map<PropertyName, std::unique_ptr<ResourceProperty>, PropertyNameHash> table;
    // Returns nullptr for a name that was never set. The checks below expect the generated getters
    // to treat that as an empty or zero value (an empty note, a false flag).
    const ResourceProperty* GetProperty(const PropertyName& name) const {
        auto it = table.find(name);
        return it == table.end() ? nullptr : it->second.get();
    }
    // The name is copied out before the move, because p is empty once its value has been moved
    // into the table.
    void Set(std::unique_ptr<ResourceProperty> p) {
        PropertyName n = p->GetName();
        table[n] = std::move(p);
    }
};

// Runs one generated type end to end: static facts, metadata, reading stored text, writing it
// back, the JSON schema and the versioned names.
TEST(MetadataGeneratedTest, RateShapingClassSchema) {
    using Rate = ResourceRateShapingClass;
    ConfigMetadata* meta = Rate::GetConfigMetadataStatic();
    // A second call must return the same pointer, so the metadata is built only once and then
    // shared.
    ASSERT_EQ(meta, Rate::GetConfigMetadataStatic());  // built once
    EXPECT_EQ(Rate::GetDescriptionStatic(),
              "A rate shaping class restricts the number of connections being processed by a "
              "virtual server at once.");
    EXPECT_EQ(Rate::PermissionRequired(), "Rate");
    EXPECT_EQ(Rate::kTypeURLName, "rate");
    EXPECT_EQ(Rate::kTypeDiskPath, "rate");
    EXPECT_EQ(Rate::kTypeStorage, ConfigStorageKind::kKeyValue);
    EXPECT_TRUE(meta->Wrap());

    // Within a section the names come out sorted by key, each followed by one space, so the
    // expected string ends in a blank.
    std::string names;
    for (const PropertyName* n : meta->GetSortedNamesBySection()) names += n->Name() + " ";
    EXPECT_EQ(names, "basic/max_rate_per_minute basic/max_rate_per_second basic/note ");

    const PropertyMetadata* per_minute = meta->GetProperty(Rate::kMaxRatePerMinute);
    ASSERT_TRUE(per_minute);
    EXPECT_EQ(per_minute->GetType(), PropertyType::kUnsignedInteger);
    EXPECT_TRUE(per_minute->HasHtmlDescription());
    EXPECT_EQ(per_minute->GetDescription(),
              "Requests that are associated with this rate class will be rate-shaped to this many "
              "requests per minute, set to <tt>0</tt> to disable the limit.");
    // Lookup by storage key uses the bare key "note", while the property's full name is
    // "basic/note"; the two lookups use different keys.
    EXPECT_EQ(meta->GetPropertyByStorage("note")->GetDescription(),
              "A description of the rate class.");

    // Reading a stored object, then writing it back: defaults are not
    // written, the note keeps its line break on one line.
    Values object;
    // One error store collects failures from both Create calls, so a single Empty check after them
    // covers both.
    RestErrorInfoStore errors;
    // Create parses text as it appears on disk; "600" becomes the unsigned value 600 read back
    // just below.
    object.Set(meta->GetPropertyByStorage("max_rate_per_minute")->Create("600", errors));
    object.Set(meta->GetPropertyByStorage("max_rate_per_second")->Create("0", errors));
    ASSERT_TRUE(errors.Empty()) << errors.DumpToString();
    EXPECT_EQ(Rate::GetMaxRatePerMinute(object), 600u);
    EXPECT_EQ(Rate::GetMaxRatePerSecond(object), 0u);
    // The note was never set, so the getter falls back to an empty string.
    EXPECT_EQ(Rate::GetNote(object), "");  // absent
    // The per-second value 0 equals the schema default of 0 shown in the JSON below, so it counts
    // as default; 600 per minute does not.
    EXPECT_TRUE(meta->GetProperty(Rate::kMaxRatePerSecond)
                    ->IsDefault(object.GetProperty(Rate::kMaxRatePerSecond)));
    EXPECT_FALSE(meta->GetProperty(Rate::kMaxRatePerMinute)
                     ->IsDefault(object.GetProperty(Rate::kMaxRatePerMinute)));
    // The file form encodes a space as %20 and a line break as "&", so "two%20words&second" reads
    // as "two words", a newline, then "second".
    object.Set(meta->GetProperty(Rate::kNote)->Create("two%20words&second", errors));
    EXPECT_EQ(Rate::GetNote(object), "two words\nsecond");
    std::string text;
    // The encoder reverses that decoding, so the value written back is exactly the text that was
    // read.
    ConfigFileEncoder::EncodeProperty(*object.GetProperty(Rate::kNote),
                                      meta->GetProperty(Rate::kNote), text);
    EXPECT_EQ(text, "two%20words&second");

    std::string doc;
    JSONWriter w(doc);
    // An empty selector writes every property that is not marked expert. Keys within the "basic"
    // section appear in sorted order, and each entry ends with its default value.
    WriteMetadataJSON(w, *meta, Rate::GetDescriptionStatic(), {});
    EXPECT_EQ(doc,
              "{\"description\":\"A rate shaping class restricts the number of connections being "
              "processed by a virtual server at once.\",\"properties\":{\"basic\":{"
              "\"max_rate_per_minute\":{\"description\":\"Requests that are associated with this "
              "rate class will be rate-shaped to this many requests per minute, set to <tt>0</tt> "
              "to disable the limit.\",\"html_description\":true,\"type\":\"unsigned integer\","
              "\"default\":0},"
              "\"max_rate_per_second\":{\"description\":\"The most requests per second that this "
              "class lets through; requests beyond it wait their turn. <tt>0</tt> turns the "
              "per-second limit off.\",\"html_description\":true,\"type\":\"unsigned integer\","
              "\"default\":0},"
              "\"note\":{\"description\":\"A description of the rate class.\","
              "\"html_description\":false,\"type\":\"freeform string\",\"default\":\"\"}}}}");

    // Every older version knows the three properties under their live names.
    EXPECT_EQ(Rate::GetVersionedNames().size(), 8u * 3u);
    // With eight known versions and three properties per version there are 24 entries. They start
    // at version 6.0, and the last entry maps to the note.
    EXPECT_EQ(Rate::GetVersionedNames().front().version, "6.0");
    // Entries point at the live name constants, so they are compared by address rather than by
    // text.
    EXPECT_EQ(Rate::GetVersionedNames().back().live, &Rate::kNote);
}

// Covers a single-file type: storage keys that differ from property names, a table default
// flattened to file keys, an integer-stored enumeration, and version gaps.
TEST(MetadataGeneratedTest, GlobalSettingsTablesEnumsAndVersions) {
    using GS = ResourceGlobalSettings;
    ConfigMetadata* meta = GS::GetConfigMetadataStatic();
    EXPECT_EQ(GS::kTypeStorage, ConfigStorageKind::kSingleFile);
    EXPECT_EQ(GS::kTypeHiddenLink, "settings.cfg");
    // The storage key's "!"-separated parts need not match the name: "rest!max_http_header_len"
    // belongs to "rest_api/http_max_header_length".
    EXPECT_EQ(meta->GetPropertyByStorage("rest!max_http_header_len")->GetName().Name(),
              "rest_api/http_max_header_length");

    // The proxy map's built-in row, as a table default and in the file.
    RestErrorInfoStore errors;
    // The dynamic_cast yields null if the property is not a table, and the ASSERT then stops the
    // test before any dereference.
    const auto* map = dynamic_cast<const PropertyMetadataTable*>(meta->GetProperty(GS::kProxyMap));
    ASSERT_TRUE(map);
    // The table's default is not empty: it holds one built-in row.
    auto def = map->CreateDefault(errors);
    std::vector<std::pair<std::string, std::string>> entries;
    ConfigFileEncoder::EncodeTable(static_cast<const TableProperty&>(*def), *map, entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, "rest!proxy_map!/api/tmcm/*/instance/*/tm!absolute_path");
    EXPECT_EQ(entries[0].second, "/api/tm");
    std::string field, primary;
    // The flattened key leads back to the same table metadata, which shows that key matching and
    // encoding agree.
    EXPECT_EQ(meta->GetTableByStorage(entries[0].first, field, primary), map);
    EXPECT_TRUE(map->IsDefault(def.get()));

    Values settings;
    // Moving def into the settings empties def; map stays valid because it points at metadata, not
    // at the value.
    settings.Set(std::move(def));
    const TableProperty* rows = GS::GetProxyMap(settings);
    ASSERT_TRUE(rows);
    // Rows are searched by the field "symlink_path" and its value, which matches the primary-key
    // part of the flattened key above.
    EXPECT_EQ(rows->FindRow("symlink_path", "/api/tmcm/*/instance/*/tm")
                  ->GetField("absolute_path")
                  ->DumpToString(),
              "/api/tm");

    // Disk stores the key length as a plain integer, and reading it yields the enumeration
    // identifier "dh_3072".
    auto dh =
        meta->GetPropertyByStorage("admin!ssl3_diffie_hellman_key_length")->Create("3072", errors);
    ASSERT_TRUE(dh);
    settings.Set(std::move(dh));
    EXPECT_EQ(GS::GetSsl3DiffieHellmanKeyLength(settings), "dh_3072");
    // Enabled was never set, so the getter returns false.
    EXPECT_TRUE(GS::GetEnabled(settings) == false);  // absent: the zero value

    // TLS 1.3 is unknown before 7.0; the proxy map before 6.1.
    int tls13 = 0, proxy = 0;
    // Counts the versioned entries for two properties by comparing pointers to their live name
    // constants.
    for (const VersionedPropertyName& v : GS::GetVersionedNames()) {
        tls13 += v.live == &GS::kSupportTls13;
        proxy += v.live == &GS::kProxyMap;
        if (v.live == &GS::kSupportTls13) {
            // 6.2 is the last version before 7.0 and must not list TLS 1.3.
            EXPECT_NE(v.version, "6.2");
        }
    }
    EXPECT_EQ(tls13, 5);  // 7.0, 7.1, 8.0, 8.1, 8.2
    // The proxy map is missing from exactly one version, 6.0, giving seven entries.
    EXPECT_EQ(proxy, 7);

    // Looking up the type table by URL gives the same metadata pointer as the class. An unknown
    // URL returns nullptr instead of failing.
    const ConfigTypeInfo* info = FindConfigTypeByURL("global_settings");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->metadata(), meta);
    EXPECT_EQ(info->permission, "Global_Settings");
    EXPECT_EQ(FindConfigTypeByURL("nope"), nullptr);
}

// Checks that the generated type table is sorted and that each class's accessors return its own
// row rather than a copy.
TEST(MetadataGeneratedTest, TypeTableRowsAreTheClassesOwn) {
    // An empty string_view sorts before any non-empty URL, so the first row passes the check.
    std::string_view previous;
    for (const ConfigTypeInfo& type : GeneratedConfigTypes()) {
        // A strict less-than on consecutive rows proves the order and also rules out any URL
        // appearing twice.
        EXPECT_LT(previous, type.url_name);  // ordered, each URL once
        previous = type.url_name;
        // The lookup must return the address of this very row, not an equal copy.
        EXPECT_EQ(FindConfigTypeByURL(type.url_name), &type);
    }
    const ConfigTypeInfo& rate = ResourceRateShapingClass::GetTypeInfo();
    EXPECT_EQ(&rate, FindConfigTypeByURL("rate"));
    // A URL with no "/" has an empty group, and the whole URL becomes the leaf.
    EXPECT_EQ(rate.group, "");
    EXPECT_EQ(rate.leaf, "rate");
    EXPECT_EQ(rate.metadata(), ResourceRateShapingClass::GetConfigMetadataStatic());
    EXPECT_EQ(&rate.versioned_names(), &ResourceRateShapingClass::GetVersionedNames());

    // "dns_server/zones" splits into group and leaf at the "/", yet its disk path is
    // "dnsserver/zones", so disk paths are not derived from the URL.
    const ConfigTypeInfo* zones = FindConfigTypeByURL("dns_server/zones");
    ASSERT_TRUE(zones);
    EXPECT_EQ(zones->class_name, "ResourceDNSZone");
    EXPECT_EQ(zones->group, "dns_server");
    EXPECT_EQ(zones->leaf, "zones");
    EXPECT_EQ(zones->disk_path, "dnsserver/zones");
    EXPECT_EQ(zones->hidden_link, "dnsserver/zones");
    EXPECT_EQ(zones->storage, ConfigStorageKind::kKeyValue);
    EXPECT_EQ(zones->permission, "GLB_Services");
}

// Records that use what the generated schemas use least: a type data item,
// flag bits, a nested validator, a reference list with default items, an
// integer-stored enumeration and a placeholder.
const PropertyName kLevel("basic", "level");
// kLater lives in the "extra" section, so sorting places it after all three "basic" names.
const PropertyName kPools("basic", "pools");
const PropertyName kCount("basic", "count");
const PropertyName kLater("extra", "later");

// Validator arguments are name and text pairs; these bounds equal the count record's numeric min
// and max.
constexpr SchemaArgRecord kRangeArgs[] = {{"min", "-10"}, {"max", "10"}};
constexpr SchemaValidatorRecord kRange[] = {{.name = "ValidatorNumberRange", .args = kRangeArgs}};
// The range validator is nested as the only child of an AndValidator; the check at the end of the
// test expects exactly this tree.
constexpr SchemaValidatorRecord kAnd[] = {{.name = "AndValidator", .children = kRange}};
// "b c" contains a blank, to show that default list items are kept verbatim.
constexpr std::string_view kPoolItems[] = {"a", "b c"};
// Each level pairs an identifier with its stored number. Only "high" has a description and a
// label, and those are what the default check reads back.
constexpr SchemaEnumValueRecord kLevels[] = {
    {.id = "low", .stored_number = 1},
    {.id = "high", .description = "High.", .label = "H", .stored_number = 2},
};
constexpr SchemaDataItemRecord kTypeData[] = {{"kind", "sample"}};
constexpr SchemaDataItemRecord kLaterData[] = {{"a", "1"}, {"b", "2"}};
// Fields left out of a designated initializer keep their default values. For example, kLater sets
// no has_default, so it ends up with no default.
constexpr SchemaPropertyRecord kSampleProperties[] = {
    {.name = &kLevel,
     .storage_key = "level",
     .description = "Level.",
     .type = PropertyType::kEnum,
     .has_default = true,
     .int_stored = true,
     .default_text = "high",
     .values = kLevels},
    {.name = &kPools,
     .storage_key = "pools",
     .description = "Pools.",
     .type = PropertyType::kList,
     .element = PropertyType::kReference,
     .flags = SchemaFlag(PropertyMetadata::kFlag0) | SchemaFlag(PropertyMetadata::kExpert),
     .has_default = true,
     .default_items = kPoolItems,
     .references = "pools"},
    {.name = &kCount,
     .storage_key = "count",
     .description = "Count.",
     .type = PropertyType::kInteger,
     .flags = SchemaFlag(PropertyMetadata::kNotStored),
     .has_default = true,
     .default_number = {.i = -5},
     .min = {.i = -10},
     .max = {.i = 10},
     .validators = kAnd},
    {.name = &kLater,
     .storage_key = "later",
     .description = "Later.",
     .type = PropertyType::kPlaceholder,
     .element = PropertyType::kUnsignedInteger,
     .data = kLaterData},
};

// Builds metadata straight from the records above, without any generated class.
TEST(MetadataGeneratedTest, BuildFromRecords) {
    ConfigMetadata meta;
    BuildConfigMetadata({.data = kTypeData, .properties = kSampleProperties}, meta);
    std::string item;
    // A return of 0 means the item was found; the value comes back through item.
    ASSERT_EQ(meta.GetResourceDataItem("kind", item), 0);
    EXPECT_EQ(item, "sample");
    ASSERT_EQ(meta.Size(), 4u);
    // Properties keep schema order here (level, pools, count, later), so index 2 is count, while
    // the sorted view below reorders them.
    EXPECT_EQ(meta.GetPropertiesInOrder()[2]->GetNamePtr(), &kCount);  // schema order
    std::string names;
    for (const PropertyName* n : meta.GetSortedNamesBySection()) names += n->Name() + " ";
    EXPECT_EQ(names, "basic/count basic/level basic/pools extra/later ");

    const auto* level = dynamic_cast<const PropertyMetadataEnum*>(meta.GetProperty(kLevel));
    ASSERT_TRUE(level);
    // The int_stored record makes the enumeration keep integers on disk instead of identifiers.
    EXPECT_EQ(level->GetStorageKind(), PropertyDataType::kPropInt);
    EXPECT_EQ(level->GetValuesText(), "'low', 'high'");
    ASSERT_TRUE(level->GetDefaultValue());
    // The default is named by its identifier "high", not by its stored number 2.
    EXPECT_EQ(level->GetDefaultValue()->GetID(), "high");
    EXPECT_EQ(level->GetDefaultValue()->GetLabel(), "H");
    EXPECT_EQ(level->GetDefaultValue()->GetDescription(), "High.");
    RestErrorInfoStore errors;
    // The stored number 1 maps back to the identifier "low".
    auto stored = level->Create("1", errors);
    ASSERT_TRUE(stored) << errors.DumpToString();
    EXPECT_EQ(stored->DumpToString(), "low");

    const auto* pools = dynamic_cast<const PropertyMetadataListSet*>(meta.GetProperty(kPools));
    ASSERT_TRUE(pools);
    EXPECT_EQ(pools->GetElementType(), PropertyType::kReference);
    EXPECT_EQ(pools->GetDefault(), (std::vector<std::string>{"a", "b c"}));
    EXPECT_TRUE(pools->GetFlag(PropertyMetadata::kFlag0));
    EXPECT_TRUE(pools->IsExpert());
    EXPECT_FALSE(pools->IsNotStored());
    // The record's references field turns into a dynamic data item named "references".
    ASSERT_EQ(pools->GetDynamicDataItem("references", item), 0);
    EXPECT_EQ(item, "pools");

    const auto* count = dynamic_cast<const PropertyMetadataInt*>(meta.GetProperty(kCount));
    ASSERT_TRUE(count);
    EXPECT_EQ(count->GetDefault(), -5);
    EXPECT_EQ(count->GetMin(), -10);
    EXPECT_EQ(count->GetMax(), 10);
    EXPECT_TRUE(count->IsNotStored());
    EXPECT_FALSE(count->IsExpert());
    // A single top-level spec holds the nested child rather than being flattened into two specs.
    ASSERT_EQ(count->GetValidatorSpecs().size(), 1u);
    const ValidatorSpec& spec = count->GetValidatorSpecs()[0];
    EXPECT_EQ(spec.name, "AndValidator");
    ASSERT_EQ(spec.children.size(), 1u);
    EXPECT_EQ(spec.children[0].name, "ValidatorNumberRange");
    EXPECT_EQ(spec.children[0].args,
              (std::vector<std::pair<std::string, std::string>>{{"min", "-10"}, {"max", "10"}}));
    EXPECT_EQ(count->GetValidatorError(), "");

    const PropertyMetadata* later = meta.GetProperty(kLater);
    ASSERT_TRUE(later);
    // For a placeholder, the element type becomes the placeholder type, and its data records can
    // be read back as dynamic data items.
    EXPECT_EQ(later->GetPlaceholderType(), PropertyType::kUnsignedInteger);
    EXPECT_FALSE(later->HasDefault());
    ASSERT_EQ(later->GetDynamicDataItem("b", item), 0);
    EXPECT_EQ(item, "2");
}

}  // namespace
}  // namespace vorn
