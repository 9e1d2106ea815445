// Operations on resources whose properties live in two places: most in a
// key/value configuration object, some in files of their own handled by file
// hooks (the certificate, private key and signing request of a key pair).
// CustomResourceOperationFSMContext runs one read, write or delete of such a
// resource as a small state machine: it starts the file operations, waits
// for all of them, and has the owning operation store or delete the
// key/value part before or after. File failures do not stop the other file
// operations; every error is collected and reported once, at the end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/future.h"
#include "foundation/rest_error.h"
#include "resource/property_name.h"
#include "resource/resource.h"
#include "storage/metadata_file_hooks.h"

namespace vorn {

class ConfigMetadata;
class IncomingResourceCommon;
class PropertyMetadata;
class ResourceConfig;

// What the state machine asks of the operation that owns it. The three
// asynchronous steps answer true when they finished at once; otherwise the
// owner calls the context's matching method (KeyValuesStored, ...) later.
class CustomResourceOpBase {
  public:
    virtual ~CustomResourceOpBase() = default;
    virtual void CompleteWithSuccess(Resource* outgoing) = 0;
    virtual void CompleteWithFailure(const RestError& general,
                                     const RestErrorInfoStore& errors) = 0;
    virtual bool StoreKeyValues(Resource::PropertyTable key_values) = 0;
    virtual bool DeleteKeys() = 0;
    virtual bool DeleteKeyValueResource() = 0;
    // Sets a property of the outgoing resource (a file hook's read).
    virtual void SetOutgoingProperty(std::unique_ptr<ResourceProperty> value) = 0;
};

class CustomResourceOperationFSMContext : public FutureCallback<FileHookResult> {
  public:
    // The states, numbered as listed.
#define VORN_CRO_STATES(X)       \
    X(CROStoreIncomingState)     \
    X(CROWaitForWriteFutures)    \
    X(CROStoreIncomingKeyValues) \
    X(CROCreateOutgoing)         \
    X(CROWaitForReadFutures)     \
    X(CROStartDelete)            \
    X(CROWaitForDeleteFutures)   \
    X(CRODeleteKeyValues)        \
    X(CRODeleteResource)         \
    X(CROComplete)
#define VORN_CRO_ENUM(name) name,
    enum CROState { VORN_CRO_STATES(VORN_CRO_ENUM) };
#undef VORN_CRO_ENUM
    static const char* StateName(int state);

    // `resource` is the key/value object (it names the files); `metadata`
    // its schema, whose properties with a "file_hook" data item are kept in
    // files. Both outlive the context.
    CustomResourceOperationFSMContext(CustomResourceOpBase& owner, ResourceConfig& resource,
                                      const ConfigMetadata& metadata, Queue& queue);

    // Enter the first state of a write (of `incoming`, whose values are
    // taken), a read or a delete. Each answers true while the operation is
    // still running, false when it reached CROComplete at once.
    bool StartWrite(IncomingResourceCommon& incoming);
    bool StartRead();
    bool StartDelete();

    // The owner's asynchronous steps have finished.
    void KeyValuesStored();
    void KeyValuesDeleted();
    void KeyValueResourceDeleted();

    void FutureComplete(const Future<FileHookResult>& future, int id,
                        const FileHookResult& result) override;
    void FutureFailed(const Future<FileHookResult>& future, int id, int code,
                      std::string_view message) override;

    void SetGeneralError(const RestError& error) {
        general_error_ = error;
    }
    const RestError& GetGeneralError() const {
        return general_error_;
    }
    void AddKeyValue(std::unique_ptr<ResourceProperty> value);
    bool AreFuturesOutstanding() const {
        return outstanding_ > 0;
    }
    CROState State() const {
        return state_;
    }
    bool HasErrors() const {
        return general_error_.IsSet() || !errors_.Empty();
    }

  private:
    // The one place where the state changes: enters `next` and keeps
    // entering the states that its entry leads to until one waits.
    void Run(CROState next);
    // The entry action of a state: the state to go on to, or the state
    // itself to wait for an event.
    CROState OnEntry(CROState state);
    // CROComplete: reports the outcome to the owner.
    void Finish();
    CROState EnterStoreIncoming();
    CROState EnterCreateOutgoing();
    CROState EnterStartDelete();
    // The state after a file future has finished, when none is left.
    CROState AfterFutures() const;
    // Starts `future` for the property `name`.
    void Track(Future<FileHookResult>* future, const PropertyName& name);

    CustomResourceOpBase& owner_;
    ResourceConfig& resource_;
    const ConfigMetadata& metadata_;
    Queue& queue_;
    Resource::PropertyTable incoming_;
    Resource::PropertyTable key_values_;
    RestError general_error_;
    RestErrorInfoStore errors_;
    std::vector<PropertyName> future_names_;  // by future id
    int outstanding_ = 0;
    CROState state_ = CROComplete;
};

}  // namespace vorn
