/*
 * Backs one configuration object with a text file of tab-separated key/value lines. On load, the
 * text is parsed into a storage table and passed through the type's optional transform. It is then
 * turned into typed properties by the schema and pushed through a ResourceUpdateFuture, which the
 * load blocks on. The future fills in missing properties and checks expert keys. It runs each
 * property's asynchronous validator and finally swaps the new property table in through
 * ReplaceProperties, which computes a diff, updates the modification time and notifies watchers.
 * GetStorageData is the reverse path, from properties to file text. Requests to read, delete or
 * modify become ResourceAction objects chosen by CreateOperationAction.
 */
#include "storage/resource_config.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "foundation/audit_log.h"
#include "foundation/block_for_future.h"
#include "foundation/fatal.h"
#include "foundation/file_io.h"
#include "foundation/log.h"
#include "resource/config_metadata.h"
#include "resource/http_context.h"
#include "resource/incoming_resource.h"
#include "resource/property_metadata.h"
#include "resource/query_params.h"
#include "resource/resource_action.h"
#include "resource/resource_dir.h"
#include "resource/resource_property_encoder.h"
#include "schema/config_types.h"
#include "storage/configd_settings.h"
#include "storage/refresh_and_read_operation.h"
#include "storage/resource_config_dir.h"
#include "storage/resource_file_ops.h"

namespace vorn {

namespace {

bool IsBlank(char c) {
    // Every byte up to and including space counts as blank, so tabs, carriage returns and other
    // control characters also separate a key from its value.
    return static_cast<unsigned char>(c) <= 32;
}

bool IsPassword(const PropertyMetadata* meta, const ResourceProperty* a,
                const ResourceProperty* b) {
    // When the schema knows the property its type decides; only without metadata do the old and
    // new values' own types count.
    if (meta) return meta->GetType() == PropertyType::kPassword;
    return (a && a->GetType() == PropertyType::kPassword) ||
           (b && b->GetType() == PropertyType::kPassword);
}

}  // namespace

RestError ValidationResult::ToRestError() const {
    // Per-property details are attached only when some were recorded.
    if (errors.Empty()) return RestError(error_id, error_message);
    return RestError::CopyWithInfo(RestError(error_id, error_message), errors);
}

ResourceConfig::ResourceConfig(std::string_view name, std::string path, Resource* parent,
                               const ConfigMetadata* metadata, uint32_t allowed_operations)
    : ResourceKeyValue(name, parent, Stored, allowed_operations),
      path_(std::move(path)),
      metadata_(metadata) {}

ResourceConfig::~ResourceConfig() = default;

const DaemonContext& ResourceConfig::Context() const {
    const DaemonContext* context = GetDaemonContext();
    // A configuration object must hang under a daemon's resource tree; the loading and validation
    // paths rely on that context.
    if (context == nullptr) VORN_FATAL("Configuration object outside a daemon's tree");
    return *context;
}

StorageTable ResourceConfig::ParseKeyValueText(std::string_view text) {
    StorageTable table;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // A last line without a trailing newline is still read, because end is clamped to the text
        // size.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t k = 0;
        while (k < line.size() && IsBlank(line[k])) ++k;
        size_t k_end = k;
        while (k_end < line.size() && !IsBlank(line[k_end])) ++k_end;
        // Blank lines and lines whose first word starts with '#' are skipped; a '#' later in the
        // line stays part of the value.
        if (k == k_end || line[k] == '#') continue;
        size_t v = k_end;
        while (v < line.size() && IsBlank(line[v])) ++v;
        // The value is everything after the blanks that follow the key, trailing blanks included.
        // "  weight \t 5 # x" stores "weight" -> "5 # x". A key alone stores an empty value, and a
        // repeated key keeps its last value.
        table[std::string(line.substr(k, k_end - k))] = std::string(line.substr(v));
    }
    return table;
}

