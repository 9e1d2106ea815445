// The nodes of an older API version's view. Every view node mirrors the node
// at the same place in the next newer version (its "next" node), which for
// the newest view is the live tree: a directory of a configuration type
// mirrors the type's directory, an object the object of the same name.
//
// Mirrors hold no values of their own: reading an object takes each value
// from the live object through the property link, so a view costs a small
// node per object, not a copy of its values. Writing translates the
// document into one for the next version and performs the operation there
// (APIVersionOperation), version by version.
//
// A directory's view lists the live directory's names and makes the mirror
// of an object when the object is first looked up through it, after the
// next version's mirror: a version that holds a mirror implies every newer
// version does, and views of objects nobody asks for through an older
// version cost nothing. A watcher on the next directory's children follows
// changes and deletes of the objects that have mirrors: the version updates
// or deletes its mirror and reports that in turn, so each change travels
// from the live tree down to the oldest version, newest first.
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
    // The live node at the end of the chain, or null when it is gone.
    // Reads go there at once: every property a version knows stands for
    // one live property, whatever the versions between call it.
    virtual Resource* GetLive() const = 0;
    // This version's schema of the node's objects; null for raw files.
    virtual const APIVersionConfigMetadata* GetVersionMetadata() const = 0;
    // The next node changed as `diff` says (a modification): follow it.
    virtual void NextUpdated(const ResourceDiff& diff) = 0;

  protected:
    // Tells the watchers of `self` (this mirror) of `diff`, unless it is a
    // modification that changed nothing. The next older version's mirror
    // watches this one, so the change travels on.
    static void PropertiesUpdated(const Resource& self, const ResourceDiff* diff);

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
    Resource* GetLive() const override;
    const APIVersionConfigMetadata* GetVersionMetadata() const override { return metadata_; }
    // Removes the mirrors whose live object has gone without the watchers
    // being told (a reload from disk). Nobody is told.
    void NextUpdated(const ResourceDiff& diff) override;

    // The next directory's child `next` was created, changed or deleted.
    void ChildChanged(const Resource& next, const ResourceDiff& diff);

    // The mirror of the live object `name`, made on first use; null when
    // there is no such live object (a mirror left behind by a change nobody
    // was told of is not found either).
    Resource* GetChild(std::string_view name) const override;
    // The live directory's names.
    const std::vector<std::string>& GetChildSortCache() const override;
    // GetChildren holds only the mirrors made so far.

    FileType GetChildFileType() const override { return child_type_; }
    // The live directory's.
    std::vector<std::string> GetChildAllowedRawTypes() const override;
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
    // Type directories live as long as their tree: found once, kept.
    mutable Resource* next_ = nullptr;
    mutable Resource* live_ = nullptr;
};

// One configuration object in a view, a member of a type directory. It
// holds nothing but its name: a view of many objects costs one small node
// per object and version.
class APIVersionResourceConfig : public ResourceKeyValue, public APIVersionResource {
  public:
    // A member of `parent`, which mirrors the next object's directory.
    APIVersionResourceConfig(std::string_view name, APIVersionResourceDir& parent);

    Resource* GetNext() const override;
    Resource* GetLive() const override;
    const APIVersionConfigMetadata* GetVersionMetadata() const override;
    // Tells the mirror's own watchers of the change under this version's
    // names, each value as this version reads it now (nothing when none of
    // the changed properties is known here).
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

  protected:
    APIVersionResourceConfig(std::string_view name, Resource* parent, APIVersion& version,
                             uint32_t allowed_operations);
};

// A type kept in a single file, in a view: the object hangs in a plain
// directory of the view and links to the next object itself.
class APIVersionResourceFile : public APIVersionResourceConfig {
  public:
    APIVersionResourceFile(std::string_view name, Resource* parent, APIVersion& version,
                           const APIVersionConfigMetadata* metadata);

    // Links the object to the next object at `next_path` and places the
    // watcher on it. -1 when the path does not parse.
    int SetNextPath(std::string_view next_path);
    Resource* GetNext() const override;
    Resource* GetLive() const override;
    const APIVersionConfigMetadata* GetVersionMetadata() const override { return metadata_; }

  private:
    const APIVersionConfigMetadata* metadata_;
    std::string next_path_;
    // The nodes of single-file types live as long as the tree: found once,
    // kept.
    mutable Resource* next_ = nullptr;
    mutable Resource* live_ = nullptr;
};

// "status" of a view: this version's own view of the local member
// ("local_tm"), and links to what else the next version's status holds now
// (the local member under its cluster name, the other members), made when
// first looked up and dropped when the next version no longer has them.
class APIVersionStatusDir : public ResourceDir {
  public:
    // `next_path` is the next version's status directory.
    APIVersionStatusDir(std::string_view name, Resource* parent, std::string next_path);

    Resource* GetChild(std::string_view name) const override;
    // The next status directory's names.
    const std::vector<std::string>& GetChildSortCache() const override;

  private:
    Resource* GetNext() const;
    const std::string next_path_;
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
