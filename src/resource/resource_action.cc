/*
 * Actions record their outcome through ResultSuccess or ResultFailure, which set the state and
 * report to the callback only for an action marked asynchronous. The two concrete actions here
 * finish inside InternalStart.
 */
#include "resource/resource_action.h"

#include <utility>

namespace vorn {

ResourceAction::ResourceAction(Resource* target, ResourceActionCallback* callback)
    : callback_(callback), target_(target) {}

void ResourceAction::NotifyIfAsynchronous() {
    // A synchronous outcome reaches the connection through InternalStart's return value and
    // GetState, so only an asynchronous action with a callback is reported.
    if (async_ && callback_ != nullptr) callback_->ActionComplete(*this);
}

void ResourceAction::ResultFailure(const RestError& error) {
    error_ = error;
    state_ = kFailed;
    NotifyIfAsynchronous();
}

void ResourceAction::ResultSuccess(Resource* result) {
    result_ = result;
    state_ = kSucceeded;
    NotifyIfAsynchronous();
}

int ReadOperation::InternalStart() {
    ResultSuccess(target_);
    return kSucceeded;
}

ErrorOperation::ErrorOperation(Resource* target, ResourceActionCallback* callback, RestError error)
    : ResourceAction(target, callback), stored_(std::move(error)) {}

int ErrorOperation::InternalStart() {
    ResultFailure(stored_);
    return kFailed;
}

}  // namespace vorn
