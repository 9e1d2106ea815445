/*
 * Implements key/value configuration directories and single-file types. Directory nodes list their
 * disk directory through SyncChildrenWithDirectory, creating or reusing one ResourceConfig child
 * per object file and loading it. A create request becomes a create or edit file operation on a
 * child made in advance. A single-file node loads all defaults when its file is absent.
 * MakeConfigTypeNode picks the node class from a type's storage kind, and LoadConfigNodeFromDisk
 * sends the reload to whichever of these classes the node is.
 */
#include "storage/resource_config_dir.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "foundation/fatal.h"
#include "foundation/log.h"
#include "resource/http_context.h"
#include "resource/incoming_resource.h"
#include "resource/resource_action.h"
#include "storage/afm_config.h"
#include "storage/resource_config_file.h"
#include "storage/resource_config_ssl.h"
#include "storage/resource_file_ops.h"

namespace vorn {

ResourceConfigDirBase::ResourceConfigDirBase(std::string_view name, Resource* parent,
                                             std::string dir_path)
    : ResourceDir(name, parent, Read | Create), dir_path_(std::move(dir_path)) {}

ResourceConfig* ResourceConfigDirBase::CreateNewChild(std::string_view name) {
    // Passing `this` as parent registers the new child under this directory at construction, so it
    // is already visible by `name` when the caller fills it.
    auto* child =
        new ResourceConfig(name, dir_path_ + "/" + std::string(name), this, GetTypeMetadata());
    // The transform is set before any load or write, so the child's first LoadProperties or
    // GetStorageData already goes through the type's layout rewrite.
    child->SetTransform(GetChildTransform());
    return child;
}

int SyncChildrenWithDirectory(
    ResourceDir& dir, const std::string& dir_path,
    const std::function<bool(const std::string& name, const std::string& path,
                             const struct stat& st)>& keep,
    std::string& error) {
    DIR* d = opendir(dir_path.c_str());
    if (!d) {
        // A missing directory counts as an empty section, not an error: all children are dropped
        // and 0 is returned.
        if (errno == ENOENT) {
            dir.Clear();
            return 0;
        }
        // Any other open failure returns before the deletion pass below, so the current children
        // stay untouched.
        error = "Cannot read configuration section '" + dir_path + "': " + strerror(errno);
        Error(WARN, error, "confdirerr");
        return -1;
    }
    // Holds the names the keep callback accepted; after the listing, every child not in this set
    // is deleted.
    std::set<std::string> seen;
    while (dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        // Skips hidden entries, including "." and "..", so dot-prefixed files never become
        // children.
        if (name.empty() || name[0] == '.') continue;
        const std::string path = dir_path + "/" + name;
        struct stat st;
        // stat, not lstat, follows symbolic links, so a link to a regular file counts, while
        // broken links and subdirectories are skipped.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (keep(name, path, st)) seen.insert(name);
    }
    closedir(d);
    // The names are collected first and deleted in a second loop, so the container returned by
    // GetChildren() is not changed while it is being iterated.
    std::vector<std::string> gone;
    for (const auto& [name, child] : dir.GetChildren())
        if (!seen.count(name)) gone.push_back(name);
    for (const std::string& name : gone) dir.DeleteChild(name);
    return 0;
}

int ResourceConfigDirBase::LoadFromDisk(std::string& error) {
    return SyncChildrenWithDirectory(
        *this, dir_path_,
        [this](const std::string& name, const std::string& path, const struct stat&) {
            // Returning false leaves the name out of `seen`, so a child that already holds that
            // name is removed by the sync pass.
            if (!IsObjectFile(name)) return false;
            Resource* existing = GetChild(name);
            auto* child = dynamic_cast<ResourceConfig*>(existing);
            const bool is_new = child == nullptr;
            if (is_new) {
                if (existing) DeleteChild(name);  // a node of another kind held the name
                child = CreateNewChild(name);
            }
            std::string child_error;
            // On a read failure, an existing child keeps its previous values and stays (true is
            // returned), while a child made in this pass is deleted again so that no empty object
            // appears.
            if (child->LoadFromDisk(path, child_error) != 0) {
                Error(WARN, child_error, "confreaderr");
                if (is_new) {
                    DeleteChild(name);
                    return false;
                }
            }
            return true;
        },
        error);
}

std::unique_ptr<ResourceAction> ResourceConfigDirBase::MakeCreateOperation(
    std::string_view name, Resource::PropertyTable incoming, ResourceActionCallback* callback,
    std::string identity, const QueryParams* params) {
    // A create on a name that already exists becomes a replace of that object, with the same
    // properties, identity and params.
    if (auto* existing = dynamic_cast<ResourceConfig*>(GetChild(name)))
        return std::make_unique<ResourceFileEditOp>(existing, callback, std::move(incoming),
                                                    std::move(identity), params);
    // The new child is in the tree before validation; the create operation removes it again if
    // validation or the write fails.
    ResourceConfig* child = CreateNewChild(name);
    return std::make_unique<ResourceFileCreateOp>(child, callback, std::move(incoming),
                                                  std::move(identity), params);
}

std::unique_ptr<ResourceAction> ResourceConfigDirBase::CreateOperationAction(
    Operation op, IncomingResourceBase* incoming, ResourceActionCallback* callback,
    const Session* session, const HTTPContext* context) {
    if (op == Read)
        return ResourceDir::CreateOperationAction(op, incoming, callback, session, context);
    // Only a decoded request body is accepted; any other incoming kind, and any operation besides
    // Read and Create, falls through to the fatal call.
    if (op == Create) {
        if (auto* body = dynamic_cast<IncomingResourceCommon*>(incoming))
            return MakeCreateOperation(body->GetName(),
                                       ResourceConfig::TakeIncomingProperties(*body), callback,
                                       AuditIdentityOf(context), QueryOf(context));
    }
    VORN_FATAL("Should be unreachable");
}

// ---- ResourceConfigFileBase ----

ResourceConfigFileBase::ResourceConfigFileBase(std::string_view name, Resource* parent,
                                               std::string path, const ConfigMetadata* metadata)
    : ResourceConfig(name, std::move(path), parent, metadata, Read | Modify) {}

int ResourceConfigFileBase::LoadFromDisk(std::string& error) {
    struct stat st;
    // Only a missing file (ENOENT) loads the defaults; any other stat failure still goes to the
    // real read, which reports the error and keeps the current values.
    if (stat(GetFilePath().c_str(), &st) != 0 && errno == ENOENT) {
        LoadEmptyDefault();
        return 0;
    }
    // An empty path makes ResourceConfig::LoadFromDisk read the object's own file path.
    return ResourceConfig::LoadFromDisk({}, error);
}

void ResourceConfigFileBase::LoadEmptyDefault() {
    // The error is dropped: with empty text, LoadProperties fails only when the path has no usable
    // name, and every property takes its default.
    std::string error;
    LoadProperties({}, error);
}

// ---- Types chosen at run time ----

ResourceConfigTypeDir::ResourceConfigTypeDir(const ConfigTypeInfo& type, Resource* parent,
                                             std::string dir_path)
    : ResourceConfigDirBase(type.url_name, parent, std::move(dir_path)), type_(type) {}

ResourceConfigTypeFile::ResourceConfigTypeFile(const ConfigTypeInfo& type, Resource* parent,
                                               std::string path)
    : ResourceConfigFileBase(type.url_name, parent, std::move(path), type.metadata()),
      type_(type) {}

// Each node is built with a null parent and returned detached; the caller attaches it to the tree.
std::unique_ptr<Resource> MakeConfigTypeNode(const ConfigTypeInfo& type, std::string disk_path) {
    switch (type.storage) {
        case ConfigStorageKind::kKeyValue:
            return std::make_unique<ResourceConfigTypeDir>(type, nullptr, std::move(disk_path));
        case ConfigStorageKind::kSingleFile:
            // The type whose URL name is AFMConfig::kTypeURLName is the one single-file type built
            // with its own class.
            if (type.url_name == AFMConfig::kTypeURLName)
                return std::make_unique<AFMConfig>(type, std::move(disk_path));
            return std::make_unique<ResourceConfigTypeFile>(type, nullptr, std::move(disk_path));
        case ConfigStorageKind::kRawFiles:
            return std::make_unique<ResourceConfigFileDir>(type, nullptr, std::move(disk_path));
        case ConfigStorageKind::kSSLKeyPairs:
            return std::make_unique<ResourceConfigSslCertDir>(type, nullptr, std::move(disk_path));
    }
    // Reached only for a storage value outside the four listed kinds; the caller then gets null.
    return nullptr;
}

int LoadConfigNodeFromDisk(Resource& node, std::string& error) {
    if (auto* dir = dynamic_cast<ResourceConfigDirBase*>(&node)) return dir->LoadFromDisk(error);
    if (auto* dir = dynamic_cast<ResourceConfigFileDir*>(&node)) return dir->LoadFromDisk(error);
    // Only this single-file branch logs its error here; the two directory branches log inside
    // SyncChildrenWithDirectory.
    if (auto* file = dynamic_cast<ResourceConfigFileBase*>(&node)) {
        if (file->LoadFromDisk(error) != 0) {
            Error(WARN, error, "confreaderr");
            return -1;
        }
    }
    return 0;
}

}  // namespace vorn
