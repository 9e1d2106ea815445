// Configuration objects whose content is a whole file (rules, monitor and
// action programs, extra files, trusted certificates and the like): the
// bytes of the file are the object, read and written as a raw body. A
// directory of them mirrors one directory of the configuration tree.
//
// An upload arrives as a temporary file in the configuration tree's scratch
// directory (the body receiver streams it there), so storing it is a chmod
// and a rename on one file system: readers see the old file or the new one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "resource/resource.h"
#include "resource/resource_action.h"
#include "resource/resource_dir.h"

namespace vorn {

struct ConfigTypeInfo;
class IncomingRawResource;

class ResourceConfigFile : public Resource {
  public:
    // The file mode the object's file is given when it is written.
    using Permissions = uint32_t;

    // `path` is the object's file. The node registers under `parent` when it
    // is not null.
    ResourceConfigFile(std::string_view name, std::string path, Resource* parent,
                       uint32_t allowed_operations, Permissions permissions);

    const std::string& GetFilePath() const { return path_; }
    Permissions GetPermissions() const { return permissions_; }
    // The permission section and raw types of the directory that holds it.
    std::string GetPermissionRequired() const override;
    std::vector<std::string> GetAllowedRawTypes() const override;
    // "<type directory> > <name>", as the audit log names objects.
    std::string AuditName() const;
    // Read (the file streamed back), Modify (RawResourceFileModifyOp with
    // the uploaded body) and Delete (ResourceFileDeleteOp).
    std::unique_ptr<ResourceAction> CreateOperationAction(Operation op,
                                                          IncomingResourceBase* incoming,
                                                          ResourceActionCallback* callback,
                                                          const Session* session,
                                                          const HTTPContext* context) override;

  private:
    std::string path_;
    Permissions permissions_;
};

// Reading a raw object: the result is the node, whose content is its file.
class RawFileReadOperation : public ReadOperation {
  public:
    RawFileReadOperation(ResourceConfigFile* target, ResourceActionCallback* callback)
        : ReadOperation(target, callback), file_(target) {}
    bool GetRawContent(std::string& path, std::string& content_type) const override;

  private:
    ResourceConfigFile* file_;
};

// Stores an uploaded body as an object's file: sets the object's mode on the
// temporary file, renames it onto the object's path and flushes the
// directory; then writes the audit entry and tells the watchers.
// Synchronous. When the object was created for this request and the file
// cannot be stored, the object is removed from its directory again.
class RawResourceFileModifyOp : public ResourceAction {
  public:
    RawResourceFileModifyOp(ResourceConfigFile* target, IncomingRawResource* incoming, bool created,
                            ResourceActionCallback* callback, std::string identity);
    int InternalStart() override;

  private:
    int DoWrite();
    int Fail(const char* id, const std::string& message);

    ResourceConfigFile* file_;
    IncomingRawResource* incoming_;
    bool created_;
    std::string identity_;
};

// The directory of a raw-file type, chosen at run time from its row of the
// schema table; allows Read and Create.
class ResourceConfigFileDir : public ResourceDir {
  public:
    // `type` lives as long as the process (the generated table); the mode
    // of the objects' files is the type's "file_mode" (octal), else 0600.
    ResourceConfigFileDir(const ConfigTypeInfo& type, Resource* parent, std::string dir_path);

    const std::string& GetDirPath() const { return dir_path_; }
    ResourceConfigFile::Permissions GetChildPermissions() const { return permissions_; }

    FileType GetChildFileType() const override { return FileRaw; }
    std::string GetDescription() const override;
    std::string GetPermissionRequired() const override;
    const ConfigMetadata* GetConfigMetadata(std::string_view) const override;

    // Every regular file (symbolic links followed) whose name does not
    // begin with "." becomes or stays a child; children whose file has gone
    // are removed. A missing directory counts as empty; -1 with `error` when
    // it exists but cannot be listed (the children are then kept).
    int LoadFromDisk(std::string& error);
    // The child `name`, made now (before its file exists).
    ResourceConfigFile* CreateNewChild(std::string_view name);

    // Create: a new child (or the existing one of that name) written from
    // the uploaded body.
    std::unique_ptr<ResourceAction> CreateOperationAction(Operation op,
                                                          IncomingResourceBase* incoming,
                                                          ResourceActionCallback* callback,
                                                          const Session* session,
                                                          const HTTPContext* context) override;

  private:
    const ConfigTypeInfo& type_;
    std::string dir_path_;
    ResourceConfigFile::Permissions permissions_;
};

}  // namespace vorn
