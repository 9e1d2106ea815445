/*
 * Implements link nodes that answer for a target node found again on every call. Each overridden
 * accessor calls ResolveTarget. ResolveTarget refreshes the stored path against the root of the
 * tree the link hangs in, and returns the resolved node only when the whole path exists. When
 * resolution fails, the accessors fall back to the link's own base-class data. A mutable flag,
 * shared across calls, stops a link from re-entering its own resolution. The hidden variant
 * differs only in clearing its listed flag after construction.
 */
#include "resource/resource_symlink.h"

namespace vorn {

namespace {

// The topmost ancestor of a node that has a parent; null for a detached
// node, whose own subtree is no tree to resolve paths in.
Resource* TreeRootOf(const Resource& node) {
    if (node.GetParent() == nullptr) return nullptr;
    Resource* top = node.GetParent();
    while (top->GetParent() != nullptr) top = top->GetParent();
    return top;
}

}  // namespace

ResourceSymLink::ResourceSymLink(std::string_view name, Resource* parent, const Resource& target)
    : Resource(name, parent, target.GetType(), target.GetFileType(),
               target.GetAllowedOperations()) {
    target_.CreateFromResource(target);
}

ResourceSymLink::ResourceSymLink(std::string_view name, Resource* parent,
                                 std::string_view target_path)
    : Resource(name, parent, Stored, FileDirectory, Read) {
    Resource* root = TreeRootOf(*this);
    // A non-zero parse result clears the path, so IsSet stays false and every later ResolveTarget
    // returns null at once.
    if (target_.CreateFromString(target_path, root) != 0) target_.Clear();
}

Resource* ResourceSymLink::ResolveTarget() const {
    // The flag is raised before RefreshResources, so a nested call that reaches this same link
    // sees it and returns null. For example, if link A's path runs through A, A.GetChild resolves,
    // walks into A, and the inner A.GetChild gets null.
    if (resolving_ || !target_.IsSet()) return nullptr;
    resolving_ = true;
    target_.RefreshResources(TreeRootOf(*this));
    // LastResolved is used only when Exists reports the full path resolved; a partly resolved path
    // gives null.
    Resource* node = target_.Exists() ? target_.LastResolved() : nullptr;
    // Cleared on every outcome, so the next call resolves afresh.
    resolving_ = false;
    return node;
}

Resource* ResourceSymLink::GetSymlinkResource() const {
    return ResolveTarget();
}

Resource* ResourceSymLink::GetChild(std::string_view name) const {
    Resource* target = ResolveTarget();
    return target != nullptr ? target->GetChild(name) : nullptr;
}

const Resource::Children& ResourceSymLink::GetChildren() const {
    Resource* target = ResolveTarget();
    return target != nullptr ? target->GetChildren() : Resource::GetChildren();
}

const Resource::PropertyTable& ResourceSymLink::GetProperties() const {
    Resource* target = ResolveTarget();
    return target != nullptr ? target->GetProperties() : Resource::GetProperties();
}

time_t ResourceSymLink::GetMTime() const {
    Resource* target = ResolveTarget();
    return target != nullptr ? target->GetMTime() : 0;
}

const std::vector<std::string>& ResourceSymLink::GetChildSortCache() const {
    Resource* target = ResolveTarget();
    return target != nullptr ? target->GetChildSortCache() : Resource::GetChildSortCache();
}

ResourceHiddenSymLink::ResourceHiddenSymLink(std::string_view name, Resource* parent,
                                             const Resource& target)
    : ResourceSymLink(name, parent, target) {
    // Runs after the base constructor; apart from being unlisted, the link behaves exactly like
    // its base.
    SetListed(false);
}

ResourceHiddenSymLink::ResourceHiddenSymLink(std::string_view name, Resource* parent,
                                             std::string_view target_path)
    : ResourceSymLink(name, parent, target_path) {
    SetListed(false);
}

}  // namespace vorn
