// The stub resolver: forward (name to addresses), reverse (address to name)
// and service (SRV) look-ups without ever blocking the loop.
//
// A look-up is answered, in order, from the resolver's caches, from the
// hosts file, or by asking the name servers of resolv.conf over UDP from
// non-blocking sockets registered with the multiplexer. Answers are cached
// in LRU caches of a fixed size with their time-to-live clamped to
// [min_ttl, max_ttl]; authoritative "no such name" and "no such record"
// answers are cached for negative_ttl. Time-outs and server failures are
// never cached: they answer empty and the next look-up asks again.
//
// Every look-up reports through a response callback. When the answer is
// known at once (cache, hosts file, address literal, invalid name, no name
// servers) the response runs before Lookup returns and Lookup returns null;
// otherwise Lookup returns a query handle that stays valid until the
// response runs or the caller aborts it. A response never fails: "no answer"
// is the empty result.
//
// Spoofing: every query goes out from its own socket (a kernel-chosen random
// port) connected to one server, with a random id; an answer counts only if
// it comes from that server's address and port, carries that id and repeats
// the question exactly. Anything else is dropped and the query keeps waiting.
//
// Single-threaded. Responses may start new look-ups, abort other queries or
// clear the cache; they must not destroy the resolver.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/dns_cache.h"
#include "foundation/dns_config.h"
#include "foundation/dns_message.h"
#include "foundation/ip_addr.h"
#include "foundation/multiplexer.h"
#include "foundation/queue.h"

namespace vorn {

class DNSResolver;
class DNSResolution;
class DNSTransaction;

// What the resolution of one question produced; each query takes its part.
struct DNSResult {
    std::vector<IPAddr> ipv4;
    std::vector<IPAddr> ipv6;
    std::string name;
    std::vector<DNSServiceRecord> services;
};

class DNSHostResponse {
  public:
    virtual ~DNSHostResponse() = default;
    // The addresses of the name as it was asked for (IPv4 before IPv6 when
    // both were asked); empty when it does not resolve or the look-up
    // failed or timed out.
    virtual void HostResolved(std::string_view name, const std::vector<IPAddr>& addresses) = 0;
};

class DNSIPResponse {
  public:
    virtual ~DNSIPResponse() = default;
    // The host name of the address, without a final dot; empty when none.
    virtual void IPResolved(const IPAddr& address, std::string_view name) = 0;
};

class DNSServiceResponse {
  public:
    virtual ~DNSServiceResponse() = default;
    // The service records in the order received; empty when none.
    virtual void ServiceResolved(std::string_view name,
                                 const std::vector<DNSServiceRecord>& records) = 0;
};

// A look-up in flight, as handed to its caller. The resolver owns it.
class DNSQuery {
  public:
    DNSQuery(const DNSQuery&) = delete;
    DNSQuery& operator=(const DNSQuery&) = delete;
    // Gives up: the response will not run and the handle is freed. The
    // question itself may still be answered and cached for later look-ups.
    // Calling it from inside the query's own response does nothing.
    void Abort();

  protected:
    DNSQuery() = default;
    virtual ~DNSQuery() = default;
    virtual void Deliver(const DNSResult& result) = 0;

  private:
    friend class DNSResolution;
    friend class DNSResolver;
    DNSResolution* resolution_ = nullptr;
    bool delivering_ = false;
};

class DNSHostQuery : public DNSQuery {
  public:
    enum IPType { kIPv4 = 1, kIPv6 = 2, kBoth = 3 };

  private:
    friend class DNSResolver;
    DNSHostQuery(std::string name, IPType type, DNSHostResponse* response)
        : name_(std::move(name)), type_(type), response_(response) {}
    void Deliver(const DNSResult& result) override;
    std::string name_;
    IPType type_;
    DNSHostResponse* response_;
};

class DNSIPQuery : public DNSQuery {
  private:
    friend class DNSResolver;
    DNSIPQuery(const IPAddr& address, DNSIPResponse* response)
        : address_(address), response_(response) {}
    void Deliver(const DNSResult& result) override;
    IPAddr address_;
    DNSIPResponse* response_;
};

class DNSServiceQuery : public DNSQuery {
  private:
    friend class DNSResolver;
    DNSServiceQuery(std::string name, DNSServiceResponse* response)
        : name_(std::move(name)), response_(response) {}
    void Deliver(const DNSResult& result) override;
    std::string name_;
    DNSServiceResponse* response_;
};

// Counters a statistics owner may attach; the resolver only adds to them.
struct DNSCounters {
    uint64_t lookups = 0;     // every Lookup call
    uint64_t cache_hits = 0;  // answered from a cache
    uint64_t queries = 0;     // datagrams sent to name servers
    uint64_t failures = 0;    // look-ups ended by a time-out or server failure
};

class DNSResolver {
  public:
    struct Settings {
        size_t cache_size = 100;  // entries per cache
        int min_ttl = 60;         // seconds
        int max_ttl = 600;
        int negative_ttl = 60;  // 0: use min_ttl
        // The whole look-up, search list included, answers within this time.
        int query_timeout_ms = 5000;
        // Transmissions per question within the time-out, spread evenly and
        // rotating over the name servers.
        int attempts = 4;
        uint16_t port = 53;  // the name servers' port
        // Empty: not read.
        std::string hosts_file = "/etc/hosts";
        std::string resolv_conf = "/etc/resolv.conf";

