/*
 * Tests the output side: string escaping, number formatting, and JSONWriter, a streaming builder
 * that appends JSON text to a caller's string. The writer tracks nesting so that it inserts commas
 * between members and elements by itself. The caller only has to pair each Begin with an End and
 * put a Key before each value inside an object. Its escaping and number forms differ from KJSON
 * ToString: hex escapes are uppercase, and floats use six fixed decimals.
 */
#include "resource/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vorn {
namespace {

using namespace std::string_literals;

TEST(JSONStringEscapeTest, Bytes) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a\"b", "a\\\"b"},
        {"back\\slash", "back\\\\slash"},
        {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {"\0"s, "\\u0000"},
        {"\x01\x0b\x1b\x1f", "\\u0001\\u000B\\u001B\\u001F"},
        {"x\0y"s, "x\\u0000y"},
        {" /~\x7f", " /~\x7f"},  // solidus and DEL are not escaped
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        // Bytes outside a well-formed sequence each become U+FFFD, so the
        // document stays UTF-8; good sequences around them are kept.
        {"\xFF\xC0", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"bad\x94name", "bad\xEF\xBF\xBDname"},
        {"caf\xE9!", "caf\xEF\xBF\xBD!"},                                          // Latin-1
        {"\xC3\xA9\xE2\x82", "\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut short
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
        {"\xF4\x8F\xBF\xBF\x80", "\xF4\x8F\xBF\xBF\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        std::string out = "stale contents";
        // JSONStringEscape replaces the string's old contents and returns a reference to that same
        // string, so calls can be chained.
        EXPECT_EQ(&JSONStringEscape(out, c.in), &out);
        EXPECT_EQ(out, c.want) << c.in;

        std::string appended = "[";
        // The append form keeps the existing text and adds the escaped bytes after it.
        JSONStringEscapeAppend(appended, c.in);
        EXPECT_EQ(appended, "[" + c.want) << c.in;
    }
}

// Floats are written in fixed notation with six decimals, rounded: 0.0000004 gives 0.000000 and
// 0.0000005000001 gives 0.000001. Infinity and NaN become null.
TEST(JSONWriterTest, Numbers) {
    struct FloatCase {
        double in;
        std::string_view want;
    };
    const FloatCase floats[] = {
        {2, "2.000000"},
        {1.5, "1.500000"},
        {-0.25, "-0.250000"},
        {0.0000004, "0.000000"},
        {0.0000005000001, "0.000001"},
        {123456789.125, "123456789.125000"},
        {1e20, "100000000000000000000.000000"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const FloatCase& c : floats) {
        std::string out;
        AppendJSONFloat(out, c.in);
        EXPECT_EQ(out, c.want) << c.in;
    }
    std::string big;
    AppendJSONFloat(big, std::numeric_limits<double>::max());
    // The largest double has 309 integer digits and is followed by ".000000", 316 characters in
    // all. This shows that no exponent form is ever used, however large the value.
    EXPECT_EQ(big.size(), 309u + 7u);
    EXPECT_TRUE(big.ends_with(".000000"));

    std::string out;
    AppendJSONInt(out, std::numeric_limits<int64_t>::min());
    out += ' ';
    AppendJSONInt(out, 0);
    out += ' ';
    AppendJSONUInt(out, std::numeric_limits<uint64_t>::max());
    // The integer writers cover the full range at both ends, including the most negative int64 and
    // the largest uint64.
    EXPECT_EQ(out, "-9223372036854775808 0 18446744073709551615");
}

// Key can be chained into any value call. Raw copies its text verbatim, spaces included. Keys are
// escaped like string values, and Float(2) is written as 2.000000.
TEST(JSONWriterTest, SeparatorsAndNesting) {
    std::string out;
    JSONWriter w(out);
    w.BeginObject();
    w.Key("properties").BeginObject();
    w.Key("basic").BeginObject();
    w.Key("name").String("a\"b\x01");
    w.Key("port").Int(-80);
    w.Key("max").UInt(18446744073709551615u);
    w.Key("weight").Float(2);
    w.Key("on").Bool(true);
    w.Key("off").Bool(false);
    w.Key("none").Null();
    w.Key("list").BeginArray().String("x").String("y").EndArray();
    w.Key("empty_list").BeginArray().EndArray();
    w.Key("rows").BeginArray();
    w.BeginObject().Key("name").String("r1").Key("v").Int(1).EndObject();
    w.BeginObject().Key("name").String("r2").EndObject();
    w.EndArray();
    w.EndObject();
    // A section is written even when none of its keys is.
    w.Key("ssl").BeginObject().EndObject();
    w.Key("se\"c").BeginObject().Key("k").Raw("[\"a\", \"b\"]").EndObject();
    w.EndObject();
    w.EndObject();
    EXPECT_EQ(out, R"({"properties":{"basic":{"name":"a\"b\u0001","port":-80,)"
                   R"("max":18446744073709551615,"weight":2.000000,"on":true,"off":false,)"
                   R"("none":null,"list":["x","y"],"empty_list":[],)"
                   R"("rows":[{"name":"r1","v":1},{"name":"r2"}]},"ssl":{},)"
                   R"("se\"c":{"k":["a", "b"]}}})");
}

TEST(JSONWriterTest, AppendsToExistingText) {
    std::string out = "prefix";
    JSONWriter w(out);
    w.BeginArray().Int(1).BeginArray().Int(2).Int(3).EndArray().Int(4).EndArray();
    EXPECT_EQ(out, "prefix[1,[2,3],4]");
    // Out returns the string given to the constructor, not a copy, so the text written there is
    // the caller's own buffer.
    EXPECT_EQ(&w.Out(), &out);
}

}  // namespace
}  // namespace vorn
