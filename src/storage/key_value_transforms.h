// Which configuration types keep a file layout of their own, and the
// transform that converts it.
#pragma once

#include <string_view>

#include "storage/resource_config.h"

namespace vorn {

// The transform of the type whose URL name under config/active is `url`
// ("pools", "virtual_servers", "monitors", "ssl/server_keys",
// "ssl/client_keys"); null for types stored as their schema says. The
// transforms hold no state and live for the process.
const KeyValueTransform* TransformForType(std::string_view url);

}  // namespace vorn
