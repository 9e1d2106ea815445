// The views of older API versions: their schemas against the schema
// counting tool, changes of the live tree travelling down the versions,
// errors of the next version re-keyed, and views brought back in step
// after a reload.
#include "storage/api_version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "resource/config_metadata.h"
#include "resource/kjson_object.h"
#include "resource/resource_hierarchy.h"
#include "resource/resource_property.h"
#include "resource/resource_symlink.h"
#include "schema/api_versions.h"
#include "schema/config_types.h"
#include "schema/resource_pool.h"
#include "schema/resource_traffic_manager.h"
#include "status/status_dir.h"
#include "storage/api_version_metadata.h"
#include "storage/api_version_resource.h"
#include "storage/resource_config.h"
#include "storage/resource_config_dir.h"
#include "storage/resource_watcher.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

// The idle-connection limit under its older name; newer versions report it as
// basic/max_idle_connections_per_node, as the watcher lines below show.
const PropertyName kOldIdle("basic", "max_idle_connections_pernode");

// One line per watcher notification, filled by RecordChange; cleared in SetUp and before each
// stage of a test.
std::vector<std::string> g_seen;

// Turns a notification into "path operation name=value ...", e.g.
// "/api/tm/8.2/config/active/pools/web 4 basic/max_idle_connections_per_node=8". A change without
// a new value adds only its name, and a notification with no changes ends after the operation
// number.
void RecordChange(const Resource& resource, const ResourceDiff& diff) {
    std::string line = ResourceWatcher::PathText(resource) + " " + std::to_string(diff.operation);
    for (const ResourceDiff::Change& change : diff.changes) {
        line += " " + change.name.Name();
        if (change.new_value) line += "=" + change.new_value->DumpToString();
        // Values carry the name the change is reported under.
        for (const auto* value : {change.old_value.get(), change.new_value.get()})
            if (value) {
                EXPECT_EQ(value->GetName(), change.name) << line;
            }
    }
    g_seen.push_back(line);
}

class APIVersionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The watcher registry exists before the tree is built and is shut down only after
        // TearDown has destroyed the tree.
        ResourceWatcher::Init();
        g_seen.clear();
        ResourceHierarchyOptions options;
        options.conf_dir = dir_.path();
        options.make_type = [](const ConfigTypeInfo& type, const std::string& disk_path) {
            return MakeConfigTypeNode(type, disk_path);
        };
        // The local member is named tm1, which StatusFollowsTheNextVersionsMembers looks up as
        // status/tm1.
        options.local_cluster_name = "tm1";
        options.make_local_status = [] { return std::make_unique<StatusDir>(kLocalStatusName); };
        tree_ = BuildResourceHierarchy(options);
        // Setup makes the older version nodes under tm; tests reach them as /api/tm/<version>/.
        APIVersion::Setup(tree_.tm);
        pools_ = dynamic_cast<ResourceConfigDirBase*>(tree_.TypeDirectory("pools"));
        ASSERT_NE(pools_, nullptr);
    }
    void TearDown() override {
        // Assigning an empty hierarchy destroys the old tree before the watchers are shut down.
        tree_ = ResourceHierarchy();
        ResourceWatcher::Shutdown();
    }

    // Resolves /api/tm/<version>/<branch><path> from the root and returns the last node, or
    // nullptr if any part is missing, e.g. At("7.0", "pools/none").
    Resource* At(const std::string& version, const std::string& path,
                 const std::string& branch = "config/active/") const {
        ResourcePath parsed;
        parsed.CreateFromString("/api/tm/" + version + "/" + branch + path, tree_.root.get());
        return parsed.Exists() ? parsed.LastResolved() : nullptr;
    }

    // A live pool with the given idle-connection limit, reported to the
    // watchers as a change of its values would be.
    ResourceConfig* SetPool(const std::string& name, int64_t idle) {
        // Reuses the pool if it exists, otherwise creates it, so one call can both add and modify.
        ResourceConfig* pool = dynamic_cast<ResourceConfig*>(pools_->GetChild(name));
        if (!pool) pool = pools_->CreateNewChild(name);
        // The whole table is copied, one entry replaced and the table handed back, so the pool's
        // other values stay as they were.
        Resource::PropertyTable values = pool->CopyProperties();
        values[ResourcePool::kMaxIdleConnectionsPerNode] =
            std::make_unique<UIntProperty>(ResourcePool::kMaxIdleConnectionsPerNode, idle);
        pool->ReplaceProperties(std::move(values));
        return pool;
    }

    // Declared before tree_, so the tree is destroyed before the directory it lives in.
    TempDir dir_{"api-version"};
    ResourceHierarchy tree_;
    ResourceConfigDirBase* pools_ = nullptr;
};

