/*
 * Implements name lookup, folding of repeated names, and compact serialization for the parsed JSON
 * classes. KJSON_Hash keeps members_ in document order and by_name_ as indexes into members_
 * sorted by name. The constructor builds and folds that index, LowerBound serves both GetChild and
 * Set, and ToString walks members_, so output keeps document order.
 */
#include "resource/kjson_object.h"

#include "foundation/decimal.h"
#include "foundation/rest_error.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

namespace vorn {

namespace {

// The compact form of a string for ToString: lower-case hexadecimal for
// the control bytes that have no short escape.
void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    AppendJSONEscaped(text, out, false);
    out += '"';
}

}  // namespace

// Example: members a:1, b:2, a:3 give by_name_ [0,2,1]. The run for "a" is indexes 0 and 2, so
// member 0 takes value 3 and member 2 is nulled and erased, leaving a:3, b:2.
KJSON_Hash::KJSON_Hash(std::vector<KJSON_Member> members) : members_(std::move(members)) {
    auto by_name = [this](uint32_t a, uint32_t b) { return members_[a].name < members_[b].name; };
    by_name_.resize(members_.size());
    std::iota(by_name_.begin(), by_name_.end(), 0u);
    // Stable, so that within a run of equal names the first entry is the
    // earliest member and the last entry the latest.
    std::stable_sort(by_name_.begin(), by_name_.end(), by_name);

    bool folded = false;
    for (size_t i = 0; i < by_name_.size();) {
        size_t j = i + 1;
        while (j < by_name_.size() && members_[by_name_[j]].name == members_[by_name_[i]].name) ++j;
        if (j - i > 1) {
            // Only a run longer than one is folded. The earliest member receives the latest value,
            // and every later duplicate is nulled for the erase below.
            members_[by_name_[i]].value = std::move(members_[by_name_[j - 1]].value);
            for (size_t k = i + 1; k < j; ++k) members_[by_name_[k]].value.reset();
            folded = true;
        }
        i = j;
    }
    if (!folded) return;

    // Values are never null otherwise, so a null one marks a folded member.
    std::erase_if(members_, [](const KJSON_Member& m) { return m.value == nullptr; });
    // Erasing shifted the surviving indexes, so the index is rebuilt from scratch. Names are now
    // unique, so an unstable sort gives the same order.
    by_name_.resize(members_.size());
    std::iota(by_name_.begin(), by_name_.end(), 0u);
    std::sort(by_name_.begin(), by_name_.end(), by_name);
}

size_t KJSON_Hash::LowerBound(std::string_view name) const {
    auto it = std::lower_bound(
        by_name_.begin(), by_name_.end(), name,
        [this](uint32_t index, std::string_view key) { return members_[index].name < key; });
    return static_cast<size_t>(it - by_name_.begin());
}

const KJSON_Object* KJSON_Hash::GetChild(std::string_view name) const {
    size_t pos = LowerBound(name);
    if (pos == by_name_.size() || members_[by_name_[pos]].name != name) return nullptr;
    return members_[by_name_[pos]].value.get();
}

void KJSON_Hash::Set(std::string name, std::unique_ptr<KJSON_Object> value) {
    size_t pos = LowerBound(name);
    if (pos < by_name_.size() && members_[by_name_[pos]].name == name) {
        members_[by_name_[pos]].value = std::move(value);
        return;
    }
    // The new index is members_.size() taken before push_back, which is the slot the member is
    // about to fill. Inserting it at pos keeps by_name_ sorted.
    by_name_.insert(by_name_.begin() + static_cast<std::ptrdiff_t>(pos),
                    static_cast<uint32_t>(members_.size()));
    members_.push_back({std::move(name), std::move(value)});
}

void KJSON_Hash::ToString(std::string& out) const {
    out += '{';
    bool first = true;
    // Every value is dereferenced here, so no member may hold a null value.
    for (const KJSON_Member& m : members_) {
        if (!first) out += ',';
        first = false;
        AppendQuoted(out, m.name);
        out += ':';
        m.value->ToString(out);
    }
    out += '}';
}

void KJSON_Array::ToString(std::string& out) const {
    out += '[';
    bool first = true;
    for (const auto& element : elements_) {
        if (!first) out += ',';
        first = false;
        element->ToString(out);
    }
    out += ']';
}

void KJSON_String::ToString(std::string& out) const {
    AppendQuoted(out, value_);
}

void KJSON_Number::ToString(std::string& out) const {
    if (!text_.empty()) {
        out += text_;
        return;
    }
    AppendDecimal(out, value_);
}

void KJSON_Double::ToString(std::string& out) const {
    if (!text_.empty()) {
        out += text_;
        return;
    }
    if (!std::isfinite(value_)) {
        out += "null";
        return;
    }
    char buf[40];
    auto res = std::to_chars(buf, buf + sizeof buf, value_);
    std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
    out += text;
    // to_chars gives the shortest text that reads back the same. For 2.0 that is "2", which would
    // reparse as an integer, so ".0" is added; "0.5" or "1e+300" already carry a point or
    // exponent.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

}  // namespace vorn
