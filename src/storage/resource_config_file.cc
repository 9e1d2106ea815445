/*
 * Implements raw-file configuration types, whose objects are whole files rather than key/value
 * text. ResourceConfigFileDir mirrors a directory with one ResourceConfigFile child per regular
 * file and records only each file's modification time. A read serves the file under the first
 * allowed content type. A create or modify moves an uploaded temporary into place through
 * RawResourceFileModifyOp, which sets the type's "file_mode", flushes the directory entry, writes
 * the audit log and notifies watchers. A create builds the child before the write and removes it
 * again if the write fails.
 */
#include "storage/resource_config_file.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/audit_log.h"
#include "foundation/fatal.h"
#include "foundation/log.h"
#include "resource/config_metadata.h"
#include "resource/http_context.h"
#include "resource/incoming_resource.h"
#include "storage/disk_writer.h"
#include "storage/resource_config_dir.h"
#include "storage/resource_file_ops.h"
#include "storage/resource_watcher.h"

namespace vorn {

namespace {
// Owner read/write only; used whenever the type gives no usable mode.
constexpr ResourceConfigFile::Permissions kDefaultPermissions = 0600;

// The file mode a type gives its objects' files: its "file_mode" data item,
// in octal.
ResourceConfigFile::Permissions TypePermissions(const ConfigTypeInfo& type) {
    std::string text;
    // `type.metadata` is called only when it is set; a type without it gets the default mode.
    const ConfigMetadata* metadata = type.metadata ? type.metadata() : nullptr;
    if (!metadata || metadata->GetResourceDataItem("file_mode", text) != 0 || text.empty())
        return kDefaultPermissions;
    char* end = nullptr;
    // Base 8, so "640" and "0640" both give 0640, which is 416 in decimal.
    unsigned long mode = strtoul(text.c_str(), &end, 8);
    // Trailing characters such as "64x", or a value above 07777 (permission plus special bits),
    // fall back to the default instead of using a partial value.
    if (*end != '\0' || mode > 07777) return kDefaultPermissions;
    return ResourceConfigFile::Permissions(mode);
}
}  // namespace

// ---- ResourceConfigFile ----

ResourceConfigFile::ResourceConfigFile(std::string_view name, std::string path, Resource* parent,
                                       uint32_t allowed_operations, Permissions permissions)
    : Resource(name, parent, Stored, FileRaw, allowed_operations),
      path_(std::move(path)),
      permissions_(permissions) {}

std::string ResourceConfigFile::GetPermissionRequired() const {
    // A file without a parent requires no permission section (an empty string).
    return GetParent() ? GetParent()->GetPermissionRequired() : std::string();
}

std::vector<std::string> ResourceConfigFile::GetAllowedRawTypes() const {
    // The allowed raw types come from the parent directory; a file outside a ResourceDir has none.
    const auto* dir = dynamic_cast<const ResourceDir*>(GetParent());
    return dir ? dir->GetChildAllowedRawTypes() : std::vector<std::string>();
}

std::string ResourceConfigFile::AuditName() const {
    // With a parent, the parent's name qualifies the file's name in the audit log; without one,
    // the name stands alone.
    if (const Resource* parent = GetParent())
        return AuditObjectName(parent->GetName(), GetName(), true);
    return AuditObjectName({}, GetName(), false);
}

std::unique_ptr<ResourceAction> ResourceConfigFile::CreateOperationAction(
    Operation op, IncomingResourceBase* incoming, ResourceActionCallback* callback, const Session*,
    const HTTPContext* context) {
    switch (op) {
        case Read:
            return std::make_unique<RawFileReadOperation>(this, callback);
        case Modify:
            // Modify needs a raw upload; any other incoming kind breaks out of the switch to the
            // fatal call.
            if (auto* raw = dynamic_cast<IncomingRawResource*>(incoming))
                return std::make_unique<RawResourceFileModifyOp>(this, raw, false, callback,
                                                                 AuditIdentityOf(context));
            break;
        case Delete:
            return std::make_unique<ResourceFileDeleteOp>(this, callback, AuditIdentityOf(context),
                                                          path_, AuditName());
        default:
            break;
    }
    VORN_FATAL("All operations should be covered");
}

bool RawFileReadOperation::GetRawContent(std::string& path, std::string& content_type) const {
    path = file_->GetFilePath();
    const std::vector<std::string> types = file_->GetAllowedRawTypes();
    // The first allowed type is sent; with an empty list, "application/octet-stream" is used.
    content_type = types.empty() ? "application/octet-stream" : types.front();
    return true;
}

// ---- RawResourceFileModifyOp ----

RawResourceFileModifyOp::RawResourceFileModifyOp(ResourceConfigFile* target,
                                                 IncomingRawResource* incoming, bool created,
                                                 ResourceActionCallback* callback,
                                                 std::string identity)
    : ResourceAction(target, callback),
      file_(target),
      incoming_(incoming),
      created_(created),
      identity_(std::move(identity)) {}

int RawResourceFileModifyOp::InternalStart() {
    return DoWrite();
}

int RawResourceFileModifyOp::Fail(const char* id, const std::string& message) {
    // The target is switched to the parent before the child is deleted, and `file_` is cleared, so
    // the action no longer points at the removed child.
    if (created_) {
        // The object existed only for this request: it goes again, so that
        // the tree does not show an object without a file.
        Resource* parent = file_->GetParent();
        target_ = parent;
        if (parent) parent->DeleteChild(file_->GetName());
        file_ = nullptr;
    }
    ResultFailure(RestError(id, message));
    return kFailed;
}

int RawResourceFileModifyOp::DoWrite() {
    const std::string& tmp = incoming_->GetTmpFilename();
    const std::string path = file_->GetFilePath();
    // The temporary gets the type's mode before the rename, so the file never appears at its final
    // path with another mode; an empty temporary name is reported as ENOENT.
    if (tmp.empty() || chmod(tmp.c_str(), file_->GetPermissions()) != 0)
        return Fail("disk_io.chmod_error",
                    std::string("The permissions of the temporary could not be modified: ") +
                        strerror(tmp.empty() ? ENOENT : errno));
    // A positive client-given time is set as both access and modification time; a utimes failure
    // is ignored.
    if (incoming_->GetMTime() > 0) {
        struct timeval times[2] = {{incoming_->GetMTime(), 0}, {incoming_->GetMTime(), 0}};
        utimes(tmp.c_str(), times);
    }
    // rename replaces any existing file at `path` in one step, so readers see either the old
    // content or the new.
    if (rename(tmp.c_str(), path.c_str()) != 0)
        return Fail("disk_io.move_error",
                    std::string("The temporary could not be renamed: ") + strerror(errno));
    // The file is the object's now; its bytes were flushed when the upload
    // ended, and the directory entry is flushed here.
    incoming_->ReleaseFile();
    DiskWriter::SyncDirectory(path);
    struct stat st;
    // The stored mtime is read back from the written file, so it equals the client's time when one
    // was given.
    if (stat(path.c_str(), &st) == 0) file_->SetMTime(st.st_mtime);
    AuditLog::Log_addfile(identity_, file_->AuditName());
    // Watchers get Create both for a new file and for one that replaced an existing file.
    ResourceWatcher::Notify(file_, Resource::Create);
    ResultSuccess(file_);
    return kSucceeded;
}

// ---- ResourceConfigFileDir ----

ResourceConfigFileDir::ResourceConfigFileDir(const ConfigTypeInfo& type, Resource* parent,
                                             std::string dir_path)
    : ResourceDir(type.url_name, parent, Read | Create),
      type_(type),
      dir_path_(std::move(dir_path)),
      permissions_(TypePermissions(type)) {}

std::string ResourceConfigFileDir::GetDescription() const {
    return std::string(type_.description);
}

std::string ResourceConfigFileDir::GetPermissionRequired() const {
    return std::string(type_.permission);
}

const ConfigMetadata* ResourceConfigFileDir::GetConfigMetadata(std::string_view) const {
    return type_.metadata ? type_.metadata() : nullptr;
}

ResourceConfigFile* ResourceConfigFileDir::CreateNewChild(std::string_view name) {
    // Every child gets Read, Modify and Delete, plus the mode computed once from the type at
    // construction.
    return new ResourceConfigFile(name, dir_path_ + "/" + std::string(name), this,
                                  Read | Modify | Delete, permissions_);
}

int ResourceConfigFileDir::LoadFromDisk(std::string& error) {
    return SyncChildrenWithDirectory(
        *this, dir_path_,
        [this](const std::string& name, const std::string&, const struct stat& st) {
            Resource* existing = GetChild(name);
            auto* child = dynamic_cast<ResourceConfigFile*>(existing);
            if (!child) {
                // A node of another kind that holds the name is replaced by a raw-file child.
                if (existing) DeleteChild(name);
                child = CreateNewChild(name);
            }
            child->SetMTime(st.st_mtime);
            return true;
        },
        error);
}

std::unique_ptr<ResourceAction> ResourceConfigFileDir::CreateOperationAction(
    Operation op, IncomingResourceBase* incoming, ResourceActionCallback* callback,
    const Session* session, const HTTPContext* context) {
    if (op == Read)
        return ResourceDir::CreateOperationAction(op, incoming, callback, session, context);
    auto* raw = dynamic_cast<IncomingRawResource*>(incoming);
    if (op == Create && raw) {
        auto* existing = dynamic_cast<ResourceConfigFile*>(GetChild(raw->GetName()));
        // A create on an existing name rewrites that file with `created` false, so a failed write
        // leaves the existing child in place.
        const bool created = existing == nullptr;
        ResourceConfigFile* child = created ? CreateNewChild(raw->GetName()) : existing;
        return std::make_unique<RawResourceFileModifyOp>(child, raw, created, callback,
                                                         AuditIdentityOf(context));
    }
    VORN_FATAL("Should be unreachable");
}

}  // namespace vorn