// The figures of tools/schema_counts.py: {url name: count per version}.
std::map<std::string, std::vector<int64_t>> SchemaCounts() {
    // VORN_SOURCE_DIR is pasted into the literal, and the script's JSON output is read in
    // 4096-byte chunks through popen.
    std::string command = "python3 " VORN_SOURCE_DIR "/tools/schema_counts.py --json";
    std::string text;
    if (FILE* out = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
        pclose(out);
    }
    std::string error;
    std::unique_ptr<KJSON_Object> doc = KJSON_Object::FromString(text, error);
    std::map<std::string, std::vector<int64_t>> counts;
    // If popen fails or the output is not JSON with a "types" member, the map comes back empty,
    // and the size check in the test fails.
    if (!doc || !doc->GetChild("types")) return counts;
    for (const auto& row : *doc->GetChild("types")->GetList()) {
        // Keyed by each type's URL name; one count per API version in GeneratedAPIVersions order,
        // the last being the live version, which the test compares with the live metadata's size.
        std::vector<int64_t>& per_version = counts[*row->GetChild("type")->GetString()];
        for (const auto& n : *row->GetChild("per_version")->GetList())
            per_version.push_back(*n->GetInt());
    }
    return counts;
}

TEST(APIVersionSchemaTest, EveryTypeAndVersionLinksWhatTheSchemaCounts) {
    const auto counts = SchemaCounts();
    const auto versions = GeneratedAPIVersions();
    ASSERT_EQ(counts.size(), GeneratedConfigTypes().size());
    for (const ConfigTypeInfo& type : GeneratedConfigTypes()) {
        const auto& expected = counts.at(std::string(type.url_name));
        ASSERT_EQ(expected.size(), versions.size());
        EXPECT_EQ(type.metadata()->Size(), size_t(expected.back())) << type.url_name;
        // `i + 1 < size` stops before the last version, the live one, which is checked above
        // against the type's own metadata.
        for (size_t i = 0; i + 1 < versions.size(); ++i) {
            SCOPED_TRACE(std::string(type.url_name) + " " + std::string(versions[i]));
            const APIVersionConfigMetadata* m = APIVersionConfigMetadata::For(versions[i], type);
            // A version without the type has a count of 0 and no metadata; only that pair is
            // skipped. A 0 count with metadata must still show no links.
            if (expected[i] == 0 && !m) continue;
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->GetLinks().size(), size_t(expected[i]));
            EXPECT_EQ(m->GetSortedNamesBySection().size(), m->GetLinks().size());
            for (const auto& link : m->GetLinks()) {
                // Every name leads to a live property, through a record of
                // its own name and the live one's type and file key.
                ASSERT_NE(link->GetNextName(), nullptr) << link->GetName().Name();
                EXPECT_EQ(m->GetProperty(link->GetName()), link->GetMetadata());
                // The record's name is the link's own name object (same address), not just an
                // equal copy.
                EXPECT_EQ(&link->GetMetadata()->GetName(), &link->GetName());
                const PropertyMetadata* live = type.metadata()->GetProperty(*link->GetLiveName());
                ASSERT_NE(live, nullptr);
                EXPECT_EQ(link->GetMetadata()->GetType(), live->GetType());
                EXPECT_EQ(link->GetMetadata()->GetStorageKey(), live->GetStorageKey());
                EXPECT_EQ(link->GetConfigName(), live->GetStorageKey());
                if (link->GetName() == *link->GetLiveName()) {
                    // Unchanged names share the live record.
                    EXPECT_EQ(link->GetMetadata(), live);
                } else if (link->GetName() == *link->GetNextName()) {
                    // A name that equals the next version's name reuses that version's record.
                    EXPECT_EQ(link->GetMetadata(), link->GetNextMetadata());
                } else {
                    // Others forward to the next version's record.
                    const auto* own =
                        dynamic_cast<const APIVersionPropMetadata*>(link->GetMetadata());
                    const auto* table =
                        dynamic_cast<const APIVersionPropMetadataTable*>(link->GetMetadata());
                    // A forwarding record must point at the same next record as the link; for a
                    // table record it is enough to be of the table class.
                    EXPECT_TRUE(own ? own->GetNextMetadata() == link->GetNextMetadata()
                                    : table != nullptr);
                }
            }
        }
    }
}

