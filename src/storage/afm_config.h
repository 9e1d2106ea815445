// The application firewall's own settings, in the file vornafm.conf of the
// configuration directory: one setting per line, key and value, every key
// shown as a property of the section "basic". The firewall restarts its
// services when they change, so the object also remembers when its
// settings last changed: until they have settled, a firewall service that
// does not answer is not worth a warning.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/resource_config_dir.h"

namespace vorn {

class AFMConfig : public ResourceConfigTypeFile {
  public:
    static constexpr std::string_view kTypeURLName = "application_firewall";

    // `type` is the row of application_firewall in the generated table;
    // `path` the file. The settling time starts now.
    AFMConfig(const ConfigTypeInfo& type, std::string path);

    // Records that the settings changed now.
    void AFMSettleNow();
    // Whole seconds since the settings last changed (or since start-up).
    int64_t AFMSettleTimeAgo() const;

  private:
    int64_t settled_;  // Clock::Coarse() reading
};

}  // namespace vorn
