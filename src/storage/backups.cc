/*
 * Presents the configuration archive directory as a REST collection of full backups.
 * DynamicBackupsDir rescans that directory whenever its children are consulted and keeps one
 * DynamicBackupsNamed per subdirectory, whose properties come from the DESCRIPTION and TIMESTAMP
 * files and a VERSION_ file name. Create, upload, download, restore and delete requests each
 * become a BackupOperationBase subclass. That operation runs a named script from the home's
 * brix/bin/rest-api directory and holds the directory while it is alive. The script's exit status
 * comes back through a queue event, where the subclass's Succeeded or FailureFor turns it into the
 * request's result.
 */
#include "storage/backups.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "foundation/audit_log.h"
#include "foundation/fatal.h"
#include "resource/config_metadata.h"
#include "resource/http_context.h"
#include "resource/incoming_resource.h"
#include "resource/property_metadata.h"
#include "resource/query_params.h"
#include "resource/resource_dispatch.h"
#include "resource/resource_property.h"
#include "resource/schema_records.h"

namespace vorn {

namespace {

// Property names in the "backup" namespace; Text() builds the same names from their key, so the
// keys here and there must match.
const PropertyName kDescription("backup", "description");
const PropertyName kTimeStamp("backup", "time_stamp");
const PropertyName kVersion("backup", "version");

// The description is a freeform string and the others plain strings; PropertyText reads both
// kinds.
const SchemaPropertyRecord kBackupProperties[] = {
    {&kDescription, "description", "What the backup holds, as its creator described it.",
     PropertyType::kFreeformString},
    {&kTimeStamp, "time_stamp", "When the backup was made.", PropertyType::kString},
    {&kVersion, "version", "The version of the software whose configuration the backup holds.",
     PropertyType::kString},
};

// Returned for a Modify without the "restore" query; the error below is returned when a TAR upload
// arrives through Modify, or through Create by any method but POST.
const RestError kBackupEdit(
    "backup.edit",
    "Backups cannot be edited after creation. To restore the backup, use the URI 'restore' "
    "argument.");
const RestError kUploadWithPut("backup.upload.operation",
                               "Uploading of backup TAR files must be performed using HTTP::POST");

// The text of a text-valued property; empty for none.
std::string PropertyText(const ResourceProperty* value) {
    // The freeform type is tried first, then the plain one; a null value or any other type gives
    // an empty string.
    if (const auto* text = dynamic_cast<const FreeformStringProperty*>(value))
        return text->GetValue();
    if (const auto* text = dynamic_cast<const StringProperty*>(value)) return text->GetValue();
    return {};
}

// Reads the whole file and strips every trailing newline and carriage return, so "Nightly\r\n"
// gives "Nightly"; a file that cannot be read gives an empty string.
std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string value = text.str();
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
}

}  // namespace

// Built once, on the first call; the extra reference keeps the shared schema from ever being
// released.
const ConfigMetadata* BackupsMetadata() {
    // Never freed: schemas live as long as the process.
    static ConfigMetadata* const metadata = [] {
        auto* m = new ConfigMetadata();
        m->AddRef();
        BuildConfigMetadata(SchemaTypeRecord{{}, kBackupProperties}, *m);
        return m;
    }();
    return metadata;
}

// ---- DynamicBackupsNamed ----

DynamicBackupsNamed::DynamicBackupsNamed(std::string_view name, DynamicBackupsDir* parent)
    : ResourceDynamic(name, parent, Read | Modify | Delete) {
    // Values are read from disk when the node is made; AddBackup calls PopulateSelf again to
    // refresh a node that already exists.
    PopulateSelf();
}

// The constructor takes a DynamicBackupsDir parent, which is what makes this cast hold.
DynamicBackupsDir& DynamicBackupsNamed::Dir() const {
    return *static_cast<DynamicBackupsDir*>(GetParent());
}

