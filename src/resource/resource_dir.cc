/*
 * Directory nodes answer fixed defaults for their children: directory file type, no raw content
 * types, no schema and no description. WildcardDir falls back to its "*" child for any name it
 * does not hold.
 */
#include "resource/resource_dir.h"

namespace vorn {

ResourceDir::ResourceDir(std::string_view name, Resource* parent)
    : ResourceDir(name, parent, Read) {}

ResourceDir::ResourceDir(std::string_view name, Resource* parent, uint32_t allowed_operations)
    : Resource(name, parent, Plain, FileDirectory, allowed_operations) {}

Resource::FileType ResourceDir::GetChildFileType() const {
    return FileDirectory;
}

std::vector<std::string> ResourceDir::GetChildAllowedRawTypes() const {
    return {};
}

const ConfigMetadata* ResourceDir::GetConfigMetadata(std::string_view) const {
    return nullptr;
}

std::string ResourceDir::GetDescription() const {
    return {};
}

Resource::DocumentSchema ResourceDir::GetDocumentSchema() const {
    // The schema is asked for with an empty name, so a subclass answers here only the schema it
    // gives for every child name.
    return {GetConfigMetadata(""), GetDescription()};
}

Resource* WildcardDir::GetChild(std::string_view name) const {
    // An exact name wins: GetChild("web") answers "web" when held, else the child "*", else null.
    if (Resource* child = ResourceDir::GetChild(name)) return child;
    return ResourceDir::GetChild(kWildcardName);
}

}  // namespace vorn
