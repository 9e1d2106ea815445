// A create, modify or delete through an older API version: the document is
// translated into one for the next version (each value under the next
// version's name) and the same operation is performed on the next node,
// whose errors come back under this version's names. A request to the
// oldest version is translated version by version until it reaches the
// live tree.
#pragma once

#include <memory>

#include "resource/resource.h"
#include "resource/resource_action.h"

namespace vorn {

class APIVersionResource;
class IncomingResource;

class APIVersionOperation : public ResourceAction, public ResourceActionCallback {
  public:
    // `target` is the view node (`mirror` is the same node); `incoming` the
    // decoded document for creates and modifies (not owned; it must
    // outlive the operation).
    APIVersionOperation(Resource* target, APIVersionResource& mirror,
                        ResourceActionCallback* callback, Resource::Operation op,
                        IncomingResourceBase* incoming, const Session* session,
                        const HTTPContext* context);
    ~APIVersionOperation() override;

    void SetHttpContext(const HTTPContext* context) override;
    void CleanUpResource() override;
    void RequestComplete(const std::string& reason) override;
    // Fails with "resource.validation_error" when the document cannot be
    // translated; otherwise starts the next node's action.
    int InternalStart() override;
    // The next node's action finished after answering pending.
    void ActionComplete(const ResourceAction& action) override;

  private:
    // Takes over the inner action's outcome; `at_start` when it has just
    // answered InternalStart.
    int ProcessActionResult(int inner_state, bool at_start);

    APIVersionResource& mirror_;
    Resource::Operation op_;
    IncomingResourceBase* incoming_;
    const Session* session_;
    // Where the result is looked for: the view directory of a create, the
    // directory that held a deleted object.
    Resource* parent_;
    std::string name_;
    std::unique_ptr<IncomingResource> mapped_;
    std::unique_ptr<ResourceAction> inner_;
};

}  // namespace vorn
