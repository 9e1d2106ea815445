// Full configuration backups under status/<member>/backups/full: named
// snapshots of the configuration directory kept in $VORNHOME/brix/confarchive.
// The daemon never packs or unpacks an archive itself: each operation runs
// one script of $VORNHOME/brix/bin/rest-api/ and turns its exit status into
// a result. The scripts' standard input carries the request's data as
// quoted fields (ScriptRunner::QuoteFields); they never interpret it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/daemon_context.h"
#include "foundation/queue.h"
#include "foundation/rest_error.h"
#include "resource/resource_action.h"
#include "resource/resource_dir.h"
#include "resource/resource_key_value.h"
#include "storage/script_runner.h"

namespace vorn {

class ConfigMetadata;
class IncomingRawResource;

inline constexpr std::string_view kBackupTarType = "application/x-tar";

// The schema of a backup's document: section "backup" with "description",
// "time_stamp" and "version".
const ConfigMetadata* BackupsMetadata();

class DynamicBackupsDir;

// One stored backup; its properties are read from its metadata files.
class DynamicBackupsNamed : public ResourceDynamic {
  public:
    DynamicBackupsNamed(std::string_view name, DynamicBackupsDir* parent);
    // Reads DESCRIPTION, TIMESTAMP and the name after "VERSION_" from the
    // backup's directory (what is missing reads as empty).
    void PopulateSelf();
    std::string GetBackupDescription() const;
    std::string GetBackupTimeStamp() const;
    std::string GetBackupVersion() const;

    std::vector<std::string> GetAllowedRawTypes() const override;
    std::string GetPermissionRequired() const override;
    DocumentSchema GetDocumentSchema() const override;
    // Read: the archive (BackupDownloadOperation) when the request asked
    // for it, else the document; Modify: BackupRestoreOperation with the
    // query argument "restore", else "backup.edit" (and an archive sent
    // with PUT "backup.upload.operation"); Delete: BackupDeleteOperation.
    std::unique_ptr<ResourceAction> CreateOperationAction(Operation op,
                                                          IncomingResourceBase* incoming,
                                                          ResourceActionCallback* callback,
                                                          const Session* session,
                                                          const HTTPContext* context) override;

  private:
    std::string Text(std::string_view key) const;
    DynamicBackupsDir& Dir() const;
};

// The collection. Its children follow the archive directory: every
// directory there whose name does not begin with "." is a backup.
class DynamicBackupsDir : public ResourceDir {
  public:
    // `ctx` gives the installation (archive and script directories), the
    // loop and the queue; it outlives the node.
    DynamicBackupsDir(std::string_view name, Resource* parent, const DaemonContext& ctx);

    // Brings the children in line with the archive directory. Children
    // that an operation is using are not removed.
    void CreateChildren();
    Resource* GetChild(std::string_view name) const override;
    const Children& GetChildren() const override;
    const std::vector<std::string>& GetChildSortCache() const override;

    FileType GetChildFileType() const override { return FileConfig; }
    std::vector<std::string> GetChildAllowedRawTypes() const override;
    const ConfigMetadata* GetConfigMetadata(std::string_view) const override;
    std::string GetDescription() const override;
    std::string GetPermissionRequired() const override;
    // Archives are uploaded with POST.
    bool IsPostAllowed(const HTTPContext*) const override { return true; }
    // Create: BackupCreateOperation for a document, BackupUploadOperation
    // for an archive sent with POST ("backup.upload.operation" otherwise).
    std::unique_ptr<ResourceAction> CreateOperationAction(Operation op,
                                                          IncomingResourceBase* incoming,
                                                          ResourceActionCallback* callback,
                                                          const Session* session,
                                                          const HTTPContext* context) override;

    const DaemonContext& Context() const { return ctx_; }
    std::string ArchiveDir() const;
    std::string ScriptPath(std::string_view script) const;
    // Operations in flight hold the children they act on.
    void Hold() { ++holds_; }
    void Release() { --holds_; }
    // The child for a backup the archive now holds (made if absent).
    DynamicBackupsNamed* AddBackup(const std::string& name);

    // The script's time limit; ScriptRunner::kTimeLimitSeconds unless a
    // test wants less.
    int time_limit_seconds = ScriptRunner::kTimeLimitSeconds;

