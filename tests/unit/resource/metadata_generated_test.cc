// The C++ generated from schema/config: the rate shaping class end to end,
// and the table and integer-stored enumeration of the global settings.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "foundation/rest_error.h"
#include "resource/property_json.h"
#include "resource/resource_hierarchy.h"
#include "resource/resource_property_encoder.h"
#include "schema/config_types.h"
#include "schema/resource_global_settings.h"
#include "schema/resource_rate_shaping_class.h"

namespace vorn {
namespace {

// The property values of one object, as the generated getters read them.
struct Values {
    std::unordered_map<PropertyName, std::unique_ptr<ResourceProperty>, PropertyNameHash> table;
    const ResourceProperty* GetProperty(const PropertyName& name) const {
        auto it = table.find(name);
        return it == table.end() ? nullptr : it->second.get();
    }
    void Set(std::unique_ptr<ResourceProperty> p) {
        PropertyName n = p->GetName();
        table[n] = std::move(p);
    }
};

TEST(MetadataGeneratedTest, RateShapingClassSchema) {
    using Rate = ResourceRateShapingClass;
    ConfigMetadata* meta = Rate::GetConfigMetadataStatic();
    ASSERT_EQ(meta, Rate::GetConfigMetadataStatic());  // built once
    EXPECT_EQ(Rate::GetDescriptionStatic(),
              "A rate shaping class restricts the number of connections being processed by a "
              "virtual server at once.");
    EXPECT_EQ(Rate::PermissionRequired(), "Rate");
    EXPECT_EQ(Rate::kTypeURLName, "rate");
    EXPECT_EQ(Rate::kTypeDiskPath, "rate");
    EXPECT_EQ(Rate::kTypeStorage, ConfigStorageKind::kKeyValue);
    EXPECT_TRUE(meta->Wrap());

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
    EXPECT_EQ(meta->GetPropertyByStorage("note")->GetDescription(),
              "A description of the rate class.");

    // Reading a stored object, then writing it back: defaults are not
    // written, the note keeps its line break on one line.
    Values object;
    RestErrorInfoStore errors;
    object.Set(meta->GetPropertyByStorage("max_rate_per_minute")->Create("600", errors));
    object.Set(meta->GetPropertyByStorage("max_rate_per_second")->Create("0", errors));
    ASSERT_TRUE(errors.Empty()) << errors.DumpToString();
    EXPECT_EQ(Rate::GetMaxRatePerMinute(object), 600u);
    EXPECT_EQ(Rate::GetMaxRatePerSecond(object), 0u);
    EXPECT_EQ(Rate::GetNote(object), "");  // absent
    EXPECT_TRUE(meta->GetProperty(Rate::kMaxRatePerSecond)
                    ->IsDefault(object.GetProperty(Rate::kMaxRatePerSecond)));
    EXPECT_FALSE(meta->GetProperty(Rate::kMaxRatePerMinute)
                     ->IsDefault(object.GetProperty(Rate::kMaxRatePerMinute)));
    object.Set(meta->GetProperty(Rate::kNote)->Create("two%20words&second", errors));
    EXPECT_EQ(Rate::GetNote(object), "two words\nsecond");
    std::string text;
    ConfigFileEncoder::EncodeProperty(*object.GetProperty(Rate::kNote),
                                      meta->GetProperty(Rate::kNote), text);
    EXPECT_EQ(text, "two%20words&second");

    std::string doc;
    JSONWriter w(doc);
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
    EXPECT_EQ(Rate::GetVersionedNames().front().version, "6.0");
    EXPECT_EQ(Rate::GetVersionedNames().back().live, &Rate::kNote);
}

TEST(MetadataGeneratedTest, GlobalSettingsTablesEnumsAndVersions) {
    using GS = ResourceGlobalSettings;
    ConfigMetadata* meta = GS::GetConfigMetadataStatic();
    EXPECT_EQ(GS::kTypeStorage, ConfigStorageKind::kSingleFile);
    EXPECT_EQ(GS::kTypeHiddenLink, "settings.cfg");
    EXPECT_EQ(meta->GetPropertyByStorage("rest!max_http_header_len")->GetName().Name(),
              "rest_api/http_max_header_length");

    // The proxy map's built-in row, as a table default and in the file.
    RestErrorInfoStore errors;
    const auto* map = dynamic_cast<const PropertyMetadataTable*>(meta->GetProperty(GS::kProxyMap));
    ASSERT_TRUE(map);
    auto def = map->CreateDefault(errors);
    std::vector<std::pair<std::string, std::string>> entries;
    ConfigFileEncoder::EncodeTable(static_cast<const TableProperty&>(*def), *map, entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, "rest!proxy_map!/api/tmcm/*/instance/*/tm!absolute_path");
    EXPECT_EQ(entries[0].second, "/api/tm");
    std::string field, primary;
    EXPECT_EQ(meta->GetTableByStorage(entries[0].first, field, primary), map);
    EXPECT_TRUE(map->IsDefault(def.get()));

    Values settings;
    settings.Set(std::move(def));
    const TableProperty* rows = GS::GetProxyMap(settings);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->FindRow("symlink_path", "/api/tmcm/*/instance/*/tm")
                  ->GetField("absolute_path")
                  ->DumpToString(),
              "/api/tm");

