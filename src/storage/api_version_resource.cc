/*
 * Implements the view nodes of an older API version: directories, configuration objects, files and
 * status directories. They hold no data of their own; each resolves a next node by path and,
 * through it, the live node at the end of the chain. Property reads go through the version
 * schema's links to the live object, while operations other than reads are handed to an
 * APIVersionOperation aimed at the next node. SetNextPath registers a watcher on the next path,
 * and ChildChanged and NextUpdated turn changes of the next tree into deleted mirrors or renamed
 * diffs before notifying this version's watchers. Next and live nodes are looked up lazily and
 * cached.
 */
#include "storage/api_version_resource.h"

#include "resource/config_metadata.h"
#include "resource/resource_action.h"
#include "resource/resource_hierarchy.h"
#include "resource/resource_path.h"
#include "resource/resource_symlink.h"
#include "storage/api_version.h"
#include "storage/api_version_metadata.h"
#include "storage/api_version_operation.h"
#include "storage/resource_watcher.h"

namespace vorn {

namespace {

// Walks parent links up to the root, so paths resolve from the top of the tree that the node
// belongs to.
Resource* TopOf(const Resource& node) {
    const Resource* top = &node;
    while (top->GetParent()) top = top->GetParent();
    return const_cast<Resource*>(top);
}

// The node at `path` in the tree of `from`, or null.
Resource* Resolve(const Resource& from, std::string_view path) {
    ResourcePath parsed;
    // Paths that do not parse and paths to nodes that do not exist both give null.
    if (parsed.CreateFromString(path, TopOf(from)) != 0 || !parsed.Exists()) return nullptr;
    return parsed.LastResolved();
}

// `value` as a value of the property `name`: itself when it has that name,
// a renamed copy otherwise.
std::shared_ptr<const ResourceProperty> Named(std::shared_ptr<const ResourceProperty> value,
                                              const PropertyName& name) {
    // Null values and values already under `name` are shared as they are; only a different name
    // costs a copy.
    if (!value || value->GetName() == name) return value;
    std::shared_ptr<ResourceProperty> copy = value->Copy();
    copy->SetName(name);
    return copy;
}

// The changes of `diff` under the names `metadata` gives them in its
// version, each value named so and the new ones read through the links
// from `live`; changes of properties the version does not know are left
// out.
ResourceDiff MapDiff(const APIVersionConfigMetadata* metadata, const Resource* live,
                     const ResourceDiff& diff) {
    // Without a version schema, the diff is returned unchanged.
    if (!metadata) return diff;
    ResourceDiff mapped;
    mapped.operation = diff.operation;
    for (const ResourceDiff::Change& change : diff.changes) {
        const APIVersionProperty* link = metadata->GetLinkByNext(change.name);
        // Changes are matched by the next version's name. Properties this version does not know
        // are dropped, and so are custom links, whose values live in this version's object.
        if (!link || link->KeepVersioned()) continue;
        ResourceDiff::Change own = change;
        own.name = link->GetName();
        own.old_value = Named(change.old_value, own.name);
        // The new value always reflects the live object through the link. It is null when the link
        // yields nothing, a renamed live copy when that differs from the diff's new value, and
        // otherwise the diff's own value renamed.
        const ResourceProperty* now = live ? link->CreateProperty(*live) : nullptr;
        if (!now) {
            own.new_value.reset();
        } else if (!change.new_value || !(*change.new_value == *now)) {
            own.new_value = Named(now->Copy(), own.name);
        } else {
            own.new_value = Named(change.new_value, own.name);
        }
        mapped.changes.push_back(std::move(own));
    }
    return mapped;
}

// The action of a view node: reads are the node's own, everything else is
// passed on to the next node.
std::unique_ptr<ResourceAction> VersionAction(Resource& node, APIVersionResource& mirror,
                                              Resource::Operation op,
                                              IncomingResourceBase* incoming,
                                              ResourceActionCallback* callback,
                                              const Session* session, const HTTPContext* context) {
    // Reads are answered from this node's own properties, which already read through the links.
    if (op == Resource::Read) return std::make_unique<ReadOperation>(&node, callback);
    return std::make_unique<APIVersionOperation>(&node, mirror, callback, op, incoming, session,
                                                 context);
}

}  // namespace

// ---- APIVersionResource ----

void APIVersionResource::PropertiesUpdated(const Resource& self, const ResourceDiff* diff) {
    // Null and empty diffs notify no one.
    if (diff && !diff->Empty()) ResourceWatcher::Notify(&self, diff);
}

// ---- APIVersionResourceDir ----

APIVersionResourceDir::APIVersionResourceDir(std::string_view name, Resource* parent,
                                             FileType child_type, APIVersion& version,
                                             const ConfigTypeInfo& type)
    : ResourceDir(name, parent, Read | Create),
      APIVersionResource(version),
      child_type_(child_type),
      type_(type),
      metadata_(child_type == FileConfig
                    ? APIVersionConfigMetadata::For(version.GetName(), type, this)
                    : nullptr) {}

// A path that does not parse returns -1 and leaves the previous path and cache untouched.
// Otherwise the next-node cache is cleared for a fresh lookup, and the children of the next path
// are watched with the version's callback. The version then maps the path text back to this
// directory.
int APIVersionResourceDir::SetNextPath(std::string_view next_path) {
    ResourcePath parsed;
    if (parsed.CreateFromString(next_path) != 0) return -1;
    next_path_ = std::string(next_path);
    next_ = nullptr;
    ResourceWatcher::ForChildren(parsed, &APIVersion::APIWatcherCallback);
    GetVersion().AddPathMapping(ResourceWatcher::PathText(parsed), this);
    return 0;
}

Resource* APIVersionResourceDir::GetNext() const {
    // A failed lookup stays null and is tried again on the next call.
    if (!next_) next_ = Resolve(*this, next_path_);
    return next_;
}

Resource* APIVersionResourceDir::GetLive() const {
    if (!live_) {
        Resource* next = GetNext();
        auto* mirror = dynamic_cast<const APIVersionResource*>(next);
        // When the next node is itself a view, its live node is taken, so a chain of versions
        // collapses to the live node. Otherwise the next node is the live one.
        live_ = mirror ? mirror->GetLive() : next;
    }
    return live_;
}

// Drops each mirror whose live counterpart is gone. Names are collected first so the children are
// not deleted while being iterated.
void APIVersionResourceDir::NextUpdated(const ResourceDiff&) {
    const Resource* live = GetLive();
    std::vector<std::string> gone;
    for (const auto& [name, child] : GetChildren())
        if (!live || !live->GetChild(name)) gone.push_back(name);
    for (const std::string& name : gone) DeleteChild(name);
}

void APIVersionResourceDir::ChildChanged(const Resource& next, const ResourceDiff& diff) {
    const std::string& name = next.GetName();
    // Without a mirror here no older version has one: nothing to follow.
    Resource* mirror = Resource::GetChild(name);
    if (!mirror) return;
    if (diff.operation == Delete) {
        // Older versions first drop their mirrors of this one, then it goes.
        ResourceWatcher::Notify(mirror, Delete);
        DeleteChild(name);
        return;
    }
    // Configuration mirrors rename the diff into this version before notifying. Other mirrors pass
    // it on as it is.
    if (auto* config = dynamic_cast<APIVersionResourceConfig*>(mirror)) {
        config->NextUpdated(diff);
    } else {
        ResourceWatcher::Notify(mirror, &diff);
    }
}

Resource* APIVersionResourceDir::GetChild(std::string_view name) const {
    const Resource* live = GetLive();
    // Only names present in the live directory get mirrors, and an existing mirror is returned
    // before any new one is made.
    if (!live || !live->GetChild(name)) return nullptr;
    if (Resource* mirror = ResourceDir::GetChild(name)) return mirror;
    // The next version's mirror first, so that deletes find every mirror
    // on their way down.
    if (auto* next = dynamic_cast<const APIVersionResourceDir*>(GetNext()))
        if (!next->GetChild(name)) return nullptr;
    // The const_cast lets a const lookup make the mirror on demand.
    return const_cast<APIVersionResourceDir*>(this)->MirrorChild(std::string(name));
}

const std::vector<std::string>& APIVersionResourceDir::GetChildSortCache() const {
    const Resource* live = GetLive();
    // Children are listed in the live directory's order. The directory's own order is used only
    // when there is no live node.
    return live ? live->GetChildSortCache() : ResourceDir::GetChildSortCache();
}

Resource* APIVersionResourceDir::MirrorChild(const std::string& name) {
    ResourcePath next_child;
    if (next_child.CreateFromString(next_path_ + "/" + name, TopOf(*this)) == 0)
        if (Resource* own = GetVersion().GetCustomResource(next_child, this)) return own;
    // Configuration directories mirror each object with a view that reads its values through the
    // links.
    if (child_type_ == FileConfig) return new APIVersionResourceConfig(name, *this);
    // A file's bytes are the same in every version: the view links to it.
    const Resource* next = GetNext();
    const Resource* file = next ? next->Resource::GetChild(name) : nullptr;
    // The link points at the next node's child when that child exists, and is made by path
    // otherwise.
    if (file) return new ResourceSymLink(name, this, *file);
    return new ResourceSymLink(name, this, next_path_ + "/" + name);
}

std::vector<std::string> APIVersionResourceDir::GetChildAllowedRawTypes() const {
    const auto* live = dynamic_cast<const ResourceDir*>(GetLive());
    // A live node that is missing or is not a directory gives no allowed types.
    return live ? live->GetChildAllowedRawTypes() : std::vector<std::string>();
}

const ConfigMetadata* APIVersionResourceDir::GetConfigMetadata(std::string_view) const {
    return metadata_;
}

std::string APIVersionResourceDir::GetDescription() const {
    return std::string(type_.description);
}

Resource::DocumentSchema APIVersionResourceDir::GetDocumentSchema() const {
    DocumentSchema schema{metadata_, GetDescription()};
    // Views never serve a schema of their own.
    schema.schema_served = false;
    return schema;
}

std::string APIVersionResourceDir::GetPermissionRequired() const {
    return std::string(type_.permission);
}

uint32_t APIVersionResourceDir::GetAllowedOperations() const {
    // What the live directory allows: a view cannot do more.
    const Resource* live = GetLive();
    // Masking keeps the view within its own operations, so a directory can never allow more than
    // Read and Create. With no live node only Read remains.
    return live ? live->GetAllowedOperations() & (Read | Create) : Read;
}

bool APIVersionResourceDir::CanPerformOperation(Operation op) const {
    return (GetAllowedOperations() & op) != 0;
}

time_t APIVersionResourceDir::GetMTime() const {
    const Resource* live = GetLive();
    return live ? live->GetMTime() : 0;
}

std::unique_ptr<ResourceAction> APIVersionResourceDir::CreateOperationAction(
    Operation op, IncomingResourceBase* incoming, ResourceActionCallback* callback,
    const Session* session, const HTTPContext* context) {
    return VersionAction(*this, *this, op, incoming, callback, session, context);
}

// ---- APIVersionResourceConfig ----

APIVersionResourceConfig::APIVersionResourceConfig(std::string_view name,
                                                   APIVersionResourceDir& parent)
    : ResourceKeyValue(name, &parent, Versioned, Read | Modify | Delete),
      APIVersionResource(parent.GetVersion()) {}

APIVersionResourceConfig::APIVersionResourceConfig(std::string_view name, Resource* parent,
                                                   APIVersion& version, uint32_t allowed_operations)
    : ResourceKeyValue(name, parent, Versioned, allowed_operations), APIVersionResource(version) {}

const APIVersionConfigMetadata* APIVersionResourceConfig::GetVersionMetadata() const {
    // The parent is cast without a check, so this form applies only to objects inside a versioned
    // directory.
    return static_cast<const APIVersionResourceDir*>(GetParent())->GetVersionMetadata();
}

// Members are found through their directory's checked lookup; their own
// next and live objects come from the directories' tables as they are.
Resource* APIVersionResourceConfig::GetNext() const {
    const auto* dir = static_cast<const APIVersionResourceDir*>(GetParent());
    const Resource* next_dir = dir ? dir->GetNext() : nullptr;
    return next_dir ? next_dir->Resource::GetChild(GetName()) : nullptr;
}

Resource* APIVersionResourceConfig::GetLive() const {
    const auto* dir = static_cast<const APIVersionResourceDir*>(GetParent());
    const Resource* live_dir = dir ? dir->GetLive() : nullptr;
    return live_dir ? live_dir->Resource::GetChild(GetName()) : nullptr;
}

void APIVersionResourceConfig::NextUpdated(const ResourceDiff& diff) {
    // The next version's diff is renamed into this version's names and values before this object's
    // watchers hear of it.
    ResourceDiff mapped = MapDiff(GetVersionMetadata(), GetLive(), diff);
    PropertiesUpdated(*this, &mapped);
}

ResourceProperty* APIVersionResourceConfig::GetProperty(const PropertyName& name) const {
    const APIVersionConfigMetadata* metadata = GetVersionMetadata();
    const APIVersionProperty* link = metadata ? metadata->GetLink(name) : nullptr;
    if (!link) return nullptr;
    // Custom values are kept in this object; all other values are read from the live object
    // through the link.
    if (link->KeepVersioned()) return ResourceKeyValue::GetProperty(name);
    const Resource* live = GetLive();
    return live ? link->CreateProperty(*live) : nullptr;
}

std::string APIVersionResourceConfig::GetDescription() const {
    const Resource* live = GetLive();
    return live ? live->GetDocumentSchema().description : std::string();
}

Resource::DocumentSchema APIVersionResourceConfig::GetDocumentSchema() const {
    DocumentSchema schema{GetVersionMetadata(), GetDescription()};
    schema.schema_served = false;
    return schema;
}

std::string APIVersionResourceConfig::GetPermissionRequired() const {
    const Resource* live = GetLive();
    return live ? live->GetPermissionRequired() : std::string();
}

uint32_t APIVersionResourceConfig::GetAllowedOperations() const {
    const Resource* live = GetLive();
    // Masking caps the view at Read, Modify and Delete. Without a live node only Read remains.
    return live ? live->GetAllowedOperations() & (Read | Modify | Delete) : Read;
}

bool APIVersionResourceConfig::CanPerformOperation(Operation op) const {
    return (GetAllowedOperations() & op) != 0;
}

time_t APIVersionResourceConfig::GetMTime() const {
    const Resource* live = GetLive();
    return live ? live->GetMTime() : 0;
}

std::unique_ptr<ResourceAction> APIVersionResourceConfig::CreateOperationAction(
    Operation op, IncomingResourceBase* incoming, ResourceActionCallback* callback,
    const Session* session, const HTTPContext* context) {
    return VersionAction(*this, *this, op, incoming, callback, session, context);
}

// ---- APIVersionResourceFile ----

APIVersionResourceFile::APIVersionResourceFile(std::string_view name, Resource* parent,
                                               APIVersion& version,
                                               const APIVersionConfigMetadata* metadata)
    : APIVersionResourceConfig(name, parent, version, Read | Modify), metadata_(metadata) {}

// Unlike the directory, both the next and live caches are cleared here, and the watch covers the
// file itself rather than its children.
int APIVersionResourceFile::SetNextPath(std::string_view next_path) {
    ResourcePath parsed;
    if (parsed.CreateFromString(next_path) != 0) return -1;
    next_path_ = std::string(next_path);
    next_ = live_ = nullptr;
    ResourceWatcher::ForFile(parsed, &APIVersion::APIWatcherCallback);
    GetVersion().AddPathMapping(ResourceWatcher::PathText(parsed), this);
    return 0;
}

Resource* APIVersionResourceFile::GetNext() const {
    if (!next_) next_ = Resolve(*this, next_path_);
    return next_;
}

Resource* APIVersionResourceFile::GetLive() const {
    if (!live_) {
        Resource* next = GetNext();
        auto* mirror = dynamic_cast<const APIVersionResource*>(next);
        live_ = mirror ? mirror->GetLive() : next;
    }
    return live_;
}

// ---- APIVersionStatusDir ----

APIVersionStatusDir::APIVersionStatusDir(std::string_view name, Resource* parent,
                                         std::string next_path)
    : ResourceDir(name, parent), next_path_(std::move(next_path)) {}

Resource* APIVersionStatusDir::GetNext() const {
    // The next node is resolved on every call, with no cache.
    return Resolve(*this, next_path_);
}

Resource* APIVersionStatusDir::GetChild(std::string_view name) const {
    Resource* own = ResourceDir::GetChild(name);
    // The local status entry is always this directory's own and never comes from the next version.
    if (name == kLocalStatusName) return own;
    const Resource* next_status = GetNext();
    const Resource* next = next_status ? next_status->GetChild(name) : nullptr;
    auto* self = const_cast<APIVersionStatusDir*>(this);
    if (!next) {
        // The member left the cluster configuration.
        if (own) self->DeleteChild(name);
        return nullptr;
    }
    if (own) return own;
    // The local member under its cluster name is this version's own view
    // of it; any other member is reached through the next version.
    const Resource* next_local = next_status->GetChild(kLocalStatusName);
    // A member that is the same node as the next version's local entry is linked to this
    // directory's own local entry. If this directory has no local entry, it falls back to the next
    // version's node.
    if (next_local && next->GetSymlinkedRealResource() == next_local->GetSymlinkedRealResource())
        if (const Resource* local = ResourceDir::GetChild(kLocalStatusName))
            return new ResourceSymLink(name, self, *local);
    return new ResourceSymLink(name, self, *next);
}

const std::vector<std::string>& APIVersionStatusDir::GetChildSortCache() const {
    const Resource* next = GetNext();
    return next ? next->GetChildSortCache() : ResourceDir::GetChildSortCache();
}

// ---- APIVersionActiveDir ----

void APIVersionActiveDir::InsertMetadata(std::string_view name, const ConfigMetadata* metadata) {
    // A later insert under the same name replaces the earlier metadata.
    metadata_[std::string(name)] = metadata;
}

const ConfigMetadata* APIVersionActiveDir::GetConfigMetadata(std::string_view child) const {
    auto it = metadata_.find(child);
    // Children with no inserted metadata get null.
    return it == metadata_.end() ? nullptr : it->second;
}

}  // namespace vorn
