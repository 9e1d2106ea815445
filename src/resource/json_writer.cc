/*
 * Writes JSON text. The free functions escape strings and format numbers, and JSONWriter appends a
 * document to out_ one call at a time. has_items_ holds one flag per open object or array, telling
 * whether it already has an item. after_key_ marks that the next value belongs to the key just
 * written, and Separate uses both to put a comma before each item but the first.
 */
#include "resource/json_writer.h"

#include "foundation/decimal.h"
#include "foundation/rest_error.h"

#include <charconv>
#include <cmath>

namespace vorn {

void JSONStringEscapeAppend(std::string& out, std::string_view in) {
    AppendJSONEscaped(in, out);
}

std::string& JSONStringEscape(std::string& out, std::string_view in) {
    out.clear();
    JSONStringEscapeAppend(out, in);
    return out;
}

void AppendJSONInt(std::string& out, int64_t value) {
    AppendDecimal(out, value);
}

void AppendJSONUInt(std::string& out, uint64_t value) {
    AppendDecimal(out, value);
}

void AppendJSONFloat(std::string& out, double value) {
    // NaN and infinities have no JSON form, so they are written as null.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The largest double has 309 integer digits; with sign, point and six
    // decimals that fits comfortably. to_chars does not depend on the locale.
    char buf[340];
    // Fixed notation with six decimals: 1.5 is written as 1.500000, and 1e-7 as 0.000000.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    out.append(buf, res.ptr);
}

// Trace of BeginObject, Key("a"), Int(1), Key("b"), Int(2), EndObject. Key "a" finds the flag
// false and sets it, and Int(1) only clears after_key_. Key "b" finds the flag true and writes
// ',', so the result is {"a":1,"b":2}.
void JSONWriter::Separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // At the top level there is no open container, so nothing separates the values.
    if (has_items_.empty()) return;
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
}

JSONWriter& JSONWriter::Open(char bracket) {
    Separate();
    out_ += bracket;
    has_items_.push_back(false);
    return *this;
}

JSONWriter& JSONWriter::Close(char bracket) {
    // Close writes no comma; only items are separated.
    out_ += bracket;
    if (!has_items_.empty()) has_items_.pop_back();
    return *this;
}

JSONWriter& JSONWriter::BeginObject() {
    return Open('{');
}
JSONWriter& JSONWriter::EndObject() {
    return Close('}');
}
JSONWriter& JSONWriter::BeginArray() {
    return Open('[');
}
JSONWriter& JSONWriter::EndArray() {
    return Close(']');
}

JSONWriter& JSONWriter::Key(std::string_view name) {
    Separate();
    out_ += '"';
    JSONStringEscapeAppend(out_, name);
    out_ += "\":";
    after_key_ = true;
    return *this;
}

JSONWriter& JSONWriter::String(std::string_view value) {
    Separate();
    out_ += '"';
    JSONStringEscapeAppend(out_, value);
    out_ += '"';
    return *this;
}

JSONWriter& JSONWriter::Int(int64_t value) {
    Separate();
    AppendJSONInt(out_, value);
    return *this;
}

JSONWriter& JSONWriter::UInt(uint64_t value) {
    Separate();
    AppendJSONUInt(out_, value);
    return *this;
}

JSONWriter& JSONWriter::Float(double value) {
    Separate();
    AppendJSONFloat(out_, value);
    return *this;
}

JSONWriter& JSONWriter::Bool(bool value) {
    Separate();
    out_ += value ? "true" : "false";
    return *this;
}

JSONWriter& JSONWriter::Null() {
    Separate();
    out_ += "null";
    return *this;
}

JSONWriter& JSONWriter::Raw(std::string_view json) {
    Separate();
    out_ += json;
    return *this;
}

}  // namespace vorn
