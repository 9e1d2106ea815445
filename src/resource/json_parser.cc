/*
 * Turns JSON text into a tree of KJSON_Object values by recursive descent. Parse resets the
 * cursor, and ParseValue looks at the first byte of a value to pick ParseHash, ParseArray,
 * ReadString, ParseNumber or ParseLiteral. The container parsers call ParseValue again for each
 * member with one less level of depth budget. All of them move the shared cursor pos_ over text_
 * and report faults through Fail, which answers null so that each caller can return at once.
 * FromUTF8String checks the encoding before parsing, and ParseJSONBody turns a failure into the
 * request-body error form.
 */
#include "resource/json_parser.h"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/utf8.h"

namespace vorn {

namespace {

// The parser's messages. Clients see them after "Invalid JSON data: ", so
// they are kept byte for byte, trailing newlines and spelling included.
constexpr char kEmpty[] = "Input string was empty\n";
constexpr char kNotUTF8[] = "We currently only support UTF-8 encoding for JSON.";
constexpr char kTooDeep[] = "Structure too deeply nested\n";
constexpr char kHashNotClosed[] = "Hash not terminated by closing brace\n";
constexpr char kKeyNotQuoted[] = "Hash key was not quoted\n";
constexpr char kKeyNotEnded[] = "Didn't find termintating quote after Hash key\n";
constexpr char kNoColon[] = "Didn't find ':' after Hash key\n";
constexpr char kArrayNotClosed[] = "Array not terminated by closing bracket\n";
constexpr char kStringNotEnded[] = "String did not end in quote\n";
constexpr char kAboveMaximum[] = "Integer property is above maximum (9,223,372,036,854,775,807)";
constexpr char kBelowMinimum[] = "Integer property is below minimum (-9,223,372,036,854,775,808)";
constexpr char kInvalidType[] = "Invalid json type\n";
constexpr char kTrailing[] = "Unexpected trailing characters on end of JSON data\n";
// Unicode escapes are decoded, so a malformed one or half of a surrogate
// pair cannot be stored: keeping it would put invalid UTF-8 (or a silently
// changed text) into the configuration.
constexpr char kBadUnicodeEscape[] = "Invalid unicode escape in string\n";
constexpr char kLoneSurrogate[] = "Unpaired surrogate in unicode escape\n";
// A float beyond the range of a double has no JSON form to be written back.
constexpr char kFloatOutOfRange[] = "Float property is out of range";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Answers 0-15 for a hex digit of either case, or -1 so that ReadHex4 refuses the escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes one code point as 1 to 4 bytes. The code point is at most 0x10FFFF, since
// ReadUnicodeEscape builds it from one or two 16-bit units. For example, U+00E9 gives 0xC3 (0xC0 |
// 0xE9 >> 6) and then 0xA9 (0x80 | 0x29).
void AppendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Numbers are read the same way whatever locale the process runs in.
locale_t CLocale() {
    // Created on the first call and kept for the life of the process, so strtod_l reads '.' as the
    // decimal point even where the process locale uses a comma.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

JSON_Parser::JSON_Parser(std::string_view text, unsigned depth)
    : text_(text), depth_(depth > kJSONMaxDepth ? kJSONMaxDepth : depth) {}

// Only the first message is kept, so a later call cannot replace the one that says where parsing
// stopped. It answers nullptr, which a caller can return directly as an empty unique_ptr.
std::nullptr_t JSON_Parser::Fail(const char* message) {
    if (!error_) error_ = message;
    return nullptr;
}

void JSON_Parser::SkipSpace() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++pos_;
    }
}

std::unique_ptr<KJSON_Object> JSON_Parser::Parse(std::string& error) {
    // Resetting the message and the cursor lets the same parser read its text again.
    error.clear();
    error_ = nullptr;
    pos_ = 0;
    // Only a truly empty text gets kEmpty. Text that is only whitespace reaches ParseValue already
    // at the end and fails with kInvalidType.
    if (text_.empty()) {
        error = kEmpty;
        return nullptr;
    }
    SkipSpace();
    // With depth 1, "{}" passes, because ParseHash gets a budget of 0 for members it never reads.
    // "{"a":{}}" fails with kTooDeep at the inner brace.
    std::unique_ptr<KJSON_Object> value = ParseValue(depth_, kInvalidType);
    if (value) {
        SkipSpace();
        // Anything other than whitespace after the first complete value is refused. For example,
        // "01" ends the number at "0" and then fails here with kTrailing.
        if (!AtEnd()) {
            value.reset();
            Fail(kTrailing);
        }
    }
    if (!value && error_) error = error_;
    return value;
}

std::unique_ptr<KJSON_Object> JSON_Parser::ParseValue(unsigned depth_left, const char* at_end) {
    // at_end names what was left open: kHashNotClosed inside an object, kArrayNotClosed inside an
    // array, and kInvalidType at the top level.
    if (AtEnd()) return Fail(at_end);
    switch (text_[pos_]) {
        case '{':
            // The budget is checked before the bracket is consumed, so it counts containers
            // entered, not values.
            if (depth_left == 0) return Fail(kTooDeep);
            return ParseHash(depth_left - 1);
        case '[':
            if (depth_left == 0) return Fail(kTooDeep);
            return ParseArray(depth_left - 1);
        case '"': {
            std::string text;
            switch (ReadString(text)) {
                case StringResult::kOk:
                    return std::make_unique<KJSON_String>(std::move(text));
                case StringResult::kUnterminated:
                    return Fail(kStringNotEnded);
                // ReadUnicodeEscape has already recorded the exact message, so no second Fail is
                // made here.
                case StringResult::kBadEscape:
                    return nullptr;
            }
            return nullptr;
        }
        case '-':
            return ParseNumber();
        case 't':
        case 'f':
        case 'n':
            // ParseLiteral decides whether a whole word matches.
            return ParseLiteral();
        default:
            if (IsDigit(text_[pos_])) return ParseNumber();
            return Fail(kInvalidType);
    }
}

// `depth_left` is the budget for the members, this object's level already
// taken.
std::unique_ptr<KJSON_Object> JSON_Parser::ParseHash(unsigned depth_left) {
    ++pos_;  // '{'
    SkipSpace();
    // An empty object is handled before the loop, because the loop wants a quoted key first. As a
    // result a trailing comma, as in {"a":1,}, fails with kKeyNotQuoted.
    if (!AtEnd() && text_[pos_] == '}') {
        ++pos_;
        return std::make_unique<KJSON_Hash>();
    }
    // Members keep document order. A repeated name is appended again rather than replacing the
    // earlier member.
    std::vector<KJSON_Member> members;
    for (;;) {
        SkipSpace();
        if (AtEnd()) return Fail(kHashNotClosed);
        if (text_[pos_] != '"') return Fail(kKeyNotQuoted);
        std::string name;
        switch (ReadString(name)) {
            case StringResult::kOk:
                break;
            case StringResult::kUnterminated:
                // An unclosed key gets its own message instead of kStringNotEnded.
                return Fail(kKeyNotEnded);
            case StringResult::kBadEscape:
                return nullptr;
        }
        SkipSpace();
        if (AtEnd() || text_[pos_] != ':') return Fail(kNoColon);
        ++pos_;
        SkipSpace();
        // If the input runs out where the value should start, the object is reported as not
        // closed.
        std::unique_ptr<KJSON_Object> value = ParseValue(depth_left, kHashNotClosed);
        if (!value) return nullptr;
        members.push_back({std::move(name), std::move(value)});
        SkipSpace();
        if (AtEnd()) return Fail(kHashNotClosed);
        if (text_[pos_] == '}') {
            ++pos_;
            break;
        }
        // Any byte other than ',' or '}' after a value is reported as an unclosed object, as with
        // the missing comma in {"a":1 "b":2}.
        if (text_[pos_] != ',') return Fail(kHashNotClosed);
        ++pos_;
    }
    return std::make_unique<KJSON_Hash>(std::move(members));
}

std::unique_ptr<KJSON_Object> JSON_Parser::ParseArray(unsigned depth_left) {
    ++pos_;  // '['
    auto array = std::make_unique<KJSON_Array>();
    SkipSpace();
    if (!AtEnd() && text_[pos_] == ']') {
        ++pos_;
        return array;
    }
    for (;;) {
        SkipSpace();
        // A trailing comma, as in [1,], reaches ParseValue at ']' and fails there with
        // kInvalidType.
        std::unique_ptr<KJSON_Object> value = ParseValue(depth_left, kArrayNotClosed);
        if (!value) return nullptr;
        array->Append(std::move(value));
        SkipSpace();
        if (AtEnd()) return Fail(kArrayNotClosed);
        if (text_[pos_] == ']') {
            ++pos_;
            return array;
        }
        if (text_[pos_] != ',') return Fail(kArrayNotClosed);
        ++pos_;
    }
}

// Integers (no fraction, no exponent) must fit a signed 64-bit value; the
// rest are doubles. Both keep the text they were read from.
std::unique_ptr<KJSON_Object> JSON_Parser::ParseNumber() {
    // The scan follows the JSON number grammar. An optional minus comes first, then a single 0 or
    // a run of digits, then an optional fraction and exponent, each needing at least one digit. A
    // leading '+' is refused by ParseValue.
    const size_t start = pos_;
    auto digit_at = [this](size_t at) { return at < text_.size() && IsDigit(text_[at]); };
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (!digit_at(pos_)) return Fail(kInvalidType);
    // After a leading 0 no more digits are read, so "012" ends at "0" and the caller refuses what
    // is left.
    if (text_[pos_] == '0') {
        ++pos_;
    } else {
        while (digit_at(pos_)) ++pos_;
    }
    const size_t int_end = pos_;
    bool is_double = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        if (!digit_at(pos_)) return Fail(kInvalidType);
        while (digit_at(pos_)) ++pos_;
        is_double = true;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!digit_at(pos_)) return Fail(kInvalidType);
        while (digit_at(pos_)) ++pos_;
        is_double = true;
    }
    std::string text(text_.substr(start, pos_ - start));

    if (!is_double) {
        // The limit on the magnitude is 2^63 for a negative number and 2^63-1 otherwise, matching
        // the uneven range of int64_t.
        const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
        uint64_t magnitude = 0;
        for (size_t i = start + (negative ? 1 : 0); i < int_end; ++i) {
            uint64_t d = static_cast<uint64_t>(text_[i] - '0');
            // Checking before multiplying keeps magnitude*10+d within the limit, so the uint64_t
            // never wraps. In "9223372036854775808" the last 8 is refused, since
            // 922337203685477580 > (2^63-1-8)/10 = 922337203685477579. With a minus sign the bound
            // is 922337203685477580, so the same digits pass.
            if (magnitude > (limit - d) / 10) return Fail(negative ? kBelowMinimum : kAboveMaximum);
            magnitude = magnitude * 10 + d;
        }
        int64_t value =
            negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        return std::make_unique<KJSON_Number>(value, std::move(text));
    }

    // errno is cleared first because strtod_l sets it only on a range error.
    errno = 0;
    double value = strtod_l(text.c_str(), nullptr, CLocale());
    // Underflow gives zero or a denormal, which is fine; overflow does not.
    if (errno == ERANGE && std::isinf(value)) return Fail(kFloatOutOfRange);
    return std::make_unique<KJSON_Double>(value, std::move(text));
}

