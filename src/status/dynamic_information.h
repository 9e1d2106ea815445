// status/<tm>/information: what the traffic manager is (its version, its
// installation's UUID and its platform). The UUID is read from
// brix/etc/uuid when the tree is (re)loaded; the rest comes from the build.
#pragma once

#include <string>
#include <string_view>

#include "resource/resource_key_value.h"

namespace vorn {

class DynamicInformationSingle : public ResourceDynamic {
  public:
    DynamicInformationSingle(std::string_view name, Resource* parent);
    std::string GetPermissionRequired() const override { return "Status"; }
    DocumentSchema GetDocumentSchema() const override;

    // Reads brix/etc/uuid of the installation at `home` (an unreadable file
    // gives an empty UUID) and replaces the value only when it changed,
    // telling the watchers of the difference.
    void LoadFromDisk(const std::string& home);

    const ResourceProperty* GetInformationTmVersion() const;
    const ResourceProperty* GetInformationUuid() const;
    const ResourceProperty* GetInformationPlatform() const;
};

}  // namespace vorn
