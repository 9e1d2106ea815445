// The statistics branch of a traffic manager's status tree:
// status/<tm>/statistics/ with one node per counter type (grouping
// directories such as "nodes" and "cache" made from the types' paths), and
// below each type with many instances a directory whose children are the
// instances that exist now.
//
// Instances come from the current configuration (pools, enabled virtual
// servers, the nodes of every pool, ...), from the traffic manager's listen
// addresses and from the host's interfaces. Directories are marked stale
// when any of these change and rebuild their children when next looked at,
// keeping the children whose instance is still there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "peer/configd_listenip_cache.h"
#include "resource/resource_dir.h"
#include "status/counter_types.h"
#include "status/dynamic_counters.h"

namespace vorn {

class StatisticsDir;

// What the instances of a type are computed from.
struct InstanceSources {
    const Resource* active = nullptr;                      // config/active, or null
    const std::vector<std::string>* listen_ips = nullptr;  // the traffic manager's, or null
};

using InstanceSource = std::vector<CounterInstance> (*)(const InstanceSources& sources);

// How the instances of one counter type are found and indexed.
struct CounterInstanceRule {
    std::string_view url;
    CounterIndexKind index;
    InstanceSource source;
    bool uses_listen_ips = false;  // refreshed as the listen addresses change
    bool volatile_source = false;  // host state: refreshed at most once a second
};

// The rule of a type by its url; null for a type without one.
const CounterInstanceRule* FindCounterInstanceRule(std::string_view url);

// The instance directory of one counter type.
class DynamicCountersDirBase : public ResourceDir {
  public:
    DynamicCountersDirBase(std::string_view name, Resource* parent, const CounterType& type,
                           const CounterInstanceRule& rule, StatisticsDir& root);

    std::string GetPermissionRequired() const override;
    const ConfigMetadata* GetConfigMetadata(std::string_view child) const override;
    std::string GetDescription() const override;
    FileType GetChildFileType() const override { return FileConfig; }

    // The children are brought up to date before they are looked at.
    Resource* GetChild(std::string_view name) const override;
    const Children& GetChildren() const override;
    const std::vector<std::string>& GetChildSortCache() const override;

    // Builds the children for the instances present now: new instances get
    // a child, children of vanished instances are removed, the others kept.
    void CreateChildren();
    // Removes the children whose name is not in `present`.
    void RemoveDeletedChildren(const std::vector<std::string>& present);

    const CounterInstanceRule& rule() const { return rule_; }

  private:
    void RefreshIfStale() const;

    const CounterType& type_;
    const CounterInstanceRule& rule_;
    StatisticsDir& root_;
    uint64_t built_generation_ = 0;
    int64_t built_second_ = -1;
};

class StatisticsDir : public ResourceDir, public ConfigdListenIPCacheCallback {
  public:
    // Builds the branch for `types` (which must outlive it).
    StatisticsDir(std::string_view name, Resource* parent, std::vector<CounterType> types);
    ~StatisticsDir() override;

    // The configuration changed (or was read again): every instance
    // directory rebuilds its children when next looked at.
    void ConfigurationChanged() { ++generation_; }
    uint64_t Generation() const { return generation_; }

    // What the instance directories read. The listen addresses are followed
    // from the first time they are asked for.
    InstanceSources Sources(bool with_listen_ips);

    void ListenIPCacheChanged() override { ++generation_; }
    // Stops following the listen addresses; called before the internal
    // requests' factory goes at shutdown.
    void Shutdown();

    const std::vector<CounterType>& types() const { return types_; }

  private:
    const Resource* FindActive() const;

    std::vector<CounterType> types_;
    uint64_t generation_ = 1;
    std::unique_ptr<ConfigdListenIPCache> listen_ips_;
};

}  // namespace vorn
