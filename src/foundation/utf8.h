// UTF-8 well-formedness. Names and values that reach a JSON document must be
// UTF-8; these tell a well-formed sequence from stray bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace vorn {

// Length of the well-formed UTF-8 sequence that starts `text` (1 to 4), or
// 0 when its first byte does not begin one: a continuation byte, C0, C1 or
// F5..FF, a sequence cut short, an overlong form, a UTF-16 surrogate
// (U+D800..U+DFFF) or a code point above U+10FFFF. `text` must not be empty.
size_t UTF8SequenceLength(std::string_view text);

// True when the whole of `text` is well-formed UTF-8 (the empty text is).
bool IsValidUTF8(std::string_view text);

}  // namespace vorn
