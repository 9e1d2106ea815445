/*
 * Checks the tree that BuildResourceHierarchy assembles from ResourceHierarchyOptions. That tree
 * is the /api/tm/8.3 skeleton with its config and status branches, the listed per-type directories
 * under active, the unlisted links that carry on-disk names, and a link named after the local
 * cluster member. Build and Resolve are shared helpers: Build sets only the config directory and
 * the member name, and Resolve turns URL text into a node or nullptr. ListedNames reads the child
 * sort cache and keeps only listed children, so hidden links drop out while the order stays
 * sorted. The last test grafts a mirror of /api/tm onto wildcard segments with AddMirrorMapping.
 */
#include "resource/resource_hierarchy.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "resource/resource_dir.h"
#include "resource/resource_listing.h"
#include "resource/resource_path.h"
#include "schema/config_types.h"

namespace vorn {
namespace {

// Defaults to a member name so the status branch gets a second, linked entry; LocalMemberLink
// passes "" and "local_tm" to check the cases that give no link.
ResourceHierarchy Build(std::string member = "tm1.example.com") {
    ResourceHierarchyOptions options;
    options.conf_dir = "/home/brix/conf";
    options.local_cluster_name = std::move(member);
    // Leaves make_type and make_local_status unset, so the type directories and local_tm are the
    // builder's own placeholders, which PlaceholdersAreReadOnlyAndKnowTheirSection inspects.
    return BuildResourceHierarchy(options);
}

// Returns nullptr both when the text fails to parse and when some segment has no node, so callers
// cannot tell a bad path from a missing one.
Resource* Resolve(const ResourceHierarchy& tree, std::string_view text) {
    ResourcePath path;
    if (path.CreateFromString(text, tree.root.get()) != 0 || !path.Exists()) return nullptr;
    return path.LastResolved();
}

// Walks GetChildSortCache rather than GetChildren so names come out sorted, and drops unlisted
// children such as hidden links.
std::vector<std::string> ListedNames(const Resource& dir) {
    std::vector<std::string> names;
    for (const std::string& name : dir.GetChildSortCache()) {
        if (dir.GetChild(name)->IsListed()) names.push_back(name);
    }
    return names;
}

TEST(ResourceHierarchyTest, VersionsAndSkeleton) {
    ResourceHierarchy tree = Build();
    EXPECT_EQ(Resolve(tree, "/api/tm/8.3/config/active/"), tree.active);
    EXPECT_EQ(Resolve(tree, "/api/tm/8.3/status/local_tm"), tree.local_status);

    ResourcePath path;
    ASSERT_EQ(path.CreateFromString("/api/tm/", tree.root.get()), 0);
    std::string out;
    // Lists the tm node; hrefs are built from the request path, and 8.3 gets a trailing "/"
    // because it is a directory.
    WriteDirectoryListing(*tree.tm, path, out);
    EXPECT_EQ(out, R"({"children":[{"name":"8.3","href":"/api/tm/8.3/"}]})");
    EXPECT_EQ(ListedNames(*tree.version), (std::vector<std::string>{"config", "status"}));
    EXPECT_EQ(ListedNames(*tree.local_status),
              (std::vector<std::string>{"backups", "information", "state", "statistics"}));
    // backups/full resolves below local_tm, so the default status subtree is deeper than the four
    // names listed one level up.
    EXPECT_NE(Resolve(tree, "/api/tm/8.3/status/local_tm/backups/full/"), nullptr);

    // The version segment matches exactly.
    EXPECT_EQ(Resolve(tree, "/api/tm/8.30/config"), nullptr);
    // A shorter prefix of the version is rejected as well.
    EXPECT_EQ(Resolve(tree, "/api/tm/8/config"), nullptr);
}

TEST(ResourceHierarchyTest, ActiveListsEveryTypeButNoHiddenLink) {
    ResourceHierarchy tree = Build();
    const std::vector<std::string> want = {"action_programs",
                                           "actions",
                                           "appliance",
                                           "application_firewall",
                                           "bandwidth",
                                           "bgpneighbors",
                                           "cloud_api_credentials",
                                           "custom",
                                           "dns_server",
                                           "event_types",
                                           "extra_files",
                                           "glb_services",
                                           "global_settings",
                                           "kerberos",
                                           "locations",
                                           "log_export",
                                           "monitor_scripts",
                                           "monitors",
                                           "persistence",
                                           "pools",
                                           "protection",
                                           "rate",
                                           "rule_authenticators",
                                           "rules",
                                           "saml",
                                           "security",
                                           "service_level_monitors",
                                           "servicediscovery",
                                           "sprintel",
                                           "ssl",
                                           "traffic_ip_groups",
                                           "traffic_managers",
                                           "user_authenticators",
                                           "user_groups",
                                           "virtual_servers"};
    // Only the type directories are listed, in byte order; the hidden links live in the same
    // directory but ListedNames leaves them out.
    EXPECT_EQ(ListedNames(*tree.active), want);

    // Types whose URL names contain "/" become a parent directory with one child per member, e.g.
    // ssl/server_keys sits under ssl.
    struct Group {
        const char* name;
        std::vector<std::string> members;
    };
    const Group groups[] = {
        {"appliance", {"nat"}},
        {"dns_server", {"zone_files", "zones"}},
        {"kerberos", {"keytabs", "krb5confs", "principals"}},
        {"saml", {"trustedidps"}},
        {"sprintel", {"profiles", "scopes"}},
        {"ssl", {"admin_cas", "cas", "client_keys", "server_keys", "ticket_keys"}},
    };
    for (const Group& g : groups) {
        Resource* dir = tree.active->GetChild(g.name);
        ASSERT_NE(dir, nullptr) << g.name;
        EXPECT_EQ(ListedNames(*dir), g.members) << g.name;
    }
    // Every generated type, nested or not, is reachable through TypeDirectory by its url_name.
    for (const ConfigTypeInfo& type : GeneratedConfigTypes()) {
        EXPECT_NE(tree.TypeDirectory(type.url_name), nullptr) << type.url_name;
    }
}

TEST(ResourceHierarchyTest, HiddenLinksCarryDiskNames) {
    ResourceHierarchy tree = Build();
    std::set<std::string> hidden;
    // Every unlisted child of active must be a symlink, and the set of such names must equal the
    // list below exactly.
    for (const std::string& name : tree.active->GetChildSortCache()) {
        Resource* node = tree.active->GetChild(name);
        if (node->IsListed()) continue;
        hidden.insert(name);
        EXPECT_TRUE(node->IsSymLink()) << name;
    }
    // Names such as "appliance/nat.cfg" are single child names of active that contain "/", not
    // nested paths.
    const std::set<std::string> want = {"actionprogs",
                                        "appliance/nat.cfg",
                                        "authenticators",
                                        "auth",
                                        "brixs",
                                        "cloudcredentials",
                                        "dnsserver/zonefiles",
                                        "dnsserver/zones",
                                        "events",
                                        "extra",
                                        "flipper",
                                        "groups",
                                        "saml/trustedidps",
                                        "scripts",
                                        "services",
                                        "settings.cfg",
                                        "slm",
                                        "vornafm.conf",
                                        "vservers"};
    EXPECT_EQ(hidden, want);

    Resource* flipper = tree.active->GetChild("flipper");
    // flipper is the on-disk name for traffic_ip_groups, and the link resolves to the very node
    // TypeDirectory returns.
    EXPECT_EQ(flipper->GetSymlinkedRealResource(), tree.TypeDirectory("traffic_ip_groups"));
    EXPECT_EQ(tree.active->GetChild("dnsserver/zones")->GetSymlinkedRealResource(),
              tree.TypeDirectory("dns_server/zones"));
    // Not reachable by URL: a path segment never holds "/".
    EXPECT_EQ(Resolve(tree, "/api/tm/8.3/config/active/dnsserver/zones"), nullptr);
}

TEST(ResourceHierarchyTest, PlaceholdersAreReadOnlyAndKnowTheirSection) {
    ResourceHierarchy tree = Build();
    Resource* pools = tree.TypeDirectory("pools");
    EXPECT_TRUE(pools->IsDirectory());
    // Placeholders allow only Read.
    EXPECT_EQ(pools->GetAllowedOperations(), Resource::Read);
    // The section is derived from the type but is not always a capitalised URL name: "pools" gives
    // "Pools", "global_settings" gives "Global_Settings", while ssl/server_keys gives
    // "SSL:SSL_Certs".
    EXPECT_EQ(pools->GetPermissionRequired(), "Pools");
    Resource* settings = tree.TypeDirectory("global_settings");
    // global_settings and appliance/nat are FileConfig placeholders rather than directories.
    EXPECT_EQ(settings->GetFileType(), Resource::FileConfig);
    EXPECT_EQ(settings->GetPermissionRequired(), "Global_Settings");
    EXPECT_EQ(tree.TypeDirectory("appliance/nat")->GetFileType(), Resource::FileConfig);
    EXPECT_EQ(tree.TypeDirectory("ssl/server_keys")->GetPermissionRequired(), "SSL:SSL_Certs");
}

TEST(ResourceHierarchyTest, FactoriesReplacePlaceholders) {
    std::vector<std::string> disk_paths;
    ResourceHierarchyOptions options;
    options.conf_dir = "/c";
    // make_type is called once per generated type with conf_dir joined to the disk name; returning
    // nullptr keeps the placeholder for that type.
    options.make_type = [&disk_paths](const ConfigTypeInfo& type,
                                      const std::string& disk_path) -> std::unique_ptr<Resource> {
        disk_paths.push_back(disk_path);
        if (type.url_name != "dns_server/zones") return nullptr;
        // The returned node is renamed to the last segment of the URL name, so "any name" becomes
        // "zones", and it keeps the Create it was built with.
        return std::make_unique<ResourceDir>("any name", nullptr,
                                             Resource::Read | Resource::Create);
    };
    // The factory's node replaces local_tm and is renamed to it; nothing is added below it, so the
    // status subtree is whatever the factory returns.
    options.make_local_status = [] { return std::make_unique<ResourceDir>("x", nullptr); };
    ResourceHierarchy tree = BuildResourceHierarchy(options);

    // With conf_dir "/c" the first call gets "/c/actionprogs" and the last "/c/vservers".
    ASSERT_EQ(disk_paths.size(), GeneratedConfigTypes().size());
    EXPECT_EQ(disk_paths.front(), "/c/actionprogs");
    EXPECT_EQ(disk_paths.back(), "/c/vservers");
    Resource* zones = tree.TypeDirectory("dns_server/zones");
    EXPECT_EQ(zones->GetName(), "zones");
    EXPECT_TRUE(zones->CanPerformOperation(Resource::Create));
    // The hidden disk-name link is made after the factory runs, so it points at the factory's
    // node, not a placeholder.
    EXPECT_EQ(tree.active->GetChild("dnsserver/zones")->GetSymlinkedRealResource(), zones);
    EXPECT_EQ(tree.local_status->GetName(), "local_tm");
    EXPECT_TRUE(tree.local_status->GetChildren().empty());
}

TEST(ResourceHierarchyTest, LocalMemberLink) {
    ResourceHierarchy tree = Build();
    ASSERT_NE(tree.local_link, nullptr);
    // The member-named link is listed next to local_tm, and paths through it resolve to local_tm's
    // own children.
    EXPECT_EQ(ListedNames(*tree.status), (std::vector<std::string>{"local_tm", "tm1.example.com"}));
    EXPECT_EQ(Resolve(tree, "/api/tm/8.3/status/tm1.example.com/statistics"),
              tree.local_status->GetChild("statistics"));

    ResourcePath path;
    ASSERT_EQ(path.CreateFromString("/api/tm/8.3/status/tm1.example.com", tree.root.get()), 0);
    std::string out;
    // The listed node is local_tm itself, reached through GetSymlinkedRealResource, but hrefs come
    // from the request path and so keep the member name; backups and statistics end in "/" as
    // directories.
    WriteDirectoryListing(*path.LastResolved()->GetSymlinkedRealResource(), path, out);
    EXPECT_EQ(out,
              R"({"children":[)"
              R"({"name":"backups","href":"/api/tm/8.3/status/tm1.example.com/backups/"},)"
              R"({"name":"information","href":"/api/tm/8.3/status/tm1.example.com/information"},)"
              R"({"name":"state","href":"/api/tm/8.3/status/tm1.example.com/state"},)"
              R"({"name":"statistics","href":"/api/tm/8.3/status/tm1.example.com/statistics/"}]})");

    // No name, or one that would replace local_tm, gives no link.
    EXPECT_EQ(Build("").local_link, nullptr);
    // A second node under a taken name would replace local_tm, so the builder adds no link and
    // local_status stays the real directory.
    ResourceHierarchy clash = Build("local_tm");
    EXPECT_EQ(clash.local_link, nullptr);
    EXPECT_FALSE(clash.local_status->IsSymLink());
}

TEST(ResourceHierarchyTest, MirrorMapping) {
    ResourceHierarchy tree = Build();
    std::string error;
    // "*" segments in the mirror path accept any name, but fixed segments such as "instance" must
    // match exactly.
    ASSERT_EQ(AddMirrorMapping(*tree.root, "/api/tm", "/api/tmcm/*/instance/*/tm", error), 0)
        << error;
    // A path through the mirror lands on the same pools node as the direct path.
    EXPECT_EQ(Resolve(tree, "/api/tmcm/abc/instance/7/tm/8.3/config/active/pools/"),
              tree.TypeDirectory("pools"));
    EXPECT_EQ(Resolve(tree, "/api/tmcm/abc/other/7/tm"), nullptr);
    EXPECT_EQ(ListedNames(*tree.api), (std::vector<std::string>{"tm"}));  // all hidden

    // Hrefs below the mirror keep the mirror's names.
    ResourcePath path;
    // The request ends at the mirror's tm, which links to /api/tm.
    ASSERT_EQ(path.CreateFromString("/api/tmcm/abc/instance/7/tm/", tree.root.get()), 0);
    std::string out;
    WriteDirectoryListing(*path.LastResolved()->GetSymlinkedRealResource(), path, out);
    EXPECT_EQ(out, R"({"children":[{"name":"8.3","href":"/api/tmcm/abc/instance/7/tm/8.3/"}]})");

    // A failure returns -1 and fills error with the offending path, here a source that does not
    // resolve.
    EXPECT_EQ(AddMirrorMapping(*tree.root, "/api/nothing", "/api/x", error), -1);
    EXPECT_EQ(error,
              "REST API: Proxy mirror mapping contains absolute resource that does not exist: "
              "/api/nothing");
    // The mirror path must not already resolve, and /api/tm/8.3 does.
    EXPECT_EQ(AddMirrorMapping(*tree.root, "/api/tm", "/api/tm/8.3", error), -1);
    EXPECT_EQ(error,
              "REST API: Proxy mirror mapping contains absolute symlink that already exists: "
              "/api/tm/8.3");
}

}  // namespace
}  // namespace vorn