Resource::PropertyTable ResourceConfig::PropertiesFromStorage(const StorageTable& table,
                                                              RestErrorInfoStore& errors) const {
    PropertyTable out;
    if (!metadata_) return out;
    std::map<const PropertyMetadataTable*, StorageTable> tables;
    for (const auto& [key, value] : table) {
        if (const PropertyMetadata* meta = metadata_->GetPropertyByStorage(key)) {
            // A table has no single storage key; its rows are rebuilt below from the per-field
            // keys gathered into tables.
            if (meta->GetType() == PropertyType::kTable) continue;  // rows come from field keys
            // A value that fails to convert is left out, and its error is collected for the
            // caller.
            if (auto prop = meta->Create(value, errors)) out[meta->GetName()] = std::move(prop);
            continue;
        }
        std::string field, primary;
        if (const PropertyMetadataTable* tmeta = metadata_->GetTableByStorage(key, field, primary))
            tables[tmeta][key] = value;
    }
    for (const auto& [tmeta, entries] : tables)
        if (auto prop = tmeta->CreateFromStorage(entries, errors))
            out[tmeta->GetName()] = std::move(prop);
    return out;
}

int ResourceConfig::LoadFromDisk(const std::string& path, std::string& error) {
    // An empty path means reload from the file already on record.
    const std::string& file = path.empty() ? path_ : path;
    std::string text;
    if (ReadWholeFile(file, text) != 0) {
        error = "Error reading " + file + ": " + strerror(errno);
        return -1;
    }
    // The recorded path changes only after the new file was read, so a failed read leaves the
    // object bound to its old file.
    if (!path.empty()) path_ = path;
    return LoadProperties(text, error);
}

int ResourceConfig::LoadProperties(std::string_view text, std::string& error) {
    const size_t slash = path_.rfind('/');
    // The path must name a file inside a directory: "pools" or "pools/" is refused.
    if (slash == std::string::npos || slash + 1 == path_.size()) {
        error = "Bad path load from " + path_;
        Error(WARN, error, "configbadpath");
        return -1;
    }
    StorageTable table = ParseKeyValueText(text);
    // The transform rewrites the stored layout of its type into the one the schema describes
    // before any property is built.
    if (transform_) transform_->AfterRead(table);
    RestErrorInfoStore parse_errors;
    PropertyTable incoming = PropertiesFromStorage(table, parse_errors);
    if (!parse_errors.Empty())
        Error(WARN, "Invalid values in '" + path_ + "': " + parse_errors.DumpToString(),
              "configbadvalue");

    // Loaded from disk with defaults for missing keys, so a key absent from the file goes back to
    // its default instead of keeping the value in memory.
    ResourceUpdateFuture* future = ProcessProperties(std::move(incoming), nullptr, true, true);
    const int waited = BlockForFuture(Context(), static_cast<Future<ValidationResult>*>(future),
                                      ConfigDSettings::BlockForFutureMax());
    // A slow or timed-out validation is only logged; the load still returns 0.
    if (waited == kBlockTimedOut) {
        Error(WARN, "Load Resources Timeout, failed to load '" + path_ + "'", "restreload");
    } else if (waited == kBlockFinishedLate) {
        Error(WARN,
              "Resource '" + path_ + "' took longer than " +
                  std::to_string(ConfigDSettings::BlockForFutureMax()) + "seconds to load",
              "restreload");
    }
    return 0;
}

void ResourceConfig::GetTableStorageData(const TableProperty& table,
                                         const PropertyMetadataTable& metadata, StorageTable& out) {
    std::vector<std::pair<std::string, std::string>> entries;
    ConfigFileEncoder::EncodeTable(table, metadata, entries);
    for (auto& [key, value] : entries) out[std::move(key)] = std::move(value);
}