void DynamicBackupsNamed::PopulateSelf() {
    const std::string dir = Dir().ArchiveDir() + "/" + GetName();
    std::string version;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            std::string_view file = entry->d_name;
            // The version is whatever follows "VERSION_" in a file name, so "VERSION_abc" gives
            // "abc"; with no such file it stays empty, and with several the last one read wins.
            if (file.substr(0, 8) == "VERSION_") version = std::string(file.substr(8));
        }
        closedir(d);
    }
    const ConfigMetadata* metadata = BackupsMetadata();
    const std::pair<const PropertyName*, std::string> values[] = {
        {&kDescription, ReadSmallFile(dir + "/DESCRIPTION")},
        {&kTimeStamp, ReadSmallFile(dir + "/TIMESTAMP")},
        {&kVersion, version},
    };
    PropertyTable& properties = MutableProperties();
    // Cleared first, so a refresh drops values whose files have gone.
    properties.clear();
    for (const auto& [name, text] : values) {
        // Each of these names is declared as a string type in the schema, so its metadata is taken
        // to be string metadata.
        const auto* meta = static_cast<const PropertyMetadataString*>(metadata->GetProperty(*name));
        RestErrorInfoStore errors;
        // A value that fails to parse is left out rather than reported; its errors are discarded
        // and the property reads as empty text.
        if (auto value = meta->CreateValue(text, errors)) properties[*name] = std::move(value);
    }
    struct stat st;
    // The modification time is the backup directory's own; if stat fails, the previous time stays.
    if (stat(dir.c_str(), &st) == 0) SetMTime(st.st_mtime);
}

// Goes through GetProperty, so a property left out by PopulateSelf reads as an empty string.
std::string DynamicBackupsNamed::Text(std::string_view key) const {
    return PropertyText(GetProperty(PropertyName("backup", key)));
}

std::string DynamicBackupsNamed::GetBackupDescription() const {
    return Text("description");
}
std::string DynamicBackupsNamed::GetBackupTimeStamp() const {
    return Text("time_stamp");
}
std::string DynamicBackupsNamed::GetBackupVersion() const {
    return Text("version");
}

std::vector<std::string> DynamicBackupsNamed::GetAllowedRawTypes() const {
    return {std::string(kBackupTarType)};
}

std::string DynamicBackupsNamed::GetPermissionRequired() const {
    return Dir().GetPermissionRequired();
}

Resource::DocumentSchema DynamicBackupsNamed::GetDocumentSchema() const {
    return {BackupsMetadata(), Dir().GetDescription()};
}

// A raw Read downloads the TAR, and any other Read returns the properties as a document. A Modify
// restores the backup only with the "restore" query and refuses every edit. A Delete runs the
// delete script.
std::unique_ptr<ResourceAction> DynamicBackupsNamed::CreateOperationAction(
    Operation op, IncomingResourceBase* incoming, ResourceActionCallback* callback,
    const Session* session, const HTTPContext* context) {
    // Taken before the switch, so every operation has the identity for its audit log entry.
    const std::string identity = AuditIdentityOf(context);
    const bool raw = context && context->RawContent();
    switch (op) {
        case Read:
            if (raw)
                return std::make_unique<BackupDownloadOperation>(*this, Dir(), callback, identity);
            return ResourceDynamic::CreateOperationAction(op, incoming, callback, session, context);
        case Modify: {
            // A Modify that carries a raw body or a file is refused as an upload.
            if (raw || (incoming && incoming->IsFileResource()))
                return std::make_unique<ErrorOperation>(this, callback, kUploadWithPut);
            const QueryParams* query = QueryOf(context);
            if (query && query->ContainsQuery("restore"))
                return std::make_unique<BackupRestoreOperation>(*this, Dir(), callback, identity);
            return std::make_unique<ErrorOperation>(this, callback, kBackupEdit);
        }
        case Delete:
            return std::make_unique<BackupDeleteOperation>(*this, Dir(), callback, identity);
        default:
            break;
    }
    // Reached only for operations other than Read, Modify and Delete, the only ones the
    // constructor allows.
    VORN_FATAL("All operations should be covered");
}

// ---- DynamicBackupsDir ----

DynamicBackupsDir::DynamicBackupsDir(std::string_view name, Resource* parent,
                                     const DaemonContext& ctx)
    : ResourceDir(name, parent, Read | Create), ctx_(ctx) {}

std::string DynamicBackupsDir::ArchiveDir() const {
    return ctx_.home + "/brix/confarchive";
}

std::string DynamicBackupsDir::ScriptPath(std::string_view script) const {
    return ctx_.home + "/brix/bin/rest-api/" + std::string(script);
}

