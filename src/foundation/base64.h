// Base64 with the standard alphabet ("A-Za-z0-9+/") and '=' padding.
#pragma once

#include <string>
#include <string_view>

namespace vorn {

// How strictly Base64Decode reads its text.
struct Base64Rules {
    bool skip_whitespace;   // blanks, tabs, CR and LF anywhere are ignored
    bool padding_required;  // the text must be whole groups of four symbols
};

// An HTTP credential: no white space; the padding may be left out, but
// where present it completes the last group of four.
inline constexpr Base64Rules kBase64Compact{false, false};
// Key and certificate material: white space (line breaks) skipped, padding
// required.
inline constexpr Base64Rules kBase64Padded{true, true};

// Whole groups of four, padded with '=', without line breaks.
std::string Base64Encode(std::string_view bytes);

// Decodes `text` into `bytes`. Under either rules, at most two '=' and only
// at the end, and a last group of a single symbol is refused; bits left
// over below a whole byte are ignored. Returns false, with `bytes` empty,
// when `text` is not Base64 by `rules`.
bool Base64Decode(std::string_view text, std::string& bytes, Base64Rules rules);

}  // namespace vorn
