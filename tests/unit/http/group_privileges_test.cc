/*
 * Tests how group privileges decide access to resources. Lookup and LookupResource map a
 * permission name or a '!'-separated tree path to none, ro or full: the longest whole-segment
 * prefix wins, then an "all" row, then a default. ParseAccess and OperationsFor turn access words
 * into operation masks. GroupTreeTest builds a small resource tree whose user_groups children hold
 * a basic/permissions table, and writes an sd_info file naming the local administrator. It checks
 * GetAllowedOperations, GetPrivilege and PathPermissionName against that tree, with a capturing
 * logger for warnings about bad rows.
 */
#include "http/group_privileges.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "http/session_user.h"
#include "resource/resource.h"
#include "resource/resource_path.h"
#include "resource/resource_property.h"

namespace vorn {
namespace {

using Access = GroupPrivileges::Access;
constexpr Access kNone = GroupPrivileges::none;
constexpr Access kRo = GroupPrivileges::ro;
constexpr Access kFull = GroupPrivileges::full;

TEST(GroupPrivilegesTest, LongestConfiguredPrefixWinsThenAllThenDefault) {
    const GroupPrivileges::Table ops = {
        {"config!active", kRo},   {"config!active!pools", kFull},         {"SSL", kRo},
        {"SSL!SSL_Certs", kFull}, {"Extra_Files!Action_Programs", kNone},
    };
    // The same rows plus "all", which only changes names that no row covers.
    GroupPrivileges::Table with_all = ops;
    with_all["all"] = kFull;
    struct Case {
        std::string_view name;
        Access want, want_with_all;
    };
    // Rows match on whole '!' segments. As the SSL and Extra Files cases show, ':' in a looked-up
    // name acts as '!' and a space matches '_'.
    const Case cases[] = {
        {"config!active!pools!web", kFull, kFull},
        {"config!active!pools", kFull, kFull},
        {"config!active!virtual_servers!vs", kRo, kRo},
        {"config!active", kRo, kRo},
        {"config", kNone, kFull},          // a row never covers what is above it
        {"config!activex", kNone, kFull},  // whole names only, not any prefix
        {"SSL:SSL_Certs", kFull, kFull},   // ':' is the separator written
        {"SSL:CAs", kRo, kRo},
        {"SSL", kRo, kRo},
        {"Extra Files:Action Programs", kNone, kNone},  // spaces are '_'
        {"Extra_Files:Miscellaneous_Files", kNone, kFull},
        {"Pools", kNone, kFull},
        {"", kRo, kFull},  // bare listings guard nothing of their own
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GroupPrivileges::Lookup(ops, c.name), c.want) << c.name;
        EXPECT_EQ(GroupPrivileges::Lookup(with_all, c.name), c.want_with_all) << c.name;
    }
    // An explicit "all" row of none outranks the ro that an empty name gets when no "all" row
    // exists.
    EXPECT_EQ(GroupPrivileges::Lookup({{"all", kNone}}, ""), kNone);
}

TEST(GroupPrivilegesTest, PermissionNameBeforeTreePathBeforeAll) {
    const GroupPrivileges::Table table = {
        {"Pools", kNone},
        {"config!active", kRo},
        {"config!active!pools", kFull},
        {"all", kFull},
    };
    struct Case {
        std::string_view permission, path;
        Access want;
    };
    // Pools is denied by its name row even though the path row config!active!pools grants full,
    // and SNMP falls to "all" since neither its name nor status!… has a row.
    const Case cases[] = {
        {"Pools", "config!active!pools!web", kNone},  // the permission row decides
        {"Virtual_Servers", "config!active!virtual_servers!vs", kRo},
        {"Monitors", "config!active!monitors", kRo},
        {"SNMP", "status!local_tm!statistics", kFull},  // nothing but "all"
    };
    for (const Case& c : cases)
        EXPECT_EQ(GroupPrivileges::LookupResource(table, c.permission, c.path), c.want)
            << c.permission << " " << c.path;
    // Without "all", an unguarded node stays readable and a guarded one not.
    const GroupPrivileges::Table no_all = {{"config!active!pools", kFull}};
    // No permission name and no covering row gives ro; a permission name with no row of its own
    // gives none.
    EXPECT_EQ(GroupPrivileges::LookupResource(no_all, "", "status"), kRo);
    EXPECT_EQ(GroupPrivileges::LookupResource(no_all, "SNMP", "status!x"), kNone);
}

TEST(GroupPrivilegesTest, AccessWordsAndOperationMasks) {
    struct Case {
        std::string_view word;
        bool ok;
        Access access;
        uint32_t mask;
    };
    // Words match exactly and in lower case only; ro maps to Read alone and full to every
    // operation.
    const Case cases[] = {
        {"none", true, kNone, 0x0},
        {"ro", true, kRo, Resource::Read},
        {"full", true, kFull, Resource::kAllOperations},
        {"Full", false, kNone, 0},
        {"rw", false, kNone, 0},
        {"", false, kNone, 0},
    };
    for (const Case& c : cases) {
        Access got = kNone;
        ASSERT_EQ(GroupPrivileges::ParseAccess(c.word, got), c.ok) << c.word;
        if (!c.ok) continue;
        EXPECT_EQ(got, c.access);
        EXPECT_EQ(GroupPrivileges::OperationsFor(got), c.mask);
    }
}

// ---- groups read from a resource tree ----

class CaptureLogger : public Logger {
  public:
    // Each line is the level name, the first tag and the message, joined by spaces;
    // BadAccessLevelIsLoggedAndSkipped compares it in full.
    void Log(int level, std::string_view message, const Tags& tags) override {
        lines.push_back(std::string(LevelName(level)) + " " + std::string(tags.tag[0]) + " " +
                        std::string(message));
    }
    std::vector<std::string> lines;
};

// A node with a permission name and settable properties.
class Node : public Resource {
  public:
    // Every node is Stored, FileConfig and allows all operations; only the permission name differs
    // between nodes.
    Node(std::string_view name, Resource* parent, std::string permission = "")
        : Resource(name, parent, Stored, FileConfig, kAllOperations),
          permission_(std::move(permission)) {}
    std::string GetPermissionRequired() const override { return permission_; }
    // Replaces the node's basic/permissions table with one row per pair, each holding a name and
    // an access_level field. The level is stored as given, so an invalid word reaches the
    // privilege code.
    void SetPermissions(const std::vector<std::pair<std::string, std::string>>& rows) {
        const PropertyName name("basic", "permissions");
        auto table = std::make_unique<TableProperty>(name);
        for (const auto& [perm, level] : rows) {
            auto row = std::make_unique<TableEntry>();
            row->AddField("name", std::make_unique<StringProperty>(
                                      PropertyName("basic", "permissions", "name"), perm));
            row->AddField("access_level",
                          std::make_unique<EnumProperty>(
                              PropertyName("basic", "permissions", "access_level"), level));
            table->AddRow(std::move(row));
        }
        // Assigning under the same property name overwrites the earlier table, which the second
        // configuration in GroupRowsDecideEveryNode relies on.
        MutableProperties()[name] = std::move(table);
    }

