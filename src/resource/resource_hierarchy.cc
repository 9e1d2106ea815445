/*
 * Builds the fixed resource tree from the generated configuration-type table, and grafts
 * mirror-path links onto an existing tree. Typed nodes and the local status directory come from
 * the optional factories, with read-only placeholders otherwise. BuildResourceHierarchy makes the
 * version skeleton first, then one node per type under its group directory, then the status
 * branch. The returned struct keeps raw pointers into the tree that `root` owns. AddMirrorMapping
 * resolves both paths against the root, creates missing intermediate directories hidden from
 * listings, and ends the link path in a hidden link.
 */
#include "resource/resource_hierarchy.h"

#include "foundation/log.h"
#include "resource/resource_dir.h"
#include "resource/resource_key_value.h"
#include "resource/resource_path.h"
#include "resource/resource_symlink.h"
#include "schema/config_types.h"

namespace vorn {

namespace {

// Stand-ins until the typed nodes are plugged in. They allow only Read: the
// base class has no action for any other operation. The directories answer
// their type's schema already.
class PlaceholderTypeDir : public ResourceDir {
  public:
    PlaceholderTypeDir(const ConfigTypeInfo& type, Resource* parent)
        : ResourceDir(type.leaf, parent, Read), type_(type) {}
    std::string GetPermissionRequired() const override { return std::string(type_.permission); }
    // Every child name gets the type's schema, which the empty-name query in GetDocumentSchema
    // relies on.
    const ConfigMetadata* GetConfigMetadata(std::string_view) const override {
        return type_.metadata();
    }
    std::string GetDescription() const override { return std::string(type_.description); }

  private:
    // A reference to the table row, so the row must outlive this directory.
    const ConfigTypeInfo& type_;
};

class PlaceholderSingleFile : public ResourceKeyValue {
  public:
    PlaceholderSingleFile(const ConfigTypeInfo& type, Resource* parent)
        : ResourceKeyValue(type.leaf, parent, Stored, Read), permission_(type.permission) {}
    std::string GetPermissionRequired() const override { return std::string(permission_); }

