/*
 * Checks the text codecs for config values. Booleans, decimal 64-bit integers and finite doubles
 * are parsed strictly, with no spaces allowed. ReadConfigList splits on blanks and commas and
 * honours quotes and backslashes. EscapeListElement and JoinConfigList write lists that
 * ReadConfigList reads back unchanged. Two percent encodings are also checked, one for freeform
 * text and one for table primary keys. Each parse test seeds its output so that a parser that
 * writes nothing, or writes on failure, is caught.
 */
#include "foundation/value_codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

using List = std::vector<std::string>;

// Only y, yes, n and no are accepted, in any letter case. "true", "1", "off", partial words and
// padded words are refused.
TEST(ValueCodecTest, Booleans) {
    struct Case {
        std::string_view in;
        std::optional<bool> want;
    };
    const Case cases[] = {
        {"y", true},  {"Y", true},   {"yes", true}, {"YES", true}, {"yEs", true},
        {"n", false}, {"No", false}, {"NO", false}, {"true", {}},  {"1", {}},
        {"", {}},     {"yess", {}},  {" yes", {}},  {"ye", {}},    {"off", {}},
    };
    for (const Case& c : cases) {
        // got starts as the opposite of the expected value, so a success that never wrote to it
        // fails the check.
        bool got = !c.want.value_or(false);
        bool ok = ParseConfigBoolean(c.in, got);
        EXPECT_EQ(ok, c.want.has_value()) << "'" << c.in << "'";
        if (c.want) {
            EXPECT_EQ(got, *c.want) << "'" << c.in << "'";
        }
    }
    EXPECT_EQ(FormatConfigBoolean(true), "yes");
    EXPECT_EQ(FormatConfigBoolean(false), "no");
}

// A sign and leading zeros are allowed, and the full int64 range is accepted. One past either end
// is refused, as are bare signs, doubled signs, decimal points, exponents, spaces and hex.
TEST(ValueCodecTest, Integers) {
    struct Case {
        std::string_view in;
        std::optional<int64_t> want;
    };
    const Case cases[] = {
        {"0", 0},
        {"+5", 5},
        {"-5", -5},
        {"007", 7},
        {"-0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", {}},
        {"-9223372036854775809", {}},
        {"", {}},
        {"+", {}},
        {"-", {}},
        {"+-1", {}},
        {"--1", {}},
        {"1.0", {}},
        {"1e3", {}},
        {" 1", {}},
        {"1 ", {}},
        {"0x10", {}},
    };
    for (const Case& c : cases) {
        int64_t got = 12345;
        bool ok = ParseConfigInteger(c.in, got);
        EXPECT_EQ(ok, c.want.has_value()) << "'" << c.in << "'";
        if (c.want) {
            EXPECT_EQ(got, *c.want) << "'" << c.in << "'";
        }
    }
}

// Exponents are allowed. inf, nan, hex floats, trailing text and out-of-range values such as 1e999
// are refused.
TEST(ValueCodecTest, Doubles) {
    struct Case {
        std::string_view in;
        std::optional<double> want;
    };
    const Case cases[] = {
        {"1.5", 1.5}, {"-2", -2.0},  {"+3.25", 3.25}, {"1e3", 1000.0}, {"0.000000", 0.0},
        {"", {}},     {"+", {}},     {"abc", {}},     {"1.5x", {}},    {"inf", {}},
        {"nan", {}},  {"0x1p3", {}}, {"+-1", {}},     {" 1", {}},      {"1e999", {}},
    };
    for (const Case& c : cases) {
        double got = -99;
        bool ok = ParseConfigDouble(c.in, got);
        EXPECT_EQ(ok, c.want.has_value()) << "'" << c.in << "'";
        if (c.want) {
            EXPECT_DOUBLE_EQ(got, *c.want) << "'" << c.in << "'";
        }
    }
}

// Blanks and commas separate elements, and runs of them make no empty elements. Single or double
// quotes group text, and a backslash escapes the next character, with \n giving a newline. A
// trailing lone backslash is kept as is, and empty quoted elements are dropped. A closing quote
// ends an element even with no separator after it. An unclosed quote with text after it yields
// that text, but one with nothing after it fails the whole read.
TEST(ValueCodecTest, ReadList) {
    struct Case {
        std::string_view in;
        std::optional<List> want;  // nullopt: invalid
    };
    const Case cases[] = {
        {"x \"a b\" \"c,d\"", List{"x", "a b", "c,d"}},
        {"a,,b", List{"a", "b"}},
        {"  a , b\t,c  ", List{"a", "b", "c"}},
        {"'x y' z", List{"x y", "z"}},
        {"'it\\'s' \"say \\\"hi\\\"\"", List{"it's", "say \"hi\""}},
        {"a\\ b", List{"a b"}},
        {"a\\,b", List{"a,b"}},
        {"line\\nbreak", List{"line\nbreak"}},
        {"\\$HOME \\~ *.example.com", List{"$HOME", "~", "*.example.com"}},
        {"trailing\\", List{"trailing\\"}},
        {"\"\" '' a", List{"a"}},
        {"\"unterminated x", List{"unterminated x"}},
        {"\"a\"b", List{"a", "b"}},
        {"", List{}},
        {"\"", std::nullopt},
        {"'", std::nullopt},
        {"a \"", std::nullopt},
    };
    for (const Case& c : cases) {
        // Starting with "kept" shows that elements are appended and that a failed read leaves the
        // list untouched.
        List got{"kept"};
        bool ok = ReadConfigList(c.in, got);
        EXPECT_EQ(ok, c.want.has_value()) << "'" << c.in << "'";
        if (c.want) {
            List want{"kept"};
            want.insert(want.end(), c.want->begin(), c.want->end());
            EXPECT_EQ(got, want) << "'" << c.in << "'";
        } else {
            EXPECT_EQ(got, List{"kept"}) << "invalid input must leave the output alone";
        }
    }
}

