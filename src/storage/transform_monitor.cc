#include "storage/transform_monitor.h"

#include <string_view>

namespace vorn {

namespace {

constexpr std::string_view kEditableKeys = "editable_keys";
constexpr std::string_view kCanUseSSL = "can_use_ssl";

struct DerivedKeys {
    std::string_view type;
    std::string_view editable_keys;
    std::string_view can_use_ssl;  // empty: not written
};

// The texts are given to the traffic manager exactly as they stand here,
// the trailing space of the rtsp list included.
constexpr DerivedKeys kDerivedKeys[] = {
    {"tcp_transaction", "write_string response_regex close_string", "yes"},
    {"http", "host_header path authentication status_regex body_regex", "yes"},
    {"rtsp", "rtsp_path rtsp_status_regex rtsp_body_regex ", ""},
    {"sip", "sip_transport sip_status_regex sip_body_regex udp_accept_all", ""},
};

}  // namespace

void ResourceConfigMonitorKVTransform::AfterRead(StorageTable& table) const {
    table.erase(std::string(kEditableKeys));
    table.erase(std::string(kCanUseSSL));
}

void ResourceConfigMonitorKVTransform::BeforeWrite(StorageTable& table) const {
    auto type = table.find("type");
    if (type == table.end()) return;
    for (const DerivedKeys& keys : kDerivedKeys) {
        if (type->second != keys.type) continue;
        table[std::string(kEditableKeys)] = keys.editable_keys;
        if (!keys.can_use_ssl.empty()) table[std::string(kCanUseSSL)] = keys.can_use_ssl;
        return;
    }
}

}  // namespace vorn
