/*
 * Tests for the JSON reader and the KJSON value tree, driven through tables of inputs that are
 * each checked byte for byte. Text enters by one of three routes: FromUTF8String (which first
 * refuses input that is not UTF-8), FromString (which takes the bytes as they are), or
 * ParseJSONBody (which wraps any error in a JSONParseError). The checks cover every error message,
 * the container depth budget, the decoding of escapes and numbers, and the typed accessors, which
 * return null on a kind mismatch. They also cover how repeated keys fold into one member, and
 * ToString output, both for parsed values and for values built by hand.
 */
#include "resource/json_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "resource/kjson_object.h"

namespace vorn {
namespace {

using namespace std::string_literals;

// Every call through this helper takes the UTF-8 route. With the default depth, 1024 nested arrays
// parse and 1025 do not, as DepthBudget checks.
std::unique_ptr<KJSON_Object> Parse(std::string_view text, std::string& error,
                                    unsigned depth = kJSONMaxDepth) {
    return KJSON_Object::FromUTF8String(text, error, depth);
}

// Nested(3, '[', ']', "1") gives "[[[1]]]"; with no inner text, the innermost container is empty.
std::string Nested(size_t levels, char open, char close, std::string_view inner = "") {
    return std::string(levels, open) + std::string(inner) + std::string(levels, close);
}

// Every input here must fail with a null result and the exact message. Some messages end in a
// newline and others do not (the UTF-8 and range messages), so an exact comparison also pins that
// detail down.
TEST(JSONParserTest, EveryMessage) {
    struct Case {
        std::string in;
        std::string want;
    };
    // Notes on some of the cases. A NUL within the first four bytes is refused as not UTF-8, but
    // "{}  \0" has its NUL at the fifth byte, so it gets the trailing-characters message instead.
    // "01" reads 0 and then sees a stray 1. A comma followed by a closer makes an object expect a
    // quoted key, but makes an array expect a value. The literal 9223372036854775808 is INT64_MAX
    // plus one. The hash case wraps 1024 arrays, so the hash makes 1025 containers.
    const Case cases[] = {
        {"", "Input string was empty\n"},
        {"\0{}"s, "We currently only support UTF-8 encoding for JSON."},
        {"{\0\"\0"s, "We currently only support UTF-8 encoding for JSON."},
        {"\"a\0"s, "We currently only support UTF-8 encoding for JSON."},
        {"   ", "Invalid json type\n"},
        {"x", "Invalid json type\n"},
        {"tru", "Invalid json type\n"},
        {"+1", "Invalid json type\n"},
        {"-", "Invalid json type\n"},
        {".5", "Invalid json type\n"},
        {"1.", "Invalid json type\n"},
        {"1e", "Invalid json type\n"},
        {"1e+", "Invalid json type\n"},
        {"{\"a\":}", "Invalid json type\n"},
        {"[1,]", "Invalid json type\n"},
        {"{", "Hash not terminated by closing brace\n"},
        {"{\"a\":1", "Hash not terminated by closing brace\n"},
        {"{\"a\":1 \"b\":2}", "Hash not terminated by closing brace\n"},
        {"{\"a\":", "Hash not terminated by closing brace\n"},
        {"{a:1}", "Hash key was not quoted\n"},
        {"{\"a\":1,}", "Hash key was not quoted\n"},
        {"{\"a", "Didn't find termintating quote after Hash key\n"},
        {"{\"a\\\"}", "Didn't find termintating quote after Hash key\n"},
        {"{\"a\" 1}", "Didn't find ':' after Hash key\n"},
        {"{\"a\"", "Didn't find ':' after Hash key\n"},
        {"[", "Array not terminated by closing bracket\n"},
        {"[1", "Array not terminated by closing bracket\n"},
        {"[1 2]", "Array not terminated by closing bracket\n"},
        {"[1,", "Array not terminated by closing bracket\n"},
        {"[01]", "Array not terminated by closing bracket\n"},
        {"\"abc", "String did not end in quote\n"},
        {"\"abc\\", "String did not end in quote\n"},
        {"\"abc\\\"", "String did not end in quote\n"},
        {"9223372036854775808", "Integer property is above maximum (9,223,372,036,854,775,807)"},
        {"[123456789012345678901234567890]",
         "Integer property is above maximum (9,223,372,036,854,775,807)"},
        {"-9223372036854775809", "Integer property is below minimum (-9,223,372,036,854,775,808)"},
        {"1e400", "Float property is out of range"},
        {"-1e400", "Float property is out of range"},
        {"{} x", "Unexpected trailing characters on end of JSON data\n"},
        {"1 2", "Unexpected trailing characters on end of JSON data\n"},
        {"01", "Unexpected trailing characters on end of JSON data\n"},
        {"nulls", "Unexpected trailing characters on end of JSON data\n"},
        {"{}  \0"s, "Unexpected trailing characters on end of JSON data\n"},
        {"\"\\u12\"", "Invalid unicode escape in string\n"},
        {"\"\\u12G4\"", "Invalid unicode escape in string\n"},
        {"\"\\u", "Invalid unicode escape in string\n"},
        {"{\"\\uXYZW\":1}", "Invalid unicode escape in string\n"},
        {"\"\\uD83D\"", "Unpaired surrogate in unicode escape\n"},
        {"\"\\uD83Dx\"", "Unpaired surrogate in unicode escape\n"},
        {"\"\\uD83D\\u0041\"", "Unpaired surrogate in unicode escape\n"},
        {"\"\\uD83D\\uD83D\"", "Unpaired surrogate in unicode escape\n"},
        {"\"\\uDE00\"", "Unpaired surrogate in unicode escape\n"},
        {"{\"\\udc00\":1}", "Unpaired surrogate in unicode escape\n"},
        {Nested(1025, '[', ']'), "Structure too deeply nested\n"},
        {"{\"a\":" + Nested(1024, '[', ']') + "}", "Structure too deeply nested\n"},
    };
    for (const Case& c : cases) {
        // Seeding the error with "stale" proves that a failure overwrites the string rather than
        // appending to it or leaving it unchanged.
        std::string error = "stale";
        std::unique_ptr<KJSON_Object> value = Parse(c.in, error);
        EXPECT_EQ(value, nullptr) << c.in;
        EXPECT_EQ(error, c.want) << c.in;
    }
}

// ParseJSONBody reports every failure under the single id "json.parse_error", with the reader's
// message after an "Invalid JSON data: " prefix. On this route, invalid UTF-8 anywhere is refused,
// even inside nested string values or keys, and even for an encoded surrogate that a byte-level
// reader would pass.
TEST(JSONParserTest, BodyErrorsCarryTheParseErrorForm) {
    struct Case {
        std::string in;
        std::string want_text;
    };
    const Case cases[] = {
        {"", "Invalid JSON data: Input string was empty\n"},
        {"{\"a\":1", "Invalid JSON data: Hash not terminated by closing brace\n"},
        {"\"\\uD800\"", "Invalid JSON data: Unpaired surrogate in unicode escape\n"},
        // Text that is not UTF-8 is refused whole, wherever the bytes are.
        {"{\"properties\":{\"basic\":{\"note\":\"\x94\xFF\"}}}",
         "Invalid JSON data: We currently only support UTF-8 encoding for JSON."},
        {"{\"k\xE9y\":1}", "Invalid JSON data: We currently only support UTF-8 encoding for JSON."},
        {"{\"a\":\"\xED\xA0\x80\"}",
         "Invalid JSON data: We currently only support UTF-8 encoding for JSON."},
    };
    for (const Case& c : cases) {
        JSONParseError error;
        EXPECT_EQ(ParseJSONBody(c.in, error), nullptr);
        EXPECT_EQ(error.id, "json.parse_error");
        EXPECT_EQ(error.text, c.want_text);
    }
    // After a successful parse the error must stay unset, so callers can test IsSet instead of the
    // returned pointer.
    JSONParseError error;
    EXPECT_NE(ParseJSONBody("{}", error), nullptr);
    EXPECT_FALSE(error.IsSet());
}

TEST(JSONParserTest, DepthBudget) {
    std::string error = "stale";
    // The error string still holds the last failure here, so the EXPECT_EQ below also shows that a
    // successful parse clears it to empty.
    EXPECT_NE(Parse(Nested(1024, '[', ']'), error), nullptr);
    EXPECT_EQ(error, "");

    // Here there are 1024 objects, each holding a key, with the scalar 1 innermost. Because
    // scalars cost no depth, this fits the same budget that 1024 arrays used up.
    std::string objects;
    for (int i = 0; i < 1024; ++i) objects += "{\"k\":";
    objects += "1" + std::string(1024, '}');
    EXPECT_NE(Parse(objects, error), nullptr);

    // The caller's budget counts objects and arrays alike; scalars use none.
    EXPECT_NE(Parse("7", error, 0), nullptr);
    EXPECT_EQ(Parse("[]", error, 0), nullptr);
    EXPECT_EQ(error, "Structure too deeply nested\n");
    // With a budget of 2, [{}] uses both levels. [{"a":[]}] needs a third level and fails.
    EXPECT_NE(Parse("[{}]", error, 2), nullptr);
    EXPECT_EQ(Parse("[{\"a\":[]}]", error, 2), nullptr);
    EXPECT_EQ(error, "Structure too deeply nested\n");

    // A larger budget is lowered so that walks over the tree stay bounded.
    EXPECT_EQ(Parse(Nested(1025, '[', ']'), error, 100000), nullptr);
    EXPECT_EQ(error, "Structure too deeply nested\n");
}

TEST(JSONParserTest, StringEscapesAreDecoded) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {R"("a\nb")", "a\nb"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("C:\\new")", "C:\\new"},
        {R"("say \"hi\"")", "say \"hi\""},
        {R"("\\")", "\\"},
        {R"("\\\"")", "\\\""},
        {R"("a\/b")", "a/b"},
        // Liberties kept for clients that relied on them.
        {R"("x\0y")", "x\0y"s},
        {R"("\a")", "\a"},
        {R"("\q\'")", "q'"},
        // Unicode escapes become UTF-8, pairs included, either case of hex.
        {R"("\u0041\u00e9\u00E9")", "A\xC3\xA9\xC3\xA9"},
        {R"("\u20AC")", "\xE2\x82\xAC"},
        {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
        {R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
        {R"("\u0000")", "\0"s},
        {R"("\u005Cn")", "\\n"},
        {R"("\u0022")", "\""},
        // Raw bytes pass: control bytes, NUL past the first four bytes,
        // UTF-8.
        {"\"tab\tnl\n\"", "tab\tnl\n"},
        {"\"abcd\0e\""s, "abcd\0e"s},
        {"\"\xC3\xA9\xF0\x9F\x98\x80\"", "\xC3\xA9\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        std::string error;
        std::unique_ptr<KJSON_Object> value = Parse(c.in, error);
        ASSERT_NE(value, nullptr) << c.in << ": " << error;
        ASSERT_NE(value->GetString(), nullptr) << c.in;
        EXPECT_EQ(*value->GetString(), c.want) << c.in;
    }
}

TEST(JSONParserTest, KeysAreDecodedLikeValues) {
    std::string error;
    auto value = Parse(R"({"ba\u0073ic":{"a\"b":1}})", error);
    ASSERT_NE(value, nullptr) << error;
    const KJSON_Object* basic = value->GetChild("basic");
    ASSERT_NE(basic, nullptr);
    EXPECT_NE(basic->GetChild("a\"b"), nullptr);
}

// A number with no fraction and no exponent becomes an int, and anything else becomes a double, so
// exactly one of GetInt and GetDouble is non-null. That is why 9223372036854775808.0 is accepted
// as a double while the same digits without ".0" are a range error.
TEST(JSONParserTest, Numbers) {
    struct Case {
        std::string_view in;
        bool is_int;
        int64_t int_value;
        double double_value;
    };
    const Case cases[] = {
        {"0", true, 0, 0},
        {"-0", true, 0, 0},
        {"42", true, 42, 0},
        {"9223372036854775807", true, INT64_MAX, 0},
        {"-9223372036854775808", true, INT64_MIN, 0},
        {"1.5", false, 0, 1.5},
        {"-0.25", false, 0, -0.25},
        {"1e2", false, 0, 100},
        {"2E+1", false, 0, 20},
        {"5e-1", false, 0, 0.5},
        {"1e-400", false, 0, 0},  // underflow is zero, not an error
        {"9223372036854775808.0", false, 0, 9223372036854775808.0},
    };
    for (const Case& c : cases) {
        std::string error;
        auto value = Parse(c.in, error);
        ASSERT_NE(value, nullptr) << c.in << ": " << error;
        // GetNumberText keeps the source spelling, so "-0" and "2E+1" come back unchanged even
        // though their values are normalised.
        EXPECT_EQ(value->GetNumberText(), c.in);
        if (c.is_int) {
            ASSERT_NE(value->GetInt(), nullptr) << c.in;
            EXPECT_EQ(value->GetDouble(), nullptr) << c.in;
            EXPECT_EQ(*value->GetInt(), c.int_value) << c.in;
        } else {
            ASSERT_NE(value->GetDouble(), nullptr) << c.in;
            EXPECT_EQ(value->GetInt(), nullptr) << c.in;
            EXPECT_EQ(*value->GetDouble(), c.double_value) << c.in;
        }
    }
}

// Leading whitespace and trailing CR, LF and tab are skipped. Every accessor of the wrong kind
// returns null, and GetChild returns null on a non-hash or a missing key.
TEST(JSONParserTest, ValueKindsAndAccessors) {
    std::string error;
    auto value = Parse(
        " {\"s\":\"x\",\"b\":true,\"f\":false,\"n\":null,\"a\":[1,\"y\",{}],"
        "\"i\":3}\r\n\t",
        error);
    ASSERT_NE(value, nullptr) << error;
    EXPECT_EQ(value->Type(), KJSON_Type::kHash);
    EXPECT_EQ(value->GetList(), nullptr);
    EXPECT_EQ(value->GetString(), nullptr);

    const KJSON_Object* s = value->GetChild("s");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetInt(), nullptr);
    EXPECT_EQ(s->GetBoolean(), nullptr);
    EXPECT_EQ(s->GetHash(), nullptr);
    EXPECT_EQ(s->GetChild("x"), nullptr);

