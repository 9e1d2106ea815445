// The operations that change key/value configuration objects: replace
// (ResourceFileEditOp), create (ResourceFileCreateOp) and delete
// (ResourceFileDeleteOp). Each validates and applies in memory first, then
// brings the file in line through the DiskWriter; when the file cannot be
// written the memory is put back, so that memory and disk agree again.
// Successful changes are written to the audit log under the identity of
// the session that asked for them.
#pragma once

#include <string>

#include "foundation/future.h"
#include "resource/resource.h"
#include "resource/resource_action.h"
#include "storage/disk_writer.h"
#include "storage/resource_config.h"

namespace vorn {

class QueryParams;

class ResourceFileEditOp : public ResourceAction,
                           public FutureCallback<ValidationResult>,
                           public FutureCallback<WriteSuccess> {
  public:
    // `incoming` holds the properties the request gives; the others keep
    // their current values. `params` (may be null) must outlive the action.
    ResourceFileEditOp(ResourceConfig* target, ResourceActionCallback* callback,
                       Resource::PropertyTable incoming, std::string identity,
                       const QueryParams* params);
    // Always kPending: validation and the write report on later loop turns.
    int InternalStart() override;

    void FutureComplete(const Future<ValidationResult>& future, int id,
                        const ValidationResult& result) override;
    void FutureFailed(const Future<ValidationResult>& future, int id, int code,
                      std::string_view message) override;
    void FutureComplete(const Future<WriteSuccess>& future, int id,
                        const WriteSuccess& result) override;
    void FutureFailed(const Future<WriteSuccess>& future, int id, int code,
                      std::string_view message) override;

  protected:
    // Puts memory back after a failed write (edit: the kept properties).
    virtual void RollBack();
    // Undoes what a refused validation left (edit: nothing).
    virtual void ValidationRefused() {}
    virtual bool DefaultsForMissing() const { return false; }
    ResourceConfig* Config() const { return config_; }

  private:
    void AuditChanges() const;

    ResourceConfig* config_;
    Resource::PropertyTable incoming_;
    Resource::PropertyTable backup_;
    ResourceDiff applied_;
    std::string identity_;
    const QueryParams* params_;
};

// Creating an object: the target is the new, still empty child that its
// directory registered; properties not given take their defaults. A
// refused validation or a failed write removes the child again.
class ResourceFileCreateOp : public ResourceFileEditOp {
  public:
    using ResourceFileEditOp::ResourceFileEditOp;

  protected:
    void RollBack() override;
    void ValidationRefused() override { RollBack(); }
    bool DefaultsForMissing() const override { return true; }
};

// Deleting an object: unlinks its file, then (on success) logs, tells the
// watchers and removes the object from its directory. Synchronous.
class ResourceFileDeleteOp : public ResourceAction {
  public:
    ResourceFileDeleteOp(ResourceConfig* target, ResourceActionCallback* callback,
                         std::string identity);
    // Any object kept as one file: `path` is its file, `audit_name` how the
    // audit log names it.
    ResourceFileDeleteOp(Resource* target, ResourceActionCallback* callback, std::string identity,
                         std::string path, std::string audit_name);
    int InternalStart() override;

  private:
    std::string identity_;
    std::string path_;
    std::string audit_name_;
};

}  // namespace vorn
