// The status of every other cluster member, reached through this one: one
// proxy node per configured traffic manager under the status directory,
// forwarding to that member's REST port over TLS pinned to its control
// certificate. Rebuilt when the tree is built and whenever the traffic
// managers' configuration changes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/daemon_context.h"
#include "foundation/future.h"
#include "foundation/ip_addr.h"
#include "foundation/queue.h"

namespace vorn {

class Resource;
class ResourceProxy;
class StatisticsProxies;

// Looks up the members named by host name; each name that resolves gets its
// proxy at the first address returned, one that does not gets none.
class StatisticsProxyDNSHandler : public FutureCallback<std::vector<IPAddr>> {
  public:
    explicit StatisticsProxyDNSHandler(StatisticsProxies& owner) : owner_(owner) {}
    void AddHost(const std::string& name) { names_.push_back(name); }
    // Starts a look-up of every name added.
    void AddProxies(const DaemonContext& ctx);
    void FutureComplete(const Future<std::vector<IPAddr>>& lookup, int id,
                        const std::vector<IPAddr>& addresses) override;

  private:
    StatisticsProxies& owner_;
    std::vector<std::string> names_;
};

class StatisticsProxies : public QueueObject {
  public:
    explicit StatisticsProxies(const DaemonContext& ctx) : ctx_(ctx) {}
    ~StatisticsProxies();

    // Brings the proxies under `status` in step with the traffic managers
    // of `tms` (the configuration type's directory), leaving out the member
    // named `local_name`. With one member configured there are none.
    // Look-ups still running from an earlier call are dropped.
    void Setup(Resource* status, const Resource* tms, const std::string& local_name);
    // The same from the loop's next pass: watchers hear of a traffic manager
    // that goes before it has left its directory.
    void SetupSoon(Resource* status, const Resource* tms, const std::string& local_name);
    void QueueEvent(int) override;
    // Makes (or keeps) the proxy of the member `name` at `address`: port
    // from the member's rest!port, always TLS, pinned to its
    // control!certificate. Nothing happens for a member that is not
    // configured, nor when the member's proxy already forwards the same way.
    void AddStatisticsProxy(const std::string& name, const IPAddr& address);

    // The proxy node of a member, or null.
    ResourceProxy* Find(const std::string& name) const;
    size_t Count() const { return proxies_.size(); }

  private:
    void Remove(const std::string& name);

    const DaemonContext& ctx_;
    Resource* status_ = nullptr;
    const Resource* tms_ = nullptr;
    std::string local_name_;
    std::map<std::string, ResourceProxy*> proxies_;  // owned by the status directory
    std::unique_ptr<StatisticsProxyDNSHandler> dns_;
    QueueEntry* soon_ = nullptr;
};

}  // namespace vorn
