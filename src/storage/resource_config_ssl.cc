/*
 * Implements SSL key pairs, each a key/value object whose certificate, private key and signing
 * request sit beside it as the files N.public, N.private and N.request. The directory lists only
 * the key/value files as objects and turns a Create with a body into a write on a new or existing
 * child. Each operation first checks that metadata and the type's directory exist, then builds a
 * CustomResourceOperationFSMContext over the object's queue and starts it. The state machine calls
 * back here to store the key/value part, delete it, record values read from files and end the
 * operation. A write first validates the file contents asynchronously, then runs the state
 * machine, whose key/value store is resumed through a queue entry.
 */
#include "storage/resource_config_ssl.h"

#include <sys/stat.h>
#include <unistd.h>

#include "foundation/audit_log.h"
#include "foundation/fatal.h"
#include "resource/config_metadata.h"
#include "resource/http_context.h"
#include "resource/incoming_resource.h"
#include "resource/json_format.h"
#include "resource/property_metadata.h"
#include "resource/resource_property.h"
#include "storage/key_value_transforms.h"
#include "storage/resource_file_ops.h"

namespace vorn {

namespace {

// These suffixes do two jobs: they keep the three files out of the directory's object list, and
// they are the files unlinked when a newly created key pair fails.
constexpr std::string_view kFileKinds[] = {".public", ".private", ".request"};

// False when the metadata is null, when the schema has no such property, or when the property has
// no file hook.
bool IsFileHooked(const ConfigMetadata* metadata, const PropertyName& name) {
    const PropertyMetadata* meta = metadata ? metadata->GetProperty(name) : nullptr;
    return meta && MetadataFileHookBase::ForProperty(*meta);
}

// Stores the key/value part of a key pair: an edit that, for a key pair
// made by this request, takes defaults for what is not given, and that
// leaves removing a new object to the key-pair operation (which also
// removes its files).
class KeyValueStoreOp : public ResourceFileEditOp {
  public:
    KeyValueStoreOp(ResourceConfig* target, ResourceActionCallback* callback,
                    Resource::PropertyTable incoming, std::string identity,
                    const QueryParams* params, bool created)
        : ResourceFileEditOp(target, callback, std::move(incoming), std::move(identity), params),
          created_(created) {}

  protected:
    // Passed to ProcessProperties by ResourceFileEditOp::InternalStart: a key pair new to this
    // request takes defaults for the properties the body leaves out.
    bool DefaultsForMissing() const override { return created_; }

