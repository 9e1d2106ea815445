/*
 * Helpers that take settings out of a sorted storage table so that a transform can rebuild them in
 * another layout. Row keys are removed and regrouped by their decoded primary key, and RowKey
 * builds keys in the same layout.
 */
#include "storage/transform_keys.h"

#include "foundation/log.h"
#include "foundation/value_codec.h"

namespace vorn {

bool TakeStorageKey(StorageTable& table, std::string_view key, std::string& value) {
    auto it = table.find(key);
    if (it == table.end()) return false;
    value = std::move(it->second);
    table.erase(it);
    return true;
}

std::vector<std::string> ReadListValue(std::string_view key, std::string_view value) {
    std::vector<std::string> elements;
    if (!ReadConfigList(value, elements))
        Error(WARN, "Invalid list value for key '" + std::string(key) + "'", "configbadvalue");
    return elements;
}

StorageRows TakeRowKeys(StorageTable& table, std::string_view prefix) {
    StorageRows rows;
    // Keys sharing the prefix sort together, starting at lower_bound, so the loop stops at the
    // first key without the prefix.
    auto it = table.lower_bound(prefix);
    while (it != table.end() && std::string_view(it->first).substr(0, prefix.size()) == prefix) {
        std::string_view rest = std::string_view(it->first).substr(prefix.size());
        const size_t bang = rest.rfind('!');
        // The last "!" splits the key, so "nodestable!web1!weight" gives row web1, field weight. A
        // key with no "!" or an empty primary is still erased but makes no row.
        if (bang != std::string_view::npos && bang > 0)
            rows[DecodeTablePrimaryKey(rest.substr(0, bang))][std::string(rest.substr(bang + 1))] =
                std::move(it->second);
        it = table.erase(it);
    }
    return rows;
}

std::string RowKey(std::string_view prefix, std::string_view primary, std::string_view field) {
    std::string key(prefix);
    key += EncodeTablePrimaryKey(primary);
    key += '!';
    key += field;
    return key;
}

}  // namespace vorn