// Builds the file text that ParseKeyValueText reads back: one "key<TAB>value" line per entry, in
// the storage table's iteration order.
void ResourceConfig::GetStorageData(std::string& out) const {
    StorageTable table;
    for (const auto& [name, value] : GetProperties()) {
        if (!value) continue;
        const PropertyMetadata* meta = metadata_ ? metadata_->GetProperty(name) : nullptr;
        if (!meta) {
            // A property the schema does not know is still written, under its plain name.
            ConfigFileEncoder::EncodeProperty(*value, nullptr, table[name.Name()]);
            continue;
        }
        if (meta->IsNotStored()) continue;
        // Default values are left out of the file unless the schema marks them to be always
        // stored, which keeps files to the values that differ.
        if (meta->IsDefault(value.get()) && !meta->IsAlwaysStored()) continue;
        if (value->GetType() == PropertyType::kTable) {
            const auto* tmeta = dynamic_cast<const PropertyMetadataTable*>(meta);
            if (tmeta)
                GetTableStorageData(static_cast<const TableProperty&>(*value), *tmeta, table);
            continue;
        }
        std::string text;
        ConfigFileEncoder::EncodeProperty(*value, meta, text);
        table[meta->GetStorageKey()] = std::move(text);
    }
    // The transform turns the schema layout back into the type's own file layout, the reverse of
    // AfterRead on load.
    if (transform_) transform_->BeforeWrite(table);
    for (const auto& [key, value] : table) {
        out += key;
        out += '\t';
        out += value;
        out += '\n';
    }
}

ResourceUpdateFuture* ResourceConfig::ProcessProperties(PropertyTable incoming,
                                                        const QueryParams* params, bool from_disk,
                                                        bool defaults_for_missing) {
    // The future is returned unstarted; the caller registers and starts it, as LoadProperties does
    // through BlockForFuture.
    return new ResourceUpdateFuture(*this, std::move(incoming), params, from_disk,
                                    defaults_for_missing);
}

ResourceUpdateFuture* ResourceConfig::ProcessProperties(IncomingResourceCommon& incoming,
                                                        const QueryParams* params, bool from_disk,
                                                        bool defaults_for_missing) {
    return ProcessProperties(TakeIncomingProperties(incoming), params, from_disk,
                             defaults_for_missing);
}

Resource::PropertyTable ResourceConfig::TakeIncomingProperties(IncomingResourceCommon& incoming) {
    // The names are collected first, so properties are taken out of incoming only after the walk
    // over its table is over.
    std::vector<PropertyName> names;
    for (const auto& [name, value] : incoming.GetProperties()) names.push_back(name);
    PropertyTable out;
    for (const PropertyName& name : names)
        if (auto value = incoming.TakeProperty(name)) out[name] = std::move(value);
    return out;
}

Resource::PropertyTable ResourceConfig::CopyProperties() const {
    PropertyTable copy;
    for (const auto& [name, value] : GetProperties())
        if (value) copy[name] = value->Copy();
    return copy;
}

ResourceDiff ResourceConfig::ReplaceProperties(PropertyTable properties) {
    ResourceDiff diff;
    PropertyTable& current = MutableProperties();
    auto meta_of = [this](const PropertyName& n) {
        return metadata_ ? metadata_->GetProperty(n) : nullptr;
    };
    for (const auto& [name, value] : properties) {
        auto it = current.find(name);
        const ResourceProperty* old = it == current.end() ? nullptr : it->second.get();
        // Entries equal to the current value produce no change.
        if (old && value && *old == *value) continue;
        ResourceDiff::Change change;
        change.name = name;
        if (old) change.old_value = old->Copy();
        if (value) change.new_value = value->Copy();
        change.is_password = IsPassword(meta_of(name), old, value.get());
        diff.changes.push_back(std::move(change));
    }
    // Properties present now but absent from the new table are recorded as removals carrying only
    // their old value.
    for (const auto& [name, value] : current) {
        if (properties.count(name) || !value) continue;
        ResourceDiff::Change change;
        change.name = name;
        change.old_value = value->Copy();
        change.is_password = IsPassword(meta_of(name), value.get(), nullptr);
        diff.changes.push_back(std::move(change));
    }
    current = std::move(properties);
    // Modification time and watchers are touched only when something actually changed, so
    // reloading an unchanged file stays silent.
    if (!diff.Empty()) {
        SetMTime(time(nullptr));
        ResourceWatcher::Notify(this, &diff);
    }
    return diff;
}

