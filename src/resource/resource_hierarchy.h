// The skeleton of the resource tree:
//   /api/tm/8.3/config/active/<type directories>
//   /api/tm/8.3/status/local_tm   and   /api/tm/8.3/status/<cluster name>
// with the type directories taken from the generated table of configuration
// types. The typed directories, the status nodes and the older API versions
// are plugged in by their own units through the factories below.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "resource/resource.h"

namespace vorn {

// The live API version: the name of its directory under /api/tm.
inline constexpr std::string_view kLiveVersion = "8.3";
inline constexpr std::string_view kLocalStatusName = "local_tm";

struct ConfigTypeInfo;

// Makes the node of one configuration type, detached; it is hung under its
// group (or "active") and given its leaf name. `disk_path` is the
// configuration directory, "/", and the type's disk path. Answering null
// keeps the read-only placeholder.
using TypeDirectoryFactory = std::function<std::unique_ptr<Resource>(const ConfigTypeInfo& type,
                                                                     const std::string& disk_path)>;
// Makes the local member's status directory, detached; it is named
// kLocalStatusName. Null keeps the placeholder.
using LocalStatusFactory = std::function<std::unique_ptr<Resource>()>;

struct ResourceHierarchyOptions {
    std::string conf_dir;            // $VORNHOME/brix/conf
    std::string local_cluster_name;  // the local member's name; empty: no link
    TypeDirectoryFactory make_type;
    LocalStatusFactory make_local_status;
};

// The tree and the nodes the daemon keeps at hand. The tree owns them all.
struct ResourceHierarchy {
    std::unique_ptr<Resource> root;
    Resource* api = nullptr;
    Resource* tm = nullptr;       // lists the version directories
    Resource* version = nullptr;  // the live version, kLiveVersion
    Resource* config = nullptr;
    Resource* active = nullptr;
    Resource* status = nullptr;
    Resource* local_status = nullptr;
    Resource* local_link = nullptr;  // status/<cluster name>, or null

    // The node of a configuration type by its URL name, or null.
    Resource* TypeDirectory(std::string_view url_name) const;
};

// Builds the skeleton, with one node per row of GeneratedConfigTypes()
// (schema/config_types.h), in the table's order, each followed by its
// hidden link when it has one. Without factories every type is a read-only
// placeholder: a directory for types with objects, a property node for a
// single-file type, each answering its permission section. The local status
// placeholder holds "backups" (with "full"), "information", "state" and
// "statistics".
ResourceHierarchy BuildResourceHierarchy(const ResourceHierarchyOptions& options);

// Makes `symlink_path` reach the node at `absolute_path`: each missing
// element of the link path becomes a hidden directory (a WildcardDir when
// the element after it is "*"), and the last becomes a hidden link to the
// absolute path. -1 with `error` set when the absolute path does not
// resolve or the link path exists already (or either does not parse).
int AddMirrorMapping(Resource& root, std::string_view absolute_path, std::string_view symlink_path,
                     std::string& error);

}  // namespace vorn
