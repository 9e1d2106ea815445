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
// a record of its own, built from the same schema data under that name.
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
#include "resource/property_name.h"

namespace vorn {

class Resource;
class ResourceProperty;

// One property link. The next name is null for a property that the next
// version no longer has: its value is then neither shown nor passed on.
class APIVersionProperty {
  public:
    APIVersionProperty(const PropertyMetadata* metadata, const PropertyName* next_name,
                       const PropertyMetadata* next_metadata, const PropertyName* live)
        : metadata_(metadata), next_name_(next_name), next_metadata_(next_metadata), live_(live) {}

    const PropertyName& GetName() const { return metadata_->GetName(); }
    // This version's record of the property.
    const PropertyMetadata* GetMetadata() const { return metadata_; }
    const PropertyName* GetNextName() const { return next_name_; }
    const PropertyMetadata* GetNextMetadata() const { return next_metadata_; }
    // The live property the link stands for.
    const PropertyName* GetLiveName() const { return live_; }
    // The file key of the next version's record; empty when there is none.
    std::string GetConfigName() const;

    // This version's value of the property: the next object's value, or
    // null when the next object has none.
    const ResourceProperty* CreateProperty(const Resource& next) const;
    // The next version's value from a value of an older document: a copy
    // under the next name; null when the next version lacks the property.
    std::unique_ptr<ResourceProperty> CreateMappedProperty(const ResourceProperty& older) const;

  private:
    const PropertyMetadata* metadata_;
    const PropertyName* next_name_;
    const PropertyMetadata* next_metadata_;
    const PropertyName* live_;
};

class APIVersionConfigMetadata : public ConfigMetadata {
  public:
    // The schema of `type` in `version` (an older version), built on first
    // use; null when the version does not know the type, or is not an older
    // version.
    static const APIVersionConfigMetadata* For(std::string_view version,
                                               const ConfigTypeInfo& type);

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
    const std::vector<APIVersionProperty>& GetLinks() const { return links_; }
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
    void Add(APIVersionProperty link);
    void Finish();

    const ConfigMetadata& next_;
    std::vector<APIVersionProperty> links_;
    // Keyed by the full names of the records (which live as long as the
    // schema), not copies of them: every type of every version has these.
    std::unordered_map<std::string_view, size_t> by_name_;
    std::unordered_map<std::string_view, size_t> by_next_;
    std::unordered_map<const PropertyName*, size_t> by_live_;
    std::vector<const PropertyName*> sorted_;
    // Names and records of the properties this version calls otherwise.
    std::vector<std::unique_ptr<PropertyName>> own_names_;
    std::vector<std::unique_ptr<PropertyMetadata>> own_records_;
};

// The API version that follows `version` in the list of versions (the last
// is the live one); empty for the live version and unknown texts.
std::string_view NextAPIVersion(std::string_view version);
// Whether `version` is `since` or a later version (both in the list).
bool APIVersionAtLeast(std::string_view version, std::string_view since);

}  // namespace vorn