        // The defaults, with the files and the server port taken from the
        // environment when set, so that tests can point a daemon at their
        // own name server:
        //   VORN_HOSTS_FILE   path of the hosts file (default /etc/hosts)
        //   VORN_RESOLV_CONF  path of resolv.conf (default /etc/resolv.conf)
        //   VORN_DNS_PORT     UDP port of the name servers (default 53)
        static Settings FromEnvironment();
    };

    DNSResolver(Multiplexer* mx, Queue* queue, Settings settings);
    // Answers every query still waiting with an empty result, then closes
    // every socket and timer.
    virtual ~DNSResolver();
    DNSResolver(const DNSResolver&) = delete;
    DNSResolver& operator=(const DNSResolver&) = delete;

    // Forward look-up. A literal address answers itself (or nothing when of
    // the other version); an invalid name answers empty.
    DNSHostQuery* Lookup(std::string_view name, DNSHostQuery::IPType type,
                         DNSHostResponse* response);
    // Reverse look-up (PTR) of the address; its port plays no part.
    DNSIPQuery* Lookup(const IPAddr& address, DNSIPResponse* response);
    // Service look-up (SRV) of a name such as "_ldap._tcp.example.com"; the
    // search list is not applied.
    DNSServiceQuery* Lookup(std::string_view service, DNSServiceResponse* response);

    // Forgets every cached answer (positive and negative). Look-ups in
    // flight continue and cache what they get.
    void ClearCache();
    // Names whose live positive forward answers expire within that many
    // seconds, each once.
    void GetHostsExpiringIn(int seconds, std::vector<std::string>& names) const;
    // The once-per-second upkeep: asks the name servers again, bypassing the
    // caches, for every name that GetHostsExpiringIn reports, per version
    // cached, unless that question is already in flight. Nobody waits for
    // the answers; they only renew the cache.
    void RefreshHostsExpiringIn(int seconds);

    // Puts a forward answer into the IPv4 or IPv6 cache with the time-to-live
    // clamped by LimitTTL. An empty list is a negative answer.
    void InsertHostIPv4(std::string_view name, std::vector<IPAddr> addresses, uint32_t ttl);
    void InsertHostIPv6(std::string_view name, std::vector<IPAddr> addresses, uint32_t ttl);

    // Attaches counters (null detaches); they must outlive the resolver or
    // be detached first.
    void Instrument(DNSCounters* counters) { counters_ = counters; }

    // A time-to-live clamped to [min_ttl, max_ttl].
    int64_t LimitTTL(uint32_t ttl) const;
    const Settings& settings() const { return settings_; }
    // True when resolv.conf (as last read) names at least one server.
    bool HasNameServers();
    // Questions being resolved now (after merging identical look-ups).
    size_t ResolutionsInFlight() const { return inflight_.size(); }

  private:
    friend class DNSResolution;
    friend class DNSTransaction;
    friend class DNSQuery;

    // Keeps objects that finished inside a callback alive until no resolver
    // code is on the stack any more.
    class Busy {
      public:
        explicit Busy(DNSResolver* r) : r_(r) { ++r_->depth_; }
        ~Busy();

      private:
        DNSResolver* r_;
    };

    struct FileState {
        std::string path;
        bool loaded = false;  // read at least once
        bool exists = false;
        int64_t mtime_ns = 0;
        int64_t size = 0;
        uint64_t inode = 0;
    };

    void ReloadFilesIfChanged();
    static bool FileChanged(FileState& state);
    void Count(uint64_t DNSCounters::*field) {
        if (counters_) ++(counters_->*field);
    }
    void InsertHost(bool ipv6, const std::string& key, std::vector<IPAddr> addresses,
                    int64_t lifetime);
    int64_t NegativeTTL() const;
    // Starts a resolution or joins the one in flight for that key; `query`
    // may be null (a refresh).
    void Resolve(const std::string& key, int kind, std::vector<std::string> candidates,
                 std::vector<uint16_t> qtypes, std::string cache_name, const IPAddr& address,
                 DNSQuery* query);
    // Moves a finished resolution out of the table of those in flight.
    void Finished(DNSResolution* resolution);
    void Retire(std::unique_ptr<DNSResolution> r);
    void Retire(std::unique_ptr<DNSTransaction> t);
    uint16_t RandomId();

    Multiplexer* mx_;
    Queue* queue_;
    Settings settings_;
    DNSCounters* counters_ = nullptr;

    DNSResolvConf conf_;
    DNSHostsFile hosts_;
    FileState resolv_state_;
    FileState hosts_state_;
    int64_t files_checked_ = -1;  // coarse second of the last check
    size_t rotate_ = 0;

    LRUcache<std::string, std::vector<IPAddr>> ipv4_cache_;
    LRUcache<std::string, std::vector<IPAddr>> ipv6_cache_;
    LRUcache<IPAddr, std::string, IPAddrHash> reverse_cache_;
    LRUcache<std::string, std::vector<DNSServiceRecord>> service_cache_;

    std::unordered_map<std::string, std::unique_ptr<DNSResolution>> inflight_;
    std::vector<std::unique_ptr<DNSResolution>> dead_resolutions_;
    std::vector<std::unique_ptr<DNSTransaction>> dead_transactions_;
    int depth_ = 0;
    bool stopping_ = false;
    std::vector<uint8_t> buffer_;  // one datagram
};

}  // namespace vorn
