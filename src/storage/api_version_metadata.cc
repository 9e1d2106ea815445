/*
 * Builds and caches the schema an older API version presents for a configuration type, as a chain
 * of links to the next newer version's schema. For builds a version's schema from the next
 * version's view, or from the live type schema for the version just before live. It creates one
 * APIVersionProperty per name listed for that version and calls SetNext on each to attach the next
 * name and record. Add indexes each link by its own name, its next name and its live name. Finish
 * must run after the last Add to fill the sorted name list that lookups and error mapping rely on.
 */
#include "storage/api_version_metadata.h"

#include <algorithm>
#include <limits>
#include <map>

#include "foundation/fatal.h"
#include "resource/property_metadata.h"
#include "resource/resource.h"
#include "resource/resource_property.h"
#include "schema/api_versions.h"
#include "storage/api_version.h"
#include "storage/api_version_resource.h"

namespace vorn {

namespace {

// Gives the position of `version` in the generated list, or -1 when it is absent. NextAPIVersion
// treats index i + 1 as the next version, so later versions sit at higher indexes.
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
    // Unknown texts (i = -1) and the last entry both give an empty view. For example, with three
    // versions, i = 2 gives i + 1 = 3, which is not below the size.
    if (i < 0 || i + 1 >= static_cast<int>(versions.size())) return {};
    return versions[i + 1];
}

bool APIVersionAtLeast(std::string_view version, std::string_view since) {
    const int v = VersionIndex(version);
    // An unknown `version` is never at least anything. An unknown `since` gives -1, which every
    // known version passes.
    return v >= 0 && v >= VersionIndex(since);
}

// ---- APIVersionPropMetadata ----

namespace {

// A value made by the next version's record, renamed for this version.
std::unique_ptr<ResourceProperty> Renamed(std::unique_ptr<ResourceProperty> value,
                                          const PropertyName& name) {
    // A null value from the next record is passed through as it is.
    if (value) value->SetName(name);
    return value;
}

// This version's name for the property or table field that `next` names:
// the same sub-key under the table's name in this version.
const PropertyName* FieldName(const PropertyName& table, const PropertyName& next_field,
                              std::vector<std::unique_ptr<PropertyName>>& owned) {
    // The new name is owned by `owned`, so the returned pointer stays valid as long as that vector
    // lives; in the table constructor below, that is the table record's own field_names_.
    owned.push_back(
        std::make_unique<PropertyName>(table.Section(), table.Key(), next_field.SubKey()));
    return owned.back().get();
}

}  // namespace

// With a null `next`, the base gets empty storage keys, an unknown type and no data type, and the
// flags and placeholder type keep their defaults. Create and CreateDefault then return null, and
// IsDefault returns false.
APIVersionPropMetadata::APIVersionPropMetadata(const PropertyName* name,
                                               const PropertyMetadata* next)
    : PropertyMetadata(name, next ? next->GetStorageKey() : std::string(),
                       next ? next->GetStorageKey() : std::string(),
                       next ? next->GetType() : PropertyType::kUnknown,
                       next ? next->GetDataType() : PropertyDataType::kNone),
      next_(next) {
    if (!next) return;
    // Every flag from 0 up to kFlagCount is copied by index, so this record answers flag queries
    // exactly as the next record does.
    for (int flag = 0; flag < kFlagCount; ++flag)
        SetFlag(static_cast<Flag>(flag), next->GetFlag(static_cast<Flag>(flag)));
    SetPlaceholderType(next->GetPlaceholderType());
}

std::unique_ptr<ResourceProperty> APIVersionPropMetadata::Create(std::string_view text,
                                                                 RestErrorInfoStore& errors) const {
    return next_ ? Renamed(next_->Create(text, errors), GetName()) : nullptr;
}

std::unique_ptr<ResourceProperty> APIVersionPropMetadata::CreateDefault(
    RestErrorInfoStore& errors) const {
    return next_ ? Renamed(next_->CreateDefault(errors), GetName()) : nullptr;
}

bool APIVersionPropMetadata::IsDefault(const ResourceProperty* value) const {
    return next_ && next_->IsDefault(value);
}

// Each field of the next table gets a forwarding record named with this version's table section
// and key plus the next field's sub-key. For example, field x of the next table becomes field x
// under the name this version gives the table.
APIVersionPropMetadataTable::APIVersionPropMetadataTable(const PropertyName* name,
                                                         const PropertyMetadataTable& next)
    : PropertyMetadataTable(name, next.GetStorageKey(), next.GetStorageKey(), next.GetPrimaryKey()),
      next_(next) {
    for (int flag = 0; flag < kFlagCount; ++flag)
        SetFlag(static_cast<Flag>(flag), next.GetFlag(static_cast<Flag>(flag)));
    for (const auto& [field, metadata] : next.GetFields())
        AddField(std::make_unique<APIVersionPropMetadata>(
            FieldName(*name, metadata->GetName(), field_names_), metadata.get()));
}

std::unique_ptr<ResourceProperty> APIVersionPropMetadataTable::CreateDefault(
    RestErrorInfoStore& errors) const {
    return Renamed(next_.CreateDefault(errors), GetName());
}

bool APIVersionPropMetadataTable::IsDefault(const ResourceProperty* value) const {
    return next_.IsDefault(value);
}

// ---- APIVersionProperty ----

void APIVersionProperty::SetNext(const PropertyName* next_name, const ConfigMetadata& next_schema) {
    // A null next name leaves the next record null rather than looking anything up.
    next_name_ = next_name;
    next_metadata_ = next_name ? next_schema.GetProperty(*next_name) : nullptr;
    // A link that already owns a record keeps it, but its next name and next record are still
    // updated above. Deleted and custom links set their records in their constructors.
    if (own_metadata_) return;
    // When both versions use the same name, the next version's record is shared directly and no
    // forwarding record is built.
    if (next_metadata_ && *next_name == *name_) {
        metadata_ = next_metadata_;
    } else if (const auto* table = dynamic_cast<const PropertyMetadataTable*>(next_metadata_)) {
        SetOwnMetadata(std::make_unique<APIVersionPropMetadataTable>(name_, *table));
    } else {
        // Any other case gets a forwarding record. next_metadata_ may be null here, which gives a
        // record that produces no values.
        SetOwnMetadata(std::make_unique<APIVersionPropMetadata>(name_, next_metadata_));
    }
}

void APIVersionProperty::SetOwnMetadata(std::unique_ptr<PropertyMetadata> metadata) {
    // The owned pointer and the published pointer are set together, so metadata_ points at
    // own_metadata_ once a record is owned.
    own_metadata_ = std::move(metadata);
    metadata_ = own_metadata_.get();
}

std::string APIVersionProperty::GetConfigName() const {
    return next_metadata_ ? next_metadata_->GetStorageKey() : std::string();
}

ResourceProperty* APIVersionProperty::CreateProperty(const Resource& live) const {
    // The value is looked up in the live object by the live name only, whichever version is
    // reading it.
    return live_ ? live.GetProperty(*live_) : nullptr;
}

std::unique_ptr<ResourceProperty> APIVersionProperty::CreateMappedProperty(
    const ResourceProperty& older) const {
    // Without a next name nothing is passed on, so a property the next version lacks is dropped
    // from the translated document.
    if (!next_name_) return nullptr;
    return Renamed(older.Copy(), *next_name_);
}

DeletedAPIVersionProperty::DeletedAPIVersionProperty(const PropertyName* name,
                                                     const PropertyName* live)
    : APIVersionProperty(name, live) {
    // The record is built over a null next record, so the later SetNext keeps it, and the property
    // parses and defaults to nothing.
    SetOwnMetadata(std::make_unique<APIVersionPropMetadata>(name, nullptr));
}

CustomAPIVersionProperty::CustomAPIVersionProperty(const PropertyName* name, PropertyType type)
    : APIVersionProperty(name, nullptr) {
    // Each supported type gets a record with empty storage keys, no default, and the full range of
    // its value type. kInteger and kUnsignedInteger share one record shape with an int64 range and
    // carry the given type.
    std::unique_ptr<PropertyMetadata> metadata;
    switch (type) {
        case PropertyType::kBoolean:
            metadata = std::make_unique<PropertyMetadataBoolean>(name, "", "", std::nullopt);
            break;
        case PropertyType::kInteger:
        case PropertyType::kUnsignedInteger:
            metadata = std::make_unique<PropertyMetadataInt>(name, "", "", type, std::nullopt,
                                                             std::numeric_limits<int64_t>::min(),
                                                             std::numeric_limits<int64_t>::max());
            break;
        case PropertyType::kUnsignedInteger64:
            metadata = std::make_unique<PropertyMetadataUInt64>(
                name, "", "", type, std::nullopt, 0, std::numeric_limits<uint64_t>::max());
            break;
        case PropertyType::kFloat:
            metadata = std::make_unique<PropertyMetadataFloat>(
                name, "", "", type, std::nullopt, std::numeric_limits<double>::lowest(),
                std::numeric_limits<double>::max());
            break;
        default:
            // Any other type stops the process, so callers may only ask for these boolean and
            // numeric types.
            VORN_FATAL("Not 'real' type or not supported in this class");
    }
    SetOwnMetadata(std::move(metadata));
}

// ---- APIVersionConfigMetadata ----

APIVersionConfigMetadata::APIVersionConfigMetadata(const ConfigMetadata& next) : next_(next) {
    // The view takes the next schema's Wrap setting, so both versions wrap documents alike.
    SetWrap(next.Wrap());
}

const APIVersionConfigMetadata* APIVersionConfigMetadata::For(std::string_view version,
                                                              const ConfigTypeInfo& type,
                                                              APIVersionResource* owner) {
    // Never freed: schemas live as long as the process.
    static auto* cache = new std::map<std::pair<std::string, std::string>,
                                      const APIVersionConfigMetadata*, std::less<>>();
    // The result is null for the live version (which has no next), for unknown versions, and for
    // versions older than the type's `since`.
    const std::string_view next_version = NextAPIVersion(version);
    if (next_version.empty() || !APIVersionAtLeast(version, type.since)) return nullptr;
    auto key = std::make_pair(std::string(version), std::string(type.url_name));
    // The cache key is the version text and the type's url name. A hit returns the schema built
    // earlier whichever `owner` asks, so only the first builder's version is offered the names.
    if (auto it = cache->find(key); it != cache->end()) return it->second;

    // Built from the next version's schema, so each version links to the
    // one after it and shares its records.
    const bool next_is_live = NextAPIVersion(next_version).empty();
    // Each recursive step goes one version newer, without an owner, and stops at the version just
    // before live.
    const APIVersionConfigMetadata* next_view = next_is_live ? nullptr : For(next_version, type);
    const ConfigMetadata* next = next_is_live ? type.metadata() : next_view;
    // A missing next schema is fatal, because every chain must reach the live type.
    if (!next)
        VORN_FATAL("API version " + std::string(next_version) + " lacks type " +
                   std::string(type.url_name));

    auto* m = new APIVersionConfigMetadata(*next);
    // The reference added here is held by the process-long cache entry and is not dropped here.
    m->AddRef();
    for (const VersionedPropertyName& vn : type.versioned_names()) {
        // Only the names listed for this exact version become links, and each one carries the live
        // property it stands for.
        if (vn.version != version) continue;
        const PropertyName* next_name = vn.live;
        if (next_view) {
            // Past the first step, the next name is the name of the next view's link for the same
            // live property. No such link means the next version lacks the property, so next_name
            // becomes null.
            const APIVersionProperty* next_link = next_view->GetLinkByLive(vn.live);
            next_name = next_link ? &next_link->GetName() : nullptr;
        }
        // Unchanged names are the next version's own name objects.
        const PropertyName* name = next_name;
        // A new name object is made only when the next version lacks the property or uses another
        // section or key. Otherwise the next version's own name object is reused.
        if (!next_name || next_name->Section() != vn.section || next_name->Key() != vn.key) {
            m->own_names_.push_back(std::make_unique<PropertyName>(vn.section, vn.key));
            name = m->own_names_.back().get();
        }
        std::unique_ptr<APIVersionProperty> link;
        // The owner's version may supply its own link for the name. The unique_ptr takes ownership
        // of the returned object.
        if (owner) link.reset(owner->GetVersion().GetCustomProperty(*owner, *name));
        // Without a custom link, a property missing from the next version becomes a deleted link,
        // and any other property becomes a plain link.
        if (!link && !next_name) link = std::make_unique<DeletedAPIVersionProperty>(name, vn.live);
        if (!link) link = std::make_unique<APIVersionProperty>(name, vn.live);
        // SetNext runs on every kind of link. Custom and deleted links keep their own records but
        // still learn the next name.
        link->SetNext(next_name, *next);
        m->Add(std::move(link));
    }
    // Finish runs once, after the last Add, so sorted_ covers every link.
    m->Finish();
    cache->emplace(std::move(key), m);
    return m;
}

void APIVersionConfigMetadata::Add(std::unique_ptr<APIVersionProperty> link) {
    const size_t index = links_.size();
    // The key is a string_view into the link's name object, which lives as long as the schema. A
    // second link with the same name is fatal.
    if (!by_name_.emplace(link->GetName().Name(), index).second)
        VORN_FATAL("API version schema links a property twice: " + link->GetName().Name());
    // The next and live indexes use an unchecked emplace, so when a key repeats the first link
    // added keeps it.
    if (link->GetNextName()) by_next_.emplace(link->GetNextName()->Name(), index);
    if (link->GetLiveName()) by_live_.emplace(link->GetLiveName(), index);
    links_.push_back(std::move(link));
}

void APIVersionConfigMetadata::Finish() {
    sorted_.clear();
    for (const auto& link : links_) sorted_.push_back(&link->GetName());
    std::sort(sorted_.begin(), sorted_.end(),
              [](const PropertyName* a, const PropertyName* b) { return *a < *b; });
}

const PropertyMetadata* APIVersionConfigMetadata::GetProperty(const PropertyName& name) const {
    // A field name such as section/key/field is resolved through its table's link and then the
    // field's sub-key. A link whose record is not a table gives null.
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
    return it == by_name_.end() ? nullptr : links_[it->second].get();
}

const APIVersionProperty* APIVersionConfigMetadata::GetLinkByNext(const PropertyName& next) const {
    auto it = by_next_.find(next.Name());
    return it == by_next_.end() ? nullptr : links_[it->second].get();
}

const APIVersionProperty* APIVersionConfigMetadata::GetLinkByLive(const PropertyName* live) const {
    auto it = by_live_.find(live);
    return it == by_live_.end() ? nullptr : links_[it->second].get();
}

std::string APIVersionConfigMetadata::MapNextName(std::string_view next) const {
    PropertyName parsed;
    // A text that does not parse as a property name is returned unchanged, and so is a name whose
    // next name no link carries.
    if (!PropertyName::Parse(next, parsed)) return std::string(next);
    const APIVersionProperty* link = GetLinkByNext(parsed.WithoutSubKey());
    if (!link) return std::string(next);
    if (!parsed.HasSubKey()) return link->GetName().Name();
    // A field keeps its sub-key under the renamed table. For example, with the table named a/b
    // here and a/c in the next version, the field a/c/x maps to a/b/x.
    return link->GetName().Name() + "/" + std::string(parsed.SubKey());
}

RestError APIVersionConfigMetadata::MapNextErrors(const RestError& next) const {
    const RestErrorInfoStore* info = next.info();
    // Errors without per-property info pass through as they are.
    if (!info) return next;
    RestErrorInfoStore mapped;
    for (const auto& [name, error] : info->entries()) {
        const std::string own = MapNextName(name);
        if (error->Kind() == RestErrorInfo::kTable) {
            // A table error is rebuilt field by field with its row keys, fields, ids and texts
            // unchanged, so only the table's own name is mapped.
            const auto& table = static_cast<const RestTableError&>(*error);
            RestTableError renamed(own);
            for (const RestTableError::FieldError& f : table.errors())
                renamed.AddFieldError(f.row_key, f.field, f.id, f.text);
            mapped.AddTableError(renamed);
        } else {
            mapped.AddError(own, error->id(), error->text());
        }
    }
    // The mapped store replaces the info, and everything else of `next` is copied.
    return RestError::CopyWithInfo(next, std::move(mapped));
}

}  // namespace vorn
