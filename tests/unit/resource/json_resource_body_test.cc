/*
 * Tests JSONResourceBody::Parse, which returns 0 on success and -1 on failure, and on failure
 * fills a JSONParseError with a stable id and a message. The top level must be an object whose
 * only members are "properties" and "metadata", and "properties" must be an object whose sections
 * are all objects with non-blank names. The cases pin down the order of the checks: a parse error
 * first, then the top-level type, then unknown fields, then a missing "properties", then its type,
 * then blank section names, and finally the type of each section.
 */
#include "resource/json_resource_body.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

// The order of the checks matters. {"b":1,"a":2} reports the unknown field rather than the missing
// "properties". {"":5} reports the blank name before the non-object value.
TEST(JSONResourceBodyTest, ShapeErrors) {
    struct Case {
        std::string_view in;
        std::string_view want_id;
        std::string_view want_text;
    };
    const Case cases[] = {
        {"", "json.parse_error", "Invalid JSON data: Input string was empty\n"},
        {"{\"properties\":{}", "json.parse_error",
         "Invalid JSON data: Hash not terminated by closing brace\n"},
        {"[]", "json.wrong_type", "Expected JSON object"},
        {"\"properties\"", "json.wrong_type", "Expected JSON object"},
        {R"({"properties":{},"extra":1})", "json.field_unknown",
         "Unexpected field 'extra' in main JSON object."},
        // The first stray member in document order is the one named.
        {R"({"b":1,"a":2})", "json.field_unknown", "Unexpected field 'b' in main JSON object."},
        {R"({"metadata":{}})", "json.missing_field",
         "The field 'properties' was missing from the main JSON resource object"},
        {"{}", "json.missing_field",
         "The field 'properties' was missing from the main JSON resource object"},
        {R"({"properties":[]})", "json.field_wrong_type",
         "Expected object for member 'properties'"},
        {R"({"properties":null})", "json.field_wrong_type",
         "Expected object for member 'properties'"},
        {R"({"properties":{"basic":{},"":{}}})", "json.field_blank",
         "There are blank fields in the 'properties' JSON object of this resource."},
        {R"({"properties":{"":5}})", "json.field_blank",
         "There are blank fields in the 'properties' JSON object of this resource."},
        {R"({"properties":{"basic":{},"ssl":"on"}})", "json.field_wrong_type",
         "The field 'properties' -> 'ssl' was not a JSON structure"},
    };
    for (const Case& c : cases) {
        JSONResourceBody body;
        JSONParseError error;
        // Every input must be rejected with -1, whatever stage of the checks refuses it.
        EXPECT_EQ(body.Parse(c.in, error), -1) << c.in;
        EXPECT_EQ(error.id, c.want_id) << c.in;
        EXPECT_EQ(error.text, c.want_text) << c.in;
    }
}

// A "metadata" member of any kind, here a string, is accepted and not examined. The sections keep
// their document order, not a sorted one, and the values inside a section keep the reader's
// decoding, so "a\nb" holds a real newline.
TEST(JSONResourceBodyTest, SectionsInDocumentOrder) {
    JSONResourceBody body;
    JSONParseError error;
    ASSERT_EQ(body.Parse(R"({"metadata":"ignored","properties":{"ssl":{"enabled":true},)"
                         R"("basic":{"port":80,"note":"a\nb"},"empty":{}}})",
                         error),
              0)
        << error.text;
    EXPECT_FALSE(error.IsSet());
    // Members() exposes the sections in document order, so they can be indexed by position, while
    // GetChild looks one up by name.
    const auto& sections = body.Properties().Members();
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].name, "ssl");
    EXPECT_EQ(sections[1].name, "basic");
    EXPECT_EQ(sections[2].name, "empty");
    const KJSON_Object* basic = body.Properties().GetChild("basic");
    ASSERT_NE(basic, nullptr);
    EXPECT_EQ(*basic->GetChild("port")->GetInt(), 80);
    EXPECT_EQ(*basic->GetChild("note")->GetString(), "a\nb");
}

}  // namespace
}  // namespace vorn
