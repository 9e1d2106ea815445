/*
 * Serves statistics resources whose values are read on demand from the gateway.
 * DynamicCountersBase describes a counter type and builds its request. The Named subclass turns an
 * instance's name or node into the OID index, and IndexedSingle asks for a numbered series of user
 * counters. Each read runs a DynamicCountersReadOperation: it finds the index, resolves a host
 * through DNS when the index needs an address, sends the request, parses the reply in slices and
 * hands a DynamicCountersResult to the callback. A reader count keeps a retired resource alive
 * until its last read ends.
 */
#include "status/dynamic_counters.h"

#include "foundation/daemon_context.h"
#include "foundation/fatal.h"
#include "resource/config_metadata.h"
#include "resource/http_context.h"
#include "resource/query_params.h"
#include "resource/resource_property.h"
#include "status/instance_index.h"
#include "storage/configd_settings.h"

namespace vorn {

// ---- DynamicCountersBase ----

DynamicCountersBase::DynamicCountersBase(std::string_view name, Resource* parent,
                                         const CounterType& type)
    : ResourceDynamic(name, parent, Read), type_(type) {}

std::string DynamicCountersBase::GetPermissionRequired() const {
    return std::string(type_.permission);
}

std::string DynamicCountersBase::GetDescription() const {
    return std::string(type_.description);
}

Resource::DocumentSchema DynamicCountersBase::GetDocumentSchema() const {
    return {type_.metadata, std::string(type_.description)};
}

std::unique_ptr<ResourceAction> DynamicCountersBase::CreateOperationAction(
    Operation op, IncomingResourceBase*, ResourceActionCallback* callback, const Session*,
    const HTTPContext* context) {
    // The constructor registers Read as the only operation, so no other operation is expected
    // here.
    if (op != Read) VORN_FATAL("Should be unreachable");
    DynamicCountersReadOperation::Services services;
    services.factory = ConfigdAmpFactory::getFactory();
    // Without a daemon context the services stay unset, and the read then fails with an error.
    if (const DaemonContext* daemon = GetDaemonContext()) {
        services.queue = daemon->queue;
        services.dns = daemon->dns;
        // The number of user counters comes from the daemon's SNMP settings when those exist.
        if (daemon->settings) services.user_counters = daemon->settings->SNMPUserCounters;
    }
    auto action = std::make_unique<DynamicCountersReadOperation>(this, callback, services);
    action->SetHttpContext(context);
    return action;
}

void DynamicCountersBase::RemoveReader() {
    // The resource deletes itself only if it was retired while reads were running and this was the
    // last of them.
    if (--readers_ == 0 && retired_) delete this;
}

void DynamicCountersBase::Retire() {
    if (readers_ == 0) {
        // Leaving the parent hands the node to us; it goes now.
        Detach();
        return;
    }
    // Otherwise the node leaves the tree with its ownership released, and RemoveReader deletes it
    // when the last read finishes.
    retired_ = true;
    Detach().release();
}

int DynamicCountersBase::SetOidName(std::string& index, std::string&, bool&) const {
    // Types with a single instance use index "0".
    index = "0";
    return 0;
}

std::string DynamicCountersBase::IndexForAddress(const IPAddr&) const {
    return "0";
}

int DynamicCountersBase::CreateRequestBody(std::string_view index,
                                           const std::vector<std::string>& wanted, bool only_32bit,
                                           unsigned, CounterRequest& request,
                                           RestError& error) const {
    return CreateRequestBodyCommon(*type_.metadata, index, wanted, only_32bit, request, error);
}

// ---- DynamicCountersNamed ----

DynamicCountersNamed::DynamicCountersNamed(CounterInstance instance, Resource* parent,
                                           const CounterType& type, CounterIndexKind kind)
    : DynamicCountersBase(instance.name, parent, type),
      instance_(std::move(instance)),
      kind_(kind) {}

namespace {

// Reports whether the kind indexes by a node, and whether that node may have an IPv4 or IPv6
// address (inet46) or only an IPv4 one.
bool NodeIndexKind(CounterIndexKind kind, bool& inet46) {
    switch (kind) {
        case CounterIndexKind::kNodeIPv4:
        case CounterIndexKind::kNamedNodeIPv4:
            inet46 = false;
            return true;
        case CounterIndexKind::kNodeInet46:
        case CounterIndexKind::kPoolNode:
        case CounterIndexKind::kNamedNodeInet46:
            inet46 = true;
            return true;
        default:
            return false;
    }
}

// The part of the index that precedes a node's, for tables indexed by a
// name and a node.
std::string NamePrefix(CounterIndexKind kind, const CounterInstance& instance) {
    if (kind == CounterIndexKind::kPoolNode || kind == CounterIndexKind::kNamedNodeIPv4 ||
        kind == CounterIndexKind::kNamedNodeInet46)
        return GetTextualOidName(instance.first) + ".";
    return "";
}

// The node of a node-indexed instance.
const std::string& NodeOf(CounterIndexKind kind, const CounterInstance& instance) {
    // Plain node tables use the instance name itself as the node; paired kinds keep the node in a
    // separate field.
    return kind == CounterIndexKind::kNodeIPv4 || kind == CounterIndexKind::kNodeInet46
               ? instance.first
               : instance.node;
}

}  // namespace

// Returns 0 with `index` set, or -1 when no index can be made. It returns 1 when the node's host
// must be resolved first, with `host` set and `ipv4_only` telling the lookup which address
// families to ask for.
int DynamicCountersNamed::SetOidName(std::string& index, std::string& host, bool& ipv4_only) const {
    switch (kind_) {
        case CounterIndexKind::kNone:
            index = "0";
            return 0;
        case CounterIndexKind::kText:
            index = GetTextualOidName(instance_.first);
            return 0;
        case CounterIndexKind::kTextPair:
            index = GetTextualOidName(instance_.first) + "." + GetTextualOidName(instance_.node);
            return 0;
        case CounterIndexKind::kIPv4:
            return GetIPv4OidName(instance_.first, index) ? 0 : -1;
        case CounterIndexKind::kInet46: {
            IPAddr address;
            // A localhost name gets a fixed IPv4 address instead of being parsed.
            if (IsLocalhostName(instance_.first)) {
                address = IPAddr::FromIPv4(0x7f000001);
            } else if (!IPAddr::Parse(instance_.first, address)) {
                return -1;
            }
            index = GetIPOidName(address);
            return 0;
        }
        default:
            break;
    }
    bool inet46 = false;
    if (!NodeIndexKind(kind_, inet46)) return -1;
    uint16_t port = 0;
    if (!GetHostAndPort(NodeOf(kind_, instance_), host, port)) return -1;
    std::string node_index;
    // When the host and port yield an index directly, the paired kinds' name prefix is put in
    // front of it; otherwise the host still has to be looked up.
    if (GetIPAndPortOidName(host, port, inet46, node_index)) {
        index = NamePrefix(kind_, instance_) + node_index;
        return 0;
    }
    ipv4_only = !inet46;
    return 1;
}

std::string DynamicCountersNamed::IndexForAddress(const IPAddr& address) const {
    bool inet46 = false;
    // Return values are ignored because this is reached only after SetOidName returned 1, which
    // has already checked the kind and the node.
    NodeIndexKind(kind_, inet46);
    std::string host;
    uint16_t port = 0;
    GetHostAndPort(NodeOf(kind_, instance_), host, port);
    return NamePrefix(kind_, instance_) + GetResolvedNodeOidName(address, port, inet46);
}

// ---- DynamicCountersIndexedSingle ----

int DynamicCountersIndexedSingle::CreateRequestBody(std::string_view,
                                                    const std::vector<std::string>&, bool,
                                                    unsigned user_counters, CounterRequest& request,
                                                    RestError& error) const {
    // Only the user counter count is used; the index, wanted names and 32-bit flag have no meaning
    // for a series.
    return CreateRequestBodyIndexed(*type().metadata, user_counters, request, error);
}

Resource::DocumentSchema DynamicCountersIndexedSingle::GetDocumentSchema() const {
    // The series is written under its indices, which no schema lists: the
    // document is written from the values themselves. "?metadata" shows the
    // type's own schema, the counter each index holds.
    static ConfigMetadata* series = [] {
        // The empty schema is built once, on first use, and kept for the rest of the process.
        auto* metadata = new ConfigMetadata();
        metadata->SetWrap(false);
        metadata->GeneratePropertySections();
        return metadata;
    }();
    DocumentSchema schema{series, std::string(type().description)};
    schema.shown = type().metadata;
    return schema;
}

// ---- DynamicCountersResult ----

DynamicCountersResult::DynamicCountersResult(const DynamicCountersBase& source)
    : ResourceDynamic(source.GetName(), nullptr, Read),
      permission_(source.GetPermissionRequired()),
      schema_(source.GetDocumentSchema()) {}

void DynamicCountersResult::SetValue(std::unique_ptr<ResourceProperty> value) {
    PropertyName name = value->GetName();
    // A value whose name is already present replaces the earlier one.
    MutableProperties()[name] = std::move(value);
}

// ---- DynamicCountersReadOperation ----

const char* DynamicCountersReadOperation::StateName(State state) {
    static constexpr const char* kNames[] = {
#define VORN_COUNTER_READ_NAME(name) #name,
        VORN_COUNTER_READ_STATES(VORN_COUNTER_READ_NAME)
#undef VORN_COUNTER_READ_NAME
    };
    // A state outside the name table reads as "Unknown".
    return state >= 0 && size_t(state) < std::size(kNames) ? kNames[state] : "Unknown";
}

DynamicCountersReadOperation::DynamicCountersReadOperation(DynamicCountersBase* target,
                                                           ResourceActionCallback* callback,
                                                           Services services)
    : ResourceAction(target, callback), counters_(*target), services_(services) {
    // Each read counts as a reader of its resource from construction to destruction, so a retired
    // resource outlives every read of it.
    counters_.AddReader();
}

DynamicCountersReadOperation::~DynamicCountersReadOperation() {
    // A gateway request still in flight is cancelled, so its completion does not reach a destroyed
    // operation.
    if (amp_ && services_.factory) services_.factory->stopRequest(amp_, this);
    // The reply's values refer to the schema only; the resource may go.
    reader_.reset();
    counters_.RemoveReader();
}

int DynamicCountersReadOperation::Fail(const RestError& error) {
    // Every failure sets kFailed, so a late DNS or gateway completion is then ignored.
    read_state_ = kFailed;
    ResultFailure(error);
    return kFailed;
}

int DynamicCountersReadOperation::InternalStart() {
    std::vector<std::string> wanted;
    if (const QueryParams* query = QueryOf(context_)) wanted = query->GetCounterKeys();
    std::string index;
    int found = counters_.SetOidName(index, host_, ipv4_only_);
    // A -1 from SetOidName means no index can be made for this instance.
    if (found < 0) return Fail(statistics_errors::kError.Make());
    // The counters are checked before any look-up, so that a bad name is
    // answered without waiting for DNS.
    RestError error;
    // When a lookup is still needed, the body is built with an empty index only to check the
    // wanted counters; FutureComplete discards those lines.
    if (counters_.CreateRequestBody(found == 0 ? index : "", wanted, false, services_.user_counters,
                                    request_, error) != 0)
        return Fail(error);
    // An index known without DNS goes straight to the gateway.
    if (found == 0) return SendRequest();

    if (services_.dns == nullptr || services_.queue == nullptr)
        return Fail(statistics_errors::kDNSHostInternal.Make());
    DNSFutureHostLookup* lookup =
        services_.dns->Resolve(host_, ipv4_only_ ? DNSHostQuery::kIPv4 : DNSHostQuery::kBoth);
    if (lookup == nullptr) return Fail(statistics_errors::kDNSHostInternal.Make());
    read_state_ = kResolving;
    lookup->RegisterAndStart(*services_.queue, this);
    return kPending;
}

void DynamicCountersReadOperation::FutureComplete(const Future<std::vector<IPAddr>>&, int,
                                                  const std::vector<IPAddr>& result) {
    // A result that arrives after the operation has failed or moved on is ignored.
    if (read_state_ != kResolving) return;
    if (result.empty()) {
        Fail(statistics_errors::kDNSNoResolve.Make(host_));
        return;
    }
    // A host with several addresses is refused rather than having one of them picked.
    if (result.size() > 1) {
        Fail(statistics_errors::kDNSMultiIP.Make(host_));
        return;
    }
    if (ipv4_only_ && !result.front().IsIPv4()) {
        Fail(statistics_errors::kDNSVersion.Make(host_));
        return;
    }
    // The body was built with an empty index to check the counters; it is
    // built again now that the index is known.
    request_ = CounterRequest();
    RestError error;
    // The wanted counters are read from the query again, because InternalStart kept its list only
    // in a local variable.
    if (counters_.CreateRequestBody(
            counters_.IndexForAddress(result.front()),
            QueryOf(context_) ? QueryOf(context_)->GetCounterKeys() : std::vector<std::string>(),
            false, services_.user_counters, request_, error) != 0) {
        Fail(error);
        return;
    }
    SendRequest();
}

int DynamicCountersReadOperation::SendRequest() {
    if (services_.factory == nullptr || services_.queue == nullptr)
        return Fail(statistics_errors::kError.Make());
    read_state_ = kRequestSent;
    amp_ = services_.factory->createRequest(this, std::string(kCommand),
                                            BaseHTTPRequester::METHOD_POST, request_.body,
                                            {{"Count", "1"}});
    if (amp_ == nullptr) return Fail(statistics_errors::kError.Make());
    return kPending;
}

void DynamicCountersReadOperation::requestComplete(const ConfigdAmpRequest*, unsigned status,
                                                   std::string& body) {
    // The gateway request is finished, so amp_ is cleared to keep the destructor from cancelling
    // it.
    amp_ = nullptr;
    if (read_state_ != kRequestSent) return;
    if (status != 200) {
        // A 408 status is reported as a timeout; any other status except 200 is reported as the
        // gateway being unavailable.
        Fail(status == 408 ? statistics_errors::kNoDataTimeout.Make()
                           : statistics_errors::kNoDataDown.Make());
        return;
    }
    read_state_ = kParsing;
    reader_ = std::make_unique<CounterReplyReader>(
        *services_.queue,
        std::make_unique<CounterReplyParser>(*counters_.type().metadata, request_, std::move(body),
                                             counters_.IsIndexedSeries()),
        [this] { Finish(); });
    reader_->Start();
}

void DynamicCountersReadOperation::Finish() {
    auto& values = reader_->parser().Values();
    // A reply with no usable line, for example one where every line was skipped, is an error
    // rather than an empty document.
    if (values.empty()) {
        Fail(statistics_errors::kNoCounters.Make());
        return;
    }
    // The result takes the resource's name, permission and schema at this point, rather than
    // pointing back to the resource.
    result_resource_ = std::make_unique<DynamicCountersResult>(counters_);
    // The values are moved out of the parser, leaving null pointers in its vector.
    for (auto& value : values) result_resource_->SetValue(std::move(value));
    read_state_ = kDone;
    // The callback may end the request and free this operation: nothing
    // may follow it.
    ResultSuccess(result_resource_.get());
}

}  // namespace vorn
