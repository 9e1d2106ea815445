/*
 * Turns the generated statistics type table into CounterType entries, one per row in table order.
 * Each entry gets the row's instance kind mapped onto CounterInstances, its URL, permission and
 * description views, and its schema with wrapping turned off.
 */
#include "status/counter_types.h"

#include "resource/config_metadata.h"
#include "schema/statistics_types.h"

namespace vorn {

std::vector<CounterType> StatisticsCounterTypes() {
    std::vector<CounterType> out;
    for (const StatisticsTypeInfo& info : GeneratedStatisticsTypes()) {
        CounterType type;
        type.class_name = info.class_name;
        type.url = info.url;
        // A kind outside these three cases leaves the default, kNamed.
        switch (info.instances) {
            case StatisticsInstances::kSingle:
                type.instances = CounterInstances::kSingle;
                break;
            case StatisticsInstances::kNamed:
                type.instances = CounterInstances::kNamed;
                break;
            case StatisticsInstances::kIndexedSingle:
                type.instances = CounterInstances::kIndexedSingle;
                break;
        }
        type.permission = info.permission;
        type.description = info.description;
        // Counter documents are the "statistics" section itself, with no
        // "properties" object around it.
        ConfigMetadata* metadata = info.metadata();
        metadata->SetWrap(false);
        type.metadata = metadata;
        out.push_back(type);
    }
    return out;
}

}  // namespace vorn
