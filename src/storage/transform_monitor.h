// Monitors keep their REST layout on disk, but the traffic manager also
// expects two keys, derived from the monitor's type, that tell its
// presentation which settings of the type can be edited and whether the
// type can run over SSL.
#pragma once

#include "storage/resource_config.h"

namespace vorn {

class ResourceConfigMonitorKVTransform : public KeyValueTransform {
  public:
    // The derived keys are output only: dropped on read, so a stale pair
    // (from an older type) never reaches the properties.
    void AfterRead(StorageTable& table) const override;
    // Adds "editable_keys" and "can_use_ssl" for the types that have them
    // (tcp_transaction, http, rtsp, sip); other types get neither.
    void BeforeWrite(StorageTable& table) const override;
};

}  // namespace vorn
