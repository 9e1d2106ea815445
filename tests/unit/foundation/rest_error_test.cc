/*
 * Checks how RestError and its parts become JSON and log text. SerialiseError writes error_id and
 * error_text, plus an error_info object when a RestErrorInfoStore is attached with CopyWithInfo.
 * That object groups property errors by section and nests table errors by row and field.
 * RestErrorInfoStore keeps one error per property. RestErrorDef turns an id, status and text
 * template into a RestError with a value inserted, and DecideFailureStatus maps an error id to an
 * HTTP status.
 */
#include "foundation/rest_error.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Serialises into a new string, so the expected text is the whole document.
std::string Document(const RestError& error) {
    std::string out;
    SerialiseError(error, out);
    return out;
}

// Without attached info the document has only the id and text, with no error_info member.
TEST(RestErrorDocument, PlainErrorHasExactlyTwoMembers) {
    EXPECT_EQ(Document(rest_errors::kInvalidHeaders.Make()),
              R"({"error_id":"http.invalid_headers","error_text":"Request headers were invalid"})");
}

TEST(RestErrorDocument, TextsAreEscaped) {
    RestError error("x.y", std::string("q\" b\\ \x01\x1f\b\t\n\f\r caf\xc3\xa9") + '\0');
    EXPECT_EQ(Document(error),
              "{\"error_id\":\"x.y\",\"error_text\":"
              "\"q\\\" b\\\\ \\u0001\\u001F\\b\\t\\n\\f\\r caf\xc3\xa9\\u0000\"}");
}

// Inside error_info the "basic" section comes first whatever the insertion order, then the other
// sections in name order ("aaa" before "connection"). Names within a section are sorted too:
// enabled, port, rules. The table's error sits under its own name, then row, then field.
TEST(RestErrorDocument, PropertyErrorsBySectionBasicFirst) {
    RestErrorInfoStore store;
    store.AddError("connection/timeout", "num.out_of_range", "too big");
    store.AddError("basic/port", "num.out_of_range", "Value '0' must be within 1-65535");
    store.AddError("aaa/x", "string.invalid", "bad");
    RestTableError rules("basic/rules");
    rules.AddFieldError("row1", "name", "string.invalid", "bad \"name\"");
    store.AddTableError(rules);
    store.AddError("basic/enabled", "validator.invalid_type", "wrong");

    RestError error = RestError::CopyWithInfo(rest_errors::kValidationError.Make(), store);
    EXPECT_EQ(
        Document(error),
        R"({"error_id":"resource.validation_error","error_text":"The resource provided is invalid",)"
        R"("error_info":{"basic":{"enabled":{"error_id":"validator.invalid_type","error_text":"wrong"},)"
        R"("port":{"error_id":"num.out_of_range","error_text":"Value '0' must be within 1-65535"},)"
        R"("rules":{"row1":{"name":{"error_id":"string.invalid","error_text":"bad \"name\""}}}},)"
        R"("aaa":{"x":{"error_id":"string.invalid","error_text":"bad"}},)"
        R"("connection":{"timeout":{"error_id":"num.out_of_range","error_text":"too big"}}}})");
}

// A name with no slash is filed under "general", which still comes after "basic".
TEST(RestErrorDocument, NamesWithoutSectionGoUnderTheirOwnSection) {
    RestErrorInfoStore store;
    store.AddError("name", "a.b", "t");
    store.AddError("basic/k", "c.d", "u");
    RestError error = RestError::CopyWithInfo(RestError("e.f", "v"), store);
    EXPECT_EQ(Document(error), R"({"error_id":"e.f","error_text":"v","error_info":{)"
                               R"("basic":{"k":{"error_id":"c.d","error_text":"u"}},)"
                               R"("general":{"name":{"error_id":"a.b","error_text":"t"}}}})");
}

// DeserialiseTablePropertyError writes the rows without enclosing braces. Rows and fields sort by
// byte, so "B" precedes "a". A second error for the same row and field (id5) replaces the first
// (id1).
TEST(RestTableError, RowsAndFieldsInByteOrder) {
    RestTableError table("basic/nodes_table");
    table.AddFieldError("b", "weight", "id1", "w");
    table.AddFieldError("a", "state", "id2", "s");
    table.AddFieldError("B", "x", "id3", "x");
    table.AddFieldError("b", "priority", "id4", "p");
    table.AddFieldError("b", "weight", "id5", "replaced");

    std::string out;
    DeserialiseTablePropertyError(table, out);
    EXPECT_EQ(out, R"("B":{"x":{"error_id":"id3","error_text":"x"}},)"
                   R"("a":{"state":{"error_id":"id2","error_text":"s"}},)"
                   R"("b":{"priority":{"error_id":"id4","error_text":"p"},)"
                   R"("weight":{"error_id":"id5","error_text":"replaced"}})");
}

// Only entries under the prefix are taken. The text after the last slash is the field and the part
// between the prefix and that slash is the row key, so "a/b/name" yields row "a/b". An entry with
// nothing after the prefix is skipped, and the return value counts the two taken.
TEST(RestTableError, TakesCellErrorsUnderItsPrefix) {
    RestErrorInfoStore cells;
    cells.AddError("basic/rules/10.0.0.1:80/weight", "num.out_of_range", "w");
    cells.AddError("basic/rules/a/b/name", "string.invalid", "n");  // row key "a/b"
    cells.AddError("basic/other/r/f", "x.y", "not ours");
    cells.AddError("basic/rules/", "x.y", "no cell");

    RestTableError table("basic/rules");
    EXPECT_EQ(table.AddTableFieldErrors("basic/rules/", cells), 2);
    ASSERT_EQ(table.errors().size(), 2u);
    EXPECT_EQ(table.errors()[0].row_key, "10.0.0.1:80");
    EXPECT_EQ(table.errors()[0].field, "weight");
    EXPECT_EQ(table.errors()[1].row_key, "a/b");
    EXPECT_EQ(table.errors()[1].field, "name");
    EXPECT_EQ(table.Kind(), RestErrorInfo::kTable);
}