TEST_F(APIVersionTest, MirrorsAreMadeOnFirstUseNewestVersionsFirst) {
    SetPool("web", 7);
    SetPool("other", 1);
    Resource* view = At("7.0", "pools");
    ASSERT_NE(view, nullptr);
    // The 7.0 view already lists the live names, sorted, while no mirror objects exist yet.
    EXPECT_EQ(view->GetChildSortCache(), (std::vector<std::string>{"other", "web"}));
    EXPECT_TRUE(view->GetChildren().empty());

    Resource* web = At("7.0", "pools/web");
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->GetType(), Resource::Versioned);
    for (std::string_view version : GeneratedAPIVersions()) {
        // Versions compare as text, e.g. "6.2" < "7.0" <= "8.2"; "8.3" is the live tree.
        const size_t mirrors = At(std::string(version), "pools")->GetChildren().size();
        // The live directory holds both objects; views from 7.0 on hold the
        // one looked up, older views none.
        EXPECT_EQ(mirrors, version == "8.3" ? 2u : version >= "7.0" ? 1u : 0u) << version;
    }
    // A second lookup returns the mirror made by the first, not a new one.
    EXPECT_EQ(At("7.0", "pools/web"), web);
    EXPECT_EQ(At("7.0", "pools/none"), nullptr);

    const ResourceProperty* old = web->GetProperty(kOldIdle);
    ASSERT_NE(old, nullptr);
    // Read under its old name, the property holds the live value 7.
    EXPECT_EQ(*old, UIntProperty(ResourcePool::kMaxIdleConnectionsPerNode, 7));
    // 8.0 no longer knows the old name, so the property is not found there.
    EXPECT_EQ(At("8.0", "pools/web")->GetProperty(kOldIdle), nullptr);
}

TEST_F(APIVersionTest, ChangesTravelDownEveryVersionNewestFirst) {
    const auto versions = GeneratedAPIVersions();
    SetPool("web", 7);
    // As the test above shows, a lookup makes mirrors from its version upward; looking up through
    // 6.0 makes sure the watched paths exist before the watchers are added.
    ASSERT_NE(At("6.0", "pools/web"), nullptr);
    // Every version but the last, the live one, gets a watcher on its web pool.
    for (size_t i = 0; i + 1 < versions.size(); ++i)
        ResourceWatcher::AddWatcher(
            ResourceWatcher::kFile,
            "/api/tm/" + std::string(versions[i]) + "/config/active/pools/web", RecordChange);

    // A modification reaches each version's watchers under its own name,
    // with the value as that version reads it.
    SetPool("web", 8);
    // One line per older version, newest first: 8.2 reports the current name and 6.0 the old one,
    // each with the value 8.
    ASSERT_EQ(g_seen.size(), versions.size() - 1);
    EXPECT_EQ(g_seen[0],
              "/api/tm/8.2/config/active/pools/web 4 basic/max_idle_connections_per_node=8");
    EXPECT_EQ(g_seen.back(),
              "/api/tm/6.0/config/active/pools/web 4 basic/max_idle_connections_pernode=8");

    // A property only newer versions know changes nothing in older ones.
    g_seen.clear();
    ResourceConfig* pool = dynamic_cast<ResourceConfig*>(pools_->GetChild("web"));
    Resource::PropertyTable values = pool->CopyProperties();
    values[ResourcePool::kNodeDrainToDeleteTimeout] =
        std::make_unique<UIntProperty>(ResourcePool::kNodeDrainToDeleteTimeout, 30);
    pool->ReplaceProperties(std::move(values));
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(g_seen[0],
              "/api/tm/8.2/config/active/pools/web 4 basic/node_drain_to_delete_timeout=30");
    for (const std::string& line : g_seen) EXPECT_EQ(line.find("/6.0/"), std::string::npos);

    g_seen.clear();
    // The deletion is notified before DeleteChild runs; every older version reports
    // Resource::Delete, which shows as 8, and there are no changes.
    ResourceWatcher::Notify(pools_->GetChild("web"), Resource::Delete);
    pools_->DeleteChild("web");
    ASSERT_EQ(g_seen.size(), versions.size() - 1);
    EXPECT_EQ(g_seen.front(), "/api/tm/8.2/config/active/pools/web 8");
    // After the deletion, no version resolves the pool, so no mirror is left reachable.
    for (size_t i = 0; i + 1 < versions.size(); ++i)
        EXPECT_EQ(At(std::string(versions[i]), "pools/web"), nullptr) << versions[i];
}