  private:
    std::string permission_;
};

class GroupTreeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Resource* dir = root_.get();
        // The levels api, tm and 8.3 sit above config and status; PathPermissionName leaves them
        // out.
        for (const char* name : {"api", "tm", "8.3"}) dir = new Node(name, dir);
        Resource* config = new Node("config", dir);
        Resource* active = new Node("active", config);
        // Groups are children of user_groups; ops is the one the tests configure, and admin is
        // added later in one test.
        Resource* groups = new Node("user_groups", active, "Access_Management:Groups");
        ops_ = new Node("ops", groups, "Access_Management:Groups");
        Resource* pools = new Node("pools", active, "Pools");
        pool_ = new Node("web", pools, "Pools");
        Resource* vservers = new Node("virtual_servers", active, "Virtual_Servers");
        vserver_ = new Node("vs1", vservers, "Virtual_Servers");
        Resource* status = new Node("status", dir);
        stats_ = new Node("statistics", status, "SNMP");
        SetGlobalLogger(&log_);

        // sd_info names admin as the local account, the one user GetAllowedOperations grants
        // everything when authenticated by "local".
        char tmpl[] = "/tmp/groupprivXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        ASSERT_EQ(system(("mkdir -p '" + home_ + "/brix/etc'").c_str()), 0);
        std::ofstream(home_ + "/brix/etc/sd_info") << "username\tadmin\npassword\t$6$x$y\n";
        SDInfo::Load(home_);
    }
    void TearDown() override {
        SetGlobalLogger(nullptr);
        // Loading a home without sd_info leaves no local account for later tests.
        SDInfo::Load("/nonexistent");
        ASSERT_EQ(system(("rm -rf '" + home_ + "'").c_str()), 0);
    }

    std::unique_ptr<Node> root_ = std::make_unique<Node>("", nullptr);
    Node *ops_, *pool_, *vserver_, *stats_;
    CaptureLogger log_;
    std::string home_;
};