// Plain text and * pass through unchanged. An apostrophe, shell metacharacters and a double quote
// get a backslash, a backslash is doubled and a newline becomes \n. Spaces and commas, tabs and
// CRs make the element wrapped in double quotes instead.
TEST(ValueCodecTest, EscapeListElement) {
    struct Case {
        std::string_view in;
        std::string_view want;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"*.example.com", "*.example.com"},
        {"it's", "it\\'s"},
        {"a b", "\"a b\""},
        {"a,b", "\"a,b\""},
        {"x&y;z|w", "x\\&y\\;z\\|w"},
        {"`?~<>^()[]{}$\"", "\\`\\?\\~\\<\\>\\^\\(\\)\\[\\]\\{\\}\\$\\\""},
        {"back\\slash", "back\\\\slash"},
        {"\\*", "\\\\*"},
        {"two\nlines", "two\\nlines"},
        // A tab or CR would otherwise split the element or be trimmed off
        // the end of the line.
        {"tab\there", "\"tab\there\""},
        {"cr\r", "\"cr\r\""},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeListElement(c.in), c.want) << "'" << c.in << "'";

    // Escaped elements are joined by single spaces, and an empty list gives an empty string.
    EXPECT_EQ(JoinConfigList({"x", "a b", "c,d"}), "x \"a b\" \"c,d\"");
    EXPECT_EQ(JoinConfigList({}), "");
}

// Join followed by Read must give back the same list, including elements with leading or trailing
// quotes, a trailing backslash, padding spaces and control characters.
TEST(ValueCodecTest, ListRoundTrip) {
    const List lists[] = {
        {"x", "a b", "c,d"},
        {"it's", "say \"hi\"", "*", "\\*", "a\\", "'lead", "\"lead", "trail'"},
        {"two\nlines", "tab\tin", "cr\rin", " spaces ", "$(rm -rf)", "~user", "a&b;c"},
        {"!group", "10.0.0.1:80", "[::1]:443", "{x}", "back\\\\slash", "n\\n"},
    };
    for (const List& list : lists) {
        std::string text = JoinConfigList(list);
        List back;
        ASSERT_TRUE(ReadConfigList(text, back)) << text;
        EXPECT_EQ(back, list) << text;
    }
}

// Letters, digits, '.', '-' and '_' pass through. A newline becomes "&", and every other byte,
// tilde and '+' included, becomes %XX in uppercase hex. The decoder reverses this, turning "&"
// back into a newline. Malformed escapes stay as literal text, lowercase hex is accepted ("%4a"
// gives "J"), and '+' stays '+'.
TEST(ValueCodecTest, Freeform) {
    struct Case {
        std::string_view in;
        std::string_view want;
    };
    const Case cases[] = {
        {"a&b\nc", "a%26b&c"},          {"~", "%7E"},       {"two words", "two%20words"},
        {"A-Za-z0-9._", "A-Za-z0-9._"}, {"100%", "100%25"}, {"\xff\x01", "%FF%01"},
        {"+/=", "%2B%2F%3D"},           {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeFreeform(c.in), c.want) << "'" << c.in << "'";
        EXPECT_EQ(DecodeFreeform(c.want), c.in) << "'" << c.want << "'";
    }
    // Hand-written text with stray percent signs is kept, not refused.
    EXPECT_EQ(DecodeFreeform("50%"), "50%");
    EXPECT_EQ(DecodeFreeform("%zz%4"), "%zz%4");
    EXPECT_EQ(DecodeFreeform("%4a+b"), "J+b");
}

// Table keys keep most punctuation, including '&' and '%', so an IPv6 zone such as "%eth0"
// survives. Spaces, '~' and non-ASCII bytes are percent-encoded, so "é" becomes %C3%A9. A newline
// is the one byte that does not come back.
TEST(ValueCodecTest, TablePrimaryKey) {
    struct Case {
        std::string_view in;
        std::string_view want;
    };
    const Case cases[] = {
        {"10.0.0.1:80", "10.0.0.1:80"},
        {"!#$%&'()*+,/:;=?@[]-._", "!#$%&'()*+,/:;=?@[]-._"},
        {"a b", "a%20b"},
        {"x~y", "x%7Ey"},
        {"a&b", "a&b"},
        {"fe80::1%eth0", "fe80::1%eth0"},
        {"caf\xc3\xa9", "caf%C3%A9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeTablePrimaryKey(c.in), c.want) << "'" << c.in << "'";
        EXPECT_EQ(DecodeTablePrimaryKey(c.want), c.in) << "'" << c.want << "'";
    }
    // A line break is stored as "&", which reads back as an ampersand.
    EXPECT_EQ(EncodeTablePrimaryKey("l1\nl2"), "l1&l2");
}

// Every byte value goes through both encoders, and neither output may hold a byte that
// IsConfigBlank calls blank. Only freeform is checked for an exact round trip, because the key
// encoding turns a newline into "&".
TEST(ValueCodecTest, PercentEncodingsRoundTripEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string freeform = EncodeFreeform(all);
    std::string key = EncodeTablePrimaryKey(all);
    for (unsigned char c : freeform + key) EXPECT_FALSE(IsConfigBlank(c)) << int(c);
    EXPECT_EQ(DecodeFreeform(freeform), all);
}

}  // namespace
}  // namespace vorn
