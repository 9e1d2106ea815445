// The nodes of an older API version's view. Every view node mirrors the node
// at the same place in the next newer version (its "next" node), which for
// the newest view is the live tree: a directory of a configuration type
// mirrors the type's directory, an object the object of the same name.
//
// Mirrors hold no values of their own. Reading an object walks its
// property links to the next object, so eight views of an object cost eight
// small nodes, not eight copies of its values. Writing translates the
// document into one for the next version and performs the operation there
// (APIVersionOperation).
//
// The mirrors of a directory are kept in step by a watcher on the next
// directory's children: a created, changed or deleted object is reported to
// the version, which creates, updates or deletes its mirror and reports that
// in turn, so each change travels from the live tree down to the oldest
// version, newest first.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "resource/resource_dir.h"
#include "resource/resource_key_value.h"

namespace vorn {

class APIVersion;
class APIVersionConfigMetadata;
class ResourceWatcher;
struct ConfigTypeInfo;
struct ResourceDiff;

// What every mirror shares: its version and the way to its next node.
class APIVersionResource {
  public:
    explicit APIVersionResource(APIVersion& version) : version_(&version) {}
    virtual ~APIVersionResource() = default;

    APIVersion& GetVersion() const { return *version_; }
    // The mirrored node of the next version, or null when it is gone.
    virtual Resource* GetNext() const = 0;
    // This version's schema of the node's objects; null for raw files.
    virtual const APIVersionConfigMetadata* GetVersionMetadata() const = 0;
    // The next node changed as `diff` says (a modification): follow it.
    virtual void NextUpdated(const ResourceDiff& diff) = 0;

  private:
    APIVersion* version_;
};

// A configuration type's directory in a view.
class APIVersionResourceDir : public ResourceDir, public APIVersionResource {
  public:
    // `child_type` is what the objects hold (FileConfig or FileRaw).
    APIVersionResourceDir(std::string_view name, Resource* parent, FileType child_type,
                          APIVersion& version, const ConfigTypeInfo& type);

    // Links the directory to the next version's directory at `next_path`
    // and places the watcher on its children. -1 when the path does not
    // parse.
    int SetNextPath(std::string_view next_path);
    Resource* GetNext() const override;
    const APIVersionConfigMetadata* GetVersionMetadata() const override { return metadata_; }
    // Rebuilds the children from the next directory: mirrors whose next
    // object is gone are removed, missing ones created. Nobody is told.
    void NextUpdated(const ResourceDiff& diff) override;

    // The next directory's child `next` was created, changed or deleted.
    void ChildChanged(const Resource& next, const ResourceDiff& diff);

    // A mirror whose next object has gone without the watchers being told
    // (a create undone after a failed write) is not found.
    Resource* GetChild(std::string_view name) const override;

    FileType GetChildFileType() const override { return child_type_; }
    const ConfigMetadata* GetConfigMetadata(std::string_view child) const override;
    std::string GetDescription() const override;
    DocumentSchema GetDocumentSchema() const override;
    std::string GetPermissionRequired() const override;
    uint32_t GetAllowedOperations() const override;
    bool CanPerformOperation(Operation op) const override;
    time_t GetMTime() const override;
    std::unique_ptr<ResourceAction> CreateOperationAction(Operation op,
                                                          IncomingResourceBase* incoming,
                                                          ResourceActionCallback* callback,
                                                          const Session* session,
                                                          const HTTPContext* context) override;

  private:
    // A new mirror of the next directory's child `name`.
    Resource* MirrorChild(const std::string& name);

    FileType child_type_;
    const ConfigTypeInfo& type_;
    const APIVersionConfigMetadata* metadata_;
    std::string next_path_;
    mutable Resource* next_ = nullptr;
};

// One configuration object in a view: a member of a type directory, or a
// type kept in a single file.
class APIVersionResourceConfig : public ResourceKeyValue, public APIVersionResource {
  public:
    // A member of `parent`, which mirrors the next object's directory.
    APIVersionResourceConfig(std::string_view name, APIVersionResourceDir& parent);
    // A single-file type: `parent` is a plain directory of the view.
    APIVersionResourceConfig(std::string_view name, Resource* parent, APIVersion& version,
                             const APIVersionConfigMetadata* metadata);

    // Links a single-file object to the next object at `next_path` and
    // places the watcher on it. -1 when the path does not parse.
    int SetNextPath(std::string_view next_path);
    Resource* GetNext() const override;
    const APIVersionConfigMetadata* GetVersionMetadata() const override { return metadata_; }
    // Tells the mirror's own watchers of the change under this version's
    // names (nothing when none of the changed properties is known here).
    void NextUpdated(const ResourceDiff& diff) override;

    // The value of this version's property `name`, taken from the next
    // object through the property link.
    ResourceProperty* GetProperty(const PropertyName& name) const override;
    std::string GetDescription() const override;
    DocumentSchema GetDocumentSchema() const override;
    std::string GetPermissionRequired() const override;
    uint32_t GetAllowedOperations() const override;
    bool CanPerformOperation(Operation op) const override;
    time_t GetMTime() const override;
    std::unique_ptr<ResourceAction> CreateOperationAction(Operation op,
                                                          IncomingResourceBase* incoming,
                                                          ResourceActionCallback* callback,
                                                          const Session* session,
                                                          const HTTPContext* context) override;

  private:
    const APIVersionConfigMetadata* metadata_;
    // Single-file objects only: the next object's path, and the object
    // once resolved (the nodes of single-file types live as long as the
    // tree). Members find theirs through their directory.
    std::string next_path_;
    mutable Resource* next_ = nullptr;
};

// "active" of a view and its grouping directories: plain directories that
// know the schemas of the single-file types below them.
class APIVersionActiveDir : public ResourceDir {
  public:
    using ResourceDir::ResourceDir;
    void InsertMetadata(std::string_view name, const ConfigMetadata* metadata);
    const ConfigMetadata* GetConfigMetadata(std::string_view child) const override;

  private:
    std::unordered_map<std::string, const ConfigMetadata*, TransparentStringHash, std::equal_to<>>
        metadata_;
};

}  // namespace vorn
