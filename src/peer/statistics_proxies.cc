#include "peer/statistics_proxies.h"

#include "foundation/dns.h"
#include "peer/proxy.h"
#include "peer/resource_proxy.h"
#include "resource/property_values.h"
#include "resource/resource_hierarchy.h"

namespace vorn {

void StatisticsProxyDNSHandler::AddProxies(const DaemonContext& ctx) {
    if (ctx.dns == nullptr) return;
    for (size_t i = 0; i < names_.size(); ++i)
        ctx.dns->Resolve(names_[i])->RegisterAndStart(*ctx.queue, this, int(i));
}

void StatisticsProxyDNSHandler::FutureComplete(const Future<std::vector<IPAddr>>&, int id,
                                               const std::vector<IPAddr>& addresses) {
    if (id < 0 || size_t(id) >= names_.size() || addresses.empty()) return;
    owner_.AddStatisticsProxy(names_[size_t(id)], addresses.front());
}

StatisticsProxies::~StatisticsProxies() {
    if (soon_) ctx_.queue->Delete(soon_);
}

void StatisticsProxies::SetupSoon(Resource* status, const Resource* tms,
                                  const std::string& local_name) {
    status_ = status;
    tms_ = tms;
    local_name_ = local_name;
    if (!soon_) soon_ = ctx_.queue->Insert("StatisticsProxies", this, 0, 0);
}

void StatisticsProxies::QueueEvent(int) {
    soon_ = nullptr;
    Setup(status_, tms_, local_name_);
}

void StatisticsProxies::Setup(Resource* status, const Resource* tms,
                              const std::string& local_name) {
    status_ = status;
    tms_ = tms;
    local_name_ = local_name;
    dns_.reset();
    std::vector<std::string> members;
    if (tms_ != nullptr)
        for (const auto& [name, child] : tms_->GetChildren())
            if (child->IsListed() && !child->IsSymLink()) members.push_back(name);
    // A member no longer configured loses its proxy; so do all of them when
    // the cluster has shrunk to this member alone.
    std::vector<std::string> gone;
    for (const auto& [name, node] : proxies_)
        if (members.size() <= 1 || tms_->GetChild(name) == nullptr) gone.push_back(name);
    for (const std::string& name : gone) Remove(name);
    if (status_ == nullptr || members.size() <= 1) return;

    dns_ = std::make_unique<StatisticsProxyDNSHandler>(*this);
    for (const std::string& name : members) {
        // The local member is served by its own status directory, which a
        // node named "local_tm" would replace.
        if (name == local_name_ || name == kLocalStatusName) continue;
        IPAddr address;
        if (IPAddr::Parse(name, address))
            AddStatisticsProxy(name, address);
        else
            dns_->AddHost(name);
    }
    dns_->AddProxies(ctx_);
}

void StatisticsProxies::AddStatisticsProxy(const std::string& name, const IPAddr& address) {
    const Resource* member = tms_ ? tms_->GetChild(name) : nullptr;
    if (member == nullptr || status_ == nullptr || name == local_name_) return;
    const auto port = unsigned(GetIntValue(*member, PropertyName("rest_api", "port")));
    const std::string& certificate = GetTextValue(*member, PropertyName("control", "certificate"));
    KPtr<Proxy> proxy(new Proxy(address, port, true, certificate));
    // Compared whole, not only by address: a new port or certificate must
    // take effect as well.
    if (ResourceProxy* existing = Find(name);
        existing && existing->GetProxy() && existing->GetProxy()->SameTarget(*proxy))
        return;
    status_->DeleteChild(name);
    proxies_[name] = new ResourceProxy(name, status_, name, std::move(proxy));
}

ResourceProxy* StatisticsProxies::Find(const std::string& name) const {
    auto it = proxies_.find(name);
    return it == proxies_.end() ? nullptr : it->second;
}

void StatisticsProxies::Remove(const std::string& name) {
    auto it = proxies_.find(name);
    if (it == proxies_.end()) return;
    // Only the node made here goes: the name may stand for something else
    // by now.
    if (status_ && status_->GetChild(name) == it->second) status_->DeleteChild(name);
    proxies_.erase(it);
}

}  // namespace vorn