TEST_F(APIVersionTest, ViewsCatchUpWithChangesNobodyWasToldOf) {
    SetPool("a", 1);
    SetPool("b", 2);
    ASSERT_TRUE(At("6.0", "pools/a") && At("6.0", "pools/b"));
    // No watcher is notified here, so the views are not told that a is gone.
    pools_->DeleteChild("a");  // as a reload does
    // A mirror left behind is not found, in any version.
    for (std::string_view version : GeneratedAPIVersions())
        EXPECT_EQ(At(std::string(version), "pools/a"), nullptr) << version;
    pools_->CreateNewChild("c");
    // NextUpdatedAll brings each view in line with the live tree: a is gone and c, created without
    // a notice, appears.
    APIVersion::NextUpdatedAll(tree_.tm);
    for (std::string_view version : GeneratedAPIVersions()) {
        Resource* view = At(std::string(version), "pools");
        EXPECT_EQ(view->GetChildSortCache(), (std::vector<std::string>{"b", "c"})) << version;
        EXPECT_EQ(view->GetChildren().count("a"), 0u) << version;
    }
}

TEST_F(APIVersionTest, NextErrorsComeBackUnderOlderNames) {
    const ConfigTypeInfo* tms = FindConfigTypeByURL("traffic_managers");
    const ConfigTypeInfo* pools = FindConfigTypeByURL("pools");
    ASSERT_TRUE(tms && pools);

    RestErrorInfoStore store;
    // Three errors: one under a name that 7.0 calls differently, one whose name is the same in
    // both, and one under a name no schema has.
    store.AddError("basic/max_idle_connections_per_node", "uint.too_large", "Too large");
    store.AddError("basic/note", "x.y", "Kept");
    store.AddError("basic/not_a_property", "x.z", "Unknown here");
    RestError next = RestError::CopyWithInfo(RestError("resource.validation_error", "Bad"), store);
    // 7.0 is a version where the idle limit still has its old name.
    RestError mapped = APIVersionConfigMetadata::For("7.0", *pools)->MapNextErrors(next);
    EXPECT_EQ(mapped.id(), "resource.validation_error");
    EXPECT_EQ(mapped.text(), "Bad");
    ASSERT_NE(mapped.info(), nullptr);
    std::string text;
    ASSERT_EQ(mapped.info()->GetErrorText("basic/max_idle_connections_pernode", text), 0);
    EXPECT_EQ(text, "Too large");
    EXPECT_TRUE(mapped.info()->HasErrorFor("basic/note"));
    EXPECT_TRUE(mapped.info()->HasErrorFor("basic/not_a_property"));
    // No error is dropped: renamed keys are re-keyed, and the others pass through under the key
    // they came with.
    EXPECT_EQ(mapped.info()->Size(), 3u);

    // A table keeps its cells under its older name.
    RestErrorInfoStore tables;
    RestTableError interfaces("appliance/interfaces");
    interfaces.AddFieldError("eth0", "speed", "enum.invalid", "No such speed");
    tables.AddTableError(interfaces);
    // In 6.2 the traffic managers' interfaces table is named appliance/if, so the table error must
    // come back under that name.
    RestError table_error = APIVersionConfigMetadata::For("6.2", *tms)
                                ->MapNextErrors(RestError::CopyWithInfo(
                                    RestError("resource.validation_error", "Bad"), tables));
    ASSERT_NE(table_error.info(), nullptr);
    const RestErrorInfo* info = table_error.info()->Get("appliance/if");
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->Kind(), RestErrorInfo::kTable);
    // The cast relies on the kTable check above; the row key eth0 is kept through the rename.
    EXPECT_EQ(static_cast<const RestTableError*>(info)->errors().at(0).row_key, "eth0");
}

