// The older API versions served beside the live one under /api/tm. Each is
// a directory named by its version text whose tree mirrors the next newer
// version's (see storage/api_version_resource.h), so a request to the
// oldest version passes through every newer one down to the live tree.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "resource/resource_dir.h"

namespace vorn {

class APIVersionResource;
struct ResourceDiff;

// The REST API's namespace directory under /api, and the live version.
std::string_view GetRestApiNamespace();
std::string_view GetRestApiMajorMinorVersion();
int GetRestApiMajorVersion();
int GetRestApiMinorVersion();

class APIVersion : public ResourceDir {
  public:
    // `version` must be an older version of the generated list, and `tm`
    // must hold the next version's directory already.
    APIVersion(std::string_view version, Resource* tm);
    ~APIVersion() override;

    // Builds every older version under the namespace directory `tm`,
    // newest first, each mirroring the one after it as it is now. Versions
    // that exist already are left as they are.
    static void Setup(Resource* tm);
    // Brings every view under `tm` in step with the live tree after the
    // tree changed without telling the watchers (a reload from disk),
    // newest version first.
    static void NextUpdatedAll(Resource* tm);

    const std::string& GetNextVersion() const { return next_version_; }

    // Records that the node at `next_path` of the next version is mirrored
    // by `own` (a type directory or a single-file object of this version).
    void AddPathMapping(std::string_view next_path, APIVersionResource* own);
    // The mirror of the next version's node with path text `next_path`, or
    // null when this version mirrors no such node.
    APIVersionResource* GetMappingFor(std::string_view next_path) const;

    // The callback of every mirror's watcher: `changed` is a node of some
    // version's next version.
    static void APIWatcherCallback(const Resource& changed, const ResourceDiff& diff);

  private:
    void Build();

    std::string next_version_;
    std::unordered_map<std::string, APIVersionResource*, TransparentStringHash, std::equal_to<>>
        mappings_;
    // The mirrors in the order they were built, for NextUpdatedAll.
    std::vector<APIVersionResource*> mirrors_;
};

}  // namespace vorn
