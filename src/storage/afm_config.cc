/*
 * Stores a coarse clock reading of the last settings change, so callers can ask how many seconds
 * the settings have had to settle.
 */
#include "storage/afm_config.h"

#include "foundation/clock.h"

namespace vorn {

AFMConfig::AFMConfig(const ConfigTypeInfo& type, std::string path)
    : ResourceConfigTypeFile(type, nullptr, std::move(path)), settled_(Clock::Coarse()) {}

void AFMConfig::AFMSettleNow() {
    settled_ = Clock::Coarse();
}

int64_t AFMConfig::AFMSettleTimeAgo() const {
    return Clock::Coarse() - settled_;
}

}  // namespace vorn
