/*
 * Builds, parses, matches and orders property names held as one string plus two lengths. The
 * constructor lays out "section/key[/sub-key]" and records the section and key lengths, and the
 * header's accessors cut the parts from the string with them. Parse splits text and hands the
 * pieces to that constructor. MatchesKey compares a selector's parts with those views, and
 * operator< orders names by section through SectionLess.
 */
#include "resource/property_name.h"

namespace vorn {

PropertyName::PropertyName(std::string_view section, std::string_view key, std::string_view sub_key)
    : section_len_(static_cast<uint32_t>(section.size())),
      key_len_(static_cast<uint32_t>(key.size())) {
    // The two extra bytes are the separators, so with a sub-key the string is exactly that long:
    // "a", "b", "c" gives the 5 bytes "a/b/c".
    full_.reserve(section.size() + key.size() + sub_key.size() + 2);
    full_.append(section).append("/").append(key);
    if (!sub_key.empty()) full_.append("/").append(sub_key);
}

bool PropertyName::Parse(std::string_view full, PropertyName& out) {
    size_t first = full.find('/');
    // first == 0 rejects an empty section, as in "/key".
    if (first == std::string_view::npos || first == 0) return false;
    std::string_view rest = full.substr(first + 1);
    size_t second = rest.find('/');
    // With no second "/", substr(0, npos) takes the whole rest as the key: "net/dns" gives key
    // "dns" and no sub-key.
    std::string_view key = rest.substr(0, second);
    if (key.empty()) return false;
    std::string_view sub =
        second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
    out = PropertyName(full.substr(0, first), key, sub);
    return true;
}

bool PropertyName::MatchesKey(std::string_view text) const {
    if (text.empty()) return false;
    std::string_view parts[3];
    size_t count = 0;
    size_t start = 0;
    while (true) {
        size_t slash = text.find('/', start);
        // This is checked before storing a part, so a fourth part, as in "a/b/c/d", answers false
        // and never writes past parts.
        if (count == 3) return false;
        parts[count++] =
            text.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    switch (count) {
        case 1:
            return parts[0] == Section() || parts[0] == Key() ||
                   (HasSubKey() && parts[0] == SubKey());
        case 2:
            return parts[0] == Section() && parts[1] == Key();
        default:
            return parts[0] == Section() && parts[1] == Key() && parts[2] == SubKey();
    }
}

bool PropertyName::operator<(const PropertyName& other) const {
    std::string_view a = Section(), b = other.Section();
    // Only sections use the special order. Keys and sub-keys compare byte-wise.
    if (a != b) return SectionLess(a, b);
    if (Key() != other.Key()) return Key() < other.Key();
    return SubKey() < other.SubKey();
}

bool SectionLess(std::string_view a, std::string_view b) {
    if (a == b) return false;
    if (a == "basic") return true;
    if (b == "basic") return false;
    return a < b;
}

}  // namespace vorn