  private:
    const DaemonContext& ctx_;
    int holds_ = 0;
};

// What every backup operation shares: it runs one script and turns its
// outcome into a result on a later turn of the queue (so that the runner
// is never destroyed from inside its own handler).
class BackupOperationBase : public ResourceAction, public ScriptRunnerCallback, public QueueObject {
  public:
    BackupOperationBase(Resource* target, DynamicBackupsDir& dir, ResourceActionCallback* callback,
                        std::string identity, std::string script);
    ~BackupOperationBase() override;
    // Starts the script: kPending, or kFailed with "backup.operation".
    int InternalStart() override;
    void ScriptRunnerSuccess(ScriptResults& results) override;
    void ScriptRunnerFailure(int status, ScriptResults& results) override;
    void QueueEvent(int) override;

  protected:
    // The script's standard-input fields.
    virtual std::vector<std::string> Fields() const = 0;
    virtual void Succeeded(ScriptResults& results) = 0;
    // The error for an exit status from 101 up (and the others).
    virtual RestError FailureFor(int status, const ScriptResults& results) const = 0;

    DynamicBackupsDir& dir_;
    std::string identity_;

  private:
    std::string script_;
    std::unique_ptr<ScriptRunner> runner_;
    QueueEntry* report_ = nullptr;
    bool finished_ = false;
    int status_ = 0;
    ScriptResults results_;
};

class BackupCreateOperation : public BackupOperationBase {
  public:
    BackupCreateOperation(DynamicBackupsDir& dir, std::string name, std::string description,
                          ResourceActionCallback* callback, std::string identity);

  protected:
    std::vector<std::string> Fields() const override { return {name_, description_}; }
    void Succeeded(ScriptResults& results) override;
    RestError FailureFor(int status, const ScriptResults& results) const override;

  private:
    std::string name_;
    std::string description_;
};

class BackupUploadOperation : public BackupOperationBase {
  public:
    BackupUploadOperation(DynamicBackupsDir& dir, IncomingRawResource& upload,
                          ResourceActionCallback* callback, std::string identity);

  protected:
    std::vector<std::string> Fields() const override { return {tar_path_}; }
    void Succeeded(ScriptResults& results) override;
    RestError FailureFor(int status, const ScriptResults& results) const override;

  private:
    std::string tar_path_;
};

// The archive of one backup, made by the script and streamed to the client;
// removed once the request has ended (BackupTarFile::RequestComplete).
class BackupTarFile {
  public:
    explicit BackupTarFile(std::string path) : path_(std::move(path)) {}
    ~BackupTarFile() { RequestComplete(); }
    void RequestComplete();
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

class BackupDownloadOperation : public BackupOperationBase {
  public:
    BackupDownloadOperation(DynamicBackupsNamed& backup, DynamicBackupsDir& dir,
                            ResourceActionCallback* callback, std::string identity);
    bool GetRawContent(std::string& path, std::string& content_type) const override;
    void RequestComplete(const std::string& reason) override;

  protected:
    std::vector<std::string> Fields() const override { return {name_}; }
    void Succeeded(ScriptResults& results) override;
    RestError FailureFor(int status, const ScriptResults& results) const override;

  private:
    std::string name_;
    std::unique_ptr<BackupTarFile> tar_;
};

class BackupRestoreOperation : public BackupOperationBase {
  public:
    BackupRestoreOperation(DynamicBackupsNamed& backup, DynamicBackupsDir& dir,
                           ResourceActionCallback* callback, std::string identity);

  protected:
    std::vector<std::string> Fields() const override { return {name_}; }
    void Succeeded(ScriptResults& results) override;
    RestError FailureFor(int status, const ScriptResults& results) const override;

  private:
    std::string name_;
};

class BackupDeleteOperation : public BackupOperationBase {
  public:
    BackupDeleteOperation(DynamicBackupsNamed& backup, DynamicBackupsDir& dir,
                          ResourceActionCallback* callback, std::string identity);

  protected:
    std::vector<std::string> Fields() const override { return {name_}; }
    void Succeeded(ScriptResults& results) override;
    RestError FailureFor(int status, const ScriptResults& results) const override;

  private:
    std::string name_;
};

// Puts the backups collection under the local member's status node, as
// "backups/full" (making "backups" when it is absent), replacing whatever
// held that name.
void InstallBackupsDirectory(Resource& local_status, const DaemonContext& ctx);

}  // namespace vorn
