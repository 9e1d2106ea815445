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

TEST(AllowHeader, ByOperations) {
    struct Case {
        unsigned operations;
        std::string_view want;
    };
    const Case cases[] = {
        {0x1, "Allow: GET, HEAD\r\n"},
        {0xF, "Allow: GET, HEAD, PUT, DELETE\r\n"},
        {0x1 | 0x4, "Allow: GET, HEAD, PUT\r\n"},
        {0x1 | 0x2, "Allow: GET, HEAD, PUT\r\n"},
        {0x1 | 0x8, "Allow: GET, HEAD, DELETE\r\n"},
        {0x8, "Allow: DELETE\r\n"},
        {0x0, "Allow: \r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(AllowHeader(c.operations), c.want) << c.operations;
}

}  // namespace
}  // namespace vorn
