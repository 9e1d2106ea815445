// Counter resources: one node per instance of a counter type below
// status/<tm>/statistics/. The daemon keeps no counters: each GET builds
// the list of OIDs the resource's schema names, posts it to the traffic
// manager's SNMP gateway and turns the reply into the document
// {"statistics":{"<counter>":<value>,...}}.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/dns.h"
#include "foundation/ip_addr.h"
#include "foundation/queue.h"
#include "peer/configd_amp_request.h"
#include "resource/resource_action.h"
#include "resource/resource_key_value.h"
#include "status/counter_codec.h"
#include "status/counter_types.h"

namespace vorn {

// How the rows of a counter table are told apart, and so how an instance's
// index is built from its identity (status/instance_index.h).
enum class CounterIndexKind {
    kNone,           // a single resource: the index is "0"
    kText,           // a textual name
    kIPv4,           // an IPv4 address
    kInet46,         // an address of either version, with type and length
    kNodeIPv4,       // a node's IPv4 address and port
    kNodeInet46,     // a node's address of either version and port
    kPoolNode,       // a pool's name, then its node as for kNodeInet46
    kTextPair,       // two textual names
    kNamedNodeIPv4,  // a textual name, then a node as for kNodeIPv4
    kNamedNodeInet46,
};

// Who an instance is: the name it is listed under and the parts its index is
// built from (`first` is a name or an address; `node` a node "host:port" or
// the second name of a pair).
struct CounterInstance {
    std::string name;
    std::string first;
    std::string node;
    bool operator==(const CounterInstance&) const = default;
};

class DynamicCountersBase : public ResourceDynamic {
  public:
    // `type` must outlive the node.
    DynamicCountersBase(std::string_view name, Resource* parent, const CounterType& type);

    std::string GetPermissionRequired() const override;
    std::string GetDescription() const override;
    DocumentSchema GetDocumentSchema() const override;
    std::unique_ptr<ResourceAction> CreateOperationAction(Operation op,
                                                          IncomingResourceBase* incoming,
                                                          ResourceActionCallback* callback,
                                                          const Session* session,
                                                          const HTTPContext* context) override;

    const CounterType& type() const { return type_; }

    // The instance index: 0 with it in `index`; 1 when `host` must be
    // looked up first (then IndexForAddress gives the index, and
    // `ipv4_only` says which answers fit); -1 when the instance's identity
    // cannot give one.
    virtual int SetOidName(std::string& index, std::string& host, bool& ipv4_only) const;
    // The index once the host has resolved to `address`.
    virtual std::string IndexForAddress(const IPAddr& address) const;
    // The lines of the request: every counter (or those in `wanted`) for this
    // instance's `index`. 0, or -1 with `error` set.
    virtual int CreateRequestBody(std::string_view index, const std::vector<std::string>& wanted,
                                  bool only_32bit, unsigned user_counters, CounterRequest& request,
                                  RestError& error) const;
    // Whether the reply holds one numbered series rather than named counters.
    virtual bool IsIndexedSeries() const { return false; }

    // Instances come and go with the configuration while reads of them are
    // still running (reads do not wait for the commit lock). A read holds
    // its resource; a resource that leaves the tree while held is freed by
    // its last reader.
    void AddReader() { ++readers_; }
    void RemoveReader();
    // Takes the node out of the tree: freed now, or by its last reader.
    void Retire();

  private:
    const CounterType& type_;
    int readers_ = 0;
    bool retired_ = false;
};

// A type with one instance and no index.
class DynamicCountersSingle : public DynamicCountersBase {
  public:
    using DynamicCountersBase::DynamicCountersBase;
};

// One instance of a type with many, identified by `instance`.
class DynamicCountersNamed : public DynamicCountersBase {
  public:
    DynamicCountersNamed(CounterInstance instance, Resource* parent, const CounterType& type,
                         CounterIndexKind kind);
    int SetOidName(std::string& index, std::string& host, bool& ipv4_only) const override;
    std::string IndexForAddress(const IPAddr& address) const override;
    const CounterInstance& instance() const { return instance_; }

  private:
    CounterInstance instance_;
    CounterIndexKind kind_;
};

// The user counters: one counter of the schema read at the indices 1 to N,
// N being the global setting snmp!user_counters.
class DynamicCountersIndexedSingle : public DynamicCountersBase {
  public:
    using DynamicCountersBase::DynamicCountersBase;
    int CreateRequestBody(std::string_view index, const std::vector<std::string>& wanted,
                          bool only_32bit, unsigned user_counters, CounterRequest& request,
                          RestError& error) const override;
    bool IsIndexedSeries() const override { return true; }
    DocumentSchema GetDocumentSchema() const override;
};

// The document a read produces: a detached node holding the decoded values,
// answering for the counter resource it was read from.
class DynamicCountersResult : public ResourceDynamic {
  public:
    explicit DynamicCountersResult(const DynamicCountersBase& source);
    std::string GetPermissionRequired() const override { return permission_; }
    DocumentSchema GetDocumentSchema() const override { return schema_; }
    void SetValue(std::unique_ptr<ResourceProperty> value);

  private:
    std::string permission_;
    DocumentSchema schema_;
};

// A GET of a counter resource: optional look-up of the node's host, one
// request to the gateway, then the reply parsed a slice per turn of the
// loop so that a large one does not hold up other connections.
class DynamicCountersReadOperation : public ResourceAction,
                                     public ConfigdAmpReqCallback,
                                     public FutureCallback<std::vector<IPAddr>> {
  public:
    static constexpr std::string_view kCommand = "/brix/snmpget";

    // What the operation works with; any may be null where it cannot run
    // (then the matching error is the answer).
    struct Services {
        ConfigdAmpFactory* factory = nullptr;
        Queue* queue = nullptr;
        DNS* dns = nullptr;
        unsigned user_counters = 0;
    };

#define VORN_COUNTER_READ_STATES(X) \
    X(NotStarted)                   \
    X(Resolving)                    \
    X(RequestSent)                  \
    X(Parsing)                      \
    X(Done)                         \
    X(Failed)
    enum State {
#define VORN_COUNTER_READ_ENUM(name) k##name,
        VORN_COUNTER_READ_STATES(VORN_COUNTER_READ_ENUM)
#undef VORN_COUNTER_READ_ENUM
    };
    static const char* StateName(State state);

    DynamicCountersReadOperation(DynamicCountersBase* target, ResourceActionCallback* callback,
                                 Services services);
    ~DynamicCountersReadOperation() override;

    int InternalStart() override;
    void requestComplete(const ConfigdAmpRequest* request, unsigned status,
                         std::string& body) override;
    void FutureComplete(const Future<std::vector<IPAddr>>& future, int id,
                        const std::vector<IPAddr>& result) override;

    State state() const {
        return read_state_;
    }
    // The request body sent (for tests and the fatal dump).
    const std::string& RequestBody() const {
        return request_.body;
    }

  private:
    int SendRequest();
    int Fail(const RestError& error);
    void Finish();

    DynamicCountersBase& counters_;
    Services services_;
    State read_state_ = kNotStarted;
    std::string host_;  // being looked up
    bool ipv4_only_ = false;
    CounterRequest request_;
    ConfigdAmpRequest* amp_ = nullptr;
    std::unique_ptr<CounterReplyReader> reader_;
    std::unique_ptr<DynamicCountersResult> result_resource_;
};

}  // namespace vorn
