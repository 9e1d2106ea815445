#include "storage/api_version_metadata.h"

#include <algorithm>
#include <map>

#include "foundation/fatal.h"
#include "resource/property_metadata.h"
#include "resource/resource.h"
#include "resource/resource_property.h"
#include "resource/schema_records.h"
#include "schema/api_versions.h"

namespace vorn {

namespace {

int VersionIndex(std::string_view version) {
    const auto versions = GeneratedAPIVersions();
    for (size_t i = 0; i < versions.size(); ++i)
        if (versions[i] == version) return static_cast<int>(i);
    return -1;
}

}  // namespace

std::string_view NextAPIVersion(std::string_view version) {
    const auto versions = GeneratedAPIVersions();
    const int i = VersionIndex(version);
    if (i < 0 || i + 1 >= static_cast<int>(versions.size())) return {};
    return versions[i + 1];
}

bool APIVersionAtLeast(std::string_view version, std::string_view since) {
    const int v = VersionIndex(version);
    return v >= 0 && v >= VersionIndex(since);
}

// ---- APIVersionProperty ----

std::string APIVersionProperty::GetConfigName() const {
    return next_metadata_ ? next_metadata_->GetStorageKey() : std::string();
}

const ResourceProperty* APIVersionProperty::CreateProperty(const Resource& next) const {
    return next_name_ ? next.GetProperty(*next_name_) : nullptr;
}

std::unique_ptr<ResourceProperty> APIVersionProperty::CreateMappedProperty(
    const ResourceProperty& older) const {
    if (!next_name_) return nullptr;
    std::unique_ptr<ResourceProperty> value = older.Copy();
    value->SetName(*next_name_);
    return value;
}

// ---- APIVersionConfigMetadata ----

APIVersionConfigMetadata::APIVersionConfigMetadata(const ConfigMetadata& next) : next_(next) {
    SetWrap(next.Wrap());
}

const APIVersionConfigMetadata* APIVersionConfigMetadata::For(std::string_view version,
                                                              const ConfigTypeInfo& type) {
    // Never freed: schemas live as long as the process.
    static auto* cache = new std::map<std::pair<std::string, std::string>,
                                      const APIVersionConfigMetadata*, std::less<>>();
    const std::string_view next_version = NextAPIVersion(version);
    if (next_version.empty() || !APIVersionAtLeast(version, type.since)) return nullptr;
    auto key = std::make_pair(std::string(version), std::string(type.url_name));
    if (auto it = cache->find(key); it != cache->end()) return it->second;

    // Built from the next version's schema, so each version links to the
    // one after it and shares its records.
    const bool next_is_live = NextAPIVersion(next_version).empty();
    const APIVersionConfigMetadata* next_view = next_is_live ? nullptr : For(next_version, type);
    const ConfigMetadata* next = next_is_live ? type.metadata() : next_view;
    if (!next)
        VORN_FATAL("API version " + std::string(next_version) + " lacks type " +
                   std::string(type.url_name));

    auto* m = new APIVersionConfigMetadata(*next);
    m->AddRef();
    for (const VersionedPropertyName& vn : type.versioned_names()) {
        if (vn.version != version) continue;
        const PropertyName* next_name = vn.live;
        if (next_view) {
            const APIVersionProperty* next_link = next_view->GetLinkByLive(vn.live);
            next_name = next_link ? &next_link->GetName() : nullptr;
        }
        const PropertyMetadata* next_record = next_name ? next->GetProperty(*next_name) : nullptr;
        const PropertyMetadata* record = next_record;
        if (!next_name || next_name->Section() != vn.section || next_name->Key() != vn.key) {
            m->own_names_.push_back(std::make_unique<PropertyName>(vn.section, vn.key));
            m->own_records_.push_back(
                BuildPropertyMetadata(*vn.record, m->own_names_.back().get()));
            record = m->own_records_.back().get();
        }
        m->Add(APIVersionProperty(record, next_name, next_record, vn.live));
    }
    m->Finish();
    cache->emplace(std::move(key), m);
    return m;
}

void APIVersionConfigMetadata::Add(APIVersionProperty link) {
    const size_t index = links_.size();
    if (!by_name_.emplace(link.GetName().Name(), index).second)
        VORN_FATAL("API version schema links a property twice: " + link.GetName().Name());
    if (link.GetNextName()) by_next_.emplace(link.GetNextName()->Name(), index);
    if (link.GetLiveName()) by_live_.emplace(link.GetLiveName(), index);
    links_.push_back(std::move(link));
}

void APIVersionConfigMetadata::Finish() {
    sorted_.clear();
    for (const APIVersionProperty& link : links_) sorted_.push_back(&link.GetName());
    std::sort(sorted_.begin(), sorted_.end(),
              [](const PropertyName* a, const PropertyName* b) { return *a < *b; });
}

const PropertyMetadata* APIVersionConfigMetadata::GetProperty(const PropertyName& name) const {
    if (name.HasSubKey()) {
        const APIVersionProperty* link = GetLink(name.WithoutSubKey());
        const auto* table =
            link ? dynamic_cast<const PropertyMetadataTable*>(link->GetMetadata()) : nullptr;
        return table ? table->GetField(name.SubKey()) : nullptr;
    }
    const APIVersionProperty* link = GetLink(name);
    return link ? link->GetMetadata() : nullptr;
}

const APIVersionProperty* APIVersionConfigMetadata::GetLink(const PropertyName& name) const {
    auto it = by_name_.find(name.Name());
    return it == by_name_.end() ? nullptr : &links_[it->second];
}

const APIVersionProperty* APIVersionConfigMetadata::GetLinkByNext(const PropertyName& next) const {
    auto it = by_next_.find(next.Name());
    return it == by_next_.end() ? nullptr : &links_[it->second];
}

const APIVersionProperty* APIVersionConfigMetadata::GetLinkByLive(const PropertyName* live) const {
    auto it = by_live_.find(live);
    return it == by_live_.end() ? nullptr : &links_[it->second];
}

std::string APIVersionConfigMetadata::MapNextName(std::string_view next) const {
    PropertyName parsed;
    if (!PropertyName::Parse(next, parsed)) return std::string(next);
    const APIVersionProperty* link = GetLinkByNext(parsed.WithoutSubKey());
    if (!link) return std::string(next);
    if (!parsed.HasSubKey()) return link->GetName().Name();
    return link->GetName().Name() + "/" + std::string(parsed.SubKey());
}

RestError APIVersionConfigMetadata::MapNextErrors(const RestError& next) const {
    const RestErrorInfoStore* info = next.info();
    if (!info) return next;
    RestErrorInfoStore mapped;
    for (const auto& [name, error] : info->entries()) {
        const std::string own = MapNextName(name);
        if (error->Kind() == RestErrorInfo::kTable) {
            const auto& table = static_cast<const RestTableError&>(*error);
            RestTableError renamed(own);
            for (const RestTableError::FieldError& f : table.errors())
                renamed.AddFieldError(f.row_key, f.field, f.id, f.text);
            mapped.AddTableError(renamed);
        } else {
            mapped.AddError(own, error->id(), error->text());
        }
    }
    return RestError::CopyWithInfo(next, std::move(mapped));
}

}  // namespace vorn
