/*
 * Runs one read, write or delete of a resource whose properties are split between a key/value
 * object and files kept by file hooks. The Start methods and the later events (future callbacks
 * and the owner's KeyValuesStored, KeyValuesDeleted and KeyValueResourceDeleted) all go through
 * Run, which changes state_ and follows each entry action until a state must wait. A write sends
 * hooked properties to their files, gathers what the hooks give back into key_values_, has the
 * owner store those, then reads the files back as the outgoing resource. A delete removes the
 * files first and the key/value part after. Errors are gathered along the way and reported once,
 * in Finish.
 */
#include "storage/custom_resource_fsm.h"

#include "foundation/fatal.h"
#include "resource/config_metadata.h"
#include "resource/incoming_resource.h"
#include "resource/property_metadata.h"
#include "resource/resource_property.h"
#include "storage/resource_config.h"

namespace vorn {

namespace {
// The names come from the same list as the enum, so a state's value is its index here.
#define VORN_CRO_NAME(name) #name,
constexpr const char* kStateNames[] = {VORN_CRO_STATES(VORN_CRO_NAME)};
#undef VORN_CRO_NAME
// Ten states, so valid values run from 0 to 9.
constexpr int kStateCount = static_cast<int>(sizeof kStateNames / sizeof kStateNames[0]);
}  // namespace

const char* CustomResourceOperationFSMContext::StateName(int state) {
    if (state < 0 || state >= kStateCount) VORN_FATAL("Unknown state");
    return kStateNames[state];
}

CustomResourceOperationFSMContext::CustomResourceOperationFSMContext(CustomResourceOpBase& owner,
                                                                     ResourceConfig& resource,
                                                                     const ConfigMetadata& metadata,
                                                                     Queue& queue)
    : owner_(owner), resource_(resource), metadata_(metadata), queue_(queue) {}

bool CustomResourceOperationFSMContext::StartWrite(IncomingResourceCommon& incoming) {
    // The incoming values are taken out of `incoming`; entering the state sorts them into file
    // writes and key/value properties.
    incoming_ = ResourceConfig::TakeIncomingProperties(incoming);
    Run(CROStoreIncomingState);
    // True means the machine is waiting on a future or on the owner; false means Finish has
    // already run.
    return state_ != CROComplete;
}

bool CustomResourceOperationFSMContext::StartRead() {
    Run(CROCreateOutgoing);
    return state_ != CROComplete;
}

bool CustomResourceOperationFSMContext::StartDelete() {
    Run(CROStartDelete);
    return state_ != CROComplete;
}

void CustomResourceOperationFSMContext::Run(CROState next) {
    // Entering a state may lead straight on to the next; a state whose
    // entry answers itself waits for an event.
    for (;;) {
        // state_ is set before the entry action, because AfterFutures and the event handlers
        // decide by state_.
        state_ = next;
        // Reporting the outcome may end the owner and this context with it:
        // nothing is touched after it.
        if (next == CROComplete) return Finish();
        next = OnEntry(state_);
        // An entry action that returns its own state is waiting; the event that ends the wait
        // calls Run again.
        if (next == state_) return;
    }
}

CustomResourceOperationFSMContext::CROState CustomResourceOperationFSMContext::OnEntry(
    CROState state) {
    switch (state) {
        case CROStoreIncomingState:
            return EnterStoreIncoming();
        case CROWaitForWriteFutures:
        case CROWaitForReadFutures:
        case CROWaitForDeleteFutures:
            // With no file future left, for instance when no property has a hook, the wait is
            // passed at once; AfterFutures reads state_, which Run has just set to this state.
            return AreFuturesOutstanding() ? state : AfterFutures();
        case CROStoreIncomingKeyValues:
            // key_values_ is handed over whole; when the owner finishes later, KeyValuesStored
            // moves the machine on.
            return owner_.StoreKeyValues(std::move(key_values_)) ? CROCreateOutgoing : state;
        case CROCreateOutgoing:
            return EnterCreateOutgoing();
        case CROStartDelete:
            return EnterStartDelete();
        case CRODeleteKeyValues:
            return owner_.DeleteKeys() ? CRODeleteResource : state;
        case CRODeleteResource:
            return owner_.DeleteKeyValueResource() ? CROComplete : state;
        case CROComplete:
            break;  // entered through Finish
    }
    StateName(state);  // fatal
    return state;
}

void CustomResourceOperationFSMContext::Finish() {
    // Any general error or any per-property error makes the whole operation fail; on success the
    // key/value object is passed as the outgoing resource.
    if (HasErrors())
        owner_.CompleteWithFailure(general_error_, errors_);
    else
        owner_.CompleteWithSuccess(&resource_);
}

// Maps each wait state to what follows it: write goes on to storing key/values, read to
// completion, delete to deleting the keys. Any other state maps to itself, which Run treats as
// waiting.
CustomResourceOperationFSMContext::CROState CustomResourceOperationFSMContext::AfterFutures()
    const {
    switch (state_) {
        case CROWaitForWriteFutures:
            return CROStoreIncomingKeyValues;
        case CROWaitForReadFutures:
            return CROComplete;
        case CROWaitForDeleteFutures:
            return CRODeleteKeyValues;
        default:
            return state_;
    }
}

void CustomResourceOperationFSMContext::Track(Future<FileHookResult>* future,
                                              const PropertyName& name) {
    // The id is the index of the property's name in future_names_, so a failure can be traced to
    // its property.
    const int id = static_cast<int>(future_names_.size());
    future_names_.push_back(name);
    // The count rises before the future starts, so outstanding_ already covers it when its
    // callback runs.
    ++outstanding_;
    future->RegisterAndStart(queue_, this, id);
}

CustomResourceOperationFSMContext::CROState
CustomResourceOperationFSMContext::EnterStoreIncoming() {
    for (auto& [name, value] : incoming_) {
        const PropertyMetadata* meta = metadata_.GetProperty(name);
        const MetadataFileHookBase* hook =
            meta ? MetadataFileHookBase::ForProperty(*meta) : nullptr;
        // A property without a hook, or one without a value, goes to the key/value part unchanged.
        if (hook && value)
            Track(hook->Write(*meta, *value, resource_, resource_.Context()), name);
        else
            key_values_[name] = std::move(value);
    }
    incoming_.clear();
    return AreFuturesOutstanding() ? CROWaitForWriteFutures : CROStoreIncomingKeyValues;
}

CustomResourceOperationFSMContext::CROState
CustomResourceOperationFSMContext::EnterCreateOutgoing() {
    // The key/value properties are the object's own already; only the
    // files are read.
    for (const PropertyMetadata* meta : metadata_.GetPropertiesInOrder()) {
        if (const MetadataFileHookBase* hook = MetadataFileHookBase::ForProperty(*meta))
            Track(hook->Read(*meta, resource_), meta->GetName());
    }
    return AreFuturesOutstanding() ? CROWaitForReadFutures : CROComplete;
}

CustomResourceOperationFSMContext::CROState CustomResourceOperationFSMContext::EnterStartDelete() {
    // The files go first; the key/value part is deleted only after every file future has finished,
    // failed ones included.
    for (const PropertyMetadata* meta : metadata_.GetPropertiesInOrder()) {
        if (const MetadataFileHookBase* hook = MetadataFileHookBase::ForProperty(*meta))
            Track(hook->Delete(*meta, resource_), meta->GetName());
    }
    return AreFuturesOutstanding() ? CROWaitForDeleteFutures : CRODeleteKeyValues;
}

// Null values are dropped; a later value for the same name replaces the earlier one.
void CustomResourceOperationFSMContext::AddKeyValue(std::unique_ptr<ResourceProperty> value) {
    if (!value) return;
    PropertyName name = value->GetName();
    key_values_[name] = std::move(value);
}

void CustomResourceOperationFSMContext::FutureComplete(const Future<FileHookResult>&, int,
                                                       const FileHookResult& result) {
    --outstanding_;
    if (result) {
        // During a write, what a hook gives back becomes key/value properties to store; during a
        // read it goes to the outgoing resource; during a delete it is ignored.
        for (auto& value : result->properties) {
            if (state_ == CROWaitForWriteFutures)
                AddKeyValue(std::move(value));
            else if (state_ == CROWaitForReadFutures && value)
                owner_.SetOutgoingProperty(std::move(value));
        }
    }
    // Only the last future to finish moves the machine on, so the next state sees every result.
    if (!AreFuturesOutstanding()) Run(AfterFutures());
}

void CustomResourceOperationFSMContext::FutureFailed(const Future<FileHookResult>&, int id, int,
                                                     std::string_view message) {
    --outstanding_;
    // The kind of error follows the state in which the failure arrives.
    const char* error_id = state_ == CROWaitForWriteFutures  ? "disk_io.write_error"
                           : state_ == CROWaitForReadFutures ? "disk_io.read_error"
                                                             : "disk_io.delete_error";
    // A property keeps its first error: a file that could not be written is
    // reported as such, not by the read-back that follows.
    if (id >= 0 && size_t(id) < future_names_.size() &&
        !errors_.HasErrorFor(future_names_[size_t(id)].Name()))
        errors_.AddError(future_names_[size_t(id)].Name(), error_id, message);
    // A failure still counts as a finished future: the operation goes on and the error is reported
    // in Finish.
    if (!AreFuturesOutstanding()) Run(AfterFutures());
}

void CustomResourceOperationFSMContext::KeyValuesStored() {
    // The event is ignored unless the machine is waiting for it.
    if (state_ == CROStoreIncomingKeyValues) Run(CROCreateOutgoing);
}

void CustomResourceOperationFSMContext::KeyValuesDeleted() {
    if (state_ == CRODeleteKeyValues) Run(CRODeleteResource);
}

void CustomResourceOperationFSMContext::KeyValueResourceDeleted() {
    if (state_ == CRODeleteResource) Run(CROComplete);
}

}  // namespace vorn
