/*
 * Checks that AppendDecimal appends after existing text and handles the int64 minimum, the uint64
 * maximum, zero, a negative value and a 16-bit unsigned value.
 */
#include "foundation/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace vorn {
namespace {

TEST(DecimalTest, AppendsEveryWidthAndSign) {
    std::string out = "n=";
    AppendDecimal(out, std::numeric_limits<int64_t>::min());
    out += ' ';
    AppendDecimal(out, std::numeric_limits<uint64_t>::max());
    out += ' ';
    AppendDecimal(out, 0);
    out += ' ';
    AppendDecimal(out, -7);
    out += ' ';
    AppendDecimal(out, uint16_t{65535});
    EXPECT_EQ(out, "n=-9223372036854775808 18446744073709551615 0 -7 65535");
}

}  // namespace
}  // namespace vorn
