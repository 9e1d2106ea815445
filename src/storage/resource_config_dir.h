// Directories of configuration objects: one ResourceConfigDir<T> mirrors one
// directory of the configuration tree, one child ResourceConfig per file;
// ResourceConfigSingleFile<T> is a type kept in a single file (the global
// settings, the security settings). T is a generated schema class
// (schema/resource_*.h), which supplies the type's schema, description,
// permission section and paths.
#pragma once

#include <sys/stat.h>

#include <functional>

#include <memory>
#include <string>
#include <string_view>

#include "resource/config_metadata.h"
#include "resource/resource_dir.h"
#include "storage/key_value_transforms.h"
#include "storage/resource_config.h"

namespace vorn {

class QueryParams;

// What every key/value directory shares; the type comes from the subclass.
// Brings the children of `dir` in step with the directory `dir_path` on
// disk: `keep(name, path, st)` is called for each regular file whose name
// does not begin with '.', and returns whether the file is (now) a child;
// every other child is deleted. A missing directory empties `dir`. Returns
// 0, or -1 with `error` set and logged when the directory cannot be read
// (the children are then kept).
int SyncChildrenWithDirectory(
    ResourceDir& dir, const std::string& dir_path,
    const std::function<bool(const std::string& name, const std::string& path,
                             const struct stat& st)>& keep,
    std::string& error);

class ResourceConfigDirBase : public ResourceDir {
  public:
    // `dir_path` is the directory on disk. Directories allow Read and
    // Create; their children Read, Modify and Delete.
    ResourceConfigDirBase(std::string_view name, Resource* parent, std::string dir_path);

    const std::string& GetDirPath() const { return dir_path_; }
    void SetDirPath(std::string path) { dir_path_ = std::move(path); }

    // Fills the directory from disk: every entry whose name does not begin
    // with "." and that is a regular file (symbolic links followed) becomes
    // or updates the child of that name; children whose file has gone are
    // removed. A directory that does not exist counts as empty. -1 with
    // `error` when the directory exists but cannot be listed (the children
    // are then kept). A child whose file cannot be read keeps its previous
    // values; a new one is dropped.
    int LoadFromDisk(std::string& error);
    // Empties the directory.
    void LoadEmptyDefault() { Clear(); }

    // The child registered under `name` with an empty property set, its
    // file path and the type's key/value transform; the caller fills it.
    virtual ResourceConfig* CreateNewChild(std::string_view name);
    // Whether the directory entry `name` holds an object (files that belong
    // to an object, beside its own, do not).
    virtual bool IsObjectFile(std::string_view name) const {
        (void)name;
        return true;
    }
    virtual const ConfigMetadata* GetTypeMetadata() const = 0;
    // The transform between the type's file layout and its schema, null
    // for types stored as their schema says.
    virtual const KeyValueTransform* GetChildTransform() const { return nullptr; }

    FileType GetChildFileType() const override { return FileConfig; }
    const ConfigMetadata* GetConfigMetadata(std::string_view) const override {
        return GetTypeMetadata();
    }
    std::unique_ptr<ResourceAction> CreateOperationAction(Operation op,
                                                          IncomingResourceBase* incoming,
                                                          ResourceActionCallback* callback,
                                                          const Session* session,
                                                          const HTTPContext* context) override;

    // The create operation for a new object `name` from decoded
    // properties: the child is made now (present in memory, not yet on
    // disk) and removed again if validation or the write fails. For a name
    // that already exists, the replace operation of that object.
    std::unique_ptr<ResourceAction> MakeCreateOperation(std::string_view name,
                                                        Resource::PropertyTable incoming,
                                                        ResourceActionCallback* callback,
                                                        std::string identity,
                                                        const QueryParams* params);

