/*
 * Performs a create, modify or delete on an older-version view node by building the same action on
 * the next node and mirroring its outcome. InternalStart translates a create or modify document
 * into one for the next version's schema and starts the inner action with this operation as its
 * callback. ProcessActionResult turns the inner result into this action's result, either at once
 * or later through ActionComplete when the inner action first answered pending. Failures come back
 * with their property errors renamed through the version schema. The HTTP context, cleanup and
 * completion notices reach the inner action only once it exists.
 */
#include "storage/api_version_operation.h"

#include "resource/incoming_resource.h"
#include "storage/api_version_metadata.h"
#include "storage/api_version_resource.h"

namespace vorn {

// For a directory target, the result name comes from the incoming document, when one is given.
// Otherwise the target's own name is used, and its parent becomes the node a delete reports.
APIVersionOperation::APIVersionOperation(Resource* target, APIVersionResource& mirror,
                                         ResourceActionCallback* callback, Resource::Operation op,
                                         IncomingResourceBase* incoming, const Session* session,
                                         const HTTPContext* context)
    : ResourceAction(target, callback),
      mirror_(mirror),
      op_(op),
      incoming_(incoming),
      session_(session),
      parent_(target->IsDirectory() ? target : target->GetParent()),
      name_(target->IsDirectory() && incoming ? incoming->GetName() : target->GetName()) {
    context_ = context;
}

APIVersionOperation::~APIVersionOperation() = default;

void APIVersionOperation::SetHttpContext(const HTTPContext* context) {
    ResourceAction::SetHttpContext(context);
    if (inner_) inner_->SetHttpContext(context);
}

void APIVersionOperation::CleanUpResource() {
    if (inner_) inner_->CleanUpResource();
}

void APIVersionOperation::RequestComplete(const std::string& reason) {
    if (inner_) inner_->RequestComplete(reason);
}

int APIVersionOperation::InternalStart() {
    Resource* next = mirror_.GetNext();
    // A view whose next node cannot be resolved reports its own path as not found.
    if (!next) {
        ResultFailure(RestError("resource.not_found",
                                "Resource '" + target_->GetPath().ToString() + "' does not exist"));
        return kFailed;
    }

    // Deletes, documents that are not IncomingResourceCommon, and views without a version schema
    // pass the document on untranslated.
    IncomingResourceBase* passed = incoming_;
    const APIVersionConfigMetadata* metadata = mirror_.GetVersionMetadata();
    auto* document = dynamic_cast<IncomingResourceCommon*>(incoming_);
    if (document && metadata && (op_ == Resource::Create || op_ == Resource::Modify)) {
        // Properties the older document cannot carry are completed by the
        // next version itself (current values, or defaults for a new
        // object).
        mapped_ = IncomingResourceBase::GetIncomingResourceForMetadata(
            incoming_->GetName(), &metadata->GetNextMetadata());
        RestErrorInfoStore errors;
        for (const auto& [name, value] : document->GetProperties()) {
            // A null value, or a name this version does not know, is recorded as an unknown
            // property. All such errors are gathered before failing, rather than stopping at the
            // first.
            const APIVersionProperty* link = value ? metadata->GetLink(name) : nullptr;
            if (!link) {
                errors.AddError(name.Name(), "json.unknown_property", "Property is unknown");
                continue;
            }
            // Deleted and custom links return null, so their values are left out of the next
            // version's document.
            if (std::unique_ptr<ResourceProperty> next_value = link->CreateMappedProperty(*value))
                mapped_->InsertProperty(std::move(next_value), errors);
        }
        if (!errors.Empty()) {
            ResultFailure(RestError::CopyWithInfo(
                RestError("resource.validation_error", "The resource provided is invalid"),
                std::move(errors)));
            return kFailed;
        }
        // The translated document is held in mapped_, so it stays alive as long as the operation
        // does.
        passed = mapped_.get();
    }

    // The inner action reports back to this operation. A pending answer marks it asynchronous, and
    // its outcome then arrives through ActionComplete.
    inner_ = next->GetActionToPerform(op_, passed, this, session_, context_);
    inner_->SetHttpContext(context_);
    const int result = inner_->InternalStart();
    if (result == kPending) inner_->SetAsynchronous(true);
    return ProcessActionResult(result, true);
}

void APIVersionOperation::ActionComplete(const ResourceAction& action) {
    // Completions of any other action are ignored.
    if (&action != inner_.get()) return;
    ProcessActionResult(action.GetState(), false);
}

int APIVersionOperation::ProcessActionResult(int inner_state, bool at_start) {
    if (inner_state == kPending) {
        // Pending is accepted only as the first answer. When reported through ActionComplete, it
        // means the inner action finished without a final state.
        if (at_start) return kPending;
        ResultFailure(RestError("internal.action_failed",
                                "An in progress resource action failed to complete"));
        return kFailed;
    }
    if (inner_state == kFailed) {
        const APIVersionConfigMetadata* metadata = mirror_.GetVersionMetadata();
        // Inner errors are renamed into this version's property names whenever the view has a
        // schema.
        ResultFailure(metadata ? metadata->MapNextErrors(inner_->GetError()) : inner_->GetError());
        return kFailed;
    }
    // The watchers have brought this version in step by now: the result is
    // the mirror of the inner result.
    if (op_ == Resource::Delete) {
        // A delete reports success on the parent with no resulting node.
        target_ = parent_;
        ResultSuccess(nullptr);
    } else {
        // On a directory target, the result is the child named by the document; otherwise it is
        // the target itself.
        Resource* result = target_->IsDirectory() ? target_->GetChild(name_) : target_;
        ResultSuccess(result);
    }
    return kSucceeded;
}

}  // namespace vorn