std::unique_ptr<KJSON_Object> JSON_Parser::ParseLiteral() {
    std::string_view rest = text_.substr(pos_);
    // Only the prefix is matched. "truex" consumes "true" and leaves "x" for the caller, which
    // then fails on it.
    if (rest.starts_with("true")) {
        pos_ += 4;
        return std::make_unique<KJSON_Boolean>(true);
    }
    if (rest.starts_with("false")) {
        pos_ += 5;
        return std::make_unique<KJSON_Boolean>(false);
    }
    if (rest.starts_with("null")) {
        pos_ += 4;
        return std::make_unique<KJSON_Null>();
    }
    return Fail(kInvalidType);
}

// A string ends at the first quote not escaped by a backslash. Runs of
// plain bytes are copied in one piece.
JSON_Parser::StringResult JSON_Parser::ReadString(std::string& out) {
    // Plain bytes are only counted here. A copy from run up to the cursor happens when a quote or
    // a backslash is met.
    ++pos_;  // opening quote
    size_t run = pos_;
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c == '"') {
            out.append(text_.substr(run, pos_ - run));
            ++pos_;
            return StringResult::kOk;
        }
        if (c != '\\') {
            ++pos_;
            continue;
        }
        out.append(text_.substr(run, pos_ - run));
        // A backslash as the last byte leaves no room for a closing quote.
        if (pos_ + 1 >= text_.size()) return StringResult::kUnterminated;
        char escaped = text_[pos_ + 1];
        // The cursor steps past both the backslash and the escaped byte first, so
        // ReadUnicodeEscape starts at the hex digits.
        pos_ += 2;
        switch (escaped) {
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case '0':
                out += '\0';
                break;
            case 'a':
                out += '\a';
                break;
            case 'u':
                if (!ReadUnicodeEscape(out)) return StringResult::kBadEscape;
                break;
            default:
                out += escaped;  // `"`, `\`, `/` and any other byte
        }
        run = pos_;
    }
    // The caller turns this into kStringNotEnded for a value or kKeyNotEnded for a key.
    return StringResult::kUnterminated;
}

