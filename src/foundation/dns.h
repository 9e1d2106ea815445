// The process-wide resolver and its look-ups as futures.
//
//   DNS::Initialise(mx, queue);                  // once, at start-up
//   auto* f = DNS::GetInstance()->Resolve("db.example.com", DNSHostQuery::kIPv4);
//   f->RegisterAndStart(queue, callback, id);   // FutureComplete gets the list
//   ...
//   DNS::Deinitialise();                         // at shut-down
//
// The futures never fail: a name that does not resolve, a time-out and a
// server failure all complete with an empty list (or an empty name). A
// future freed before it completes aborts its query.
//
// The files and the server port can be redirected through the environment
// (VORN_HOSTS_FILE, VORN_RESOLV_CONF, VORN_DNS_PORT); see
// DNSResolver::Settings::FromEnvironment.
#pragma once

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
    // Sets up the process-wide resolver on the main multiplexer and queue,
    // with the settings of DNSResolver::Settings::FromEnvironment. A second
    // call replaces the first.
    static void Initialise(Multiplexer* mx, Queue* queue);
    static void Initialise(Multiplexer* mx, Queue* queue, Settings settings);
    // The resolver, or null before Initialise and after Deinitialise.
    static DNS* GetInstance();
    // Answers what is still waiting with empty results and frees the
    // resolver. Not to be called from inside a DNS response.
    static void Deinitialise();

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
