#include "storage/api_version.h"

#include <algorithm>

#include "foundation/fatal.h"
#include "resource/config_metadata.h"
#include "resource/resource_symlink.h"
#include "schema/api_versions.h"
#include "schema/config_types.h"
#include "storage/api_version_metadata.h"
#include "storage/api_version_resource.h"
#include "storage/resource_watcher.h"

namespace vorn {

namespace {

// Every version object alive, for the watcher callback to search.
std::vector<APIVersion*>& Registry() {
    static auto* versions = new std::vector<APIVersion*>();
    return *versions;
}

}  // namespace

std::string_view GetRestApiNamespace() {
    return "tm";
}

std::string_view GetRestApiMajorMinorVersion() {
    return GeneratedAPIVersions().back();
}

int GetRestApiMajorVersion() {
    const std::string_view v = GetRestApiMajorMinorVersion();
    return std::stoi(std::string(v.substr(0, v.find('.'))));
}

int GetRestApiMinorVersion() {
    const std::string_view v = GetRestApiMajorMinorVersion();
    return std::stoi(std::string(v.substr(v.find('.') + 1)));
}

APIVersion::APIVersion(std::string_view version, Resource* tm)
    : ResourceDir(version, tm), next_version_(NextAPIVersion(version)) {
    if (next_version_.empty())
        VORN_FATAL("Not an older API version: '" + std::string(version) + "'");
    Registry().push_back(this);
}

APIVersion::~APIVersion() {
    // The mirrors are children, destroyed after this body: nothing may look
    // them up through the version any more.
    mappings_.clear();
    mirrors_.clear();
    auto& registry = Registry();
    registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
}

void APIVersion::Setup(Resource* tm) {
    const auto versions = GeneratedAPIVersions();
    // Newest first: each version's next version must exist before it.
    for (auto it = versions.rbegin() + 1; it != versions.rend(); ++it) {
        if (tm->GetChild(*it)) continue;
        auto* version = new APIVersion(*it, tm);
        version->Build();
    }
}

void APIVersion::NextUpdatedAll(Resource* tm) {
    const auto versions = GeneratedAPIVersions();
    for (auto it = versions.rbegin() + 1; it != versions.rend(); ++it) {
        auto* version = dynamic_cast<APIVersion*>(tm->GetChild(*it));
        if (!version) continue;
        for (APIVersionResource* mirror : version->mirrors_) mirror->NextUpdated({});
    }
}

void APIVersion::Build() {
    const std::string next_root = ResourceWatcher::PathText(*GetParent()) + "/" + next_version_;
    auto* config = new ResourceDir("config", this);
    auto* active = new APIVersionActiveDir("active", config);
    for (const ConfigTypeInfo& type : GeneratedConfigTypes()) {
        if (!APIVersionAtLeast(GetName(), type.since)) continue;
        APIVersionActiveDir* parent = active;
        if (!type.group.empty()) {
            parent = dynamic_cast<APIVersionActiveDir*>(active->GetChild(type.group));
            if (!parent) parent = new APIVersionActiveDir(type.group, active);
        }
        const std::string next_path = next_root + "/config/active/" + std::string(type.url_name);
        int linked;
        if (type.storage == ConfigStorageKind::kSingleFile) {
            const APIVersionConfigMetadata* metadata =
                APIVersionConfigMetadata::For(GetName(), type);
            auto* object = new APIVersionResourceFile(type.leaf, parent, *this, metadata);
            parent->InsertMetadata(type.leaf, metadata);
            linked = object->SetNextPath(next_path);
        } else {
            const FileType child =
                type.storage == ConfigStorageKind::kRawFiles ? FileRaw : FileConfig;
            auto* dir = new APIVersionResourceDir(type.leaf, parent, child, *this, type);
            linked = dir->SetNextPath(next_path);
        }
        if (linked != 0) VORN_FATAL("API version " + GetName() + ": bad path '" + next_path + "'");
    }

    // The members' status is the next version's until the views of the
    // status types are built: each node under the next "status" (the local
    // member under "local_tm" and under its own name) is linked to.
    auto* status = new ResourceDir("status", this);
    const Resource* next_status = GetParent()->GetChild(next_version_);
    next_status = next_status ? next_status->GetChild("status") : nullptr;
    if (!next_status) return;
    for (const std::string& name : next_status->GetChildSortCache())
        new ResourceSymLink(name, status, next_root + "/status/" + name);
}

void APIVersion::AddPathMapping(std::string_view next_path, APIVersionResource* own) {
    mappings_[std::string(next_path)] = own;
    mirrors_.push_back(own);
}

APIVersionResource* APIVersion::GetMappingFor(std::string_view next_path) const {
    auto it = mappings_.find(next_path);
    return it == mappings_.end() ? nullptr : it->second;
}

void APIVersion::APIWatcherCallback(const Resource& changed, const ResourceDiff& diff) {
    // A single-file object is mirrored itself; an object of a directory
    // through its directory.
    const std::string path = ResourceWatcher::PathText(changed);
    for (APIVersion* version : Registry()) {
        if (APIVersionResource* own = version->GetMappingFor(path)) {
            if (!dynamic_cast<APIVersionResourceDir*>(own)) own->NextUpdated(diff);
            return;
        }
    }
    const Resource* parent = changed.GetParent();
    if (!parent) return;
    const std::string parent_path = ResourceWatcher::PathText(*parent);
    for (APIVersion* version : Registry()) {
        if (auto* dir = dynamic_cast<APIVersionResourceDir*>(version->GetMappingFor(parent_path))) {
            dir->ChildChanged(changed, diff);
            return;
        }
    }
}

}  // namespace vorn
