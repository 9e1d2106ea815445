// The schema of one resource type: its property records, looked up by
// property name and by file key, and the names sorted for output. Live
// types build theirs in Init() from the records generated from schema/
// (BuildConfigMetadata in resource/schema_records.h); API-version views
// build their own.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/kptr.h"
#include "resource/property_metadata.h"
#include "resource/property_name.h"

namespace vorn {

class ConfigMetadata : public RefCounted {
  public:
    ConfigMetadata() = default;
    ~ConfigMetadata() override;

    // The record of `name`; for a name with a sub-key, the field record of
    // the table property named by section and key. Null when unknown.
    virtual const PropertyMetadata* GetProperty(const PropertyName& name) const;
    // The record stored under the file key `key` (exact keys only; table
    // fields are found with GetTableByStorage).
    virtual const PropertyMetadata* GetPropertyByStorage(std::string_view key) const;
    // 0 with the value, or -1 when the type has no such data item.
    virtual int GetResourceDataItem(std::string_view item, std::string& out) const;
    // Property names in output order: section "basic" first, then the other
    // sections ascending, keys ascending within a section. Filled by
    // GeneratePropertySections.
    virtual const std::vector<const PropertyName*>& GetSortedNamesBySection() const;
    // Fills the schema; called once, on first use.
    virtual void Init() {}

    // Sorts the names for output; call once after the last AddProperty.
    void GeneratePropertySections();

    // Takes a record. A second record with the same name or file key is an
    // internal fatal error: schemas are data and must be consistent.
    void AddProperty(std::unique_ptr<PropertyMetadata> metadata);
    void SetResourceDataItem(std::string_view item, std::string_view value);

    // The table whose field template matches the file key `key`, with the
    // field name and the encoded primary key; null when none matches.
    const PropertyMetadataTable* GetTableByStorage(std::string_view key, std::string& field,
                                                   std::string& encoded_primary) const;

    // The records in the order they were added.
    const std::vector<const PropertyMetadata*>& GetPropertiesInOrder() const { return order_; }
    size_t Size() const { return order_.size(); }

    // Whether documents wrap the sections in a "properties" object.
    bool Wrap() const { return wrap_; }
    void SetWrap(bool wrap) { wrap_ = wrap; }

  private:
    std::unordered_map<PropertyName, std::unique_ptr<PropertyMetadata>, PropertyNameHash>
        properties_;
    std::unordered_map<std::string, const PropertyMetadata*> by_storage_;
    std::unordered_map<std::string, std::string> data_items_;
    std::vector<const PropertyName*> sorted_names_;
    std::vector<const PropertyMetadata*> order_;
    std::vector<const PropertyMetadataTable*> tables_;
    bool wrap_ = true;
};

// How the objects of a configuration type are kept on disk.
enum class ConfigStorageKind {
    kKeyValue,     // one key/value file per object, in a directory
    kSingleFile,   // one key/value file, no name level
    kRawFiles,     // one raw file per object
    kSSLKeyPairs,  // key/value files plus certificate and key files
};

struct SchemaPropertyRecord;

// One property of a live type as an older API version knows it: its name
// there, the live name it stands for, and the live property's schema record
// (from which a version that calls it otherwise builds its own record).
struct VersionedPropertyName {
    std::string_view version;
    std::string_view section;
    std::string_view key;
    const PropertyName* live;
    const SchemaPropertyRecord* record;
};

// One configuration type, as its schema file gives it: where it hangs under
// config/active, where it lives under the configuration directory, who may
// touch it and how to get its schema. The generated table of these
// (GeneratedConfigTypes in schema/config_types.h) is the one list of types.
struct ConfigTypeInfo {
    std::string_view class_name;  // "ResourceRateShapingClass"
    std::string_view url_name;    // under config/active: "rate", "dns_server/zones"
    // The grouping directory under config/active, the part of url_name
    // before "/" ("dns_server"), or empty; and the type's name within it
    // ("zones"), or the whole url_name when there is no group.
    std::string_view group;
    std::string_view leaf;
    std::string_view disk_path;  // under the configuration directory
    ConfigStorageKind storage;
    std::string_view hidden_link;  // empty when the type has none
    std::string_view permission;   // permission section: "Rate"
    std::string_view description;
    std::string_view since;  // the first API version with the type
    ConfigMetadata* (*metadata)();
    // Every (older version, property) pair the type's views link, oldest
    // version first, properties in schema order within a version.
    const std::vector<VersionedPropertyName>& (*versioned_names)();
};

}  // namespace vorn
