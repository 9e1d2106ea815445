/*
 * Implements the resource tree node: child ownership, lookup, operation dispatch, link following
 * and child-name ordering. A child is held by a unique_ptr in its parent's children_ map under its
 * name. Register and Unregister keep that map and the parent's sort cache in step, and renaming,
 * reparenting, adopting, detaching and deleting all go through them or through clearing parent_.
 * Unregister is skipped for a node whose parent_ is null, which is how a child destroyed by its
 * parent stays out of the parent's map.
 */
#include "resource/resource.h"

#include <algorithm>

#include "foundation/fatal.h"
#include "foundation/rest_error.h"
#include "resource/resource_action.h"
#include "resource/resource_property.h"

namespace vorn {

Resource::Resource(std::string_view name, Resource* parent, Type type, FileType file_type,
                   uint32_t allowed_operations)
    : name_(name),
      parent_(parent),
      type_(type),
      file_type_(file_type),
      allowed_operations_(allowed_operations) {
    // From here the parent's map owns the node.
    if (parent_ != nullptr) Register();
}

Resource::~Resource() {
    Clear();
    if (parent_ != nullptr) Unregister();
}

// Puts this node into the parent's table under its name. A different node
// that held the name is detached and destroyed: the parent owned it and
// nothing else can reach it any more.
void Resource::Register() {
    // operator[] inserts an empty slot for a new name. If this node already sits in the slot,
    // nothing moves.
    auto& slot = parent_->children_[name_];
    if (slot.get() != this) {
        std::unique_ptr<Resource> displaced = std::move(slot);
        slot.reset(this);
        // Clearing parent_ before displaced leaves scope keeps its destructor from reaching into
        // the parent's table.
        if (displaced) displaced->parent_ = nullptr;
    }
    // Any change to the child set drops the name cache, and GetChildSortCache rebuilds it on its
    // next call.
    parent_->sort_cache_.clear();
}

// Takes this node out of the parent's table without destroying it.
void Resource::Unregister() {
    auto it = parent_->children_.find(name_);
    if (it != parent_->children_.end() && it->second.get() == this) {
        // release() comes before erase, so erasing the entry does not delete a node that may
        // already be in its own destructor.
        it->second.release();
        parent_->children_.erase(it);
    }
    parent_->sort_cache_.clear();
}

Resource* Resource::GetChild(std::string_view name) const {
    auto it = children_.find(name);
    return it == children_.end() ? nullptr : it->second.get();
}

const Resource::Children& Resource::GetChildren() const {
    return children_;
}

const Resource::PropertyTable& Resource::GetProperties() const {
    return properties_;
}

ResourceProperty* Resource::GetProperty(const PropertyName& name) const {
    const PropertyTable& props = GetProperties();
    auto it = props.find(name);
    return it == props.end() ? nullptr : it->second.get();
}

time_t Resource::GetMTime() const {
    return mtime_;
}

uint32_t Resource::GetAllowedOperations() const {
    return allowed_operations_;
}

bool Resource::CanPerformOperation(Operation op) const {
    // For example, mask Read|Modify = 5 and op Create = 2: 5 & 2 is 0, so the answer is false.
    return (GetAllowedOperations() & op) != 0;
}

std::unique_ptr<ResourceAction> Resource::GetActionToPerform(Operation op,
                                                             IncomingResourceBase* incoming,
                                                             ResourceActionCallback* callback,
                                                             const Session* session,
                                                             const HTTPContext* context) {
    if ((GetAllowedOperations() & op) == 0) {
        return std::make_unique<ErrorOperation>(this, callback,
                                                rest_errors::kInvalidOperation.Make());
    }
    return CreateOperationAction(op, incoming, callback, session, context);
}

std::string Resource::GetPermissionRequired() const {
    return {};
}

Resource* Resource::GetSymlinkResource() const {
    return nullptr;
}

Resource* Resource::GetSymlinkedRealResource() const {
    const Resource* node = this;
    for (int hops = 0; node->IsSymLink(); ++hops) {
        // After following 255 links, a node that is still a link gives null. A single link to a
        // plain node passes at hops 0 and ends on its target.
        if (hops == kMaxSymlinkHops) return nullptr;
        node = node->GetSymlinkResource();
        if (node == nullptr) return nullptr;
    }
    return const_cast<Resource*>(node);
}

const std::vector<std::string>& Resource::GetChildSortCache() const {
    const Children& children = GetChildren();
    // An empty cache with children present means it was cleared. With no children, the empty cache
    // is itself the answer.
    if (children.empty() || !sort_cache_.empty()) return sort_cache_;
    sort_cache_.reserve(children.size());
    for (const auto& entry : children) sort_cache_.push_back(entry.first);
    // std::string compares bytes as unsigned values; a prefix sorts first.
    std::sort(sort_cache_.begin(), sort_cache_.end());
    return sort_cache_;
}

std::vector<std::string> Resource::GetAllowedRawTypes() const {
    return {};
}

bool Resource::IsPostAllowed(const HTTPContext*) const {
    return false;
}

void Resource::RequestComplete() {}

std::unique_ptr<ResourceAction> Resource::CreateOperationAction(Operation op, IncomingResourceBase*,
                                                                ResourceActionCallback* callback,
                                                                const Session*,
                                                                const HTTPContext*) {
    if (op != Read) VORN_FATAL("Operation not implemented");
    return std::make_unique<ReadOperation>(this, callback);
}

const DaemonContext* Resource::GetDaemonContext() const {
    const Resource* node = this;
    while (node->parent_ != nullptr) node = node->parent_;
    return node->daemon_context_;
}

ResourcePath Resource::GetPath() const {
    ResourcePath path;
    path.CreateFromResource(*this);
    return path;
}

void Resource::SetName(std::string_view name) {
    if (name == name_) return;
    // Leaving and re-entering the parent rekeys the map under the new name. A sibling already
    // holding that name is destroyed by Register.
    if (parent_ != nullptr) Unregister();
    name_ = name;
    if (parent_ != nullptr) Register();
}

void Resource::SetParent(Resource* parent) {
    if (parent == parent_) return;
    // Walks up from the new parent. Meeting this node means it would become its own ancestor, as
    // when moving a node under its own grandchild.
    for (Resource* up = parent; up != nullptr; up = up->parent_) {
        if (up == this) VORN_FATAL("Resource cannot become its own ancestor");
    }
    if (parent_ != nullptr) Unregister();
    parent_ = parent;
    if (parent_ != nullptr) Register();
}

Resource* Resource::AdoptChild(std::unique_ptr<Resource> child) {
    Resource* raw = child.get();
    if (raw == nullptr) return nullptr;
    // A child that already has this parent is owned by it already.
    if (raw->parent_ == this) {
        child.release();
        return raw;
    }
    raw->SetParent(this);
    // The parent's map owns the node now, so the unique_ptr lets go to avoid a second delete.
    child.release();
    return raw;
}

std::unique_ptr<Resource> Resource::Detach() {
    // A detached node is owned by its creator already.
    if (parent_ == nullptr) return nullptr;
    // Unregister releases the map's pointer without deleting the node, so the caller receives it
    // intact.
    SetParent(nullptr);
    return std::unique_ptr<Resource>(this);
}

void Resource::DeleteChild(std::string_view name) {
    auto it = children_.find(name);
    if (it == children_.end()) return;
    std::unique_ptr<Resource> child = std::move(it->second);
    children_.erase(it);
    sort_cache_.clear();
    // parent_ is cleared before child leaves scope, so its destructor skips Unregister. Its own
    // subtree goes with it through its Clear.
    child->parent_ = nullptr;
}

void Resource::Clear() {
    Children doomed;
    // Swapping empties children_ before any child is destroyed. The children die when doomed
    // leaves scope, after each has its parent_ cleared.
    doomed.swap(children_);
    sort_cache_.clear();
    for (auto& entry : doomed) entry.second->parent_ = nullptr;
}

std::string Resource::Dump() const {
    std::string out = "Resource '" + name_ + "' - ";
    const char* kind = FileTypeToString(file_type_);
    out += kind != nullptr ? kind : "";
    out += '\n';
    for (const std::string& child : GetChildSortCache()) out += " - Child '" + child + "'\n";
    return out;
}

const char* Resource::FileTypeToString(FileType type) {
    switch (type) {
        case FileDirectory:
            return "Directory";
        case FileConfig:
            return "File - config";
        case FileRaw:
            return "File - raw";
        case FileRemoteProxy:
            return "Remote Proxy";
    }
    // This is reached only for a value outside the four enumerators.
    return nullptr;
}

}  // namespace vorn
