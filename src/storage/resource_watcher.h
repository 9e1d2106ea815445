// Callbacks on changes of configuration resources. Code that must react when
// an object changes, whoever changed it, registers a watcher on a path: on
// one resource (file), on every direct child of a directory (children) or
// on every resource below a directory at any depth (all). The resource tree
// reports each applied change, delete and reload through Notify, which
// calls the matching watchers synchronously, after the change is complete
// in memory.
//
// Paths are compared in their plain text form: "/" followed by the names
// below the root joined by "/", without a trailing "/".
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "resource/property_name.h"
#include "resource/resource.h"

namespace vorn {

class ResourceConfig;
class ResourceDir;
class ResourcePath;

// What one change did to a resource: the operation and, for a modification,
// the properties whose values differ (a null side means the property was
// absent on that side). Values are shared copies, so a diff may be copied
// freely and outlives the resource's own values.
struct ResourceDiff {
    struct Change {
        PropertyName name;
        std::shared_ptr<const ResourceProperty> old_value;
        std::shared_ptr<const ResourceProperty> new_value;
        bool is_password = false;
    };

    Resource::Operation operation = Resource::Modify;
    std::vector<Change> changes;

    // A modification that changed nothing.
    bool Empty() const { return operation == Resource::Modify && changes.empty(); }
    // The change of `name`, or null.
    const Change* Find(const PropertyName& name) const;
};

class ResourceWatcher {
  public:
    enum Type : int { kFile = 0, kChildren = 1, kAll = 2 };
    using Callback = void (*)(const Resource& resource, const ResourceDiff& diff);

    // Creates the three tables; watchers registered before are dropped.
    static void Init();
    // Drops every watcher (tests and shutdown).
    static void Shutdown();

    // Each registers a new watcher and answers it; the watcher belongs to
    // its table until StopWatcher().
    static ResourceWatcher* ForFile(const ResourcePath& path, Callback callback);
    static ResourceWatcher* ForFile(const ResourceConfig& resource, Callback callback);
    static ResourceWatcher* ForChildren(const ResourcePath& path, Callback callback);
    static ResourceWatcher* ForChildren(const ResourceDir& dir, Callback callback);
    static ResourceWatcher* ForAll(const ResourceDir& dir, Callback callback);
    static ResourceWatcher* AddWatcher(Type type, std::string path, Callback callback);

    // Reports a change: the file watchers of the resource, the children
    // watchers of its parent, then the "all" watchers of every ancestor from
    // the parent up to the root. Null resource or diff: nothing happens.
    static void Notify(const Resource* resource, const ResourceDiff* diff);
    // The same for a change told only by its operation (Create for a
    // created or replaced file, Delete for a removal): an empty diff of
    // that kind is passed.
    static void Notify(const Resource* resource, Resource::Operation operation);
    // Runs only the "all" watchers for the resource, with an empty
    // modification diff.
    static void NotifyAll(Resource* resource);

    // The plain path text of a resource or of a parsed path.
    static std::string PathText(const Resource& resource);
    static std::string PathText(const ResourcePath& path);

    // Removes the watcher from its table and destroys it. Safe from inside
    // any watcher's callback, this one's included; the watcher must not be
    // used afterwards.
    void StopWatcher();

    Type GetWatcherType() const { return type_; }
    const std::string& GetWatchedPath() const { return path_; }

    // Internal to the watcher tables.
    void Call(const Resource& resource, const ResourceDiff& diff);
    static void Destroy(ResourceWatcher* watcher);

  private:
    ResourceWatcher(Type type, std::string path, Callback callback)
        : type_(type), path_(std::move(path)), callback_(callback) {}

    Type type_;
    std::string path_;
    Callback callback_;
};

}  // namespace vorn
