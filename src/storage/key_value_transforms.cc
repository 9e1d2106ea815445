/*
 * Maps a resource type's URL to the key/value transform used for that type, or null when the type
 * has none.
 */
#include "storage/key_value_transforms.h"

#include "storage/transform_monitor.h"
#include "storage/transform_pool.h"
#include "storage/transform_ssl_key_pair.h"
#include "storage/transform_virtual_server.h"

namespace vorn {

const KeyValueTransform* TransformForType(std::string_view url) {
    // Each transform is built once, on first call, and shared by every caller.
    static const ResourceConfigPoolKVTransform pool;
    static const ResourceConfigVirtualServerKVTransform virtual_server;
    static const ResourceConfigMonitorKVTransform monitor;
    static const ResourceConfigSslKeysKVTransform ssl_keys;
    struct Entry {
        std::string_view url;
        const KeyValueTransform* transform;
    };
    const Entry entries[] = {
        {"pools", &pool},
        {"virtual_servers", &virtual_server},
        {"monitors", &monitor},
        {"ssl/server_keys", &ssl_keys},
        {"ssl/client_keys", &ssl_keys},
    };
    // Server and client keys share one transform; only an exact URL match counts.
    for (const Entry& entry : entries)
        if (entry.url == url) return entry.transform;
    return nullptr;
}

}  // namespace vorn