std::string ResourceConfig::GetPermissionRequired() const {
    // Objects inside a directory take their permission from that directory.
    if (const Resource* parent = GetParent(); parent && parent->IsDirectory())
        return parent->GetPermissionRequired();
    return ResourceKeyValue::GetPermissionRequired();
}

std::unique_ptr<ResourceAction> ResourceConfig::CreateOperationAction(
    Operation op, IncomingResourceBase* incoming, ResourceActionCallback* callback,
    const Session* session, const HTTPContext* context) {
    switch (op) {
        case Read:
            // Reading a pool goes through RefreshAndReadOperation so each node row gets its
            // "source_ip"; other types use the plain read.
            if (IsPool()) return std::make_unique<RefreshAndReadOperation>(this, callback);
            return ResourceKeyValue::CreateOperationAction(op, incoming, callback, session,
                                                           context);
        case Delete:
            return std::make_unique<ResourceFileDeleteOp>(this, callback, AuditIdentityOf(context));
        case Modify:
            // Only a Modify with an IncomingResourceCommon body gets an edit action; any other
            // body breaks out and reaches the fatal error below.
            if (auto* body = dynamic_cast<IncomingResourceCommon*>(incoming))
                return std::make_unique<ResourceFileEditOp>(
                    this, callback, TakeIncomingProperties(*body), AuditIdentityOf(context),
                    QueryOf(context));
            break;
        default:
            break;
    }
    VORN_FATAL("All operations should be covered");
}

bool ResourceConfig::IsPool() const {
    // The pools type is looked up once and cached for the process.
    static const ConfigTypeInfo* pools = FindConfigTypeByURL("pools");
    return pools && metadata_ == pools->metadata();
}

Resource::DocumentSchema ResourceConfig::GetDocumentSchema() const {
    const auto* dir = dynamic_cast<const ResourceConfigDirBase*>(GetParent());
    return {metadata_, dir ? dir->GetDescription() : GetDescription()};
}

std::string ResourceConfig::AuditName() const {
    const Resource* parent = GetParent();
    // The audit name carries the directory's name only when that directory has config metadata for
    // this object's name.
    if (parent && parent->IsDirectory() && dynamic_cast<const ResourceDir*>(parent) &&
        static_cast<const ResourceDir*>(parent)->GetConfigMetadata(GetName()))
        return AuditObjectName(parent->GetName(), GetName(), true);
    return AuditObjectName({}, GetName(), false);
}

// ---- ResourceUpdateFuture ----

ResourceUpdateFuture::ResourceUpdateFuture(ResourceConfig& target, Resource::PropertyTable incoming,
                                           const QueryParams* params, bool from_disk,
                                           bool defaults_for_missing)
    : target_(target),
      incoming_(std::move(incoming)),
      params_(params),
      from_disk_(from_disk),
      defaults_for_missing_(defaults_for_missing) {}

void ResourceUpdateFuture::StartWork() {
    // Missing properties are filled in first, so validation and the final ReplaceProperties see
    // the complete set. The sub-futures must all be added before the aggregate starts.
    CompleteIncoming();
    CheckAndValidate();
    AllAggregateFuture::StartWork();
}

void ResourceUpdateFuture::CompleteIncoming() {
    const ConfigMetadata* metadata = target_.GetConfigMetadata();
    if (!metadata) return;
    for (const PropertyMetadata* meta : metadata->GetPropertiesInOrder()) {
        const PropertyName& name = meta->GetName();
        if (incoming_.count(name)) continue;
        // For an edit, a property the request leaves out keeps its current value. Only when
        // defaults are asked for, or no current value exists, does the schema default apply.
        if (!defaults_for_missing_) {
            if (const ResourceProperty* current = target_.GetProperty(name)) {
                incoming_[name] = current->Copy();
                continue;
            }
        }
        if (auto value = meta->CreateDefault(errors_)) {
            incoming_[name] = std::move(value);
        } else if (!from_disk_) {
            errors_.AddError(name.Name(), "property.no_default",
                             "Property is not set and has no default value");
        }
    }
}