    ASSERT_NE(value->GetChild("b")->GetBoolean(), nullptr);
    EXPECT_TRUE(*value->GetChild("b")->GetBoolean());
    EXPECT_FALSE(*value->GetChild("f")->GetBoolean());
    EXPECT_TRUE(value->GetChild("n")->IsNull());
    EXPECT_FALSE(value->GetChild("i")->IsNull());
    EXPECT_EQ(value->GetChild("missing"), nullptr);

    const KJSON_List* list = value->GetChild("a")->GetList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ(*(*list)[0]->GetInt(), 1);
    EXPECT_EQ(*(*list)[1]->GetString(), "y");
    EXPECT_EQ((*list)[2]->GetHash()->Size(), 0u);
}

// With a repeated key, the member stays at the position where it first appeared and the last value
// wins. So "a" is second in the order "zamb" and holds 6. The empty key is absent, so looking it
// up returns null.
TEST(JSONParserTest, MembersKeepDocumentOrderAndFoldRepeats) {
    std::string error;
    auto value = Parse(R"({"z":1,"a":2,"m":3,"a":4,"b":5,"a":6})", error);
    ASSERT_NE(value, nullptr) << error;
    const KJSON_Hash* hash = value->GetHash();
    ASSERT_NE(hash, nullptr);
    std::string order;
    for (const KJSON_Member& m : hash->Members()) order += m.name;
    EXPECT_EQ(order, "zamb");
    EXPECT_EQ(*hash->GetChild("a")->GetInt(), 6);
    EXPECT_EQ(*hash->GetChild("z")->GetInt(), 1);
    EXPECT_EQ(*hash->GetChild("b")->GetInt(), 5);
    EXPECT_EQ(hash->GetChild(""), nullptr);
}

