// The C++ generated from schema/statistics: the pool counters end to end,
// and what every counter type's schema must carry for the read operation
// to build its request and decode the reply.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "foundation/rest_error.h"
#include "resource/json_writer.h"
#include "resource/property_json.h"
#include "resource/schema_records.h"
#include "schema/dynamic_pools.h"
#include "schema/statistics_types.h"

namespace vorn {
namespace {

std::string DataItem(const PropertyMetadata& meta, std::string_view item) {
    std::string value;
    return meta.GetDynamicDataItem(item, value) == 0 ? value : "<none>";
}

// A minimal holder of typed values keyed by property name, handed to the DynamicPools static
// getters. GetProperty returns nullptr for any name never stored, and for the draining counter the
// getter then yields 0.
struct Values {
    // Owns each value; storing again under the same name replaces and frees the earlier value.
    std::unordered_map<PropertyName, std::unique_ptr<ResourceProperty>, PropertyNameHash> table;
    const ResourceProperty* GetProperty(const PropertyName& name) const {
        auto it = table.find(name);
        return it == table.end() ? nullptr : it->second.get();
    }
};

// The pool type is looked up by its URL alone. It must be the very record DynamicPools exposes,
// not a copy, and must agree on class name, named instances and the "SNMP" permission, both in the
// record and through the static PermissionRequired.
TEST(StatisticsSchemaTest, PoolCounters) {
    const StatisticsTypeInfo* info = FindStatisticsTypeByURL("pools");
    ASSERT_TRUE(info);
    EXPECT_EQ(info, &DynamicPools::GetTypeInfo());
    EXPECT_EQ(info->class_name, "DynamicPools");
    EXPECT_EQ(info->instances, StatisticsInstances::kNamed);
    EXPECT_EQ(info->permission, "SNMP");
    EXPECT_EQ(DynamicPools::PermissionRequired(), "SNMP");
    // Three sources of the base OID must agree: the metadata's "base_oid" resource item, the
    // registry record and the class constant. A schema change that updates only one of them fails
    // here.
    ConfigMetadata* meta = info->metadata();
    ASSERT_EQ(meta, DynamicPools::GetConfigMetadataStatic());
    std::string base;
    ASSERT_EQ(meta->GetResourceDataItem("base_oid", base), 0);
    EXPECT_EQ(base, info->base_oid);
    EXPECT_EQ(base, DynamicPools::kTypeBaseOID);
    EXPECT_TRUE(meta->Wrap());

    const PropertyMetadata* bytes_in = meta->GetProperty(PropertyName("statistics", "bytes_in"));
    ASSERT_TRUE(bytes_in);
    EXPECT_EQ(bytes_in->GetType(), PropertyType::kUnsignedInteger64);
    EXPECT_EQ(DataItem(*bytes_in, "oid_type"), "Counter64");
    EXPECT_EQ(DataItem(*bytes_in, "snmp_name"), "poolBytesIn");
    EXPECT_EQ(DataItem(*bytes_in, "only_32bit"), "<none>");
    EXPECT_FALSE(bytes_in->HasDefault());

    // The gateway's text becomes typed values; enumerations arrive as their
    // SNMP numbers and show their names.
    RestErrorInfoStore errors;
    Values pool;
    // Each counter's text goes through its own metadata's Create. A null result fails the
    // assertion and prints the collected errors with the counter's name. Otherwise the value is
    // stored under the metadata's own name, so the getters find it under the same key.
    auto set = [&](std::string_view counter, std::string_view text) {
        const PropertyMetadata* m = meta->GetProperty(PropertyName("statistics", counter));
        ASSERT_TRUE(m) << counter;
        auto value = m->Create(std::string(text), errors);
        ASSERT_TRUE(value) << counter << ": " << errors.DumpToString();
        pool.table[m->GetName()] = std::move(value);
    };
    set("bytes_in", "18446744073709551615");
    set("algorithm", "4");
    set("state", "1");
    set("nodes", "3");
    set("conns_queued", "4294967295");
    // These values test width at the extremes: 18446744073709551615 is 2^64−1, the top of the
    // 64-bit bytes_in, and 4294967295 is 2^32−1, held by conns_queued. The enumerations arrive as
    // numbers: algorithm "4" reads back as "leastConnections" and state "1" as "active".
    EXPECT_EQ(DynamicPools::GetStatisticsBytesIn(pool), 18446744073709551615u);
    EXPECT_EQ(DynamicPools::GetStatisticsAlgorithm(pool), "leastConnections");
    EXPECT_EQ(DynamicPools::GetStatisticsState(pool), "active");
    EXPECT_EQ(DynamicPools::GetStatisticsNodes(pool), 3);
    EXPECT_EQ(DynamicPools::GetStatisticsConnsQueued(pool), 4294967295u);
    EXPECT_EQ(DynamicPools::GetStatisticsDraining(pool), 0);  // absent
    // A state number outside the known values makes Create return null rather than a value. That
    // failure records into the same errors store used above.
    EXPECT_FALSE(meta->GetProperty(DynamicPools::kStatisticsState)->Create("9", errors));

    // The metadata is serialised as JSON. The counters must be nested under "statistics" with
    // algorithm as the first key, and the state's names must be listed in this exact order.
    std::string doc;
    JSONWriter w(doc);
    WriteMetadataJSON(w, *meta, info->description, {});
    EXPECT_NE(doc.find("\"properties\":{\"statistics\":{\"algorithm\":{"), std::string::npos);
    EXPECT_NE(doc.find("\"values\":[\"active\", \"disabled\", \"draining\", \"unused\", "
                       "\"unknown\"]"),
              std::string::npos)
        << doc;
}

// Every counter type: its schema has the table's base OID, and every
// counter lives in the section "statistics" with a distinct column, its
// SNMP type and name; a 32-bit half sits beside a 64-bit counter.
TEST(StatisticsSchemaTest, EveryTypeCarriesItsOIDs) {
    // previous starts empty, so the first URL only has to be non-empty to compare greater. Each
    // later URL must sort strictly after the one before, which proves the generated list is sorted
    // and holds no URL twice.
    std::string_view previous;
    std::set<std::string_view> base_oids;
    for (const StatisticsTypeInfo& type : GeneratedStatisticsTypes()) {
        SCOPED_TRACE(std::string(type.url));
        EXPECT_LT(previous, type.url);
        previous = type.url;
        // A lookup by URL must return this very entry. base_oids must reject a second type with
        // the same base OID, because set::insert reports false on a duplicate.
        EXPECT_EQ(FindStatisticsTypeByURL(type.url), &type);
        EXPECT_TRUE(base_oids.insert(type.base_oid).second);
        // The URL is the leaf alone when the group is empty, and "group/leaf" otherwise. For
        // example, group "cache" and leaf "web_cache" give "cache/web_cache".
        EXPECT_EQ(type.url, type.group.empty()
                                ? std::string(type.leaf)
                                : std::string(type.group) + "/" + std::string(type.leaf));
        const ConfigMetadata* meta = type.metadata();
        std::string base;
        ASSERT_EQ(meta->GetResourceDataItem("base_oid", base), 0);
        EXPECT_EQ(base, type.base_oid);
        // Every type carries at least one counter, and an indexed-single type carries exactly one.
        ASSERT_GT(meta->Size(), 0u);
        if (type.instances == StatisticsInstances::kIndexedSingle) {
            EXPECT_EQ(meta->Size(), 1u);
        }
        std::set<std::string> oids;
        bool has_64bit = false, has_half = false;
        for (const PropertyMetadata* counter : meta->GetPropertiesInOrder()) {
            SCOPED_TRACE(counter->GetName().Name());
            EXPECT_EQ(counter->GetName().Section(), "statistics");
            const std::string oid = DataItem(*counter, "oid");
            EXPECT_NE(oid, "<none>");
            EXPECT_TRUE(oids.insert(oid).second);
            EXPECT_NE(DataItem(*counter, "snmp_name"), "<none>");
            const std::string oid_type = DataItem(*counter, "oid_type");
            // An oid_type ending in "64" marks a 64-bit counter. If any counter of a type is
            // flagged only_32bit "1", the same type must also carry a 64-bit counter.
            has_64bit |= oid_type.ends_with("64");
            has_half |= DataItem(*counter, "only_32bit") == "1";
        }
        if (has_half) {
            EXPECT_TRUE(has_64bit);
        }
    }
}

// The kinds of instance the status tree builds its directories by.
TEST(StatisticsSchemaTest, InstanceKindsAndGroups) {
    struct Case {
        std::string_view url, group, leaf;
        StatisticsInstances instances;
    };
    // Each case pins how a URL splits into group and leaf and which instance kind it maps to.
    // Group-less types such as "globals" have an empty group and a leaf equal to the URL.
    const Case cases[] = {
        {"globals", "", "globals", StatisticsInstances::kSingle},
        {"cache/web_cache", "cache", "web_cache", StatisticsInstances::kSingle},
        {"nodes/node_inet46", "nodes", "node_inet46", StatisticsInstances::kNamed},
        {"extras/user_counters_32", "extras", "user_counters_32",
         StatisticsInstances::kIndexedSingle},
        {"extras/user_counters_64", "extras", "user_counters_64",
         StatisticsInstances::kIndexedSingle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url));
        const StatisticsTypeInfo* type = FindStatisticsTypeByURL(c.url);
        ASSERT_TRUE(type);
        EXPECT_EQ(type->group, c.group);
        EXPECT_EQ(type->leaf, c.leaf);
        EXPECT_EQ(type->instances, c.instances);
    }
    // A group name on its own is not a type, so looking it up yields nullptr.
    EXPECT_EQ(FindStatisticsTypeByURL("nodes"), nullptr);
    // The 64-bit user counters hold values no 32-bit property could.
    const ConfigMetadata* users = FindStatisticsTypeByURL("extras/user_counters_64")->metadata();
    // The first counter, in declared order, of the 64-bit user type must be an unsigned 64-bit
    // property. at(0) throws if the type had no counters.
    EXPECT_EQ(users->GetPropertiesInOrder().at(0)->GetType(), PropertyType::kUnsignedInteger64);
}

}  // namespace
}  // namespace vorn
