/*
 * Answers which operations a user may perform on a resource, from the permissions table of the
 * user's group, read afresh from the tree on every check. FindGroup climbs to the root and walks a
 * fixed path down to the group object, and TableFromGroup turns that object's rows into a map
 * keyed by normalised name. LookupPrefix, Lookup and LookupResource then try the longest
 * configured prefix, then the row "all", then a default. GetAllowedOperations ties these together
 * and turns the access level into an operation mask. Nothing is kept between calls.
 */
#include "http/group_privileges.h"

#include "foundation/log.h"
#include "http/session_user.h"
#include "resource/resource.h"
#include "resource/resource_hierarchy.h"
#include "resource/resource_path.h"
#include "resource/resource_property.h"

namespace vorn {

namespace {

// The table property of a group object that holds its permission rows; TableFromGroup reads only
// this property.
const PropertyName kPermissions("basic", "permissions");

// The text of a string-valued field of a table row, or null.
const std::string* FieldText(const TableEntry& row, std::string_view field) {
    // The cast gives null both when the field is missing and when it holds a value that is not a
    // string, so callers treat either case as an absent field.
    const auto* value = dynamic_cast<const ResourcePropertyImpl<std::string>*>(row.GetField(field));
    return value ? &value->GetValue() : nullptr;
}

// The configured group object of the tree that `tree` hangs in, or null.
// Groups live in the live version's tree only; older versions are views of
// the same objects.
const Resource* FindGroup(const Resource& tree, std::string_view group) {
    if (group.empty()) return nullptr;
    // Climbing to the root first means that any node of a tree finds the same groups.
    const Resource* node = &tree;
    while (node->GetParent() != nullptr) node = node->GetParent();
    // The path is walked from the root: api, tm, the live version, config, active, user_groups,
    // then the group. The walk stops with null as soon as one step is missing.
    for (std::string_view name :
         {std::string_view("api"), std::string_view("tm"), kLiveVersion, std::string_view("config"),
          std::string_view("active"), std::string_view("user_groups"), group}) {
        // This check comes before GetChild, so a null from the last step (no such group) leaves
        // the loop and is returned as null.
        if (!node) return nullptr;
        node = node->GetChild(name);
    }
    return node;
}

}  // namespace

// For example, "SSL:SSL Certs" becomes "SSL!SSL_Certs". Rows and looked-up names both pass through
// here, so they compare equal.
std::string GroupPrivileges::Normalise(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == ':') c = '!';
        if (c == ' ') c = '_';
    }
    return out;
}

uint32_t GroupPrivileges::OperationsFor(Access access) {
    switch (access) {
        case full:
            return Resource::kAllOperations;
        case ro:
            return Resource::Read;
        case none:
            // none falls out of the switch into the return of 0, as does any value outside the
            // enum.
            break;
    }
    return 0;
}

bool GroupPrivileges::ParseAccess(std::string_view word, Access& access) {
    if (word == "full")
        access = full;
    else if (word == "ro")
        access = ro;
    else if (word == "none")
        access = none;
    else
        return false;
    return true;
}

GroupPrivileges::Table GroupPrivileges::TableFromGroup(const Resource& group) {
    Table table;
    // A group with no permissions property, or with one of another type, gives an empty table, so
    // every lookup falls back to the defaults of Lookup.
    const auto* rows = dynamic_cast<const TableProperty*>(group.GetProperty(kPermissions));
    if (!rows) return table;
    for (const auto& row : rows->GetRows()) {
        const std::string* name = FieldText(*row, "name");
        // A row without a name is skipped without a log entry; only a bad or missing access level
        // is logged.
        if (!name) continue;
        const std::string* level = FieldText(*row, "access_level");
        Access access;
        if (!level || !ParseAccess(*level, access)) {
            Error(WARN, "Privilege: " + *name + " has bad access level: " + (level ? *level : ""),
                  "restreload");
            continue;
        }
        // When two rows normalise to the same name, the later row wins.
        table[Normalise(*name)] = access;
    }
    return table;
}

bool GroupPrivileges::ReadPrivileges(const Resource& tree, std::string_view group, Table& table) {
    const Resource* node = FindGroup(tree, group);
    if (!node) return false;
    table = TableFromGroup(*node);
    return true;
}

bool GroupPrivileges::LookupPrefix(const Table& table, std::string_view name, Access& access) {
    std::string key = Normalise(name);
    // For example, "SSL!SSL_Certs!x" tries "SSL!SSL_Certs!x", then "SSL!SSL_Certs", then "SSL". A
    // name without '!' is tried once, and an empty name is never looked up.
    while (!key.empty()) {
        if (auto it = table.find(key); it != table.end()) {
            access = it->second;
            return true;
        }
        size_t cut = key.rfind('!');
        if (cut == std::string::npos) break;
        key.resize(cut);
    }
    return false;
}

GroupPrivileges::Access GroupPrivileges::Lookup(const Table& table, std::string_view name) {
    Access access;
    if (LookupPrefix(table, name, access)) return access;
    if (auto it = table.find("all"); it != table.end()) return it->second;
    // Reached only when no prefix of the name and no "all" row matched.
    return name.empty() ? ro : none;
}

GroupPrivileges::Access GroupPrivileges::LookupResource(const Table& table,
                                                        std::string_view permission,
                                                        std::string_view path_name) {
    Access access;
    if (LookupPrefix(table, permission, access)) return access;
    // The tree path name is consulted only when no prefix of the permission name is configured;
    // "all" comes after both.
    if (LookupPrefix(table, path_name, access)) return access;
    // The prefix search of the permission name has already failed here, so what this adds is the
    // "all" row and the default for an empty name.
    return Lookup(table, permission);
}

GroupPrivileges::Access GroupPrivileges::GetPrivilege(const Resource& tree, std::string_view group,
                                                      std::string_view name) {
    Table table;
    // A group that is not configured gives none, without the defaults of Lookup.
    if (!ReadPrivileges(tree, group, table)) return none;
    return Lookup(table, name);
}

std::string GroupPrivileges::PathPermissionName(const Resource& resource) {
    // Element 0 is the root; then "api", "tm" and the version.
    constexpr int kFirstBelowVersion = 4;
    ResourcePath path = resource.GetPath();
    std::string out;
    for (int i = kFirstBelowVersion; i < path.Count(); ++i) {
        if (!out.empty()) out += '!';
        out += path.Element(i).name;
    }
    return out;
}

uint32_t GroupPrivileges::GetAllowedOperations(const SessionUser& user, const Resource& resource) {
    // All three must match: the group name, the authenticator "local", and the account name that
    // SDInfo reports.
    if (user.group() == kLocalAdminGroup && user.authenticator() == "local" &&
        user.name() == SDInfo::UserName())
        return Resource::kAllOperations;
    Table table;
    // The groups are searched from the resource itself, so they come from the tree that the
    // resource hangs in.
    if (!ReadPrivileges(resource, user.group(), table)) return 0;
    return OperationsFor(
        LookupResource(table, resource.GetPermissionRequired(), PathPermissionName(resource)));
}

}  // namespace vorn
