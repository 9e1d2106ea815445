// SSL key pairs: a key/value object (its note and the values recorded when
// its files were written) with its certificate, private key and signing
// request in files beside it (N.public, N.private, N.request). Reads,
// writes and deletes run through CustomResourceOperationFSMContext.
//
// The private key never leaves the daemon: documents show the password mask
// in its place, and a document that sends the mask back keeps the stored
// key.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "foundation/queue.h"
#include "resource/resource_action.h"
#include "storage/custom_resource_fsm.h"
#include "storage/resource_config.h"
#include "storage/resource_config_dir.h"

namespace vorn {

struct ConfigTypeInfo;
class QueryParams;

// A resource with file-hooked properties. The values read from its files
// are held with its own properties until the next write, so that documents
// show them; they are never written to its key/value file.
class ResourceConfigCustom : public ResourceConfig {
  public:
    using ResourceConfig::ResourceConfig;
    // Read (SSLResourceReadOp), Modify (SSLResourceWriteOp), Delete
    // (SSLResourceDeleteOp).
    std::unique_ptr<ResourceAction> CreateOperationAction(Operation op,
                                                          IncomingResourceBase* incoming,
                                                          ResourceActionCallback* callback,
                                                          const Session* session,
                                                          const HTTPContext* context) override;
    void SetFileProperty(std::unique_ptr<ResourceProperty> value);
    // Forgets the values read from files.
    void DropFileProperties();
};

// The directory of a key-pair type; its files N.public, N.private and
// N.request are not objects of their own.
class ResourceConfigSslCertDir : public ResourceConfigDirBase {
  public:
    ResourceConfigSslCertDir(const ConfigTypeInfo& type, Resource* parent, std::string dir_path);
    std::string GetDescription() const override;
    std::string GetPermissionRequired() const override;
    const ConfigMetadata* GetTypeMetadata() const override;
    const KeyValueTransform* GetChildTransform() const override;
    ResourceConfig* CreateNewChild(std::string_view name) override;
    bool IsObjectFile(std::string_view name) const override;
    std::unique_ptr<ResourceAction> CreateOperationAction(Operation op,
                                                          IncomingResourceBase* incoming,
                                                          ResourceActionCallback* callback,
                                                          const Session* session,
                                                          const HTTPContext* context) override;

  private:
    const ConfigTypeInfo& type_;
};

// What the three key-pair operations share: the check that the key/value
// storage exists ("SSL.internal"), the state machine, and the end of the
// operation.
class SSLResourceOpBase : public ResourceAction,
                          public CustomResourceOpBase,
                          public ResourceActionCallback,
                          public QueueObject {
  public:
    SSLResourceOpBase(ResourceConfigCustom* target, ResourceActionCallback* callback,
                      std::string identity);
    ~SSLResourceOpBase() override;
    int InternalStart() override;

    void CompleteWithSuccess(Resource* outgoing) override;
    void CompleteWithFailure(const RestError& general, const RestErrorInfoStore& errors) override;
    bool StoreKeyValues(Resource::PropertyTable key_values) override;
    bool DeleteKeys() override { return true; }
    bool DeleteKeyValueResource() override { return true; }
    void SetOutgoingProperty(std::unique_ptr<ResourceProperty> value) override;
    void ActionComplete(const ResourceAction&) override {}
    void QueueEvent(int) override {}

  protected:
    // Starts the state machine; true while it runs.
    virtual bool Start() = 0;
    // The error of a failure with property errors only.
    virtual RestError FailureError() const = 0;

    ResourceConfigCustom* custom_;
    Queue* queue_ = nullptr;
    std::unique_ptr<CustomResourceOperationFSMContext> fsm_;
    std::string identity_;
};

class SSLResourceReadOp : public SSLResourceOpBase {
  public:
    using SSLResourceOpBase::SSLResourceOpBase;

  protected:
    bool Start() override { return fsm_->StartRead(); }
    RestError FailureError() const override;
};

// Validates the file contents given (nothing is written when one is
// refused), writes their files, then stores the key/value part (with the
// values the file writes recorded) and reads everything back. When a file
// cannot be written, the key/value part is left as it was; a key pair
// created by the request is then removed again, files and all.
class SSLResourceWriteOp : public SSLResourceOpBase, public FutureCallback<bool> {
  public:
    SSLResourceWriteOp(ResourceConfigCustom* target, IncomingResourceCommon* incoming, bool created,
                       ResourceActionCallback* callback, std::string identity,
                       const QueryParams* params);
    ~SSLResourceWriteOp() override;
    bool StoreKeyValues(Resource::PropertyTable key_values) override;
    void CompleteWithFailure(const RestError& general, const RestErrorInfoStore& errors) override;
    void ActionComplete(const ResourceAction& action) override;
    void QueueEvent(int) override;
    void FutureComplete(const Future<bool>&, int, const bool& valid) override;
    void FutureFailed(const Future<bool>&, int, int, std::string_view) override;
    // Logs the certificate added, then succeeds.
    void CompleteWithSuccess(Resource* outgoing) override;

  protected:
    bool Start() override;
    RestError FailureError() const override;

  private:
    // All validations have answered: refuse, or start the state machine.
    void Validated();

    IncomingResourceCommon* incoming_;
    RestErrorInfoStore validation_errors_;
    int validating_ = 0;
    bool invalid_ = false;
    bool writes_certificate_ = false;
    bool created_;
    const QueryParams* params_;
    std::unique_ptr<ResourceAction> store_;
    QueueEntry* resume_ = nullptr;
};

class SSLResourceDeleteOp : public SSLResourceOpBase {
  public:
    using SSLResourceOpBase::SSLResourceOpBase;
    bool DeleteKeyValueResource() override;
    // Logs the certificate deleted, then succeeds.
    void CompleteWithSuccess(Resource*) override;

  protected:
    bool Start() override {
        name_ = custom_->GetName();
        return fsm_->StartDelete();
    }
    RestError FailureError() const override;

  private:
    std::string name_;  // the key pair is gone when the delete ends
};

}  // namespace vorn