// A second AddError for the same property replaces the first, so Size stays 1. Lookups return 0
// when found and -1 when not. Copying the store is deep: a later replacement does not reach the
// copy.
TEST(RestErrorInfoStore, OneErrorPerPropertyAndLookups) {
    RestErrorInfoStore store;
    store.AddError("basic/port", "first.id", "first");
    store.AddError("basic/port", "second.id", "second");
    EXPECT_EQ(store.Size(), 1u);
    std::string id, text;
    EXPECT_EQ(store.GetErrorID("basic/port", id), 0);
    EXPECT_EQ(store.GetErrorText("basic/port", text), 0);
    EXPECT_EQ(id, "second.id");
    EXPECT_EQ(text, "second");
    EXPECT_FALSE(store.HasErrorFor("basic/other"));
    EXPECT_EQ(store.GetErrorID("basic/other", id), -1);

    RestErrorInfoStore copy = store;  // deep: the copy lives on alone
    store.AddError("basic/port", "third.id", "third");
    EXPECT_EQ(copy.GetErrorText("basic/port", text), 0);
    EXPECT_EQ(text, "second");
}

// Dump gives "id: text", or "No Error Set" when unset. The store's dump has one "name - text" line
// per error, with table errors spelled as table/row/field. Attached to an error, those lines are
// indented four spaces and the last newline is dropped.
TEST(RestError, DumpForLogs) {
    EXPECT_EQ(RestError().Dump(), "No Error Set");
    EXPECT_EQ(RestError("a.b", "text").Dump(), "a.b: text");

    RestErrorInfoStore store;
    store.AddError("basic/port", "x", "bad port");
    RestTableError table("basic/rules");
    table.AddFieldError("r1", "name", "y", "bad name");
    store.AddTableError(table);
    EXPECT_EQ(store.DumpToString(), "basic/port - bad port\nbasic/rules/r1/name - bad name\n");
    EXPECT_EQ(RestError::CopyWithInfo(RestError("a.b", "text"), store).Dump(),
              "a.b: text\n    basic/port - bad port\n    basic/rules/r1/name - bad name");
}

// The copy's info() compares equal to the original's and its id carries over. A default RestError
// reports not set.
TEST(RestError, CopiesShareTheStore) {
    RestErrorInfoStore store;
    store.AddError("basic/a", "x", "y");
    RestError error = RestError::CopyWithInfo(RestError("a.b", "t"), std::move(store));
    RestError copy = error;
    EXPECT_EQ(copy.info(), error.info());
    EXPECT_EQ(copy.id(), "a.b");
    EXPECT_FALSE(RestError().IsSet());
}

// Make puts the value into the definition's text and keeps the definition's id. The status comes
// from the definition alone. Definitions whose text takes no value are given an empty one.
TEST(RestErrorDef, TextsWithInsertedValues) {
    struct Case {
        const RestErrorDef& def;
        std::string_view value;
        int want_status;
        std::string_view want_text;
    };
    const Case cases[] = {
        {rest_errors::kInvalidPath, "/api/x", 400, "The path '/api/x' is invalid"},
        {rest_errors::kInvalidMethod, "PATCH", 501, "The method 'PATCH' is not supported."},
        {rest_errors::kInvalidAccept, "application/json", 406,
         "Unsupported Accept type(s).  Valid types are application/json"},
        {rest_errors::kContentTypeUnsupported, "application/octet-stream", 415,
         "Unsupported Content-Type. Valid types are: application/octet-stream"},
        {rest_errors::kUnexpectedBody, "GET", 400, "Unexpected request body in GET request"},
        {rest_errors::kAccessDenied, "PUT", 403,
         "Insufficient permissions to perform 'PUT' on this resource"},
        {rest_errors::kResourceNotFound, "/a/b", 404, "Resource '/a/b' does not exist"},
        {rest_errors::kResourceNotValid, "/a/b", 500,
         "Resource '/a/b' does not point to a valid resource"},
        {rest_errors::kNameInvalid, "too long", 400, "Resource name is invalid: too long"},
        {rest_errors::kContentLenMissing, "", 411,
         "HTTP Content-Length header is required, request body is expected for this type of "
         "request."},
        {rest_errors::kAuthIpRestricted, "", 403, "Client IP address not in whitelist."},
        // An inserted value is not itself searched for a marker.
        {rest_errors::kInvalidPath, "{}", 400, "The path '{}' is invalid"},
    };
    for (const auto& c : cases) {
        RestError error = c.def.Make(c.value);
        EXPECT_EQ(c.def.status, c.want_status) << c.def.id;
        EXPECT_EQ(error.id(), c.def.id);
        EXPECT_EQ(error.text(), c.want_text);
    }
}

// The id alone decides the status: 403 for an invalid operation, 500 for a missing user counter,
// 503 for missing data, and 400 for a validation error and for a disk write error.
TEST(RestErrorDef, FailedActionStatus) {
    EXPECT_EQ(DecideFailureStatus("resource.invalid_operation"), 403);
    EXPECT_EQ(DecideFailureStatus("statistics.no_user_counter"), 500);
    EXPECT_EQ(DecideFailureStatus("statistics.no_data"), 503);
    EXPECT_EQ(DecideFailureStatus("resource.validation_error"), 400);
    EXPECT_EQ(DecideFailureStatus("disk_io.write_error"), 400);
}

}  // namespace
}  // namespace vorn
