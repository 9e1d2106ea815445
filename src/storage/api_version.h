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
#include "schema/api_versions.h"

namespace vorn {

class APIVersionProperty;
class APIVersionResource;
class JSONFormat;
class ResourcePath;
struct ResourceDiff;

// The REST API's namespace directory under /api, and the live version.
std::string_view GetRestApiNamespace();
std::string_view GetRestApiMajorMinorVersion();
int GetRestApiMajorVersion();
int GetRestApiMinorVersion();

// One older version. Each version of the generated list has a class of its
// own (APIVersion_6_0 ... below) whose builder makes the version's tree;
// what a version shows of each type comes from the schema's data, so the
// classes differ only in their numbers and in the hooks they override.
class APIVersion : public ResourceDir {
  public:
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

    // Hooks a version may override to serve something of its own.
    // The encoder of this version's documents: the common one.
    virtual const JSONFormat& GetJSONFormatter() const;
    // A node of this version's own instead of the mirror of the object or
    // directory at `next` (the next version's path), to be hung under
    // `parent`; null for the mirror.
    virtual Resource* GetCustomResource(const ResourcePath& next, Resource* parent);
    virtual Resource* GetCustomResourceDir(const ResourcePath& next, Resource* parent);
    // A property link of this version's own for `name` in the schema of
    // `owner`'s objects; null for the link to the next version's property.
    virtual APIVersionProperty* GetCustomProperty(APIVersionResource& owner,
                                                  const PropertyName& name);

  protected:
    // `major`.`minor` must be an older version of the generated list, and
    // `tm` must hold the next version's directory already; otherwise the
    // process stops with an internal error.
    APIVersion(int major, int minor, Resource* tm);
    // Makes the version's directories and the views of every type it knows.
    void Build();

  private:
    // "status" of the version, mirroring the next version's at `next_status`.
    void BuildStatus(const std::string& next_status);

    std::string next_version_;
    std::unordered_map<std::string, APIVersionResource*, TransparentStringHash, std::equal_to<>>
        mappings_;
    // The mirrors in the order they were built, for NextUpdatedAll.
    std::vector<APIVersionResource*> mirrors_;
};

// The classes of the older versions, one per entry of the generated list.
#define VORN_DECLARE_API_VERSION(major, minor)                                                \
    class APIVersion_##major##_##minor final : public APIVersion {                            \
      public:                                                                                 \
        static constexpr int kMajor = major;                                                  \
        static constexpr int kMinor = minor;                                                  \
        /* Builds the version under `tm`, after the next newer version. */                    \
        static APIVersion* Setup(Resource* tm) {                                              \
            auto* version = new APIVersion_##major##_##minor(tm);                             \
            version->Build();                                                                 \
            return version;                                                                   \
        }                                                                                     \
                                                                                              \
      private:                                                                                \
        explicit APIVersion_##major##_##minor(Resource* tm) : APIVersion(major, minor, tm) {} \
    };
VORN_OLDER_API_VERSIONS(VORN_DECLARE_API_VERSION)
#undef VORN_DECLARE_API_VERSION

}  // namespace vorn
