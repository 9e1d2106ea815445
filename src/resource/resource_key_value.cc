/*
 * Property nodes all have the FileConfig file type and an empty description. ResourceDynamic fixes
 * the content kind to Dynamic and keeps the caller's operation mask.
 */
#include "resource/resource_key_value.h"

namespace vorn {

ResourceKeyValue::ResourceKeyValue(std::string_view name, Resource* parent, Type type,
                                   uint32_t allowed_operations)
    : Resource(name, parent, type, FileConfig, allowed_operations) {}

std::string ResourceKeyValue::GetDescription() const {
    return {};
}

ResourceDynamic::ResourceDynamic(std::string_view name, Resource* parent,
                                 uint32_t allowed_operations)
    : ResourceKeyValue(name, parent, Dynamic, allowed_operations) {}

}  // namespace vorn
