// Links: a node that stands for another node of the tree. The target is kept
// as a path, not a pointer, and re-resolved from the root on every use, so a
// link survives its target being deleted and re-created, and a link whose
// target is gone simply resolves to nothing.
#pragma once

#include <string_view>

#include "resource/resource.h"
#include "resource/resource_path.h"

namespace vorn {

class ResourceSymLink : public Resource {
  public:
    // Takes the target's type, file type and allowed operations as they are
    // now, and the target's path.
    ResourceSymLink(std::string_view name, Resource* parent, const Resource& target);
    // A link to a path that need not exist yet: Stored, FileDirectory, Read.
    // `target_path` is parsed as a request path; one that does not parse
    // leaves a link that never resolves.
    ResourceSymLink(std::string_view name, Resource* parent, std::string_view target_path);

    // These answer for the resolved target; an unresolvable target gives no
    // child, the link's own (empty) tables, time 0 and the link's own cache.
    Resource* GetChild(std::string_view name) const override;
    const Children& GetChildren() const override;
    const PropertyTable& GetProperties() const override;
    time_t GetMTime() const override;
    const std::vector<std::string>& GetChildSortCache() const override;

    // The resolved target (one hop), or null.
    Resource* GetSymlinkResource() const override;
    bool IsSymLink() const override { return true; }

    const ResourcePath& GetTargetPath() const { return target_; }

  private:
    // Re-resolves the target. A link met again while its own target is being
    // resolved (a target path that passes through the link itself, or a
    // cycle of links) answers null instead of recursing without end.
    Resource* ResolveTarget() const;

    mutable ResourcePath target_;
    mutable bool resolving_ = false;
};

// A link that is left out of its parent's listing but stays addressable.
// Beside the configuration type directories such links carry the names the
// directories have on disk, for the storage and replication layers.
class ResourceHiddenSymLink : public ResourceSymLink {
  public:
    ResourceHiddenSymLink(std::string_view name, Resource* parent, const Resource& target);
    ResourceHiddenSymLink(std::string_view name, Resource* parent, std::string_view target_path);
};

}  // namespace vorn
