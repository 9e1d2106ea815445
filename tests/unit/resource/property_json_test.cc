/*
 * Checks the JSON written for property values and for whole schema documents. ValueJSON turns one
 * value into text through WritePropertyValueJSON, while MapTable builds a table keyed by "path"
 * that has one expert field. The tests compare exact strings, so they fix key order, number
 * formatting and which keys an optional selector lets through: expert fields appear only when the
 * selector picks them.
 */
#include "resource/property_json.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vorn {
namespace {

const PropertyName kHosts("basic", "hosts");
const PropertyName kSecret("basic", "secret");
const PropertyName kLevel("basic", "level");
const PropertyName kScale("tuning", "scale");
const PropertyName kHidden("advanced", "hidden");
const PropertyName kMap("basic", "map");
const PropertyName kMapPath("basic", "map", "path");
const PropertyName kMapTarget("basic", "map", "target");
const PropertyName kMapDebug("basic", "map", "debug");

// Metadata is only needed for tables, so scalar values pass nullptr. An empty selector leaves
// expert fields out.
std::string ValueJSON(const ResourceProperty& value, const PropertyMetadata* meta = nullptr,
                      const ShouldOutputFn& select = {}) {
    std::string out;
    JSONWriter w(out);
    WritePropertyValueJSON(w, value, meta, select);
    return out;
}

std::unique_ptr<PropertyMetadataTable> MapTable() {
    // The primary field "path" has an empty storage key because its value sits inside the other
    // fields' keys in place of {primary}.
    auto t = std::make_unique<PropertyMetadataTable>(&kMap, "map", "Map.", "path");
    t->AddField(std::make_unique<PropertyMetadataString>(&kMapPath, "", "Path.",
                                                         PropertyType::kString, std::string()));
    t->AddField(std::make_unique<PropertyMetadataString>(
        &kMapTarget, "map!{primary}!target", "Target.", PropertyType::kString, std::string()));
    auto debug = std::make_unique<PropertyMetadataBoolean>(&kMapDebug, "map!{primary}!debug",
                                                           "Debug.", false);
    // Marking debug as expert hides it from output unless a selector picks it.
    debug->SetFlag(PropertyMetadata::kExpert, true);
    t->AddField(std::move(debug));
    return t;
}

TEST(PropertyJSONTest, ValuesByKind) {
    PropertyName n("basic", "v");
    EXPECT_EQ(ValueJSON(BooleanProperty(n, true)), "true");
    EXPECT_EQ(ValueJSON(IntProperty(n, -5)), "-5");
    // UINT64_MAX is written in full, without loss from a conversion to floating point.
    EXPECT_EQ(ValueJSON(UInt64Property(n, UINT64_MAX)), "18446744073709551615");
    // Floats are written with six decimal places, so 2 becomes "2.000000".
    EXPECT_EQ(ValueJSON(FloatProperty(n, 2)), "2.000000");
    EXPECT_EQ(ValueJSON(FreeformStringProperty(n, "a\"b\nc")), "\"a\\\"b\\nc\"");
    EXPECT_EQ(ValueJSON(EnumProperty(n, "safe")), "\"safe\"");
    // A list keeps insertion order, while a set is written sorted: {"b","a"} gives ["a","b"].
    EXPECT_EQ(ValueJSON(ListProperty(n, {"b", "a"})), "[\"b\",\"a\"]");
    EXPECT_EQ(ValueJSON(SetProperty(n, {"b", "a"})), "[\"a\",\"b\"]");
    EXPECT_EQ(ValueJSON(ListProperty(n, {})), "[]");

    auto meta = MapTable();
    TableProperty table(kMap);
    EXPECT_EQ(ValueJSON(table, meta.get()), "[]");
    auto row = std::make_unique<TableEntry>();
    // Fields are added out of order on purpose, to show the writer reorders them.
    row->AddField("target", std::make_unique<StringProperty>(kMapTarget, "/api/tm"));
    row->AddField("debug", std::make_unique<BooleanProperty>(kMapDebug, true));
    row->AddField("path", std::make_unique<StringProperty>(kMapPath, "/x"));
    table.AddRow(std::move(row));
    // The primary key first, then the other fields by name; expert fields
    // only when selected.
    EXPECT_EQ(ValueJSON(table, meta.get()), "[{\"path\":\"/x\",\"target\":\"/api/tm\"}]");
    // This selector passes only debug, which then sorts between path and target, because after the
    // primary key the fields follow by name.
    EXPECT_EQ(ValueJSON(table, meta.get(),
                        [](const PropertyName& name) { return name.MatchesKey("debug"); }),
              "[{\"path\":\"/x\",\"debug\":true,\"target\":\"/api/tm\"}]");
}

TEST(PropertyJSONTest, SchemaDocument) {
    ConfigMetadata meta;
    // The markup in the description is written verbatim; the html flag set below only reports that
    // it is HTML.
    auto level = std::make_unique<PropertyMetadataEnum>(&kLevel, "level", "Pick <b>one</b>.");
    // The second argument marks the default, so "high" becomes the default written in the
    // document.
    level->AddValue(std::make_unique<PropertyMetadataEnumValueImpl<std::string>>("low", "", "1"),
                    false);
    level->AddValue(std::make_unique<PropertyMetadataEnumValueImpl<std::string>>("high", "", "2"),
                    true);
    level->SetFlag(PropertyMetadata::kHtmlDescription, true);
    meta.AddProperty(std::move(level));
    meta.AddProperty(std::make_unique<PropertyMetadataListSet>(
        &kHosts, "hosts", "Hosts.", PropertyType::kList, PropertyType::kString,
        std::vector<std::string>{"a"}));
    // A password with no default is written with no "default" key at all.
    meta.AddProperty(std::make_unique<PropertyMetadataString>(
        &kSecret, "secret", "Secret.", PropertyType::kPassword, std::nullopt));
    meta.AddProperty(std::make_unique<PropertyMetadataFloat>(&kScale, "scale", "Scale.",
                                                             PropertyType::kFloat, 1.5, 0, 2));
    // Default 3 with minimum and maximum both 5: because min equals max, neither limit is written.
    auto hidden = std::make_unique<PropertyMetadataInt>(&kHidden, "hidden", "Hidden.",
                                                        PropertyType::kInteger, 3, 5, 5);
    hidden->SetFlag(PropertyMetadata::kExpert, true);
    meta.AddProperty(std::move(hidden));
    meta.AddProperty(MapTable());
    // Sections are generated once every property has been added; the document below is grouped by
    // them.
    meta.GeneratePropertySections();

    // The lambda captures meta by reference, so every call writes the same finished metadata.
    auto document = [&](const ShouldOutputFn& select) {
        std::string out;
        JSONWriter w(out);
        WriteMetadataJSON(w, meta, "A test type.", select);
        return out;
    };
    EXPECT_EQ(
        document({}),
        "{\"description\":\"A test type.\",\"properties\":{\"basic\":{"
        "\"hosts\":{\"description\":\"Hosts.\",\"html_description\":false,\"type\":\"list\","
        "\"default\":[\"a\"]},"
        "\"level\":{\"description\":\"Pick <b>one</b>.\",\"html_description\":true,"
        "\"type\":\"enum\",\"default\":\"high\",\"values\":[\"low\", \"high\"]},"
        "\"map\":{\"description\":\"Map.\",\"html_description\":false,\"type\":\"table\","
        "\"default\":[],\"primary\":\"path\",\"fields\":{"
        "\"path\":{\"description\":\"Path.\",\"html_description\":false,\"type\":\"string\","
        "\"default\":\"\"},"
        "\"target\":{\"description\":\"Target.\",\"html_description\":false,"
        "\"type\":\"string\",\"default\":\"\"}}},"
        "\"secret\":{\"description\":\"Secret.\",\"html_description\":false,"
        "\"type\":\"password\"}},"
        // The section is written even though its one expert key is hidden.
        "\"advanced\":{},"
        "\"tuning\":{\"scale\":{\"description\":\"Scale.\",\"html_description\":false,"
        "\"type\":\"float\",\"default\":1.500000,\"minimum\":0.000000,\"maximum\":2.000000}}}}");

    // Selected expert keys appear; limits with min == max are not written.
    std::string all = document([](const PropertyName&) { return true; });
    // With every key selected, the hidden integer appears with its default but without minimum or
    // maximum.
    EXPECT_NE(all.find("\"hidden\":{\"description\":\"Hidden.\",\"html_description\":false,"
                       "\"type\":\"integer\",\"default\":3}"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("\"debug\":{\"description\":\"Debug.\""), std::string::npos) << all;
}

}  // namespace
}  // namespace vorn
