/*
 * Checks that HttpDate turns seconds since the Unix epoch into fixed-width GMT date strings, from
 * epoch zero through a leap day and beyond.
 */
#include "http/http_date.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(HttpDate, ImfFixdate) {
    EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(HttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(HttpDate(4102444799), "Thu, 31 Dec 2099 23:59:59 GMT");
}

}  // namespace
}  // namespace vorn
