/*
 * Defines the tree node for a resource served elsewhere: it records the remote sub-path and
 * target, and asking it for an action reports a fatal internal error.
 */
#include "peer/resource_proxy.h"

#include "foundation/fatal.h"
#include "resource/resource_action.h"

namespace vorn {

// Registered as stored, of the remote-proxy file type, with every operation allowed.
ResourceProxy::ResourceProxy(std::string_view name, Resource* parent, std::string remote_name,
                             KPtr<Proxy> proxy)
    : Resource(name, parent, Stored, FileRemoteProxy, kAllOperations),
      remote_name_(std::move(remote_name)),
      proxy_(std::move(proxy)) {}

std::unique_ptr<ResourceAction> ResourceProxy::CreateOperationAction(
    Operation, IncomingResourceBase*, ResourceActionCallback*, const Session*, const HTTPContext*) {
    VORN_FATAL("Proxy's do not perform actions");
    return nullptr;
}

}  // namespace vorn
