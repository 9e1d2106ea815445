/*
 * Checks StatisticsDir, the statistics branch of the status tree, against a configuration loaded
 * from a temporary directory. The fixture writes pools, vservers, flipper, services and events
 * entries as key-tab-value files and loads them into a ResourceHierarchy. It then builds the
 * branch under local_status with one counter type per url, all sharing the fixture's counter
 * schema. Tests read instance names through the branch's children, change the configuration and
 * call ConfigurationChanged, and resolve full status paths to ask each instance for its OID index.
 */
#include "status/statistics_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "resource/config_metadata.h"
#include "resource/resource_hierarchy.h"
#include "schema/config_types.h"
#include "status/counter_schema_fixture.h"
#include "storage/resource_config_dir.h"
#include "support/queue_context.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

// A configuration on disk, loaded into a tree whose status directory holds
// a statistics branch of the fixture's counter types.
class StatisticsDirTest : public ::testing::Test {
  protected:
    // conf_ is the first member, so its directory exists before Write runs here.
    StatisticsDirTest() : conf_("statistics-dir") {
        Write("pools/web",
              "nodes\t127.0.0.1:80 10.0.0.2:80 [::1]:8080 app.example.com:81\n"
              "draining\t10.0.0.3:80\n");
        Write("pools/db", "nodes\tlocalhost:80 10.0.0.2:80\n");
        // Only enabled entries produce instances, so vservers/off and flipper/down appear nowhere
        // below.
        Write("vservers/on", "enabled\tyes\npool\tweb\nslm_class\tfast\n");
        Write("vservers/off", "enabled\tno\npool\tdb\n");
        Write("flipper/tips", "enabled\tyes\nipaddresses\t10.1.1.1 2001:db8::1\n");
        Write("flipper/down", "enabled\tno\nipaddresses\t10.9.9.9\n");
        Write("services/g", "chained_location_order\teu us\n");
        Write("events/e1", "actions\tmail log\n");
        Write("events/e2", "actions\tlog\n");
        Load();
        // Every type gets the same permission, and below all of them share the fixture's counter
        // schema.
        auto url = [](const char* u, CounterInstances kind) {
            CounterType t;
            t.url = u;
            t.instances = kind;
            t.permission = "Statistics";
            return t;
        };
        // A url containing a slash puts its type under a directory named by the first part, which
        // is what ChildNames("nodes/node") walks.
        std::vector<CounterType> types = {
            url("pools", CounterInstances::kNamed),
            url("nodes/node", CounterInstances::kNamed),
            url("nodes/node_inet46", CounterInstances::kNamed),
            url("nodes/per_pool_node", CounterInstances::kNamed),
            url("virtual_servers", CounterInstances::kNamed),
            url("traffic_ips/traffic_ip", CounterInstances::kNamed),
            url("traffic_ips/traffic_ip_inet46", CounterInstances::kNamed),
            url("listen_ips", CounterInstances::kNamed),
            url("per_location_service", CounterInstances::kNamed),
            url("per_node_slm/per_node_service_level", CounterInstances::kNamed),
            url("events", CounterInstances::kNamed),
            url("globals", CounterInstances::kSingle),
            url("extras/user_counters_32", CounterInstances::kIndexedSingle),
        };
        for (CounterType& t : types) t.metadata = &schema_.metadata;
        // The branch is built after Load, so it reads instance names from tree_'s loaded
        // configuration.
        stats_ = new StatisticsDir("statistics", tree_.local_status, types);
    }

    void Write(const std::string& relpath, const std::string& text) {
        std::filesystem::path path = conf_.path() + "/" + relpath;
        std::filesystem::create_directories(path.parent_path());
        // Each file holds key, tab, value lines.
        std::ofstream(path) << text;
    }