    auto dh =
        meta->GetPropertyByStorage("admin!ssl3_diffie_hellman_key_length")->Create("3072", errors);
    ASSERT_TRUE(dh);
    settings.Set(std::move(dh));
    EXPECT_EQ(GS::GetSsl3DiffieHellmanKeyLength(settings), "dh_3072");
    EXPECT_TRUE(GS::GetEnabled(settings) == false);  // absent: the zero value

    // TLS 1.3 is unknown before 7.0; the proxy map before 6.1.
    int tls13 = 0, proxy = 0;
    for (const VersionedPropertyName& v : GS::GetVersionedNames()) {
        tls13 += v.live == &GS::kSupportTls13;
        proxy += v.live == &GS::kProxyMap;
        if (v.live == &GS::kSupportTls13) {
            EXPECT_NE(v.version, "6.2");
        }
    }
    EXPECT_EQ(tls13, 5);  // 7.0, 7.1, 8.0, 8.1, 8.2
    EXPECT_EQ(proxy, 7);

    const ConfigTypeInfo* info = FindConfigTypeByURL("global_settings");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->metadata(), meta);
    EXPECT_EQ(info->permission, "Global_Settings");
    EXPECT_EQ(FindConfigTypeByURL("nope"), nullptr);
}

// The schemas and the tree's table of types must tell the same story: every
// type of the tree has a schema with the same class, place on disk, storage,
// hidden link and permission section, and no schema is left over.
TEST(MetadataGeneratedTest, EveryTypeOfTheTreeHasItsSchema) {
    const auto storage = [](TypeStorage s) {
        switch (s) {
            case TypeStorage::kKeyValue:
                return ConfigStorageKind::kKeyValue;
            case TypeStorage::kRawFiles:
                return ConfigStorageKind::kRawFiles;
            case TypeStorage::kKeyPairs:
                return ConfigStorageKind::kSSLKeyPairs;
            case TypeStorage::kSingleFile:
                return ConfigStorageKind::kSingleFile;
        }
        return ConfigStorageKind::kKeyValue;
    };
    for (const TypeInfo& type : ConfigurationTypes()) {
        SCOPED_TRACE(std::string(type.url_path));
        const ConfigTypeInfo* info = FindConfigTypeByURL(type.url_path);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->class_name, type.class_name);
        EXPECT_EQ(info->disk_path, type.disk_name);
        EXPECT_EQ(info->storage, storage(type.storage));
        EXPECT_EQ(info->permission, type.permission);
        // A link named like the type's own URL would be unreachable anyway.
        if (type.hidden_link != type.url_path) {
            EXPECT_EQ(info->hidden_link, type.hidden_link);
        }
        EXPECT_NE(info->metadata(), nullptr);
    }
    EXPECT_EQ(GeneratedConfigTypes().size(), ConfigurationTypes().size());
}

}  // namespace
}  // namespace vorn