// Since 7919 shares no factor with 5000, (i*7919)%5000 visits each of 0..4999 exactly once. The
// keys are therefore distinct but shuffled, and a size of 5000 proves that none were folded
// together.
TEST(JSONParserTest, LookupInLargeObject) {
    std::string text = "{";
    for (int i = 0; i < 5000; ++i) {
        if (i) text += ',';
        text += "\"k" + std::to_string((i * 7919) % 5000) + "\":" + std::to_string(i);
    }
    text += '}';
    std::string error;
    auto value = Parse(text, error);
    ASSERT_NE(value, nullptr) << error;
    EXPECT_EQ(value->GetHash()->Size(), 5000u);
    for (int i = 0; i < 5000; ++i) {
        const KJSON_Object* child = value->GetChild("k" + std::to_string((i * 7919) % 5000));
        ASSERT_NE(child, nullptr) << i;
        EXPECT_EQ(*child->GetInt(), i);
    }
}

// FromString skips the UTF-8 check. The leading NUL then reaches the value reader and gets
// "Invalid json type", and the 0x94 byte is kept in the string.
TEST(JSONParserTest, Utf8CheckOnlyOnUtf8Entry) {
    std::string error;
    // FromString takes the bytes as they are: the NUL is not JSON, a stray
    // high byte in a string is kept.
    EXPECT_EQ(KJSON_Object::FromString("\0[]"s, error), nullptr);
    EXPECT_EQ(error, "Invalid json type\n");
    auto raw = KJSON_Object::FromString("\"\x94\"", error);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(*raw->GetString(), "\x94");
    EXPECT_EQ(Parse("\"\x94\"", error), nullptr);
    EXPECT_EQ(error, "We currently only support UTF-8 encoding for JSON.");
    // Short input is checked over its own length.
    EXPECT_NE(Parse("1", error), nullptr);
    EXPECT_EQ(Parse("1\0"s, error), nullptr);
    EXPECT_EQ(error, "We currently only support UTF-8 encoding for JSON.");
}

