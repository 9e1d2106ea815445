/*
 * Implements the synchronous parts of storing configuration objects on disk. ResourceFileEditOp
 * keeps a copy of the object's properties, applies the incoming ones through an update future on
 * the object's queue, then writes the object's whole storage text through DiskWriter. It writes
 * the audit entries after a successful write and puts the copy back when the write fails.
 * ResourceFileCreateOp's rollback removes the new child from its directory. ResourceFileDeleteOp
 * unlinks a file at once, then audits, notifies the watchers and detaches the object.
 */
#include "storage/resource_file_ops.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/audit_log.h"
#include "resource/config_metadata.h"
#include "resource/property_metadata.h"
#include "resource/resource_property_encoder.h"

namespace vorn {

namespace {

// The key the audit log names for a changed property: its file key, or its
// name for a property the schema does not know.
std::string AuditKey(const ResourceConfig& config, const PropertyName& name) {
    const ConfigMetadata* metadata = config.GetConfigMetadata();
    const PropertyMetadata* meta = metadata ? metadata->GetProperty(name) : nullptr;
    // A property the schema knows is logged under its storage key; any other property, or one
    // whose storage key is empty, is logged under its name.
    if (meta && !meta->GetStorageKey().empty()) return meta->GetStorageKey();
    return name.Name();
}

std::string AuditValue(const ResourceConfig& config, const ResourceProperty* value) {
    std::string text;
    // An added property has no old value and a removed one has no new value; either side is logged
    // as an empty string.
    if (!value) return text;
    const ConfigMetadata* metadata = config.GetConfigMetadata();
    DiffEncoder::EncodeProperty(*value,
                                metadata ? metadata->GetProperty(value->GetName()) : nullptr, text);
    return text;
}

}  // namespace

// ---- ResourceFileEditOp ----

ResourceFileEditOp::ResourceFileEditOp(ResourceConfig* target, ResourceActionCallback* callback,
                                       Resource::PropertyTable incoming, std::string identity,
                                       const QueryParams* params)
    : ResourceAction(target, callback),
      config_(target),
      incoming_(std::move(incoming)),
      identity_(std::move(identity)),
      params_(params) {}

int ResourceFileEditOp::InternalStart() {
    // ProcessProperties changes the object's properties, so the copy taken here is the only way
    // back to the state before this change.
    backup_ = config_->CopyProperties();
    ResourceUpdateFuture* future =
        config_->ProcessProperties(std::move(incoming_), params_, false, DefaultsForMissing());
    static_cast<Future<ValidationResult>*>(future)->RegisterAndStart(*config_->Context().queue,
                                                                     this);
    // Pending until the update future answers; the result then arrives in FutureComplete or
    // FutureFailed.
    return state_;
}

void ResourceFileEditOp::FutureComplete(const Future<ValidationResult>&, int,
                                        const ValidationResult& result) {
    // A refused update is never written. The subclass's ValidationRefused runs before the failure
    // is reported.
    if (!result.ok) {
        ValidationRefused();
        ResultFailure(result.ToRestError());
        return;
    }
    // The diff is kept so that the audit entries are written only once the file is on disk.
    applied_ = result.diff;
    std::string text;
    // The whole object is serialized and written, not only the changed properties.
    config_->GetStorageData(text);
    const DaemonContext& ctx = config_->Context();
    DiskWriter::WriteFile(ctx, config_->GetFilePath(), text)->RegisterAndStart(*ctx.queue, this);
}

void ResourceFileEditOp::FutureFailed(const Future<ValidationResult>&, int, int, std::string_view) {
    // The update future reports refusals as results; a failure means it
    // was abandoned.
    ValidationRefused();
    ResultFailure(RestError("internal.validation_error",
                            "An internal error occurred when validating resource"));
}

void ResourceFileEditOp::FutureComplete(const Future<WriteSuccess>&, int, const WriteSuccess&) {
    AuditChanges();
    ResultSuccess(config_);
}

void ResourceFileEditOp::FutureFailed(const Future<WriteSuccess>&, int, int,
                                      std::string_view message) {
    // The name is copied before RollBack replaces the object's properties.
    const std::string name = config_->GetName();
    RollBack();
    ResultFailure(RestError("disk_io.write_error", "Failed to write configuration resource '" +
                                                       name + "' todisk: " + std::string(message)));
}

void ResourceFileEditOp::RollBack() {
    // The kept values were the object's state before this change, so they
    // are put back as they are, without a second validation.
    config_->ReplaceProperties(std::move(backup_));
}

void ResourceFileEditOp::AuditChanges() const {
    // One file entry is logged, then one key entry for each change, giving its new and old value
    // and whether it is a password.
    const std::string object = config_->AuditName();
    AuditLog::Log_addfile(identity_, object);
    for (const ResourceDiff::Change& change : applied_.changes) {
        AuditLog::Log_keymod(identity_, AuditKey(*config_, change.name),
                             AuditValue(*config_, change.new_value.get()),
                             AuditValue(*config_, change.old_value.get()), object,
                             change.is_password);
    }
}

// ---- ResourceFileCreateOp ----

void ResourceFileCreateOp::RollBack() {
    // On rollback the object made by the create is removed from its parent, with the target moved
    // to the parent first.
    Resource* parent = Config()->GetParent();
    const std::string name = Config()->GetName();
    target_ = parent;
    if (parent) parent->DeleteChild(name);
}

// ---- ResourceFileDeleteOp ----

ResourceFileDeleteOp::ResourceFileDeleteOp(ResourceConfig* target, ResourceActionCallback* callback,
                                           std::string identity)
    : ResourceFileDeleteOp(target, callback, std::move(identity), target->GetFilePath(),
                           target->AuditName()) {}

// Taking the path and the audit name directly lets this operation delete files of resources that
// are not ResourceConfig objects.
ResourceFileDeleteOp::ResourceFileDeleteOp(Resource* target, ResourceActionCallback* callback,
                                           std::string identity, std::string path,
                                           std::string audit_name)
    : ResourceAction(target, callback),
      identity_(std::move(identity)),
      path_(std::move(path)),
      audit_name_(std::move(audit_name)) {}

int ResourceFileDeleteOp::InternalStart() {
    // The object is kept here because target_ is replaced by its parent below.
    Resource* object = target_;
    // When unlink fails, the object stays in its directory. errno is saved before strerror or any
    // other call can change it.
    if (unlink(path_.c_str()) != 0) {
        const int err = errno;
        ResultFailure(RestError("disk_io.delete_error", "Failed to delete configuration file '" +
                                                            path_ + "': " + strerror(err)));
        return kFailed;
    }
    AuditLog::Log_delfile(identity_, audit_name_);
    // The watchers are told while the object is still attached, before it is removed from its
    // parent by name.
    ResourceWatcher::Notify(object, Resource::Delete);
    Resource* parent = object->GetParent();
    target_ = parent;
    if (parent) parent->DeleteChild(object->GetName());
    ResultSuccess(nullptr);
    return kSucceeded;
}

}  // namespace vorn