bool JSON_Parser::ReadHex4(size_t at, unsigned& value) const {
    // Fewer than four bytes left fails rather than reading past the text.
    if (at + 4 > text_.size()) return false;
    value = 0;
    for (size_t i = at; i < at + 4; ++i) {
        int h = HexValue(text_[i]);
        if (h < 0) return false;
        // For example, "00e9" gives 0xE9.
        value = value * 16 + static_cast<unsigned>(h);
    }
    return true;
}

// pos_ is just after "\u". A high surrogate must be followed at once by the
// escape of a low surrogate; together they give one code point.
bool JSON_Parser::ReadUnicodeEscape(std::string& out) {
    unsigned unit = 0;
    if (!ReadHex4(pos_, unit)) {
        Fail(kBadUnicodeEscape);
        return false;
    }
    pos_ += 4;
    uint32_t cp = unit;
    // A low surrogate can never start a pair, so it is refused at once.
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        Fail(kLoneSurrogate);
        return false;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        unsigned low = 0;
        // The pair must be the very next six bytes. A high surrogate followed by anything else, or
        // by the escape of a unit that is not a low surrogate, is refused.
        bool paired = pos_ + 1 < text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u' &&
                      ReadHex4(pos_ + 2, low) && low >= 0xDC00 && low <= 0xDFFF;
        if (!paired) {
            Fail(kLoneSurrogate);
            return false;
        }
        cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        // Skips the second escape's backslash, its 'u' and its four digits.
        pos_ += 6;
    }
    AppendUTF8(out, cp);
    return true;
}