    void Load() {
        ResourceHierarchyOptions options;
        options.conf_dir = conf_.path();
        options.make_type = [](const ConfigTypeInfo& type, const std::string& disk_path) {
            return MakeConfigTypeNode(type, disk_path);
        };
        tree_ = BuildResourceHierarchy(options);
        tree_.root->SetDaemonContext(&context_.ctx);
        // Loading errors are ignored, and only types that have a directory in the tree are loaded.
        for (const ConfigTypeInfo& type : GeneratedConfigTypes()) {
            std::string error;
            if (Resource* node = tree_.TypeDirectory(type.url_name))
                LoadConfigNodeFromDisk(*node, error);
        }
    }

    // Walks a slash-separated path from the branch. An empty path names the branch itself, and a
    // missing step gives {"<missing>"} so the failure shows up in the comparison.
    std::vector<std::string> ChildNames(const std::string& path) {
        Resource* dir = stats_;
        size_t start = 0;
        while (dir && start < path.size()) {
            size_t slash = path.find('/', start);
            dir = dir->GetChild(
                path.substr(start, slash == std::string::npos ? path.npos : slash - start));
            start = slash == std::string::npos ? path.size() : slash + 1;
        }
        return dir ? dir->GetChildSortCache() : std::vector<std::string>{"<missing>"};
    }

    TempDir conf_;
    QueueContext context_;
    CounterSchemaFixture schema_;
    ResourceHierarchy tree_;
    StatisticsDir* stats_ = nullptr;
};

using NameList = std::vector<std::string>;

TEST_F(StatisticsDirTest, InstancesComeFromTheConfiguration) {
    // The top level lists the first part of each type's url once.
    EXPECT_EQ(ChildNames(""), (NameList{"events", "extras", "globals", "listen_ips", "nodes",
                                        "per_location_service", "per_node_slm", "pools",
                                        "traffic_ips", "virtual_servers"}));
    EXPECT_EQ(ChildNames("pools"), (NameList{"db", "web"}));
    // off is disabled, so only on is listed.
    EXPECT_EQ(ChildNames("virtual_servers"), (NameList{"on"}));
    // 127.0.0.1:80 and localhost:80 are one node; IPv6 nodes have no row in
    // the IPv4 table; names are kept for a look-up when read.
    EXPECT_EQ(ChildNames("nodes/node"),
              (NameList{"10.0.0.2:80", "10.0.0.3:80", "app.example.com:81", "localhost:80"}));
    EXPECT_EQ(ChildNames("nodes/node_inet46"), (NameList{"10.0.0.2:80", "10.0.0.3:80", "[::1]:8080",
                                                         "app.example.com:81", "localhost:80"}));
    EXPECT_EQ(ChildNames("nodes/per_pool_node"),
              (NameList{"db-10.0.0.2:80", "db-localhost:80", "web-10.0.0.2:80", "web-10.0.0.3:80",
                        "web-[::1]:8080", "web-app.example.com:81", "web-localhost:80"}));
    // The plain table takes only the enabled group's IPv4 address. The inet46 table and listen_ips
    // also take its IPv6 address.
    EXPECT_EQ(ChildNames("traffic_ips/traffic_ip"), (NameList{"10.1.1.1"}));
    EXPECT_EQ(ChildNames("traffic_ips/traffic_ip_inet46"), (NameList{"10.1.1.1", "2001:db8::1"}));
    EXPECT_EQ(ChildNames("listen_ips"), (NameList{"10.1.1.1", "2001:db8::1"}));
    // Each service paired with each location of its chained_location_order.
    EXPECT_EQ(ChildNames("per_location_service"), (NameList{"g-eu", "g-us"}));
    // The enabled virtual server's slm_class paired with the nodes of its pool web. [::1]:8080 is
    // not among them.
    EXPECT_EQ(ChildNames("per_node_slm/per_node_service_level"),
              (NameList{"fast-10.0.0.2:80", "fast-10.0.0.3:80", "fast-app.example.com:81",
                        "fast-localhost:80"}));
    // The distinct actions across all events, each listed once.
    EXPECT_EQ(ChildNames("events"), (NameList{"log", "mail"}));
}