TEST(KJSONObjectTest, ToStringIsCompact) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {" { \"a\" : [ 1 , 2.50 , -3e1 ] , \"b\" : { } , \"c\" : [ ] } ",
         R"({"a":[1,2.50,-3e1],"b":{},"c":[]})"},
        {R"("q\"b\\s\/\b\t\n\f\r")", R"("q\"b\\s/\b\t\n\f\r")"},
        {"\"\\u0000\x1f\x7f\xC3\xA9\"", "\"\\u0000\\u001f\x7f\xC3\xA9\""},
        {R"([true,false,null])", R"([true,false,null])"},
        {R"({"k":1,"k":2})", R"({"k":2})"},
    };
    for (const Case& c : cases) {
        std::string error;
        auto value = Parse(c.in, error);
        ASSERT_NE(value, nullptr) << c.in << ": " << error;
        // Writing after "prefix:" shows that ToString appends to the string and does not replace
        // it.
        std::string out = "prefix:";
        value->ToString(out);
        EXPECT_EQ(out, "prefix:" + c.want) << c.in;
    }
}

// Calling Set on an existing key replaces its value in place, so "name" stays first but holds
// "api". Built doubles are written in a form that still reads back as a double: 2.0 gives "2.0"
// and 1e-300 gives "1e-300". An infinite double is written as null.
TEST(KJSONObjectTest, BuiltValues) {
    KJSON_Hash hash;
    hash.Set("name", std::make_unique<KJSON_String>("web"));
    hash.Set("weight", std::make_unique<KJSON_Double>(2.0));
    hash.Set("tiny", std::make_unique<KJSON_Double>(1e-300));
    hash.Set("port", std::make_unique<KJSON_Number>(-80));
    hash.Set("inf", std::make_unique<KJSON_Double>(HUGE_VAL));
    hash.Set("name", std::make_unique<KJSON_String>("api"));
    auto list = std::make_unique<KJSON_Array>();
    list->Append(std::make_unique<KJSON_Boolean>(true));
    list->Append(std::make_unique<KJSON_Null>());
    hash.Set("list", std::move(list));

    std::string out;
    hash.ToString(out);
    EXPECT_EQ(out, R"({"name":"api","weight":2.0,"tiny":1e-300,"port":-80,"inf":null,)"
                   R"("list":[true,null]})");
    EXPECT_EQ(*hash.GetChild("port")->GetInt(), -80);
    EXPECT_EQ(*hash.GetChild("name")->GetString(), "api");

    // What ToString writes reads back as the same kinds and values.
    std::string error;
    // Reading the output back checks the round trip: "2.0" returns as a double rather than an int,
    // and the infinity returns as null.
    auto again = KJSON_Object::FromString(out, error);
    ASSERT_NE(again, nullptr) << error;
    EXPECT_EQ(*again->GetChild("weight")->GetDouble(), 2.0);
    EXPECT_EQ(*again->GetChild("tiny")->GetDouble(), 1e-300);
    EXPECT_TRUE(again->GetChild("inf")->IsNull());
}

}  // namespace
}  // namespace vorn