std::unique_ptr<KJSON_Object> KJSON_Object::FromString(std::string_view text, std::string& error,
                                                       unsigned depth) {
    // There is no encoding check here, so bytes that are not UTF-8 pass into strings unchanged.
    return JSON_Parser(text, depth).Parse(error);
}

std::unique_ptr<KJSON_Object> KJSON_Object::FromUTF8String(std::string_view text,
                                                           std::string& error, unsigned depth) {
    // UTF-16 and UTF-32 put a zero byte in the first four bytes of any
    // JSON text; UTF-8 never does. Any other text that is not UTF-8 (a
    // Latin-1 name, stray bytes) is refused whole rather than stored: once
    // in the configuration it could never be served back as JSON.
    if (!text.empty() &&
        (std::memchr(text.data(), 0, text.size() < 4 ? text.size() : 4) || !IsValidUTF8(text))) {
        error = kNotUTF8;
        return nullptr;
    }
    // An empty text passes the check above and gets kEmpty from Parse.
    return FromString(text, error, depth);
}

std::unique_ptr<KJSON_Object> ParseJSONBody(std::string_view body, JSONParseError& error) {
    std::string message;
    std::unique_ptr<KJSON_Object> value =
        KJSON_Object::FromUTF8String(body, message, kJSONMaxDepth);
    if (!value) {
        error.id = "json.parse_error";
        error.text =
            "Invalid JSON data: " + (message.empty() ? std::string("Parsing failed") : message);
    }
    return value;
}

}  // namespace vorn
