// Integers as decimal text, independent of the locale.
#pragma once

#include <charconv>
#include <concepts>
#include <string>

namespace vorn {

// Appends `value` in decimal: a '-' for negative values, no padding.
template <std::integral T>
requires(!std::same_as<T, bool>) void AppendDecimal(std::string& out, T value) {
    char buf[24];  // 20 digits of a 64-bit value and a sign
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

}  // namespace vorn