// Each older version is an object of its own class, linked to the version
// after it.
TEST_F(APIVersionTest, EachVersionHasItsClassAndItsNextVersion) {
// Expanded once per older version listed by VORN_OLDER_API_VERSIONS; each must be of its own
// APIVersion_<major>_<minor> class, and its next version must exist under tm.
#define VORN_CHECK_VERSION(major, minor)                                                        \
    {                                                                                           \
        auto* v =                                                                               \
            dynamic_cast<APIVersion_##major##_##minor*>(tree_.tm->GetChild(#major "." #minor)); \
        ASSERT_NE(v, nullptr) << #major "." #minor;                                             \
        EXPECT_NE(tree_.tm->GetChild(v->GetNextVersion()), nullptr);                            \
    }
    VORN_OLDER_API_VERSIONS(VORN_CHECK_VERSION)
#undef VORN_CHECK_VERSION
    EXPECT_EQ(GetRestApiMajorMinorVersion(), "8.3");
    // 8.3 gives 8 * 10 + 3 = 83.
    EXPECT_EQ(GetRestApiMajorVersion() * 10 + GetRestApiMinorVersion(), 83);
}

// A version that serves a pools directory of its own.
class HookedVersion : public APIVersion {
  public:
    // Registers as version 6.0 under tm; the generated 6.0 is deleted first, so this one takes its
    // name.
    explicit HookedVersion(Resource* tm) : APIVersion(6, 0, tm) {}
    using APIVersion::Build;
    // Records each next-version path it is asked about; it returns its own directory for pools and
    // nullptr for anything else, so other paths get a mirror as usual.
    Resource* GetCustomResourceDir(const ResourcePath& next, Resource* parent) override {
        asked.push_back(ResourceWatcher::PathText(next));
        return next.LastName() == "pools" ? new ResourceDir("pools", parent) : nullptr;
    }
    std::vector<std::string> asked;
};

TEST_F(APIVersionTest, AVersionMayReplaceAMirrorByItsOwnNode) {
    tree_.tm->DeleteChild("6.0");
    auto* version = new HookedVersion(tree_.tm);
    // Build asks the hook with paths of the next version, 6.1.
    version->Build();
    EXPECT_NE(
        std::find(version->asked.begin(), version->asked.end(), "/api/tm/6.1/config/active/pools"),
        version->asked.end());
    Resource* pools = At("6.0", "pools");
    ASSERT_NE(pools, nullptr);
    // pools is the hook's plain ResourceDir, while monitors, not hooked, is still a mirror.
    EXPECT_EQ(dynamic_cast<APIVersionResourceDir*>(pools), nullptr);
    EXPECT_NE(dynamic_cast<APIVersionResourceDir*>(At("6.0", "monitors")), nullptr);
}

TEST_F(APIVersionTest, StatusFollowsTheNextVersionsMembers) {
    for (std::string_view v : GeneratedAPIVersions()) {
        const std::string version(v);
        SCOPED_TRACE(version);
        // Each version's status directories list the same members, in the same sorted order, as
        // the live (8.3) ones.
        for (std::string path : {"", "local_tm", "local_tm/statistics", "local_tm/statistics/nodes",
                                 "local_tm/backups"})
            EXPECT_EQ(At(version, path, "status/")->GetChildSortCache(),
                      At("8.3", path, "status/")->GetChildSortCache())
                << path;
        // The counters themselves are the live ones.
        Resource* pools = At(version, "local_tm/statistics/pools", "status/");
        ASSERT_NE(pools, nullptr);
        // The statistics node in a version's view links to the live node, so the counters are
        // never copied.
        EXPECT_EQ(pools->GetSymlinkedRealResource(),
                  At("8.3", "local_tm/statistics/pools", "status/"));
    }
    // The local member under its own name is this version's view of it.
    Resource* named = At("6.0", "tm1", "status/");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->GetSymlinkedRealResource(), At("6.0", "local_tm", "status/"));

    // Another member comes and goes with the live status directory.
    auto* other = new ResourceDir("tm2", tree_.status);
    Resource* seen = At("6.0", "tm2", "status/");
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->GetSymlinkedRealResource(), other);
    tree_.status->DeleteChild("tm2");
    EXPECT_EQ(At("6.0", "tm2", "status/"), nullptr);
    EXPECT_EQ(At("7.0", "tm2", "status/"), nullptr);
}