// Rebuilds the children from disk in two passes: names of new subdirectories get a node, then
// nodes whose subdirectory has gone are removed.
void DynamicBackupsDir::CreateChildren() {
    std::set<std::string> seen;
    if (DIR* dir = opendir(ArchiveDir().c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // Skips ".", ".." and hidden entries.
            if (name.empty() || name[0] == '.') continue;
            struct stat st;
            // stat follows symbolic links, so a link to a directory counts as a backup; plain
            // files and unreadable entries are skipped.
            if (stat((ArchiveDir() + "/" + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                continue;
            seen.insert(name);
        }
        closedir(dir);
    }
    // Names that already have a backup node are not refreshed here; only new names reach
    // AddBackup.
    for (const std::string& name : seen)
        if (!dynamic_cast<DynamicBackupsNamed*>(ResourceDir::GetChild(name))) AddBackup(name);
    // An operation in flight may hold a child: removals wait until none is.
    if (holds_ > 0) return;
    // Names are collected first, so DeleteChild does not change the children while they are being
    // iterated.
    std::vector<std::string> gone;
    for (const auto& [name, child] : ResourceDir::GetChildren())
        if (!seen.count(name)) gone.push_back(name);
    for (const std::string& name : gone) DeleteChild(name);
}

// Refreshes and returns an existing backup node, or makes a new one with this directory as parent;
// the operations use it to return the backup they made or uploaded.
DynamicBackupsNamed* DynamicBackupsDir::AddBackup(const std::string& name) {
    if (auto* existing = dynamic_cast<DynamicBackupsNamed*>(ResourceDir::GetChild(name))) {
        existing->PopulateSelf();
        return existing;
    }
    return new DynamicBackupsNamed(name, this);
}

// The const accessors cast away const to rescan, so every lookup, listing or sort costs a
// directory scan.
Resource* DynamicBackupsDir::GetChild(std::string_view name) const {
    // The archive directory is the truth: scripts and other programs change
    // it, so it is looked at again whenever the collection is consulted.
    const_cast<DynamicBackupsDir*>(this)->CreateChildren();
    return ResourceDir::GetChild(name);
}

const Resource::Children& DynamicBackupsDir::GetChildren() const {
    const_cast<DynamicBackupsDir*>(this)->CreateChildren();
    return ResourceDir::GetChildren();
}

const std::vector<std::string>& DynamicBackupsDir::GetChildSortCache() const {
    const_cast<DynamicBackupsDir*>(this)->CreateChildren();
    return ResourceDir::GetChildSortCache();
}

std::vector<std::string> DynamicBackupsDir::GetChildAllowedRawTypes() const {
    return {std::string(kBackupTarType)};
}

// Every child shares one schema, so the name is ignored.
const ConfigMetadata* DynamicBackupsDir::GetConfigMetadata(std::string_view) const {
    return BackupsMetadata();
}

std::string DynamicBackupsDir::GetDescription() const {
    return "Full backups of the configuration, kept on this traffic manager.";
}

std::string DynamicBackupsDir::GetPermissionRequired() const {
    return "Backup";
}

std::unique_ptr<ResourceAction> DynamicBackupsDir::CreateOperationAction(
    Operation op, IncomingResourceBase* incoming, ResourceActionCallback* callback,
    const Session* session, const HTTPContext* context) {
    // Only Create is handled here; every other operation goes to the plain directory.
    if (op != Create)
        return ResourceDir::CreateOperationAction(op, incoming, callback, session, context);
    const std::string identity = AuditIdentityOf(context);
    // A raw body is an uploaded TAR file, accepted only through POST.
    if (auto* upload = dynamic_cast<IncomingRawResource*>(incoming)) {
        if (!context || context->Method() != kMethodPost)
            return std::make_unique<ErrorOperation>(this, callback, kUploadWithPut);
        return std::make_unique<BackupUploadOperation>(*this, *upload, callback, identity);
    }
    // Any other Create must carry a document, which names the new backup and may give its
    // description; a missing description is passed on as empty text.
    auto* document = dynamic_cast<IncomingResourceCommon*>(incoming);
    if (!document) VORN_FATAL("Should be unreachable");
    const std::string description = PropertyText(document->GetProperty(kDescription));
    return std::make_unique<BackupCreateOperation>(*this, document->GetName(), description,
                                                   callback, identity);
}

// Reuses the local status's "backups" directory or makes one, then replaces any "full" child, so
// installing again leaves one DynamicBackupsDir bound to the given context.
void InstallBackupsDirectory(Resource& local_status, const DaemonContext& ctx) {
    Resource* backups = local_status.GetChild("backups");
    if (!backups) backups = new ResourceDir("backups", &local_status);
    backups->DeleteChild("full");
    new DynamicBackupsDir("full", backups, ctx);
}

// ---- BackupOperationBase ----

BackupOperationBase::BackupOperationBase(Resource* target, DynamicBackupsDir& dir,
                                         ResourceActionCallback* callback, std::string identity,
                                         std::string script)
    : ResourceAction(target, callback),
      dir_(dir),
      identity_(std::move(identity)),
      script_(std::move(script)) {
    // The hold lasts for the operation's whole life and is what makes CreateChildren put off its
    // removals.
    dir_.Hold();
}

BackupOperationBase::~BackupOperationBase() {
    // A pending queue event is deleted first, so QueueEvent never runs on a destroyed operation;
    // the runner is reset before the hold is released.
    if (report_) dir_.Context().queue->Delete(report_);
    runner_.reset();
    dir_.Release();
}

// The script runs under the directory's time limit with the subclass's Fields(). If it cannot
// start, the failure is recorded at once and its state is returned instead of kPending.
int BackupOperationBase::InternalStart() {
    runner_ =
        std::make_unique<ScriptRunner>(dir_.Context(), script_, this, dir_.time_limit_seconds);
    if (runner_->StartScript(dir_.ScriptPath(script_), Fields()) != 0) {
        ResultFailure(RestError("backup.operation", "The operation could not be performed"));
        return state_;
    }
    return kPending;
}

// Success takes the same path with status 0, so the outcome is handled in one place.
void BackupOperationBase::ScriptRunnerSuccess(ScriptResults& results) {
    ScriptRunnerFailure(0, results);
}

void BackupOperationBase::ScriptRunnerFailure(int status, ScriptResults& results) {
    // Only the first report counts; any later success or failure from the runner is ignored.
    if (finished_) return;
    finished_ = true;
    status_ = status;
    results_ = std::move(results);
    // The result is not delivered from inside the runner's callback but from a queued event, kept
    // in report_ until it runs.
    report_ = dir_.Context().queue->Insert("BackupScriptDone", this, 0, 0);
}

// Status 0 goes to the subclass's Succeeded and kTimedOut to a timeout error; any other status is
// mapped by the subclass's FailureFor.
void BackupOperationBase::QueueEvent(int) {
    report_ = nullptr;
    if (status_ == 0) return Succeeded(results_);
    if (status_ == ScriptRunner::kTimedOut)
        return ResultFailure(RestError("backup.timeout", "The operation failed due to timing out"));
    ResultFailure(FailureFor(status_, results_));
}

// ---- The operations ----

BackupCreateOperation::BackupCreateOperation(DynamicBackupsDir& dir, std::string name,
                                             std::string description,
                                             ResourceActionCallback* callback, std::string identity)
    : BackupOperationBase(&dir, dir, callback, std::move(identity), "create-backup"),
      name_(std::move(name)),
      description_(std::move(description)) {}

// Exit status 0 is not enough: the new backup's directory must also exist under the archive.
void BackupCreateOperation::Succeeded(ScriptResults&) {
    struct stat st;
    const std::string path = dir_.ArchiveDir() + "/" + name_;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ResultFailure(RestError("backup.invalid", "Could not create a valid backup."));
    AuditLog::Log_backupcreated(identity_, name_);
    ResultSuccess(dir_.AddBackup(name_));
}

RestError BackupCreateOperation::FailureFor(int status, const ScriptResults&) const {
    // The script's status 101 marks the name 'Current' as refused; every other status gives the
    // generic error.
    if (status == 101) return RestError("backup.current", "A backup cannot be called 'Current'.");
    return RestError("backup.create", "An error occurred, could not create backup");
}

BackupUploadOperation::BackupUploadOperation(DynamicBackupsDir& dir, IncomingRawResource& upload,
                                             ResourceActionCallback* callback, std::string identity)
    : BackupOperationBase(&dir, dir, callback, std::move(identity), "upload-backup"),
      tar_path_(upload.GetTmpFilename()) {}

// The script reports the backup's name in results["name"]. A name that is empty, hidden or holds a
// slash, or has no entry under the archive, is refused, so "../x" fails.
void BackupUploadOperation::Succeeded(ScriptResults& results) {
    const std::string name = results.count("name") ? results["name"] : std::string();
    struct stat st;
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos ||
        stat((dir_.ArchiveDir() + "/" + name).c_str(), &st) != 0)
        return ResultFailure(
            RestError("backup.upload", "An error occurred, could not upload backup"));
    AuditLog::Log_backupuploaded(identity_, name);
    ResultSuccess(dir_.AddBackup(name));
}

// Maps the upload script's exit statuses to messages; 103 and 107 share one message, and 106
// quotes the reported name, or "Unknown" without one.
RestError BackupUploadOperation::FailureFor(int status, const ScriptResults& results) const {
    std::string text;
    switch (status) {
        case 101:
            text = "The backup does not contain a version identifier.";
            break;
        case 102:
            text = "Unable to un-tar the uploaded backup.";
            break;
        case 103:
        case 107:
            text = "The backup is invalid as it does not contain 'conf' folder.";
            break;
        case 104:
            text = "The backup is a partial backup and cannot be uploaded via this resource.";
            break;
        case 105:
            text = "The backup does not contain a name identifier.";
            break;
        case 106: {
            auto it = results.find("name");
            text = "A backup called '" + (it != results.end() ? it->second : "Unknown") +
                   "' already exists.";
            break;
        }
        case 108:
            text = "The backup is invalid and cannot be uploaded.";
            break;
        case 109:
            text = "Upgrading to the current version failed.";
            break;
        default:
            text = "An error occurred, could not upload backup";
    }
    return RestError("backup.upload", text);
}

// Deletes the temporary TAR once; clearing the path makes any later call do nothing.
void BackupTarFile::RequestComplete() {
    if (!path_.empty()) unlink(path_.c_str());
    path_.clear();
}

BackupDownloadOperation::BackupDownloadOperation(DynamicBackupsNamed& backup,
                                                 DynamicBackupsDir& dir,
                                                 ResourceActionCallback* callback,
                                                 std::string identity)
    : BackupOperationBase(&backup, dir, callback, std::move(identity), "download-backup"),
      name_(backup.GetName()) {}

// The script reports the TAR's path in "tarfile", which must be a regular file; it is kept for
// sending and deleted when the request completes.
void BackupDownloadOperation::Succeeded(ScriptResults& results) {
    auto it = results.find("tarfile");
    struct stat st;
    if (it == results.end() || stat(it->second.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return ResultFailure(
            RestError("backup.download", "An error occurred, could not download backup"));
    tar_ = std::make_unique<BackupTarFile>(it->second);
    AuditLog::Log_backupdownloaded(identity_, name_);
    ResultSuccess(target_);
}

// Returns false until the download has succeeded; after that it gives the TAR's path and content
// type for the raw response.
bool BackupDownloadOperation::GetRawContent(std::string& path, std::string& content_type) const {
    if (!tar_) return false;
    path = tar_->path();
    content_type = std::string(kBackupTarType);
    return true;
}

void BackupDownloadOperation::RequestComplete(const std::string&) {
    if (tar_) tar_->RequestComplete();
}

RestError BackupDownloadOperation::FailureFor(int, const ScriptResults&) const {
    return RestError("backup.download", "An error occurred, could not download backup");
}

BackupRestoreOperation::BackupRestoreOperation(DynamicBackupsNamed& backup, DynamicBackupsDir& dir,
                                               ResourceActionCallback* callback,
                                               std::string identity)
    : BackupOperationBase(&backup, dir, callback, std::move(identity), "restore-backup"),
      name_(backup.GetName()) {}

// The restore is logged before the daemon is signalled to reread the configuration.
void BackupRestoreOperation::Succeeded(ScriptResults&) {
    AuditLog::Log_backuprestored(identity_, name_);
    // The configuration on disk was replaced: the daemon reads it again, as
    // after any change made behind its back, once this request is done.
    kill(getpid(), SIGHUP);
    ResultSuccess(target_);
}

RestError BackupRestoreOperation::FailureFor(int status, const ScriptResults&) const {
    switch (status) {
        case 101:
            return RestError("backup.remove", "Cannot prepare backup destination for restoration.");
        case 102:
            return RestError("backup.copy", "Backup cannot be copied and restored.");
        case 103:
            return RestError("backup.incomplete", "Backup is incomplete and cannot be restored.");
        default:
            return RestError("backup.restore", "An error occurred, could not restore backup");
    }
}

BackupDeleteOperation::BackupDeleteOperation(DynamicBackupsNamed& backup, DynamicBackupsDir& dir,
                                             ResourceActionCallback* callback, std::string identity)
    : BackupOperationBase(&backup, dir, callback, std::move(identity), "delete-backup"),
      name_(backup.GetName()) {}

// The backup is logged before it goes. The operation's target becomes the directory before the
// backup's node is removed, so the operation no longer refers to the backup's node.
void BackupDeleteOperation::Succeeded(ScriptResults&) {
    AuditLog::Log_backupdeleted(identity_, name_);
    target_ = &dir_;
    dir_.DeleteChild(name_);
    ResultSuccess(nullptr);
}

RestError BackupDeleteOperation::FailureFor(int, const ScriptResults&) const {
    return RestError("backup.delete", "An error occurred, could not delete backup");
}

}  // namespace vorn