  private:
    std::string dir_path_;
};

template <typename T>
class ResourceConfigDir : public ResourceConfigDirBase {
  public:
    // `conf_dir` is the configuration directory; the type's own directory
    // below it comes from the schema.
    ResourceConfigDir(Resource* parent, const std::string& conf_dir)
        : ResourceConfigDirBase(LastName(T::kTypeURLName), parent,
                                conf_dir + "/" + std::string(T::kTypeDiskPath)) {}
    ResourceConfigDir(std::string_view name, Resource* parent, std::string dir_path)
        : ResourceConfigDirBase(name, parent, std::move(dir_path)) {}

    std::string GetDescription() const override { return std::string(T::GetDescriptionStatic()); }
    std::string GetPermissionRequired() const override {
        return std::string(T::PermissionRequired());
    }
    const ConfigMetadata* GetTypeMetadata() const override { return T::GetConfigMetadataStatic(); }
    const KeyValueTransform* GetChildTransform() const override {
        return TransformForType(T::kTypeURLName);
    }

  private:
    static std::string_view LastName(std::string_view url) {
        size_t slash = url.rfind('/');
        return slash == std::string_view::npos ? url : url.substr(slash + 1);
    }
};

// A type stored as one file (no name level): the object itself, allowing
// Read and Modify. A missing file loads as all defaults.
class ResourceConfigFileBase : public ResourceConfig {
  public:
    ResourceConfigFileBase(std::string_view name, Resource* parent, std::string path,
                           const ConfigMetadata* metadata);
    // 0 after loading the file, or the defaults when it does not exist; -1
    // with `error` when it exists but cannot be read (values kept).
    int LoadFromDisk(std::string& error);
    // All defaults.
    void LoadEmptyDefault();
};

template <typename T>
class ResourceConfigSingleFile : public ResourceConfigFileBase {
  public:
    ResourceConfigSingleFile(Resource* parent, const std::string& conf_dir)
        : ResourceConfigFileBase(T::kTypeURLName, parent,
                                 conf_dir + "/" + std::string(T::kTypeDiskPath),
                                 T::GetConfigMetadataStatic()) {}

    std::string GetDescription() const override { return std::string(T::GetDescriptionStatic()); }
    std::string GetPermissionRequired() const override {
        return std::string(T::PermissionRequired());
    }
};

// The type directory of a generated type, chosen at run time from its row of
// the schema table: what ResourceConfigDir<T> is for the class of that row.
class ResourceConfigTypeDir : public ResourceConfigDirBase {
  public:
    // `type` lives as long as the process (the generated table).
    ResourceConfigTypeDir(const ConfigTypeInfo& type, Resource* parent, std::string dir_path);
    std::string GetDescription() const override { return std::string(type_.description); }
    std::string GetPermissionRequired() const override { return std::string(type_.permission); }
    const ConfigMetadata* GetTypeMetadata() const override { return type_.metadata(); }
    const KeyValueTransform* GetChildTransform() const override {
        return TransformForType(type_.url_name);
    }

  private:
    const ConfigTypeInfo& type_;
};

// The same for a type kept in a single file.
class ResourceConfigTypeFile : public ResourceConfigFileBase {
  public:
    ResourceConfigTypeFile(const ConfigTypeInfo& type, Resource* parent, std::string path);
    std::string GetDescription() const override { return std::string(type_.description); }
    std::string GetPermissionRequired() const override { return std::string(type_.permission); }

  private:
    const ConfigTypeInfo& type_;
};

// The node of a configuration type, detached: a type directory for
// key/value objects, the object itself for a single-file type; `disk_path`
// is its directory or file; a raw-file directory for types whose objects are
// whole files, a key-pair directory for SSL key pairs.
std::unique_ptr<Resource> MakeConfigTypeNode(const ConfigTypeInfo& type, std::string disk_path);
// Reloads a node made by MakeConfigTypeNode from disk (other nodes are left
// as they are). 0, or -1 with `error` when its directory or file exists but
// cannot be read; what was loaded before is then kept.
int LoadConfigNodeFromDisk(Resource& node, std::string& error);

}  // namespace vorn
