// Regular expressions for validators: the daemon's PCRE2 expressions,
// matched against whole property values.
#pragma once

#include "foundation/regex.h"

namespace vorn {

using ValidatorRegex = RegEx;

}  // namespace vorn