TEST(APIVersionPropertyTest, OlderRecordsForwardToTheNextOnes) {
    const ConfigTypeInfo* pools = FindConfigTypeByURL("pools");
    const ConfigTypeInfo* tms = FindConfigTypeByURL("traffic_managers");
    ASSERT_TRUE(pools && tms);
    const PropertyMetadata* idle =
        APIVersionConfigMetadata::For("7.0", *pools)->GetProperty(kOldIdle);
    ASSERT_NE(dynamic_cast<const APIVersionPropMetadata*>(idle), nullptr);
    RestErrorInfoStore errors;
    // Parsing "12" through the older record gives a value under the old name, not the live one.
    std::unique_ptr<ResourceProperty> value = idle->Create("12", errors);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->GetName(), kOldIdle);
    EXPECT_EQ(*value, UIntProperty(kOldIdle, 12));
    EXPECT_FALSE(idle->IsDefault(value.get()));
    std::unique_ptr<ResourceProperty> def = idle->CreateDefault(errors);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->GetName(), kOldIdle);
    EXPECT_TRUE(idle->IsDefault(def.get()));
    // Text that is not a number gives nullptr and leaves an error in the store.
    EXPECT_EQ(idle->Create("many", errors), nullptr);
    EXPECT_FALSE(errors.Empty());

    // A renamed table: the next table's fields under the older name.
    const PropertyName old_if("appliance", "if");
    const auto* table = dynamic_cast<const APIVersionPropMetadataTable*>(
        APIVersionConfigMetadata::For("6.2", *tms)->GetProperty(old_if));
    ASSERT_NE(table, nullptr);
    const auto* live = dynamic_cast<const PropertyMetadataTable*>(
        tms->metadata()->GetProperty(ResourceTrafficManager::kInterfaces));
    ASSERT_NE(live, nullptr);
    // The renamed table keeps the live primary key and the same number of fields.
    EXPECT_EQ(table->GetPrimaryKey(), live->GetPrimaryKey());
    ASSERT_EQ(table->GetFields().size(), live->GetFields().size());
    for (const auto& [field, metadata] : table->GetFields()) {
        // Each field is named under the old table, e.g. appliance/if/<field>, with the live
        // field's type.
        EXPECT_EQ(metadata->GetName(), PropertyName("appliance", "if", field));
        EXPECT_EQ(metadata->GetType(), live->GetField(field)->GetType());
    }
    std::unique_ptr<ResourceProperty> rows = table->CreateDefault(errors);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->GetName(), old_if);
    EXPECT_TRUE(table->IsDefault(rows.get()));
}

TEST(APIVersionPropertyTest, SpecialLinksPassNothingOn) {
    const PropertyName name("basic", "gone");
    // A link for a property the version no longer has; its type is kUnknown and it has no file
    // key.
    DeletedAPIVersionProperty deleted(&name, nullptr);
    EXPECT_EQ(deleted.GetMetadata()->GetType(), PropertyType::kUnknown);
    EXPECT_EQ(deleted.GetConfigName(), "");
    // A deleted property maps no value and is not kept versioned.
    EXPECT_EQ(deleted.CreateMappedProperty(UIntProperty(name, 1)), nullptr);
    EXPECT_FALSE(deleted.KeepVersioned());

    // Boolean and numeric types are accepted; kString ends the process with the message checked
    // below.
    for (PropertyType type :
         {PropertyType::kBoolean, PropertyType::kInteger, PropertyType::kUnsignedInteger,
          PropertyType::kUnsignedInteger64, PropertyType::kFloat}) {
        CustomAPIVersionProperty custom(&name, type);
        EXPECT_EQ(custom.GetMetadata()->GetType(), type);
        EXPECT_TRUE(custom.KeepVersioned());
        EXPECT_EQ(custom.CreateMappedProperty(UIntProperty(name, 1)), nullptr);
    }
    EXPECT_DEATH(CustomAPIVersionProperty(&name, PropertyType::kString),
                 "Not 'real' type or not supported in this class");
}

}  // namespace
}  // namespace vorn