  private:
    // A view into the table row's permission text, which must outlive this node.
    std::string_view permission_;
};

Resource* MakeTypeNode(const ConfigTypeInfo& type, Resource& parent,
                       const ResourceHierarchyOptions& options) {
    // An absent factory, or one answering null, falls through to a placeholder.
    if (options.make_type) {
        std::string disk_path = options.conf_dir + "/" + std::string(type.disk_path);
        if (std::unique_ptr<Resource> made = options.make_type(type, disk_path)) {
            // Whatever name the factory gave it, the node is renamed to the type's leaf before the
            // parent adopts it.
            made->SetName(type.leaf);
            return parent.AdoptChild(std::move(made));
        }
    }
    if (type.storage == ConfigStorageKind::kSingleFile)
        return new PlaceholderSingleFile(type, &parent);
    return new PlaceholderTypeDir(type, &parent);
}

Resource* MakeLocalStatus(Resource& status, const ResourceHierarchyOptions& options) {
    if (options.make_local_status) {
        if (std::unique_ptr<Resource> made = options.make_local_status()) {
            made->SetName(kLocalStatusName);
            return status.AdoptChild(std::move(made));
        }
    }
    auto* local = new ResourceDir(kLocalStatusName, &status);
    auto* backups = new ResourceDir("backups", local);
    new ResourceDir("full", backups);
    new ResourceDynamic("information", local, Resource::Read);
    new ResourceDynamic("state", local, Resource::Read);
    new ResourceDir("statistics", local);
    return local;
}

}  // namespace

Resource* ResourceHierarchy::TypeDirectory(std::string_view url_name) const {
    // Null before the tree is built, for an unknown URL name, or when the type's group directory
    // is missing.
    if (active == nullptr) return nullptr;
    const ConfigTypeInfo* type = FindConfigTypeByURL(url_name);
    if (type == nullptr) return nullptr;
    Resource* parent = active;
    if (!type->group.empty()) parent = active->GetChild(type->group);
    return parent != nullptr ? parent->GetChild(type->leaf) : nullptr;
}

ResourceHierarchy BuildResourceHierarchy(const ResourceHierarchyOptions& options) {
    ResourceHierarchy tree;
    tree.root = std::make_unique<ResourceDir>("", nullptr);
    tree.api = new ResourceDir("api", tree.root.get());
    tree.tm = new ResourceDir("tm", tree.api);
    tree.version = new ResourceDir(kLiveVersion, tree.tm);
    tree.config = new ResourceDir("config", tree.version);
    tree.active = new ResourceDir("active", tree.config);

    for (const ConfigTypeInfo& type : GeneratedConfigTypes()) {
        Resource* parent = tree.active;
        if (!type.group.empty()) {
            // A group directory is made by the first type row that names it and reused by later
            // rows of the same group.
            parent = tree.active->GetChild(type.group);
            if (parent == nullptr) parent = new ResourceDir(type.group, tree.active);
        }
        Resource* node = MakeTypeNode(type, *parent, options);
        // On-disk names may hold "/": such a link cannot be reached by URL,
        // only by the storage layer's lookups relative to "active".
        if (!type.hidden_link.empty()) {
            // The hidden link always hangs under "active", even for a type whose node sits in a
            // group directory.
            new ResourceHiddenSymLink(type.hidden_link, tree.active, *node);
        }
    }

    tree.status = new ResourceDir("status", tree.version);
    tree.local_status = MakeLocalStatus(*tree.status, options);
    const std::string& member = options.local_cluster_name;
    // An empty name leaves local_link null, as the clash below also does.
    if (member.empty()) {
        // Nothing to link.
    } else if (member == kLocalStatusName) {
        // A link under the status directory's own name would replace it.
        Error(WARN, "REST API: local traffic manager name clashes with '" + member + "'",
              "configdresource");
    } else {
        tree.local_link = new ResourceSymLink(member, tree.status, *tree.local_status);
    }
    return tree;
}

int AddMirrorMapping(Resource& root, std::string_view absolute_path, std::string_view symlink_path,
                     std::string& error) {
    ResourcePath absolute;
    if (absolute.CreateFromString(absolute_path, &root) != 0 || !absolute.Exists()) {
        error = "REST API: Proxy mirror mapping contains absolute resource that does not exist: " +
                std::string(absolute_path);
        return -1;
    }
    ResourcePath link;
    // With fewer than two elements there is no name left for the link itself.
    if (link.CreateFromString(symlink_path, &root) != 0 || link.Count() < 2) {
        error = "REST API: Proxy mirror mapping contains an invalid symlink path: " +
                std::string(symlink_path);
        return -1;
    }
    if (link.Exists()) {
        error = "REST API: Proxy mirror mapping contains absolute symlink that already exists: " +
                std::string(symlink_path);
        return -1;
    }
    for (const auto& element : link.Elements()) {
        // An empty name after the first element can name neither a directory nor the link; only
        // the first element may be empty.
        if (&element != &link.Elements().front() && element.name.empty()) {
            error = "REST API: Proxy mirror mapping contains an invalid symlink path: " +
                    std::string(symlink_path);
            return -1;
        }
    }

    // Nodes are added to the real node behind any link on the way, where a
    // lookup through the link will find them.
    Resource* parent = link.Element(0).resource;
    const int last = link.Count() - 1;
    // For elements root, "mirror", "*", "x": at i=1 "mirror" becomes a WildcardDir because the
    // next name is "*", at i=2 "*" becomes a plain directory, and "x" becomes the link after the
    // loop. Elements that already resolve are reused as they are.
    for (int i = 1; i < last && parent != nullptr; ++i) {
        Resource* existing = link.Element(i).resource;
        if (existing != nullptr) {
            parent = existing;
            continue;
        }
        Resource* owner = parent->GetSymlinkedRealResource();
        // A parent whose link leads nowhere stops the walk; the check after the loop turns that
        // into an error.
        if (owner == nullptr) break;
        Resource* dir;
        if (link.Element(i + 1).name == WildcardDir::kWildcardName) {
            dir = new WildcardDir(link.Element(i).name, owner);
        } else {
            dir = new ResourceDir(link.Element(i).name, owner);
        }
        // Made directories are unlisted, so mirror paths do not show in their parents' listings.
        dir->SetListed(false);
        parent = dir;
    }
    Resource* owner = parent != nullptr ? parent->GetSymlinkedRealResource() : nullptr;
    if (owner == nullptr) {
        error = "REST API: Proxy mirror mapping contains an invalid symlink path: " +
                std::string(symlink_path);
        return -1;
    }
    // The link is given the absolute path as text, not the resolved node.
    new ResourceHiddenSymLink(link.LastName(), owner, absolute_path);
    return 0;
}

}  // namespace vorn
