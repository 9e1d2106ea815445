// Nodes whose content is a set of properties: configuration objects and
// runtime status documents.
#pragma once

#include <string>
#include <string_view>

#include "resource/resource.h"

namespace vorn {

class ResourceKeyValue : public Resource {
  public:
    ResourceKeyValue(std::string_view name, Resource* parent, Type type,
                     uint32_t allowed_operations);

    // Text describing the object's type; empty here.
    virtual std::string GetDescription() const;
};

// Runtime status and statistics: served without the commit lock.
class ResourceDynamic : public ResourceKeyValue {
  public:
    ResourceDynamic(std::string_view name, Resource* parent, uint32_t allowed_operations);
};

}  // namespace vorn