void ResourceUpdateFuture::CheckAndValidate() {
    const ConfigMetadata* metadata = target_.GetConfigMetadata();
    std::vector<std::string> expert_keys;
    if (params_) expert_keys = params_->GetExpertKeys();
    int id = 0;
    for (const auto& [name, value] : incoming_) {
        const PropertyMetadata* meta = metadata ? metadata->GetProperty(name) : nullptr;
        if (!meta) {
            // An unknown property is recorded and skipped, and validation of the rest goes on so
            // all errors are reported together.
            errors_.AddError(name.Name(), "json.unknown_property", "Property is unknown");
            continue;
        }
        if (!value) continue;
        // An expert property may keep its value without being named; a
        // change needs the request to name it in "expert_keys". Files on
        // disk are taken as they are.
        if (meta->IsExpert() && !from_disk_) {
            const ResourceProperty* current = target_.GetProperty(name);
            // Without a current value, any non-default value counts as a change. With current "5"
            // and incoming "7", the request fails unless one of its expert keys matches this name.
            const bool changed = current ? *current != *value : !meta->IsDefault(value.get());
            bool allowed = false;
            for (const std::string& key : expert_keys) allowed = allowed || name.MatchesKey(key);
            if (changed && !allowed) {
                errors_.AddError(name.Name(), "json.unknown_property", "Property is unknown");
                continue;
            }
        }
        // Default values skip validation.
        if (meta->IsDefault(value.get())) continue;
        // The id only numbers the sub-futures in the order they were added.
        AddSubFuture(meta->Validate(*value, target_, errors_, *queue_), id++);
    }
}

void ResourceUpdateFuture::FailWith(std::string_view id, std::string_view message) {
    ValidationResult result;
    result.ok = false;
    result.error_id = id;
    result.error_message = message;
    result.errors = errors_;
    Complete(std::move(result));
}

void ResourceUpdateFuture::AllSubFuturesFinished() {
    if (AnyFailed()) {
        // A validator that failed outright, as opposed to answering false, counts as an internal
        // error, whatever the source.
        FailWith("internal.validation_error",
                 "An internal error occurred when validating resource");
        return;
    }
    bool all_true = true;
    for (const SubResult& r : Results()) all_true = all_true && r.value;
    // For requests, any collected error or any validator answering false rejects the whole update
    // and leaves the object untouched.
    if (!from_disk_ && (!errors_.Empty() || !all_true)) {
        FailWith("resource.validation_error", "The resource provided is invalid");
        return;
    }
    // A file from disk is loaded even with invalid values; the problems are only logged at INFO.
    if (from_disk_ && !errors_.Empty())
        Error(
            INFO,
            "Loaded '" + target_.GetFilePath() + "' with invalid values: " + errors_.DumpToString(),
            "configbadvalue");
    // Stored and served tables are ordered by their primary key.
    if (const ConfigMetadata* metadata = target_.GetConfigMetadata()) {
        for (auto& [name, value] : incoming_) {
            auto* table = dynamic_cast<TableProperty*>(value.get());
            const auto* tmeta =
                dynamic_cast<const PropertyMetadataTable*>(metadata->GetProperty(name));
            if (table && tmeta) table->EnsureOrdered(*tmeta);
        }
    }
    ValidationResult result;
    result.ok = true;
    result.errors = errors_;
    // Only here is the object changed; the diff goes back with the result for the caller to
    // report.
    result.diff = target_.ReplaceProperties(std::move(incoming_));
    Complete(std::move(result));
}

}  // namespace vorn
