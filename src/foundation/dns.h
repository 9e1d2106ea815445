// The process-wide resolver and its look-ups as futures.
//
//   std::unique_ptr<DNS> dns = DNS::Create(mx, queue);   // once, at start-up
//   auto* f = dns->Resolve("db.example.com", DNSHostQuery::kIPv4);
//   f->RegisterAndStart(queue, callback, id);   // FutureComplete gets the list
//   ...
//   dns.reset();                                  // at shut-down
//
// The daemon lends its resolver through its context (DaemonContext::dns).
//
// The futures never fail: a name that does not resolve, a time-out and a
// server failure all complete with an empty list (or an empty name). A
// future freed before it completes aborts its query.
//
// The files and the server port can be redirected through the environment
// (VORN_HOSTS_FILE, VORN_RESOLV_CONF, VORN_DNS_PORT); see
// DNSResolver::Settings::FromEnvironment.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/dns_resolver.h"
#include "foundation/future.h"

namespace vorn {

// A forward look-up as a future of the addresses.
class DNSFutureHostLookup : public Future<std::vector<IPAddr>>, public DNSHostResponse {
  public:
    // The resolver must still exist when the future is started.
    DNSFutureHostLookup(DNSResolver* resolver, std::string_view name, DNSHostQuery::IPType type)
        : resolver_(resolver), name_(name), type_(type) {}
    ~DNSFutureHostLookup() override;
    const std::string& name() const { return name_; }
    DNSHostQuery::IPType type() const { return type_; }

  protected:
    void StartWork() override;
    void HostResolved(std::string_view name, const std::vector<IPAddr>& addresses) override;

  private:
    DNSResolver* resolver_;
    std::string name_;
    DNSHostQuery::IPType type_;
    DNSHostQuery* query_ = nullptr;
};

// A reverse look-up as a future of the host name (empty when none).
class DNSFutureIPLookup : public Future<std::string>, public DNSIPResponse {
  public:
    DNSFutureIPLookup(DNSResolver* resolver, const IPAddr& address)
        : resolver_(resolver), address_(address) {}
    ~DNSFutureIPLookup() override;
    const IPAddr& address() const { return address_; }

  protected:
    void StartWork() override;
    void IPResolved(const IPAddr& address, std::string_view name) override;

  private:
    DNSResolver* resolver_;
    IPAddr address_;
    DNSIPQuery* query_ = nullptr;
};

class DNS : public DNSResolver {
  public:
    // A resolver on the loop of `mx` and `queue`, with the settings of
    // DNSResolver::Settings::FromEnvironment unless given. Destroying it
    // answers what is still waiting with empty results; not to be done from
    // inside a DNS response.
    static std::unique_ptr<DNS> Create(Multiplexer* mx, Queue* queue);
    static std::unique_ptr<DNS> Create(Multiplexer* mx, Queue* queue, Settings settings);

    // New, unstarted futures; the caller registers and starts them.
    DNSFutureHostLookup* Resolve(std::string_view name,
                                 DNSHostQuery::IPType type = DNSHostQuery::kBoth);
    DNSFutureIPLookup* Resolve(const IPAddr& address);

    // Callbacks that discard results, for look-ups nobody waits for. Their
    // pending futures are cancelled at Deinitialise.
    FutureCallback<std::vector<IPAddr>>* GetIgnorantCallback() { return &ignore_hosts_; }
    FutureCallback<std::string>* GetIgnorantNameCallback() { return &ignore_names_; }

    ~DNS() override;

  private:
    DNS(Multiplexer* mx, Queue* queue, Settings settings)
        : DNSResolver(mx, queue, std::move(settings)) {}

    IgnoreFutureResult<std::vector<IPAddr>> ignore_hosts_;
    IgnoreFutureResult<std::string> ignore_names_;
};

}  // namespace vorn
