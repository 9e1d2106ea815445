// The JSON parser: bytes in, a tree of KJSON_Object values or one message
// out. It does no I/O and keeps no state between documents.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "resource/kjson_object.h"

namespace vorn {

// An error raised while reading a request body: a dotted identifier
// ("json.parse_error") and the text sent to the client.
struct JSONParseError {
    std::string id;
    std::string text;

    bool IsSet() const { return !id.empty(); }
};

// Recursive-descent parser over one document.
//
// Accepted syntax is JSON with these liberties: any byte other than `"` and
// `\` may appear raw inside a string (control bytes are kept as they are;
// text that is not UTF-8 is refused by KJSON_Object::FromUTF8String before
// it gets here, and kept by FromString), and besides the JSON escapes a backslash followed by
// `0` or `a` gives NUL or bell and one followed by any other byte gives that
// byte. \uXXXX escapes are decoded to UTF-8; a UTF-16 surrogate must be a
// high one directly followed by the escape of a low one, else the text is
// refused. Whitespace is space, tab, line feed and carriage return.
class JSON_Parser {
  public:
    // `depth` is the number of nested objects and arrays allowed; values
    // above kJSONMaxDepth are lowered to it.
    JSON_Parser(std::string_view text, unsigned depth);

    // Parses the whole text. On failure answers null and puts the message in
    // `error`; on success clears `error`.
    std::unique_ptr<KJSON_Object> Parse(std::string& error);

  private:
    enum class StringResult { kOk, kUnterminated, kBadEscape };

    // `at_end` is the message for input that ends where a value should start.
    std::unique_ptr<KJSON_Object> ParseValue(unsigned depth_left, const char* at_end);
    std::unique_ptr<KJSON_Object> ParseHash(unsigned depth_left);
    std::unique_ptr<KJSON_Object> ParseArray(unsigned depth_left);
    std::unique_ptr<KJSON_Object> ParseNumber();
    std::unique_ptr<KJSON_Object> ParseLiteral();
    // Reads a string whose opening quote is at pos_, leaving pos_ after the
    // closing quote. kBadEscape has already set error_.
    StringResult ReadString(std::string& out);
    bool ReadUnicodeEscape(std::string& out);
    bool ReadHex4(size_t at, unsigned& value) const;
    void SkipSpace();
    bool AtEnd() const { return pos_ >= text_.size(); }
    std::nullptr_t Fail(const char* message);

    std::string_view text_;
    size_t pos_ = 0;
    unsigned depth_;
    const char* error_ = nullptr;
};

// Parses a request body with the full depth budget. A failure is
// "json.parse_error" with "Invalid JSON data: " and the parser's message; a
// body that is not UTF-8 fails so, with "We currently only support UTF-8
// encoding for JSON.".
std::unique_ptr<KJSON_Object> ParseJSONBody(std::string_view body, JSONParseError& error);

}  // namespace vorn
