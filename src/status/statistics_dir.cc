/*
 * Builds the statistics directory tree and keeps the children of each many-instance counter
 * directory in step with the configuration. The StatisticsDir constructor makes one directory per
 * counter type and creates grouping directories from the slashes in the URL. A named type gets a
 * DynamicCountersDirBase tied to a rule from kInstanceRules, whose source function lists the
 * instances. These directories rebuild their children lazily, on lookup, when the root's
 * generation changes or, for volatile rules, when the coarse clock second changes. Sources
 * supplies the active configuration, found by walking up the tree, and builds the listen IP cache
 * on demand.
 */
#include "status/statistics_dir.h"

#include <algorithm>
#include <set>

#include "foundation/clock.h"
#include "foundation/daemon_context.h"
#include "foundation/log.h"
#include "resource/resource_hierarchy.h"
#include "status/config_view.h"
#include "status/instance_index.h"
#include "status/network_interfaces.h"

namespace vorn {

namespace {

// ---- Where instances come from ----

std::vector<CounterInstance> Named(std::vector<std::string> names) {
    std::vector<CounterInstance> out;
    // Each name serves as both its instance name and its first key, with an empty third field.
    for (std::string& name : names) out.push_back({name, name, {}});
    return out;
}

// kType is a namespace-scope char array so that it can be a template argument, giving one
// instantiation per object type.
template <const char* kType>
std::vector<CounterInstance> ObjectsOf(const InstanceSources& sources) {
    std::vector<std::string> names;
    // Names come in the order in which ConfigView returns the objects.
    for (const Resource* object : ConfigView(sources.active).Objects(kType))
        names.push_back(object->GetName());
    return Named(std::move(names));
}

constexpr char kActions[] = "actions";
constexpr char kBandwidth[] = "bandwidth";
constexpr char kCloudCredentials[] = "cloud_api_credentials";
constexpr char kRate[] = "rate";
constexpr char kGLBServices[] = "glb_services";
constexpr char kLocations[] = "locations";
constexpr char kPools[] = "pools";
constexpr char kRuleAuthenticators[] = "rule_authenticators";
constexpr char kRules[] = "rules";
constexpr char kSLMs[] = "service_level_monitors";
constexpr char kProtection[] = "protection";

std::vector<CounterInstance> EnabledVirtualServers(const InstanceSources& sources) {
    ConfigView config(sources.active);
    std::vector<std::string> names;
    for (const Resource* vs : config.Objects("virtual_servers"))
        if (config.Flag(*vs, "enabled")) names.push_back(vs->GetName());
    return Named(std::move(names));
}

// The actions that event types run, each once.
std::vector<CounterInstance> EventActions(const InstanceSources& sources) {
    ConfigView config(sources.active);
    // The set removes duplicates and sorts, so an action run by three event types appears once.
    std::set<std::string> names;
    for (const Resource* type : config.Objects("event_types"))
        for (std::string& action : config.Items(*type, "actions")) names.insert(action);
    return Named({names.begin(), names.end()});
}

// The nodes of every pool, each once. `ipv4_tables` leaves out IPv6
// literals, which an IPv4 table cannot index (host names stay: they are
// looked up when read).
std::set<std::string> ProduceNodeSet(const ConfigView& config, bool ipv4_tables) {
    std::set<std::string> nodes;
    for (const Resource* pool : config.Objects("pools")) {
        for (const ConfigView::Node& node : config.PoolNodes(*pool)) {
            std::string host;
            uint16_t port = 0;
            // Nodes without a valid port are left out of the tables.
            if (!GetHostAndPort(node.node, host, port)) continue;
            IPAddr address;
            // Only literals that parse as IPv6 are skipped; a host name fails to parse and is
            // kept.
            if (ipv4_tables && IPAddr::Parse(host, address) && !address.IsIPv4()) continue;
            nodes.insert(node.node);
        }
    }
    return nodes;
}

std::vector<CounterInstance> NodesOf(const InstanceSources& sources, bool ipv4_tables) {
    std::vector<CounterInstance> out;
    std::set<std::string> seen;
    for (const std::string& node : ProduceNodeSet(ConfigView(sources.active), ipv4_tables)) {
        // "127.0.0.1:80" and "localhost:80" are one instance.
        std::string name = NodeDisplayName(node);
        // The node as written is kept beside its display name, since the index is built from it.
        if (seen.insert(name).second) out.push_back({name, node, {}});
    }
    return out;
}

std::vector<CounterInstance> NodesIPv4(const InstanceSources& sources) {
    // IPv4 tables drop IPv6 literals; the inet46 variant below keeps every node.
    return NodesOf(sources, true);
}

std::vector<CounterInstance> NodesInet46(const InstanceSources& sources) {
    return NodesOf(sources, false);
}

// "<first>-<node>" for the pairs of a name and a node.
CounterInstance Pair(const std::string& first, const std::string& node) {
    return {first + "-" + NodeDisplayName(node), first, node};
}

std::vector<CounterInstance> PoolNodes(const InstanceSources& sources) {
    ConfigView config(sources.active);
    std::vector<CounterInstance> out;
    // Nothing is deduplicated here: a node in pools a and b gives two instances, "a-node" and
    // "b-node". Within a pool, the configured node order is kept.
    for (const Resource* pool : config.Objects("pools"))
        for (const ConfigView::Node& node : config.PoolNodes(*pool))
            out.push_back(Pair(pool->GetName(), node.node));
    return out;
}

std::vector<CounterInstance> ServiceLocations(const InstanceSources& sources) {
    ConfigView config(sources.active);
    std::vector<CounterInstance> out;
    for (const Resource* service : config.Objects("glb_services"))
        for (const std::string& location : config.Items(*service, "chained_location_order"))
            out.push_back({service->GetName() + "-" + location, service->GetName(), location});
    return out;
}

// A service-level monitor with each node of the pools of the virtual
// servers it watches.
std::vector<CounterInstance> MonitorNodes(const InstanceSources& sources, bool ipv4_tables) {
    ConfigView config(sources.active);
    std::set<std::pair<std::string, std::string>> pairs;
    std::vector<const Resource*> pools = config.Objects("pools");
    for (const Resource* vs : config.Objects("virtual_servers")) {
        std::string slm = config.Text(*vs, "slm_class");
        std::string pool_name = config.Text(*vs, "pool");
        // A virtual server without both an SLM class and a pool adds nothing.
        if (slm.empty() || pool_name.empty()) continue;
        for (const Resource* pool : pools) {
            // Pools are matched by name; a name that matches no pool adds nothing.
            if (pool->GetName() != pool_name) continue;
            for (const ConfigView::Node& node : config.PoolNodes(*pool)) {
                std::string host;
                uint16_t port = 0;
                IPAddr address;
                if (!GetHostAndPort(node.node, host, port)) continue;
                if (ipv4_tables && IPAddr::Parse(host, address) && !address.IsIPv4()) continue;
                // The set merges pairs shared by several virtual servers and sorts the output by
                // monitor, then by node.
                pairs.insert({slm, node.node});
            }
        }
    }
    std::vector<CounterInstance> out;
    for (const auto& [slm, node] : pairs) out.push_back(Pair(slm, node));
    return out;
}

std::vector<CounterInstance> MonitorNodesIPv4(const InstanceSources& sources) {
    return MonitorNodes(sources, true);
}

std::vector<CounterInstance> MonitorNodesInet46(const InstanceSources& sources) {
    return MonitorNodes(sources, false);
}

// The addresses of enabled traffic IP groups.
std::set<std::string> TrafficIPAddresses(const InstanceSources& sources, bool ipv4_only) {
    ConfigView config(sources.active);
    std::set<std::string> out;
    for (const Resource* group : config.Objects("traffic_ip_groups")) {
        // Disabled groups contribute no addresses.
        if (!config.Flag(*group, "enabled")) continue;
        for (const std::string& text : config.Items(*group, "ipaddresses")) {
            IPAddr address;
            // Text that does not parse is skipped. Each address is stored as ToString writes it,
            // so two spellings of one address give one instance.
            if (!IPAddr::Parse(text, address) || (ipv4_only && !address.IsIPv4())) continue;
            out.insert(address.ToString());
        }
    }
    return out;
}

std::vector<CounterInstance> Addresses(const std::set<std::string>& addresses) {
    return Named({addresses.begin(), addresses.end()});
}

std::vector<CounterInstance> TrafficIPsIPv4(const InstanceSources& sources) {
    return Addresses(TrafficIPAddresses(sources, true));
}

std::vector<CounterInstance> TrafficIPsInet46(const InstanceSources& sources) {
    return Addresses(TrafficIPAddresses(sources, false));
}

// The traffic manager's listen addresses and the traffic IP addresses.
std::vector<CounterInstance> ListenIPs(const InstanceSources& sources) {
    std::set<std::string> addresses = TrafficIPAddresses(sources, false);
    // Without a listen IP cache (see Sources), only the traffic IPs are listed.
    if (sources.listen_ips) {
        for (const std::string& text : *sources.listen_ips) {
            IPAddr address;
            if (IPAddr::Parse(text, address)) addresses.insert(address.ToString());
        }
    }
    return Addresses(addresses);
}

std::vector<CounterInstance> UsableInterfaces(const InstanceSources&) {
    std::vector<std::string> names;
    // The list comes from the host's interfaces at call time, not from the configuration.
    for (const InterfaceStatus& status : GetNetworkInterfaces())
        if (status.IsUseable(false)) names.push_back(status.name);
    return Named(std::move(names));
}

using K = CounterIndexKind;

// One row per counter type with many instances.
constexpr CounterInstanceRule kInstanceRules[] = {
    {"actions", K::kText, ObjectsOf<kActions>},
    {"bandwidth", K::kText, ObjectsOf<kBandwidth>},
    {"cloud_api_credentials", K::kText, ObjectsOf<kCloudCredentials>},
    {"connection_rate_limit", K::kText, ObjectsOf<kRate>},
    {"events", K::kText, EventActions},
    {"glb_services", K::kText, ObjectsOf<kGLBServices>},
    {"listen_ips", K::kInet46, ListenIPs, true},
    {"locations", K::kText, ObjectsOf<kLocations>},
    {"network_interface", K::kText, UsableInterfaces, false, true},
    {"nodes/node", K::kNodeIPv4, NodesIPv4},
    {"nodes/node_inet46", K::kNodeInet46, NodesInet46},
    {"nodes/per_pool_node", K::kPoolNode, PoolNodes},
    {"per_location_service", K::kTextPair, ServiceLocations},
    {"per_node_slm/per_node_service_level", K::kNamedNodeIPv4, MonitorNodesIPv4},
    {"per_node_slm/per_node_service_level_inet46", K::kNamedNodeInet46, MonitorNodesInet46},
    {"pools", K::kText, ObjectsOf<kPools>},
    {"rule_authenticators", K::kText, ObjectsOf<kRuleAuthenticators>},
    {"rules", K::kText, ObjectsOf<kRules>},
    {"service_level_monitors", K::kText, ObjectsOf<kSLMs>},
    {"service_protection", K::kText, ObjectsOf<kProtection>},
    {"traffic_ips/traffic_ip", K::kIPv4, TrafficIPsIPv4},
    {"traffic_ips/traffic_ip_inet46", K::kInet46, TrafficIPsInet46},
    {"virtual_servers", K::kText, EnabledVirtualServers},
};

// The source used by kNoRule below.
std::vector<CounterInstance> NoInstances(const InstanceSources&) {
    return {};
}

// A type the table above does not know lists no instances.
constexpr CounterInstanceRule kNoRule{"", K::kText, NoInstances};

}  // namespace

const CounterInstanceRule* FindCounterInstanceRule(std::string_view url) {
    // An exact, linear match on the full URL, group prefix such as "nodes/" included.
    for (const CounterInstanceRule& rule : kInstanceRules)
        if (rule.url == url) return &rule;
    return nullptr;
}

// ---- DynamicCountersDirBase ----

DynamicCountersDirBase::DynamicCountersDirBase(std::string_view name, Resource* parent,
                                               const CounterType& type,
                                               const CounterInstanceRule& rule, StatisticsDir& root)
    : ResourceDir(name, parent), type_(type), rule_(rule), root_(root) {}

std::string DynamicCountersDirBase::GetPermissionRequired() const {
    // Permission, metadata and description all come from the counter type, whatever child name was
    // asked about.
    return std::string(type_.permission);
}

const ConfigMetadata* DynamicCountersDirBase::GetConfigMetadata(std::string_view) const {
    return type_.metadata;
}

std::string DynamicCountersDirBase::GetDescription() const {
    return std::string(type_.description);
}

void DynamicCountersDirBase::RefreshIfStale() const {
    // Volatile rules go stale at each new coarse second; the others go stale only when the root's
    // generation moves.
    const bool stale = rule_.volatile_source ? built_second_ != Clock::Coarse()
                                             : built_generation_ != root_.Generation();
    // Children are made on demand: a lookup is where the tree learns what
    // exists now.
    if (stale) const_cast<DynamicCountersDirBase*>(this)->CreateChildren();
}

Resource* DynamicCountersDirBase::GetChild(std::string_view name) const {
    // Every read path refreshes first, so callers never see children older than the staleness rule
    // allows.
    RefreshIfStale();
    return ResourceDir::GetChild(name);
}

const Resource::Children& DynamicCountersDirBase::GetChildren() const {
    RefreshIfStale();
    return ResourceDir::GetChildren();
}

const std::vector<std::string>& DynamicCountersDirBase::GetChildSortCache() const {
    RefreshIfStale();
    return ResourceDir::GetChildSortCache();
}

void DynamicCountersDirBase::CreateChildren() {
    // The stamps are taken before the source runs, so a generation change during the build is
    // caught by the next lookup.
    built_generation_ = root_.Generation();
    built_second_ = Clock::Coarse();
    // Sources builds the listen IP cache only when the rule asks for listen IPs.
    std::vector<CounterInstance> instances = rule_.source(root_.Sources(rule_.uses_listen_ips));
    std::vector<std::string> present;
    for (CounterInstance& instance : instances) {
        present.push_back(instance.name);
        auto* existing = dynamic_cast<DynamicCountersNamed*>(ResourceDir::GetChild(instance.name));
        // A child whose name and instance are unchanged is kept as it is.
        if (existing && existing->instance() == instance) continue;
        // A new instance, or one whose name now stands for another (the
        // node "localhost:80" written as "127.0.0.1:80"): the child is made
        // afresh.
        if (existing) existing->Retire();
        // The new child is constructed with this directory as its parent.
        new DynamicCountersNamed(std::move(instance), this, type_, rule_.index);
    }
    // Children that the source no longer lists are removed only after all current ones are in
    // place.
    RemoveDeletedChildren(present);
}

void DynamicCountersDirBase::RemoveDeletedChildren(const std::vector<std::string>& present) {
    // keep holds views into the strings in present, which outlives it.
    std::set<std::string_view> keep(present.begin(), present.end());
    std::vector<std::string> gone;
    // Names are copied out first, so the loop over the children ends before any child is retired
    // or deleted.
    for (const auto& [name, child] : ResourceDir::GetChildren())
        if (!keep.count(name)) gone.push_back(name);
    for (const std::string& name : gone) {
        // Counter directories are retired rather than deleted; any other child is deleted.
        if (auto* counters = dynamic_cast<DynamicCountersBase*>(ResourceDir::GetChild(name)))
            counters->Retire();
        else
            DeleteChild(name);
    }
}

// ---- StatisticsDir ----

StatisticsDir::StatisticsDir(std::string_view name, Resource* parent,
                             std::vector<CounterType> types)
    : ResourceDir(name, parent), types_(std::move(types)) {
    for (const CounterType& type : types_) {
        // Types without metadata get no directory.
        if (type.metadata == nullptr) continue;
        // Grouping directories ("nodes", "cache") come from the paths.
        Resource* dir = this;
        std::string_view url = type.url;
        size_t slash;
        // "nodes/node" makes or reuses the group "nodes" and leaves "node" as the leaf name; a
        // deeper path repeats this for each segment.
        while ((slash = url.find('/')) != std::string_view::npos) {
            std::string_view group = url.substr(0, slash);
            Resource* next = dir->GetChild(group);
            if (next == nullptr) next = new ResourceDir(group, dir);
            dir = next;
            url.remove_prefix(slash + 1);
        }
        switch (type.instances) {
            case CounterInstances::kSingle:
                new DynamicCountersSingle(url, dir, type);
                break;
            case CounterInstances::kIndexedSingle:
                new DynamicCountersIndexedSingle(url, dir, type);
                break;
            case CounterInstances::kNamed: {
                // The rule is looked up by the full URL, not by the leaf name.
                const CounterInstanceRule* rule = FindCounterInstanceRule(type.url);
                if (rule == nullptr) {
                    Error(WARN,
                          "REST API: no instances known for statistics '" + std::string(type.url) +
                              "'",
                          "configdstatistics");
                    // An unknown named type still gets a directory, warned about once at
                    // construction, that lists no instances.
                    rule = &kNoRule;
                }
                new DynamicCountersDirBase(url, dir, type, *rule, *this);
                break;
            }
        }
    }
}

StatisticsDir::~StatisticsDir() {
    // Shutdown may run twice; the second call finds listen_ips_ empty.
    Shutdown();
}

void StatisticsDir::Shutdown() {
    if (listen_ips_) listen_ips_->DeregisterObserver(this);
    listen_ips_.reset();
}

const Resource* StatisticsDir::FindActive() const {
    // statistics sits in status/<tm>/ below the version directory that also
    // holds config/active.
    for (const Resource* up = GetParent(); up != nullptr; up = up->GetParent()) {
        if (const Resource* config = up->GetChild("config"))
            if (const Resource* active = config->GetChild("active")) return active;
    }
    return nullptr;
}

InstanceSources StatisticsDir::Sources(bool with_listen_ips) {
    InstanceSources sources;
    sources.active = FindActive();
    // When listen IPs are not wanted, the cache is neither built nor touched.
    if (!with_listen_ips) return sources;
    if (!listen_ips_) {
        const DaemonContext* context = GetDaemonContext();
        ConfigdAmpFactory* factory = ConfigdAmpFactory::getFactory();
        // The cache needs the factory, the daemon context and its queue. When any of them is
        // missing, no cache is built and the attempt is repeated on the next call.
        if (factory && context && context->queue) {
            listen_ips_ = std::make_unique<ConfigdListenIPCache>(factory, context->queue);
            // The directory registers as an observer of the cache and deregisters in Shutdown.
            listen_ips_->RegisterObserver(this);
        }
    }
    // listen_ips points at the list the cache returns; it stays null when there is no cache.
    if (listen_ips_) sources.listen_ips = &listen_ips_->GetListenIPs();
    return sources;
}

}  // namespace vorn
