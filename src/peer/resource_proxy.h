// A node of the tree that stands for a resource served elsewhere: another
// cluster member's status, or a local service shown inside the tree. A
// request whose path reaches it is forwarded whole to its Proxy by the HTTP
// connection; the node itself never acts.
#pragma once

#include <string>
#include <string_view>

#include "peer/proxy.h"
#include "resource/resource.h"

namespace vorn {

class ResourceProxy : public Resource {
  public:
    // `remote_name` is the sub-path the node stands for at the target (kept
    // for diagnostics: the request path is forwarded unchanged).
    ResourceProxy(std::string_view name, Resource* parent, std::string remote_name,
                  KPtr<Proxy> proxy);

    Proxy* GetProxy() const { return proxy_.get(); }
    // Requests that start from now on go to the new target; those in flight
    // keep the old one.
    void UpdateProxy(KPtr<Proxy> proxy) { proxy_ = std::move(proxy); }
    const std::string& GetRemoteName() const { return remote_name_; }

    // Empty unless set: the target checks its own privileges.
    std::string GetPermissionRequired() const override { return permission_; }
    void SetPermissionRequired(std::string permission) { permission_ = std::move(permission); }
    // Bodies of POST requests are forwarded like any other.
    bool IsPostAllowed(const HTTPContext*) const override { return true; }
    // The path below the node belongs to the target: nothing resolves here.
    Resource* GetChild(std::string_view) const override { return nullptr; }
    // Internal error: requests reaching the node are forwarded.
    std::unique_ptr<ResourceAction> CreateOperationAction(Operation op,
                                                          IncomingResourceBase* incoming,
                                                          ResourceActionCallback* callback,
                                                          const Session* session,
                                                          const HTTPContext* context) override;

  private:
    std::string remote_name_;
    KPtr<Proxy> proxy_;
    std::string permission_;
};

}  // namespace vorn
