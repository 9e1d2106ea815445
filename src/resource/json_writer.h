// Writing JSON text: the string escaper, the number forms of property
// values, and JSONWriter, which appends a compact document (no whitespace)
// to a string and places the separators itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Replaces the contents of `out` with the escaped form of `in`, without
// surrounding quotes, and answers `out`. `"` and `\` get a backslash; \b
// \t \n \f \r are written by name; every other byte below 32 (NUL
// included) as \u00XX with upper-case digits; other ASCII bytes and
// well-formed UTF-8 sequences are copied unchanged, and each stray byte that
// is not UTF-8 becomes U+FFFD (EF BF BD): the output is always UTF-8.
std::string& JSONStringEscape(std::string& out, std::string_view in);
// The same, appended to `out`.
void JSONStringEscapeAppend(std::string& out, std::string_view in);

// Decimal forms of integer values.
void AppendJSONInt(std::string& out, int64_t value);
void AppendJSONUInt(std::string& out, uint64_t value);
// A float value as printf's "%f" writes it in the C locale: six digits
// after the point ("2.000000"). JSON has no infinity or NaN, so those are
// written as null.
void AppendJSONFloat(std::string& out, double value);

// Appends one JSON document to a string. Members of an object are written
// as Key() followed by one value (a scalar, Raw(), or a nested object or
// array); a comma is put between siblings. The caller keeps the calls
// balanced: a value in an object always follows a Key(), and every Begin
// has its End.
class JSONWriter {
  public:
    explicit JSONWriter(std::string& out) : out_(out) {}

    JSONWriter& BeginObject();
    JSONWriter& EndObject();
    JSONWriter& BeginArray();
    JSONWriter& EndArray();

    // `"<escaped name>":`
    JSONWriter& Key(std::string_view name);

    JSONWriter& String(std::string_view value);  // escaped, in quotes
    JSONWriter& Int(int64_t value);
    JSONWriter& UInt(uint64_t value);
    JSONWriter& Float(double value);
    JSONWriter& Bool(bool value);
    JSONWriter& Null();
    // Text that already is one JSON value, written as it is.
    JSONWriter& Raw(std::string_view json);

    std::string& Out() { return out_; }

  private:
    // Writes the comma owed before a new member or element.
    void Separate();
    JSONWriter& Open(char bracket);
    JSONWriter& Close(char bracket);

    std::string& out_;
    std::vector<bool> has_items_;  // one entry per open object or array
    bool after_key_ = false;
};

}  // namespace vorn
