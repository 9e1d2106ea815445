#include "foundation/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

using namespace std::string_literals;

TEST(UTF8Test, WellFormedSequences) {
    struct Case {
        std::string in;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii\x7f", true},
        {"\0"s, true},
        {"\xC2\x80\xDF\xBF", true},                  // two bytes, both ends
        {"\xE0\xA0\x80\xEF\xBF\xBD", true},          // three bytes, U+0800 and U+FFFD
        {"\xED\x9F\xBF\xEE\x80\x80", true},          // either side of the surrogates
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true},  // four bytes, U+10000..U+10FFFF
        {"\x80", false},                             // lone continuation
        {"\xC0\x80", false},                         // overlong NUL
        {"\xC1\xBF", false},                         // overlong
        {"\xE0\x9F\xBF", false},                     // overlong three-byte
        {"\xF0\x8F\xBF\xBF", false},                 // overlong four-byte
        {"\xED\xA0\x80", false},                     // high surrogate
        {"\xED\xBF\xBF", false},                     // low surrogate
        {"\xF4\x90\x80\x80", false},                 // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\xC3", false},  // cut short at the end
        {"\xE2\x82", false},
        {"\xE2\x82x", false},  // cut short by ASCII
        {"ok\x94", false},     // Windows-1252 quote
        {"caf\xE9", false},    // Latin-1
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidUTF8(c.in), c.valid) << testing::PrintToString(c.in);
}

TEST(UTF8Test, SequenceLengthLooksAtTheFirstSequenceOnly) {
    EXPECT_EQ(UTF8SequenceLength("a\xFF"), 1u);
    EXPECT_EQ(UTF8SequenceLength("\xC3\xA9\xFF"), 2u);
    EXPECT_EQ(UTF8SequenceLength("\xE2\x82\xAC"), 3u);
    EXPECT_EQ(UTF8SequenceLength("\xF0\x9F\x98\x80z"), 4u);
    EXPECT_EQ(UTF8SequenceLength("\xA9\xC3"), 0u);
}

}  // namespace
}  // namespace vorn
