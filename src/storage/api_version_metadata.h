// The schema of a configuration type as an older API version shows it. Each
// older version links its property names to those of the next newer
// version: a link holds this version's name and record and the next
// version's name and record. Values are never copied between versions: a
// view reads them from the next version's object through the links, and a
// document written through a view is handed on under the next names.
//
// Records are shared wherever a version calls a property what the next
// version calls it, so every version of a type reuses the live records of
// its unchanged properties; only a property known under an older name gets
// a record of its own, which forwards to the next version's record.
// The schemas of the views are built on first use and kept for the life of
// the process, like the live ones.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/rest_error.h"
#include "resource/config_metadata.h"
#include "resource/property_metadata.h"
#include "resource/property_name.h"

namespace vorn {

class APIVersionResource;
class Resource;
class ResourceProperty;

// This version's record of a property the next version calls otherwise:
// this version's name over the next version's record, whose storage key
// (also given as the description: views serve no schema), flags and types
// it copies. Values are made by the next record, so they parse and default
// as the next version's do, and carry this version's name.
class APIVersionPropMetadata : public PropertyMetadata {
  public:
    // `next` null: the next version has no such property (empty key, type
    // unknown, no values).
    APIVersionPropMetadata(const PropertyName* name, const PropertyMetadata* next);

    std::unique_ptr<ResourceProperty> Create(std::string_view text,
                                             RestErrorInfoStore& errors) const override;
    std::unique_ptr<ResourceProperty> CreateDefault(RestErrorInfoStore& errors) const override;
    bool IsDefault(const ResourceProperty* value) const override;

    const PropertyMetadata* GetNextMetadata() const { return next_; }

  private:
    const PropertyMetadata* next_;
};

// The same for a table: the next table's record under this version's name,
// with one APIVersionPropMetadata per field (fields keep their names).
class APIVersionPropMetadataTable : public PropertyMetadataTable {
  public:
    APIVersionPropMetadataTable(const PropertyName* name, const PropertyMetadataTable& next);

    std::unique_ptr<ResourceProperty> CreateDefault(RestErrorInfoStore& errors) const override;
    bool IsDefault(const ResourceProperty* value) const override;

  private:
    const PropertyMetadataTable& next_;
    std::vector<std::unique_ptr<PropertyName>> field_names_;
};

// One property link: this version's name and record, the next version's
// name and record, and the live property the chain ends at.
class APIVersionProperty {
  public:
    // `name` and `live` are not owned and must outlive the link.
    APIVersionProperty(const PropertyName* name, const PropertyName* live)
        : name_(name), live_(live) {}
    virtual ~APIVersionProperty() = default;
    APIVersionProperty(const APIVersionProperty&) = delete;
    APIVersionProperty& operator=(const APIVersionProperty&) = delete;

    // Links to the next version's property `next_name` of `next_schema`.
    // Unless the link has a record of its own, the next record serves when
    // both versions use one name, and an APIVersionPropMetadata(Table)
    // otherwise.
    void SetNext(const PropertyName* next_name, const ConfigMetadata& next_schema);

    const PropertyName& GetName() const { return *name_; }
    // This version's record of the property.
    const PropertyMetadata* GetMetadata() const { return metadata_; }
    // Null when the next version lacks the property.
    const PropertyName* GetNextName() const { return next_name_; }
    const PropertyMetadata* GetNextMetadata() const { return next_metadata_; }
    // The live property the link stands for; null for a custom link.
    const PropertyName* GetLiveName() const { return live_; }
    // The file key of the next version's record; empty when there is none.
    std::string GetConfigName() const;

    // This version's value of the property from the live object at the end
    // of the chain (every link of every version stands for one live
    // property), or null when it has none.
    virtual ResourceProperty* CreateProperty(const Resource& live) const;
    // The next version's value from a value of an older document: a copy
    // under the next name; null when nothing is passed on.
    virtual std::unique_ptr<ResourceProperty> CreateMappedProperty(
        const ResourceProperty& older) const;
    // Whether the value lives in this version's object rather than in the
    // next one's.
    virtual bool KeepVersioned() const { return false; }

  protected:
    void SetOwnMetadata(std::unique_ptr<PropertyMetadata> metadata);

