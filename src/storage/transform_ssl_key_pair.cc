/*
 * Rebuilds a key pair's table with every key decoded after a read and encoded before a write, each
 * value moving unchanged with its key.
 */
#include "storage/transform_ssl_key_pair.h"

#include "foundation/value_codec.h"

namespace vorn {

void ResourceConfigSslKeysKVTransform::AfterRead(StorageTable& table) const {
    StorageTable decoded;
    for (auto& [key, value] : table) {
        std::string name = DecodeTablePrimaryKey(key);
        // An encoded key whose decoded text is also stored as is gets skipped, so the entry stored
        // in decoded form is the one kept.
        if (name != key && table.count(name)) continue;
        decoded[std::move(name)] = std::move(value);
    }
    table = std::move(decoded);
}

void ResourceConfigSslKeysKVTransform::BeforeWrite(StorageTable& table) const {
    StorageTable encoded;
    for (auto& [key, value] : table) encoded[EncodeTablePrimaryKey(key)] = std::move(value);
    table = std::move(encoded);
}

}  // namespace vorn
