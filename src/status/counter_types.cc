#include "status/counter_types.h"

namespace vorn {

std::vector<CounterType> StatisticsCounterTypes() {
    return {};
}

}  // namespace vorn