  private:
    const PropertyName* name_;
    const PropertyName* live_;
    const PropertyName* next_name_ = nullptr;
    const PropertyMetadata* next_metadata_ = nullptr;
    const PropertyMetadata* metadata_ = nullptr;
    std::unique_ptr<PropertyMetadata> own_metadata_;
};

// A property that the next version no longer has: its value is neither
// shown nor passed on.
class DeletedAPIVersionProperty : public APIVersionProperty {
  public:
    DeletedAPIVersionProperty(const PropertyName* name, const PropertyName* live);

    ResourceProperty* CreateProperty(const Resource&) const override { return nullptr; }
    std::unique_ptr<ResourceProperty> CreateMappedProperty(const ResourceProperty&) const override {
        return nullptr;
    }
};

// A property with a type of its own in this version, kept by this
// version's object and never passed on. Only plain numbers and booleans
// can be such properties; any other type is an internal error.
class CustomAPIVersionProperty : public APIVersionProperty {
  public:
    CustomAPIVersionProperty(const PropertyName* name, PropertyType type);

    ResourceProperty* CreateProperty(const Resource&) const override { return nullptr; }
    std::unique_ptr<ResourceProperty> CreateMappedProperty(const ResourceProperty&) const override {
        return nullptr;
    }
    bool KeepVersioned() const override { return true; }
};

class APIVersionConfigMetadata : public ConfigMetadata {
  public:
    // The schema of `type` in `version` (an older version), built on first
    // use; null when the version does not know the type, or is not an older
    // version. When `owner` (a view node of the type) builds it, its
    // version is offered every name first (APIVersion::GetCustomProperty).
    static const APIVersionConfigMetadata* For(std::string_view version, const ConfigTypeInfo& type,
                                               APIVersionResource* owner = nullptr);

    const PropertyMetadata* GetProperty(const PropertyName& name) const override;
    // Older versions are never stored: they have no file keys of their own.
    const PropertyMetadata* GetPropertyByStorage(std::string_view) const override {
        return nullptr;
    }
    int GetResourceDataItem(std::string_view item, std::string& out) const override {
        return next_.GetResourceDataItem(item, out);
    }
    const std::vector<const PropertyName*>& GetSortedNamesBySection() const override {
        return sorted_;
    }

    // The link of this version's property `name`, or null.
    const APIVersionProperty* GetLink(const PropertyName& name) const;
    // The link whose next name is `next`, or null.
    const APIVersionProperty* GetLinkByNext(const PropertyName& next) const;
    // The link that stands for the live property `live`, or null.
    const APIVersionProperty* GetLinkByLive(const PropertyName* live) const;
    const std::vector<std::unique_ptr<APIVersionProperty>>& GetLinks() const { return links_; }
    // The next version's schema of the type.
    const ConfigMetadata& GetNextMetadata() const { return next_; }

    // `next` with the errors of its properties keyed by this version's
    // names instead of the next version's (identifiers and texts as they
    // are); errors of properties this version does not know keep their
    // names.
    RestError MapNextErrors(const RestError& next) const;
    // The name of a property, or of a table field ("section/key/field"), in
    // this version for its name in the next; `next` itself when unknown.
    std::string MapNextName(std::string_view next) const;

  private:
    explicit APIVersionConfigMetadata(const ConfigMetadata& next);
    void Add(std::unique_ptr<APIVersionProperty> link);
    void Finish();

    const ConfigMetadata& next_;
    std::vector<std::unique_ptr<APIVersionProperty>> links_;
    // Keyed by the full names of the records (which live as long as the
    // schema), not copies of them: every type of every version has these.
    std::unordered_map<std::string_view, size_t> by_name_;
    std::unordered_map<std::string_view, size_t> by_next_;
    std::unordered_map<const PropertyName*, size_t> by_live_;
    std::vector<const PropertyName*> sorted_;
    // The names of the properties this version calls otherwise.
    std::vector<std::unique_ptr<PropertyName>> own_names_;
};

// The API version that follows `version` in the list of versions (the last
// is the live one); empty for the live version and unknown texts.
std::string_view NextAPIVersion(std::string_view version);
// Whether `version` is `since` or a later version (both in the list).
bool APIVersionAtLeast(std::string_view version, std::string_view since);

}  // namespace vorn
