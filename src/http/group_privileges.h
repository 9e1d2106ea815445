// What a user's permission group lets it do to a resource.
//
// A permission group is a configuration object (config/active/user_groups/
// <group>) whose "basic/permissions" table gives an access level ("none",
// "ro" or "full") to permission names such as "Pools" or "SSL:SSL_Certs".
// Names are compared normalised: ':' becomes '!' and a space '_'. A row also
// covers every name below it ("SSL" covers "SSL!SSL_Certs") unless a longer
// row exists; the row "all" covers whatever no other row does.
//
// Every node answers the permission name that guards it
// (Resource::GetPermissionRequired). When no row covers that name, the
// node's place in the tree is looked up the same way, as the names below the
// API version joined by '!' ("config!active!pools!web"), so that a group may
// also grant access by part of the tree ("config!active" read-only,
// "config!active!pools" full).
//
// Groups are read from the tree at each check, so a group changed through
// the API or reloaded from disk applies to the very next request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vorn {

class Resource;
class SessionUser;

class GroupPrivileges {
  public:
    enum Access : int { none = 0, ro = 1, full = 2 };

    // Normalised permission name -> access, as read from one group.
    using Table = std::unordered_map<std::string, Access>;

    // The group of the local administrator account (sd_info, authenticator
    // "local"). That account always has full access, so that a fresh
    // installation (no groups yet) can be administered and no group
    // configuration can lock its administrator out. Other users of a group
    // of this name get what the configured group gives.
    static constexpr std::string_view kLocalAdminGroup = "admin";

    // The operations `user` may perform on `resource`: a mask of
    // Resource::Operation bits (none 0x0, ro Read, full every operation).
    // The groups are those of the tree `resource` hangs in.
    static uint32_t GetAllowedOperations(const SessionUser& user, const Resource& resource);
    // The access of `group` to the permission `name`; none for a group that
    // is not configured in the tree that `tree` (any node of it) hangs in.
    static Access GetPrivilege(const Resource& tree, std::string_view group, std::string_view name);

    // The group's table, read from its "permissions" rows; false when no
    // such group is configured in the tree of `tree`. A row with an unknown
    // access level is logged and skipped.
    static bool ReadPrivileges(const Resource& tree, std::string_view group, Table& table);
    // The group object's rows turned into a table (see ReadPrivileges).
    static Table TableFromGroup(const Resource& group);

    // The rules for one table: the longest configured prefix of the
    // normalised `name` (cut at '!'), else the row "all", else none -- or
    // ro for an empty name, which guards only the bare listings.
    static Access Lookup(const Table& table, std::string_view name);
    // Like Lookup, but answers false instead of using "all" or the default
    // when no prefix of `name` is configured.
    static bool LookupPrefix(const Table& table, std::string_view name, Access& access);
    // Lookup by the permission name, then by the tree path name, then the
    // row "all" and the default of the permission name.
    static Access LookupResource(const Table& table, std::string_view permission,
                                 std::string_view path_name);

    // ':' -> '!', ' ' -> '_'.
    static std::string Normalise(std::string_view name);
    // The node's names below /api/tm/<version>/ joined by '!'; empty above
    // that level.
    static std::string PathPermissionName(const Resource& resource);
    // The operation mask of an access level.
    static uint32_t OperationsFor(Access access);
    // "none", "ro", "full" to an Access; false for any other word.
    static bool ParseAccess(std::string_view word, Access& access);
};

}  // namespace vorn
