/*
 * Builds and maintains the older API versions, each a directory whose config tree holds views of
 * the next newer version's objects and whose status tree links to the next version's status nodes.
 * A version can only be built once its next version exists under the same namespace directory, so
 * setup runs newest first and the constructor stops the process otherwise. Each version maps the
 * path text of next-version nodes to its own mirrors, and a process-wide registry of live versions
 * lets the single static watcher callback find the mirror of a changed node. The live version's
 * text comes from the last entry of the generated version list.
 */
#include "storage/api_version.h"

#include <algorithm>

#include "foundation/fatal.h"
#include "resource/config_metadata.h"
#include "resource/json_format.h"
#include "resource/resource_hierarchy.h"
#include "resource/resource_path.h"
#include "resource/resource_symlink.h"
#include "schema/api_versions.h"
#include "schema/config_types.h"
#include "schema/statistics_types.h"
#include "storage/api_version_metadata.h"
#include "storage/api_version_resource.h"
#include "storage/resource_watcher.h"

namespace vorn {

namespace {

// Every version object alive, for the watcher callback to search.
std::vector<APIVersion*>& Registry() {
    // The vector is created on first use and never deleted here, so a version destroyed late can
    // still remove itself from it.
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
    // Takes the text before the first dot, so "8.3" gives 8; with no dot, find returns npos and
    // the whole text is parsed.
    return std::stoi(std::string(v.substr(0, v.find('.'))));
}

int GetRestApiMinorVersion() {
    const std::string_view v = GetRestApiMajorMinorVersion();
    // Takes the text after the first dot, so "8.3" gives 3; with no dot, npos + 1 wraps to 0 and
    // the whole text is parsed.
    return std::stoi(std::string(v.substr(v.find('.') + 1)));
}

namespace {

// Paths are resolved from the tree's root, reached by following parent links until a node has
// none.
Resource* TopOf(Resource& node) {
    Resource* top = &node;
    while (top->GetParent()) top = top->GetParent();
    return top;
}

std::string VersionText(int major, int minor) {
    return std::to_string(major) + "." + std::to_string(minor);
}

}  // namespace

// The next version's text is computed in the initializer list from this version's own text; the
// body then checks it before the version is registered.
APIVersion::APIVersion(int major, int minor, Resource* tm)
    : ResourceDir(VersionText(major, minor), tm),
      next_version_(NextAPIVersion(VersionText(major, minor))) {
    // The numbers must name an older version whose next version is built.
    if (next_version_.empty() || !tm->GetChild(next_version_))
        VORN_FATAL("API version " + GetName() + " is not an older version after a built one");
    Registry().push_back(this);
}

APIVersion::~APIVersion() {
    // The mirrors are children, destroyed after this body: nothing may look
    // them up through the version any more.
    mappings_.clear();
    mirrors_.clear();
    // Leaving the registry keeps the watcher callback from reaching a destroyed version.
    auto& registry = Registry();
    registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
}

void APIVersion::Setup(Resource* tm) {
    // Newest first: each version's next version must exist before it.
#define VORN_SETUP_API_VERSION(major, minor) \
    if (!tm->GetChild(VersionText(major, minor))) APIVersion_##major##_##minor::Setup(tm);
    // Versions already under `tm` are skipped, so calling Setup again builds only those that are
    // missing.
    VORN_OLDER_API_VERSIONS(VORN_SETUP_API_VERSION)
#undef VORN_SETUP_API_VERSION
}

const JSONFormat& APIVersion::GetJSONFormatter() const {
    // One formatter shared by every version that does not override this hook.
    static const JSONFormat common;
    return common;
}

Resource* APIVersion::GetCustomResource(const ResourcePath&, Resource*) {
    return nullptr;
}

Resource* APIVersion::GetCustomResourceDir(const ResourcePath&, Resource*) {
    return nullptr;
}

APIVersionProperty* APIVersion::GetCustomProperty(APIVersionResource&, const PropertyName&) {
    return nullptr;
}

void APIVersion::NextUpdatedAll(Resource* tm) {
    const auto versions = GeneratedAPIVersions();
    // Starting at rbegin() + 1 skips the list's last entry, the live version, and walks the older
    // versions newest first, so each updates after the version it mirrors; a one-entry list runs
    // no iterations.
    for (auto it = versions.rbegin() + 1; it != versions.rend(); ++it) {
        // Versions that are not built are skipped, and each mirror is updated with an empty diff.
        auto* version = dynamic_cast<APIVersion*>(tm->GetChild(*it));
        if (!version) continue;
        for (APIVersionResource* mirror : version->mirrors_) mirror->NextUpdated({});
    }
}

void APIVersion::Build() {
    // The next version is a sibling directory under the same parent.
    const std::string next_root = ResourceWatcher::PathText(*GetParent()) + "/" + next_version_;
    auto* config = new ResourceDir("config", this);
    auto* active = new APIVersionActiveDir("active", config);
    for (const ConfigTypeInfo& type : GeneratedConfigTypes()) {
        // Types introduced after this version are left out; a type's group directory is created
        // the first time one of its types needs it.
        if (!APIVersionAtLeast(GetName(), type.since)) continue;
        APIVersionActiveDir* parent = active;
        if (!type.group.empty()) {
            parent = dynamic_cast<APIVersionActiveDir*>(active->GetChild(type.group));
            if (!parent) parent = new APIVersionActiveDir(type.group, active);
        }
        const std::string next_path = next_root + "/config/active/" + std::string(type.url_name);
        ResourcePath next;
        // The path is resolved from the root of the whole tree; a nonzero result stops the
        // process.
        if (next.CreateFromString(next_path, TopOf(*this)) != 0)
            VORN_FATAL("API version " + GetName() + ": bad path '" + next_path + "'");
        // When a custom hook returns a node, no view is made for that type. Single-file types
        // become one object view whose metadata is also registered on its parent; other types
        // become directory views holding raw or config files.
        if (type.storage == ConfigStorageKind::kSingleFile) {
            if (GetCustomResource(next, parent)) continue;
            const APIVersionConfigMetadata* metadata =
                APIVersionConfigMetadata::For(GetName(), type);
            auto* object = new APIVersionResourceFile(type.leaf, parent, *this, metadata);
            parent->InsertMetadata(type.leaf, metadata);
            object->SetNextPath(next_path);
        } else {
            if (GetCustomResourceDir(next, parent)) continue;
            const FileType child =
                type.storage == ConfigStorageKind::kRawFiles ? FileRaw : FileConfig;
            auto* dir = new APIVersionResourceDir(type.leaf, parent, child, *this, type);
            dir->SetNextPath(next_path);
        }
    }
    BuildStatus(next_root + "/status");
}

void APIVersion::BuildStatus(const std::string& next_status) {
    // The local member's status as this version shows it: its own
    // directories, with each node linked to the same node of the next
    // version (by the node itself, so a link takes the operations the node
    // allows). The statistics are the types this version knows, each
    // serving the next version's counters under the same names. The next
    // version's status nodes are made once, before this version: what it
    // lacks now it never has.
    auto* status = new APIVersionStatusDir("status", this, next_status);
    const std::string next_local = next_status + "/" + std::string(kLocalStatusName);
    Resource* root = TopOf(*this);
    // Returns null for a path that does not parse or does not exist, so nodes the next version
    // lacks are simply left out.
    auto next = [root](const std::string& path) -> Resource* {
        ResourcePath parsed;
        if (parsed.CreateFromString(path, root) != 0 || !parsed.Exists()) return nullptr;
        return parsed.LastResolved();
    };
    auto* local = new ResourceDir(kLocalStatusName, status);
    auto* backups = new ResourceDir("backups", local);
    if (Resource* full = next(next_local + "/backups/full"))
        new ResourceSymLink("full", backups, *full);
    for (std::string_view name : {"information", "state"})
        if (Resource* node = next(next_local + "/" + std::string(name)))
            new ResourceSymLink(name, local, *node);
    auto* statistics = new ResourceDir("statistics", local);
    for (const StatisticsTypeInfo& type : GeneratedStatisticsTypes()) {
        if (!APIVersionAtLeast(GetName(), type.since)) continue;
        Resource* counters = next(next_local + "/statistics/" + std::string(type.url));
        // Counter types the next version does not serve get no link.
        if (!counters) continue;
        Resource* parent = statistics;
        if (!type.group.empty()) {
            parent = statistics->GetChild(type.group);
            if (!parent) parent = new ResourceDir(type.group, statistics);
        }
        new ResourceSymLink(type.leaf, parent, *counters);
    }
}

void APIVersion::AddPathMapping(std::string_view next_path, APIVersionResource* own) {
    // A second mapping for the same path replaces the map entry, but both mirrors stay in
    // mirrors_.
    mappings_[std::string(next_path)] = own;
    mirrors_.push_back(own);
}

APIVersionResource* APIVersion::GetMappingFor(std::string_view next_path) const {
    // The transparent hash lets a string_view be looked up without first building a std::string.
    auto it = mappings_.find(next_path);
    return it == mappings_.end() ? nullptr : it->second;
}

void APIVersion::APIWatcherCallback(const Resource& changed, const ResourceDiff& diff) {
    // A single-file object is mirrored itself; an object of a directory
    // through its directory.
    const std::string path = ResourceWatcher::PathText(changed);
    // First pass: the changed node is mirrored directly. When that mirror is a directory view,
    // nothing is forwarded, and the search still ends.
    for (APIVersion* version : Registry()) {
        if (APIVersionResource* own = version->GetMappingFor(path)) {
            if (!dynamic_cast<APIVersionResourceDir*>(own)) own->NextUpdated(diff);
            return;
        }
    }
    // Second pass: the changed node's parent is mirrored as a directory view; a node without a
    // parent has nothing to forward.
    const Resource* parent = changed.GetParent();
    if (!parent) return;
    const std::string parent_path = ResourceWatcher::PathText(*parent);
    for (APIVersion* version : Registry()) {
        // Only a directory mapping takes the change; a non-directory mapping for the parent path
        // is passed over and the search goes on.
        if (auto* dir = dynamic_cast<APIVersionResourceDir*>(version->GetMappingFor(parent_path))) {
            dir->ChildChanged(changed, diff);
            return;
        }
    }
}

}  // namespace vorn
