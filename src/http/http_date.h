// Texts of the response headers that are built from plain values: the HTTP
// date and the Allow header.
#pragma once

#include <ctime>
#include <string>

namespace vorn {

// `when` in the IMF-fixdate form of HTTP, always in GMT and independent of
// the locale: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(time_t when);

// The Allow header line, CR LF included, for the operations a user may
// perform (bits: 1 read, 2 create, 4 modify, 8 delete): "GET, HEAD" for
// read, then "PUT" for create or modify, then "DELETE" for delete, joined by
// ", ". No operation gives an empty list ("Allow: \r\n").
std::string AllowHeader(unsigned operations);

}  // namespace vorn
