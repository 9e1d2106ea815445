// The HTTP date of response headers.
#pragma once

#include <ctime>
#include <string>

namespace vorn {

// `when` in the IMF-fixdate form of HTTP, always in GMT and independent of
// the locale: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(time_t when);

}  // namespace vorn
