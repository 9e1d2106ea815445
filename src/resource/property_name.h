// The name of a property: section, key and, for a field of a table
// property, a sub-key. One string holds the full name
// ("section/key" or "section/key/sub-key"); the three parts are views into
// it, so a name is cheap to hash and compare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorn {

class PropertyName {
  public:
    PropertyName() = default;
    // An empty `sub_key` means the name has none. Section and key must not
    // contain "/"; the names come from schemas and decoded documents, which
    // split at "/" before building a name.
    PropertyName(std::string_view section, std::string_view key, std::string_view sub_key = {});

    // Splits "section/key" or "section/key/sub-key" (everything after the
    // second "/" is the sub-key). Answers false, leaving `out` alone, for a
    // text without "/" or with an empty section or key.
    static bool Parse(std::string_view full, PropertyName& out);

    const std::string& Name() const { return full_; }
    std::string_view Section() const { return std::string_view(full_).substr(0, section_len_); }
    std::string_view Key() const {
        return std::string_view(full_).substr(section_len_ + 1, key_len_);
    }
    // Empty when the name has no sub-key.
    std::string_view SubKey() const {
        size_t start = section_len_ + 1 + key_len_ + 1;
        return start >= full_.size() ? std::string_view() : std::string_view(full_).substr(start);
    }
    bool HasSubKey() const { return section_len_ + 1 + key_len_ < full_.size(); }
    // The name without its sub-key: the table property a field belongs to.
    PropertyName WithoutSubKey() const { return PropertyName(Section(), Key()); }

    // Matches a selector such as those of the "expert_keys" query: one part
    // matches when it equals the section, the key or the sub-key; two parts
    // ("a/b") must equal section and key; three must equal all three. An
    // empty selector, or one with more than three parts, matches nothing.
    bool MatchesKey(std::string_view text) const;

    bool operator==(const PropertyName& other) const { return full_ == other.full_; }
    bool operator!=(const PropertyName& other) const { return full_ != other.full_; }
    // Output order (see SectionLess): section, then key, then sub-key.
    bool operator<(const PropertyName& other) const;

  private:
    std::string full_;
    uint32_t section_len_ = 0;
    uint32_t key_len_ = 0;
};

// The order in which sections are listed: "basic" before every other
// section, the others in byte-wise ascending order.
bool SectionLess(std::string_view a, std::string_view b);

struct PropertyNameHash {
    size_t operator()(const PropertyName& name) const {
        return std::hash<std::string>()(name.Name());
    }
};

}  // namespace vorn
