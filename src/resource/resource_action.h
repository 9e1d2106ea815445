// Actions: one started operation on one resource. The connection that owns
// an action calls InternalStart(), which answers at once whether the work is
// done (kSucceeded), still running (kPending: the action reports through its
// callback on a later turn of the loop), or refused (kFailed).
#pragma once

#include <string>

#include "foundation/rest_error.h"

namespace vorn {

class HTTPContext;
class Resource;
class ResourceAction;

// Told when an action that went asynchronous has finished.
class ResourceActionCallback {
  public:
    virtual ~ResourceActionCallback() = default;
    virtual void ActionComplete(const ResourceAction& action) = 0;
};

class ResourceAction {
  public:
    enum State : int {
        kSucceeded = 0,
        kPending = 1,
        kFailed = 2,
    };

    // `target` is the node acted on; `callback` may be null when nobody
    // waits for an asynchronous result.
    ResourceAction(Resource* target, ResourceActionCallback* callback);
    virtual ~ResourceAction() = default;
    ResourceAction(const ResourceAction&) = delete;
    ResourceAction& operator=(const ResourceAction&) = delete;

    virtual void SetHttpContext(const HTTPContext* context) { context_ = context; }
    // Undoes what a failed or abandoned action left in the tree; nothing
    // here.
    virtual void CleanUpResource() {}
    // The request that started the action has ended: `reason` is empty when
    // its response was sent in full, else why the connection ended first.
    // Called once, after the action has finished or while it still runs
    // (the client went away); nothing here.
    virtual void RequestComplete(const std::string& reason) { (void)reason; }
    // Starts the work: kSucceeded, kPending or kFailed.
    virtual int InternalStart() = 0;
    // Record the outcome (state kFailed or kSucceeded) and, when the action
    // was marked asynchronous, tell the callback.
    virtual void ResultFailure(const RestError& error);
    virtual void ResultSuccess(Resource* result);
    // For a response whose body is a file rather than a document: true with
    // the file's path and its content type. False here.
    virtual bool GetRawContent(std::string& path, std::string& content_type) const {
        (void)path;
        (void)content_type;
        return false;
    }

    // The connection marks an action that answered kPending; only such an
    // action calls its callback.
    void SetAsynchronous(bool async) { async_ = async; }
    bool IsAsynchronous() const { return async_; }

    int GetState() const { return state_; }
    const RestError& GetError() const { return error_; }
    Resource* GetResult() const { return result_; }
    Resource* GetTarget() const { return target_; }
    const HTTPContext* GetHttpContext() const { return context_; }
    ResourceActionCallback* GetCallback() const { return callback_; }

  protected:
    void NotifyIfAsynchronous();

    const HTTPContext* context_ = nullptr;
    RestError error_;
    Resource* result_ = nullptr;
    ResourceActionCallback* callback_;
    bool async_ = false;
    int state_ = kPending;
    Resource* target_;
};

// Reading needs no work: the result is the target itself.
class ReadOperation : public ResourceAction {
  public:
    using ResourceAction::ResourceAction;
    int InternalStart() override;
};

// Carries a refusal decided before any work: starting it fails with the
// stored error.
class ErrorOperation : public ResourceAction {
  public:
    ErrorOperation(Resource* target, ResourceActionCallback* callback, RestError error);
    int InternalStart() override;

  private:
    RestError stored_;
};

}  // namespace vorn
