// Reading a pool: before the document is written, each node whose host is an
// IP address is given the local address this machine would use to reach it
// ("source_ip" of its row in the node table). Nothing is stored: the field is
// never written to the file.
#pragma once

#include <string>
#include <string_view>

#include "resource/resource_action.h"

namespace vorn {

class ResourceConfig;

class RefreshAndReadOperation : public ResourceAction {
  public:
    RefreshAndReadOperation(ResourceConfig* pool, ResourceActionCallback* callback);
    int InternalStart() override;

    // The local address the system routes from to reach `node` ("host:port";
    // an IPv6 host may be in brackets). Empty when the host is not an
    // address, has no route, or the answer would be the wildcard.
    static std::string LocalAddressFor(std::string_view node);
};

}  // namespace vorn