TEST_F(GroupTreeTest, GroupRowsDecideEveryNode) {
    // The second row is written with ':' and still matches pool_'s path config!active!pools!web.
    ops_->SetPermissions({{"config!active", "ro"}, {"config:active:pools", "full"}});
    const SessionUser user("bob", "ops", "local_users", 0);
    EXPECT_EQ(GroupPrivileges::GetAllowedOperations(user, *pool_), Resource::kAllOperations);
    EXPECT_EQ(GroupPrivileges::GetAllowedOperations(user, *pool_->GetParent()),
              Resource::kAllOperations);
    EXPECT_EQ(GroupPrivileges::GetAllowedOperations(user, *vserver_), Resource::Read);
    // statistics lies under status, which no row covers, and carries the SNMP permission, so with
    // no "all" row it gets no operations.
    EXPECT_EQ(GroupPrivileges::GetAllowedOperations(user, *stats_), 0u);
    // Given a permission name, GetPrivilege looks for that name only and does not fall back to
    // path rows.
    EXPECT_EQ(GroupPrivileges::GetPrivilege(*root_, "ops", "Pools"), kNone);  // by name only
    EXPECT_EQ(GroupPrivileges::GetPrivilege(*root_, "ops", "config!active!rules"), kRo);

    // A change of the group applies to the next check.
    ops_->SetPermissions({{"Pools", "ro"}, {"all", "full"}});
    // The Pools name row now outranks "all" for the pool, while the virtual server, with no row of
    // its own, takes "all".
    EXPECT_EQ(GroupPrivileges::GetAllowedOperations(user, *pool_), Resource::Read);
    EXPECT_EQ(GroupPrivileges::GetAllowedOperations(user, *vserver_), Resource::kAllOperations);
}

TEST_F(GroupTreeTest, BadAccessLevelIsLoggedAndSkipped) {
    // The "rw" row is dropped with a warning, so Pools falls through to "all" and gets ro.
    ops_->SetPermissions({{"Pools", "rw"}, {"all", "ro"}});
    EXPECT_EQ(GroupPrivileges::GetPrivilege(*root_, "ops", "Pools"), kRo);
    ASSERT_FALSE(log_.lines.empty());
    EXPECT_EQ(log_.lines[0], "WARN restreload Privilege: Pools has bad access level: rw");
}

TEST_F(GroupTreeTest, UnknownGroupsGetNothingButTheLocalAdministratorGetsAll) {
    struct Case {
        SessionUser user;
        uint32_t want;
    };
    // Only user admin authenticated by "local" is the local administrator. A group that no
    // user_groups child names, or an empty group, gives no operations at all.
    const Case cases[] = {
        {SessionUser("admin", "admin", "local", 0), Resource::kAllOperations},
        // Only the account of sd_info is the local administrator.
        {SessionUser("mallory", "admin", "local", 0), 0},
        {SessionUser("admin", "admin", "ldap", 0), 0},
        {SessionUser("bob", "nosuchgroup", "local_users", 0), 0},
        {SessionUser("bob", "", "local_users", 0), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GroupPrivileges::GetAllowedOperations(c.user, *pool_), c.want)
            << c.user.name() << "/" << c.user.group() << "/" << c.user.authenticator();
    }
    // A configured "admin" group binds everyone of that group except the
    // local administrator.
    auto* admin = new Node("admin", ops_->GetParent());
    admin->SetPermissions({{"all", "ro"}});
    EXPECT_EQ(GroupPrivileges::GetAllowedOperations(SessionUser("ann", "admin", "ldap", 0), *pool_),
              Resource::Read);
    EXPECT_EQ(
        GroupPrivileges::GetAllowedOperations(SessionUser("admin", "admin", "local", 0), *pool_),
        Resource::kAllOperations);
}

TEST_F(GroupTreeTest, PathNameStartsBelowTheVersion) {
    // Node names are joined with '!' from config or status downwards; the root yields an empty
    // name.
    EXPECT_EQ(GroupPrivileges::PathPermissionName(*pool_), "config!active!pools!web");
    EXPECT_EQ(GroupPrivileges::PathPermissionName(*stats_), "status!statistics");
    EXPECT_EQ(GroupPrivileges::PathPermissionName(*root_), "");
}

}  // namespace
}  // namespace vorn