  private:
    bool created_;
};

}  // namespace

// ---- ResourceConfigCustom ----

std::unique_ptr<ResourceAction> ResourceConfigCustom::CreateOperationAction(
    Operation op, IncomingResourceBase* incoming, ResourceActionCallback* callback, const Session*,
    const HTTPContext* context) {
    // Read and Delete ignore the body. Modify needs an IncomingResourceCommon and passes created
    // as false, since the object already exists.
    switch (op) {
        case Read:
            return std::make_unique<SSLResourceReadOp>(this, callback, AuditIdentityOf(context));
        case Modify:
            if (auto* body = dynamic_cast<IncomingResourceCommon*>(incoming))
                return std::make_unique<SSLResourceWriteOp>(
                    this, body, false, callback, AuditIdentityOf(context), QueryOf(context));
            break;
        case Delete:
            return std::make_unique<SSLResourceDeleteOp>(this, callback, AuditIdentityOf(context));
        default:
            break;
    }
    // Any other operation, or a Modify whose body is not an IncomingResourceCommon, ends here.
    VORN_FATAL("All operations should be covered");
}

// A null value is ignored. A value with the same name as an existing property replaces it.
void ResourceConfigCustom::SetFileProperty(std::unique_ptr<ResourceProperty> value) {
    if (!value) return;
    // The name is copied out first because the value itself is moved into the table.
    PropertyName name = value->GetName();
    MutableProperties()[name] = std::move(value);
}

void ResourceConfigCustom::DropFileProperties() {
    PropertyTable& properties = MutableProperties();
    for (auto it = properties.begin(); it != properties.end();) {
        // erase returns the next iterator, so the loop advances only when nothing was removed.
        // Properties without a file hook stay.
        if (IsFileHooked(GetConfigMetadata(), it->first))
            it = properties.erase(it);
        else
            ++it;
    }
}

// ---- ResourceConfigSslCertDir ----

ResourceConfigSslCertDir::ResourceConfigSslCertDir(const ConfigTypeInfo& type, Resource* parent,
                                                   std::string dir_path)
    : ResourceConfigDirBase(type.url_name, parent, std::move(dir_path)), type_(type) {}

std::string ResourceConfigSslCertDir::GetDescription() const {
    return std::string(type_.description);
}

std::string ResourceConfigSslCertDir::GetPermissionRequired() const {
    return std::string(type_.permission);
}

const ConfigMetadata* ResourceConfigSslCertDir::GetTypeMetadata() const {
    return type_.metadata();
}

const KeyValueTransform* ResourceConfigSslCertDir::GetChildTransform() const {
    return TransformForType(type_.url_name);
}

// The child's path is its key/value file, for example "<dir>/web", and the key files are that path
// plus a suffix. Every child gets the type's transform.
ResourceConfig* ResourceConfigSslCertDir::CreateNewChild(std::string_view name) {
    auto* child = new ResourceConfigCustom(name, GetDirPath() + "/" + std::string(name), this,
                                           GetTypeMetadata());
    child->SetTransform(GetChildTransform());
    return child;
}

// For example, "web.private" is longer than ".private" and ends with it, so it is not an object;
// "web" is an object. A name that is exactly ".private" also counts as an object, because the name
// must be longer than the suffix.
bool ResourceConfigSslCertDir::IsObjectFile(std::string_view name) const {
    for (std::string_view kind : kFileKinds)
        if (name.size() > kind.size() && name.substr(name.size() - kind.size()) == kind)
            return false;
    return true;
}

std::unique_ptr<ResourceAction> ResourceConfigSslCertDir::CreateOperationAction(
    Operation op, IncomingResourceBase* incoming, ResourceActionCallback* callback,
    const Session* session, const HTTPContext* context) {
    auto* body = dynamic_cast<IncomingResourceCommon*>(incoming);
    // Only a Create that carries an IncomingResourceCommon body is handled here; everything else
    // goes to the generic directory.
    if (op != Create || !body)
        return ResourceConfigDirBase::CreateOperationAction(op, incoming, callback, session,
                                                            context);
    // A Create on a name that already exists writes over that key pair, with created false, so a
    // failure does not remove it. A child that is not a ResourceConfigCustom counts as absent.
    auto* existing = dynamic_cast<ResourceConfigCustom*>(GetChild(body->GetName()));
    const bool created = existing == nullptr;
    auto* child =
        created ? static_cast<ResourceConfigCustom*>(CreateNewChild(body->GetName())) : existing;
    return std::make_unique<SSLResourceWriteOp>(child, body, created, callback,
                                                AuditIdentityOf(context), QueryOf(context));
}

// ---- SSLResourceOpBase ----

SSLResourceOpBase::SSLResourceOpBase(ResourceConfigCustom* target, ResourceActionCallback* callback,
                                     std::string identity)
    : ResourceAction(target, callback), custom_(target), identity_(std::move(identity)) {}

SSLResourceOpBase::~SSLResourceOpBase() = default;

int SSLResourceOpBase::InternalStart() {
    // The key/value storage of a key pair is its type's directory.
    const std::string& path = custom_->GetFilePath();
    // For example, "/conf/certs/web" gives "/conf/certs". A path without '/' makes rfind return
    // npos, so the whole path is kept.
    const std::string dir = path.substr(0, path.rfind('/'));
    struct stat st;
    // The operation fails before any state machine exists when the type has no metadata or the
    // directory is missing or is not a directory.
    if (!custom_->GetConfigMetadata() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        ResultFailure(
            RestError("SSL.internal", "Internal SSL configuration directory or file missing"));
        return state_;
    }
    // queue_ must be set before Start: the write operation starts its validations and its resume
    // entry on it.
    queue_ = custom_->Context().queue;
    fsm_ = std::make_unique<CustomResourceOperationFSMContext>(
        *this, *custom_, *custom_->GetConfigMetadata(), *queue_);
    // Start's own return value is not used. The caller reads state_, which is already final when
    // the state machine ended synchronously.
    Start();
    return state_;
}

void SSLResourceOpBase::CompleteWithSuccess(Resource* outgoing) {
    ResultSuccess(outgoing);
}

void SSLResourceOpBase::CompleteWithFailure(const RestError& general,
                                            const RestErrorInfoStore& errors) {
    // With no general error given, the subclass supplies one. For a read of "web" that is
    // "disk_io.read_error" with "Failed to read key pair 'web'", and the property errors are
    // attached.
    ResultFailure(RestError::CopyWithInfo(general.IsSet() ? general : FailureError(), errors));
}

// A read or delete has no key/value part to store. Returning true means the store finished now; a
// write returns false when the store will answer later.
bool SSLResourceOpBase::StoreKeyValues(Resource::PropertyTable) {
    return true;
}

void SSLResourceOpBase::SetOutgoingProperty(std::unique_ptr<ResourceProperty> value) {
    // The values read from files are kept on the object so that documents can show them.
    custom_->SetFileProperty(std::move(value));
}

RestError SSLResourceReadOp::FailureError() const {
    return RestError("disk_io.read_error", "Failed to read key pair '" + custom_->GetName() + "'");
}

RestError SSLResourceDeleteOp::FailureError() const {
    return RestError("disk_io.delete_error",
                     "Failed to delete key pair '" + custom_->GetName() + "'");
}

void SSLResourceWriteOp::CompleteWithSuccess(Resource* outgoing) {
    // Only a body that named the hooked "public" property is logged as a certificate added.
    if (writes_certificate_) AuditLog::Log_addcertificate(identity_, custom_->GetName());
    ResultSuccess(outgoing);
}

void SSLResourceDeleteOp::CompleteWithSuccess(Resource*) {
    // name_ was captured in Start, because by now the key pair has been removed from its
    // directory.
    AuditLog::Log_delcertificate(identity_, name_);
    ResultSuccess(nullptr);
}

bool SSLResourceDeleteOp::DeleteKeyValueResource() {
    // The delete runs synchronously with no callback: it unlinks the key/value file, audits,
    // notifies the watchers and detaches the child. A failure becomes the state machine's general
    // error, and true is returned either way so the machine goes on.
    ResourceFileDeleteOp remove(custom_, nullptr, identity_);
    if (remove.InternalStart() != kSucceeded) fsm_->SetGeneralError(remove.GetError());
    return true;
}

// ---- SSLResourceWriteOp ----

SSLResourceWriteOp::SSLResourceWriteOp(ResourceConfigCustom* target,
                                       IncomingResourceCommon* incoming, bool created,
                                       ResourceActionCallback* callback, std::string identity,
                                       const QueryParams* params)
    : SSLResourceOpBase(target, callback, std::move(identity)),
      incoming_(incoming),
      created_(created),
      params_(params) {}

SSLResourceWriteOp::~SSLResourceWriteOp() {
    // A resume entry still queued is removed, so QueueEvent cannot run on a destroyed operation.
    if (resume_) queue_->Delete(resume_);
}

bool SSLResourceWriteOp::Start() {
    // A document that sends the mask back keeps the stored key: the mask
    // is what a read showed, not a new key.
    const ConfigMetadata* metadata = custom_->GetConfigMetadata();
    // Names are collected first and removed after the loop, so the properties are not changed
    // while they are being iterated.
    std::vector<PropertyName> unchanged;
    for (const auto& [name, value] : incoming_->GetProperties()) {
        const PropertyMetadata* meta = metadata->GetProperty(name);
        const auto* text = dynamic_cast<const FreeformStringProperty*>(value.get());
        // Only a free-form string equal to kPasswordMask, sent for a property hooked as the
        // private key, is dropped; any other value for it is a new key.
        if (meta &&
            dynamic_cast<const MetadataFileHookSslPrivateCert*>(
                MetadataFileHookBase::ForProperty(*meta)) &&
            text && text->GetValue() == kPasswordMask)
            unchanged.push_back(name);
    }
    for (const PropertyName& name : unchanged) incoming_->RemoveProperty(name);
    // The file contents bypass the key/value part's validation, so they are
    // checked here, before anything is written.
    for (const auto& [name, value] : incoming_->GetProperties()) {
        const PropertyMetadata* meta = metadata->GetProperty(name);
        const MetadataFileHookBase* hook =
            meta ? MetadataFileHookBase::ForProperty(*meta) : nullptr;
        // This is set before the skip below, so a "public" property that is null or default still
        // marks the write as a certificate write.
        if (hook && name.Key() == "public") writes_certificate_ = true;
        // Properties without a hook are left to the key/value part's validation, and null or
        // default values need no check.
        if (!hook || !value || meta->IsDefault(value.get())) continue;
        // Counts the validations still outstanding. Each answer, whether it passes or fails,
        // counts one down.
        ++validating_;
        meta->Validate(*value, *custom_, validation_errors_, *queue_)
            ->RegisterAndStart(*queue_, this);
    }
    // True means the operation is still pending, waiting for the validations to answer.
    if (validating_ > 0) return true;
    // With nothing to validate, the refusal or the state machine starts now. state_ shows whether
    // it already ended.
    Validated();
    return state_ == kPending;
}

void SSLResourceWriteOp::FutureComplete(const Future<bool>&, int, const bool& valid) {
    // A single false answer is enough to refuse, but the refusal still waits until the last
    // validation has answered.
    if (!valid) invalid_ = true;
    if (--validating_ == 0) Validated();
}

void SSLResourceWriteOp::FutureFailed(const Future<bool>&, int, int, std::string_view) {
    invalid_ = true;
    if (--validating_ == 0) Validated();
}

void SSLResourceWriteOp::Validated() {
    // Either a false or failed validation or any recorded property error refuses the whole write,
    // so no file is touched.
    if (invalid_ || !validation_errors_.Empty()) {
        // May end this operation: nothing is touched after it.
        return CompleteWithFailure(
            RestError("resource.validation_error", "The resource provided is invalid"),
            validation_errors_);
    }
    // The values read from the files were shown, never stored: they must
    // not be carried into the key/value part as current values.
    custom_->DropFileProperties();
    // The state machine writes the files and then calls StoreKeyValues with the key/value part.
    fsm_->StartWrite(*incoming_);
}

bool SSLResourceWriteOp::StoreKeyValues(Resource::PropertyTable key_values) {
    // A file that could not be written leaves the key/value part as it was.
    if (fsm_->HasErrors()) return true;
    // Passing created_ makes a new key pair take defaults for the properties the body leaves out.
    store_ = std::make_unique<KeyValueStoreOp>(custom_, this, std::move(key_values), identity_,
                                               params_, created_);
    // Being asynchronous, the store reports through ActionComplete on this operation rather than
    // only through its return value.
    store_->SetAsynchronous(true);
    const int result = store_->InternalStart();
    // False tells the state machine to wait; QueueEvent later calls KeyValuesStored.
    if (result == kPending) return false;
    // The store finished at once. Its failure is recorded, and true lets the state machine go on
    // in this call.
    if (result == kFailed) fsm_->SetGeneralError(store_->GetError());
    return true;
}

void SSLResourceWriteOp::ActionComplete(const ResourceAction& action) {
    // Only the key/value store's completion matters here.
    if (&action != store_.get()) return;
    // Go on from the queue: the store is still on the stack, and the end of
    // this operation may let the connection delete both.
    if (!resume_) resume_ = queue_->Insert("SSLKeyValuesStored", this, 0, 0);
}

void SSLResourceWriteOp::QueueEvent(int) {
    // The entry has fired, so it is cleared and the destructor does not delete it.
    resume_ = nullptr;
    // The store's failure is recorded before the state machine is told to go on, so the machine
    // ends with it.
    if (store_ && store_->GetState() == kFailed) fsm_->SetGeneralError(store_->GetError());
    fsm_->KeyValuesStored();
}

void SSLResourceWriteOp::CompleteWithFailure(const RestError& general,
                                             const RestErrorInfoStore& errors) {
    // The unlink results are ignored, since some of the three files may never have been written.
    if (created_) {
        // A key pair made by this request goes again, with whatever files
        // were written for it.
        for (std::string_view kind : kFileKinds)
            unlink((custom_->GetFilePath() + std::string(kind)).c_str());
        // target_ and custom_ are moved off the child, and its name and the error are built,
        // before the child is removed from its parent, so nothing reads the child afterwards.
        Resource* parent = custom_->GetParent();
        const std::string name = custom_->GetName();
        target_ = parent;
        RestError error = RestError::CopyWithInfo(
            general.IsSet()
                ? general
                : RestError("disk_io.write_error", "Failed to write key pair '" + name + "'"),
            errors);
        if (parent) parent->DeleteChild(name);
        custom_ = nullptr;
        ResultFailure(error);
        return;
    }
    SSLResourceOpBase::CompleteWithFailure(general, errors);
}

RestError SSLResourceWriteOp::FailureError() const {
    return RestError("disk_io.write_error",
                     "Failed to write key pair '" + custom_->GetName() + "'");
}

}  // namespace vorn