TEST_F(StatisticsDirTest, ChildrenFollowChangesAndKeepTheirIdentity) {
    Resource* pools = stats_->GetChild("pools");
    Resource* web = pools->GetChild("web");
    ASSERT_NE(web, nullptr);
    Resource* active = tree_.TypeDirectory("pools");
    // Deletes from the configuration tree, not from the statistics branch.
    active->DeleteChild("db");
    // Nothing changes until the branch hears of the change.
    EXPECT_EQ(ChildNames("pools"), (NameList{"db", "web"}));
    stats_->ConfigurationChanged();
    EXPECT_EQ(ChildNames("pools"), (NameList{"web"}));
    // The surviving child is the same object as before, so pointers held to it stay valid.
    EXPECT_EQ(pools->GetChild("web"), web);
    EXPECT_EQ(pools->GetChild("db"), nullptr);
}

TEST_F(StatisticsDirTest, AnInstanceBeingReadOutlivesItsRemoval) {
    auto* web = dynamic_cast<DynamicCountersBase*>(stats_->GetChild("pools")->GetChild("web"));
    ASSERT_NE(web, nullptr);
    // A reader taken before the removal keeps the instance alive past ConfigurationChanged.
    web->AddReader();
    tree_.TypeDirectory("pools")->DeleteChild("web");
    stats_->ConfigurationChanged();
    EXPECT_EQ(ChildNames("pools"), (NameList{"db"}));
    // Still usable by its read; the last reader frees it (the sanitizer
    // build reports a leak or a use after free otherwise).
    EXPECT_EQ(web->GetName(), "web");
    EXPECT_EQ(web->GetParent(), nullptr);
    // As the last reader, this call frees web, so it must not be touched afterwards.
    web->RemoveReader();
}

TEST_F(StatisticsDirTest, InstanceIndices) {
    struct Case {
        const char* path;
        int found;
        const char* index;  // or the host to look up
    };
    // found is 0 when the index was computed, and 1 when a host must first be looked up.
    const Case cases[] = {
        {"pools/web", 0, "3.119.101.98"},
        {"nodes/node/localhost:80", 0, "127.0.0.1.80"},
        {"nodes/node_inet46/localhost:80", 0, "1.4.127.0.0.1.80"},
        {"nodes/node_inet46/[::1]:8080", 0, "2.16.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.1.8080"},
        {"nodes/node/app.example.com:81", 1, "app.example.com"},
        {"nodes/per_pool_node/db-10.0.0.2:80", 0, "2.100.98.1.4.10.0.0.2.80"},
        {"traffic_ips/traffic_ip/10.1.1.1", 0, "10.1.1.1"},
        {"traffic_ips/traffic_ip_inet46/2001:db8::1", 0,
         "2.16.32.1.13.184.0.0.0.0.0.0.0.0.0.0.0.1"},
        {"per_location_service/g-eu", 0, "1.103.2.101.117"},
        {"globals", 0, "0"},
    };
    for (const Case& c : cases) {
        ResourcePath path;
        std::string full = "/api/tm/8.3/status/local_tm/statistics/" + std::string(c.path);
        ASSERT_EQ(path.CreateFromString(full, tree_.root.get()), 0) << c.path;
        ASSERT_TRUE(path.Exists()) << c.path;
        auto* counters = dynamic_cast<DynamicCountersBase*>(path.LastResolved());
        ASSERT_NE(counters, nullptr) << c.path;
        std::string index, host;
        bool ipv4_only = false;
        EXPECT_EQ(counters->SetOidName(index, host, ipv4_only), c.found) << c.path;
        EXPECT_EQ(c.found == 0 ? index : host, c.index) << c.path;
    }
}

}  // namespace
}  // namespace vorn
