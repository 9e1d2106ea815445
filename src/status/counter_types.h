// What the statistics branch needs to know of each counter type: where it
// hangs under statistics/, how many instances it has, who may read it and
// its schema. The facts come from the generated table of statistics types
// (schema/statistics/); this is the branch's view of that one table.
#pragma once

#include <string_view>
#include <vector>

namespace vorn {

class ConfigMetadata;

enum class CounterInstances {
    kSingle,         // one resource, no index
    kNamed,          // one resource per instance, below a directory
    kIndexedSingle,  // one resource holding a numbered series
};

struct CounterType {
    std::string_view class_name;  // "DynamicPools"
    std::string_view url;         // under statistics/: "pools", "nodes/node"
    CounterInstances instances = CounterInstances::kNamed;
    std::string_view permission;
    std::string_view description;
    const ConfigMetadata* metadata = nullptr;
};

// Every counter type of the generated table, in table order.
std::vector<CounterType> StatisticsCounterTypes();

}  // namespace vorn
