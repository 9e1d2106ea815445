/*
 * Holds one resource type's schema. AddProperty files each record by property name, by exact file
 * key for non-table records that have one, and in a list of tables scanned by GetTableByStorage.
 * Insertion order is kept separately and feeds GeneratePropertySections, which sorts pointers to
 * the names for output. A name with a sub-key is looked up through the field records of the table
 * that owns it.
 */
#include "resource/config_metadata.h"

#include <algorithm>

#include "foundation/fatal.h"

namespace vorn {

ConfigMetadata::~ConfigMetadata() = default;

const PropertyMetadata* ConfigMetadata::GetProperty(const PropertyName& name) const {
    if (name.HasSubKey()) {
        auto it = properties_.find(name.WithoutSubKey());
        if (it == properties_.end()) return nullptr;
        // Only a table record has fields, so a sub-key on any other property finds nothing.
        const auto* table = dynamic_cast<const PropertyMetadataTable*>(it->second.get());
        return table ? table->GetField(name.SubKey()) : nullptr;
    }
    auto it = properties_.find(name);
    return it == properties_.end() ? nullptr : it->second.get();
}

const PropertyMetadata* ConfigMetadata::GetPropertyByStorage(std::string_view key) const {
    auto it = by_storage_.find(std::string(key));
    return it == by_storage_.end() ? nullptr : it->second;
}

int ConfigMetadata::GetResourceDataItem(std::string_view item, std::string& out) const {
    auto it = data_items_.find(std::string(item));
    if (it == data_items_.end()) return -1;
    out = it->second;
    return 0;
}

const std::vector<const PropertyName*>& ConfigMetadata::GetSortedNamesBySection() const {
    return sorted_names_;
}

void ConfigMetadata::GeneratePropertySections() {
    sorted_names_.clear();
    sorted_names_.reserve(order_.size());
    // The pointers refer into records owned by properties_, so they stay valid for the life of the
    // schema; the order comes from PropertyName's operator<.
    for (const PropertyMetadata* m : order_) sorted_names_.push_back(m->GetNamePtr());
    std::sort(sorted_names_.begin(), sorted_names_.end(),
              [](const PropertyName* a, const PropertyName* b) { return *a < *b; });
}

void ConfigMetadata::AddProperty(std::unique_ptr<PropertyMetadata> metadata) {
    const PropertyName& name = metadata->GetName();
    if (properties_.count(name)) VORN_FATAL("Schema defines a property twice: " + name.Name());
    const std::string& key = metadata->GetStorageKey();
    // Table records and records with an empty key get no entry in by_storage_.
    if (!key.empty() && metadata->GetType() != PropertyType::kTable) {
        if (!by_storage_.emplace(key, metadata.get()).second)
            VORN_FATAL("Schema uses a storage key twice: " + key);
    }
    if (auto* table = dynamic_cast<const PropertyMetadataTable*>(metadata.get()))
        tables_.push_back(table);
    // Raw pointers stay valid after the move below, because the unique_ptr moved into properties_
    // still owns the same object.
    order_.push_back(metadata.get());
    properties_.emplace(name, std::move(metadata));
}

void ConfigMetadata::SetResourceDataItem(std::string_view item, std::string_view value) {
    data_items_[std::string(item)] = std::string(value);
}

const PropertyMetadataTable* ConfigMetadata::GetTableByStorage(std::string_view key,
                                                               std::string& field,
                                                               std::string& encoded_primary) const {
    // Tables are tried in insertion order, and the first match is returned.
    for (const PropertyMetadataTable* table : tables_)
        if (table->MatchStorageKey(key, field, encoded_primary)) return table;
    return nullptr;
}

}  // namespace vorn
