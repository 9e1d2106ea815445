#include "foundation/dns.h"

namespace vorn {

DNSFutureHostLookup::~DNSFutureHostLookup() {
    if (query_) query_->Abort();
}

void DNSFutureHostLookup::StartWork() {
    // An answer known at once arrives inside Lookup, while this future is
    // still starting; the future framework then delivers it from the queue.
    query_ = resolver_->Lookup(name_, type_, this);
}

void DNSFutureHostLookup::HostResolved(std::string_view, const std::vector<IPAddr>& addresses) {
    query_ = nullptr;
    Complete(addresses);  // may delete this
}

DNSFutureIPLookup::~DNSFutureIPLookup() {
    if (query_) query_->Abort();
}

void DNSFutureIPLookup::StartWork() {
    query_ = resolver_->Lookup(address_, this);
}

void DNSFutureIPLookup::IPResolved(const IPAddr&, std::string_view name) {
    query_ = nullptr;
    Complete(std::string(name));  // may delete this
}

std::unique_ptr<DNS> DNS::Create(Multiplexer* mx, Queue* queue) {
    return Create(mx, queue, Settings::FromEnvironment());
}

std::unique_ptr<DNS> DNS::Create(Multiplexer* mx, Queue* queue, Settings settings) {
    return std::unique_ptr<DNS>(new DNS(mx, queue, std::move(settings)));
}

DNS::~DNS() {
    // The ignorant callbacks cancel their futures, which abort their
    // queries, while the resolver underneath still exists.
    ignore_hosts_.CancelFutures();
    ignore_names_.CancelFutures();
}

DNSFutureHostLookup* DNS::Resolve(std::string_view name, DNSHostQuery::IPType type) {
    return new DNSFutureHostLookup(this, name, type);
}

DNSFutureIPLookup* DNS::Resolve(const IPAddr& address) {
    return new DNSFutureIPLookup(this, address);
}

}  // namespace vorn
