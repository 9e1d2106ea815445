#include "foundation/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

TEST(Base64Test, EncodesWholeGroupsWithPadding) {
    struct Case {
        std::string bytes, text;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\xfe", 3), "AP/+"},
        {"user:pass word", "dXNlcjpwYXNzIHdvcmQ="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Base64Encode(c.bytes), c.text);
        std::string back;
        EXPECT_TRUE(Base64Decode(c.text, back, kBase64Compact));
        EXPECT_EQ(back, c.bytes);
        EXPECT_TRUE(Base64Decode(c.text, back, kBase64Padded));
        EXPECT_EQ(back, c.bytes);
    }
}

// The two rule sets differ only in white space and in whether padding may
// be left out; both refuse stray symbols, misplaced or surplus padding and
// a last group of one symbol.
TEST(Base64Test, DecodesByItsRules) {
    struct Case {
        std::string text;
        bool compact, padded;  // accepted under kBase64Compact, kBase64Padded
        std::string bytes;     // when accepted
    };
    const Case cases[] = {
        {"Zm8", true, false, "fo"},
        {"Zg", true, false, "f"},
        {"Zm8=", true, true, "fo"},
        {"Zm9v\r\nYmFy", false, true, "foobar"},
        {" Zm9v YmE= ", false, true, "fooba"},
        {"Zm8 =", false, true, "fo"},
        {"Z", false, false, ""},
        {"Zm9vY", false, false, ""},
        {"Zg=", false, false, ""},
        {"Z===", false, false, ""},
        {"Zm=8", false, false, ""},
        {"====", false, false, ""},
        {"==", false, false, ""},
        {"Zm9v-_8=", false, false, ""},
        {"Zm9v\x80", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string bytes = "stale";
        EXPECT_EQ(Base64Decode(c.text, bytes, kBase64Compact), c.compact);
        EXPECT_EQ(bytes, c.compact ? c.bytes : "");
        bytes = "stale";
        EXPECT_EQ(Base64Decode(c.text, bytes, kBase64Padded), c.padded);
        EXPECT_EQ(bytes, c.padded ? c.bytes : "");
    }
}

}  // namespace
}  // namespace vorn
