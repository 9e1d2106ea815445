// Directory nodes: plain directories that hold other nodes, and the
// wildcard directory used by mirror paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "resource/resource.h"

namespace vorn {

class ConfigMetadata;  // a type's schema (resource/config_metadata.h)

class ResourceDir : public Resource {
  public:
    // A plain directory: Read only.
    ResourceDir(std::string_view name, Resource* parent);
    // A directory with its own mask; configuration type directories allow
    // Read and Create.
    ResourceDir(std::string_view name, Resource* parent, uint32_t allowed_operations);

    // What the children of this directory hold.
    virtual FileType GetChildFileType() const;
    // Content types accepted for a raw child's body; none here.
    virtual std::vector<std::string> GetChildAllowedRawTypes() const;
    // The schema of the child named `child`; null for a plain directory.
    virtual const ConfigMetadata* GetConfigMetadata(std::string_view child) const;
    // Text describing the directory's children; empty here.
    virtual std::string GetDescription() const;
    // The schema of the directory's members (GetConfigMetadata of any name).
    DocumentSchema GetDocumentSchema() const override;
};

// A directory that stands in for any name: a name it does not hold is
// answered with its child named "*" (null when it has none). Mirror paths use
// it for segments that may carry anything, such as an instance name.
class WildcardDir : public ResourceDir {
  public:
    using ResourceDir::ResourceDir;
    Resource* GetChild(std::string_view name) const override;

    static constexpr std::string_view kWildcardName = "*";
};

}  // namespace vorn
