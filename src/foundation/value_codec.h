// Text encodings of configuration values in key/value files. These are the
// rules shared by the configuration library (ConfigFile) and the resource
// loader and writer, so that both sides agree on every byte. All functions
// are pure: no I/O, no logging.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// A "blank" in a configuration file: every byte of value 32 or less (space,
// tab, CR, NUL and the other control bytes).
inline bool IsConfigBlank(unsigned char c) {
    return c <= 32;
}

// Removes blanks from both ends.
std::string_view TrimConfigBlanks(std::string_view text);

// Booleans: "y"/"yes" are true, "n"/"no" false, in any case. Returns false
// (leaving `out` alone) for any other text.
bool ParseConfigBoolean(std::string_view text, bool& out);
// The stored form: "yes" or "no".
std::string_view FormatConfigBoolean(bool value);

// Integers: an optional "+" or "-" followed by at least one decimal digit
// and nothing else. Returns false for other text and for values outside
// the 64-bit signed range. Callers narrow to their own range.
bool ParseConfigInteger(std::string_view text, int64_t& out);

// A finite decimal floating-point number (optional sign, digits, optional
// fraction and exponent) and nothing else. Infinities, NaN and hexadecimal
// forms are refused.
bool ParseConfigDouble(std::string_view text, double& out);

// Undoes shell escapes: backslash-n gives LF, backslash-x gives x for any
// other byte x. A backslash at the very end is kept as it is.
std::string ShellUnescape(std::string_view text);

// Reads a list value into its elements (appended to `out`):
//  - blanks and commas between elements are skipped;
//  - an element that starts with ' or " runs to the next unescaped
//    occurrence of that quote (or, without one, to the end of the value);
//  - any other element ends at the first unescaped space, tab or comma;
//  - a backslash protects the next byte in both forms, and each element's
//    text is then shell-unescaped;
//  - empty elements are dropped.
// An opening quote that is the last byte of the value (a lone quote, for
// instance) makes the value invalid: returns false and `out` is unchanged.
bool ReadConfigList(std::string_view text, std::vector<std::string>& out);

// Escapes one list or set element so that ReadConfigList gives it back:
// a backslash goes before each of & ; ` ' " | ? ~ < > ^ ( ) [ ] { } $ and
// backslash, LF is written as backslash-n, asterisks stay bare; the result is
// wrapped in double quotes when the element holds a comma or a blank other
// than LF.
std::string EscapeListElement(std::string_view element);

// The stored form of a list or set: escaped elements joined by one space.
std::string JoinConfigList(const std::vector<std::string>& elements);

// Freeform strings: every byte other than A-Z, a-z, 0-9, "-", "." and "_"
// becomes "%XX" (upper-case hex), except that LF becomes "&", so a
// multi-line text is stored on one line.
std::string EncodeFreeform(std::string_view text);

// Reverses EncodeFreeform: "&" gives LF and "%XX" (either case) gives the
// byte. A "%" not followed by two hexadecimal digits is kept as it is, so
// hand-written text is never refused.
std::string DecodeFreeform(std::string_view text);

// Primary keys of table rows inside storage keys. Letters, digits and
// - . _ ! # $ % & ' ( ) * + , / : ; = ? @ [ ] stay as they are; LF becomes
// "&"; every other byte becomes "%XX". This is the stored form other
// programs read, so it is kept although it is not one-to-one.
std::string EncodeTablePrimaryKey(std::string_view key);

// Reverses EncodeTablePrimaryKey as far as it can: "%XX" gives the byte and
// "&" is read as itself.
std::string DecodeTablePrimaryKey(std::string_view text);

}  // namespace vorn
