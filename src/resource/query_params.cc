/*
 * Parses a request's query string into a sorted name-to-value table and answers lookups on it.
 * ParseParamString passes each unescaped pair to Add, where a later value under a name overwrites
 * an earlier one. ContainsQuery and ExtractQuery search with a string_view through the transparent
 * comparator, without building a string. The three list getters each read one fixed parameter and
 * split it at commas.
 */
#include "resource/query_params.h"

#include "resource/resource_path.h"

namespace vorn {

int QueryParams::ParseParamString(std::string_view text) {
    int result = 0;
    size_t start = 0;
    // The <= lets a trailing empty piece be visited; setting amp to size then makes start size +
    // 1, which ends the loop. For "a=1&b" the pieces are "a=1" and "b".
    while (start <= text.size()) {
        size_t amp = text.find('&', start);
        if (amp == std::string_view::npos) amp = text.size();
        std::string_view piece = text.substr(start, amp - start);
        start = amp + 1;
        // start is already past the "&" here, so skipping an empty piece such as the middle of
        // "a&&b" cannot loop forever.
        if (piece.empty()) continue;

        size_t eq = piece.find('=');
        std::string_view raw_name = piece.substr(0, eq);
        std::string_view raw_value =
            eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        std::string name, value;
        if (URLUnescape(raw_name, name) != 0 || URLUnescape(raw_value, value) != 0) {
            result = -1;
            continue;
        }
        Add(std::move(name), std::move(value));
    }
    return result;
}

void QueryParams::Add(std::string name, std::string value) {
    params_.insert_or_assign(std::move(name), std::move(value));
}

bool QueryParams::ContainsQuery(std::string_view name) const {
    return params_.find(name) != params_.end();
}

std::string QueryParams::ExtractQuery(std::string_view name) const {
    auto it = params_.find(name);
    return it == params_.end() ? std::string() : it->second;
}

std::vector<std::string> QueryParams::SplitList(std::string_view name) const {
    std::vector<std::string> items;
    auto it = params_.find(name);
    if (it == params_.end()) return items;
    std::string_view value = it->second;
    size_t start = 0;
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string_view::npos) comma = value.size();
        // comma > start drops empty items, so "x,,y," gives just x and y.
        if (comma > start) items.emplace_back(value.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

std::vector<std::string> QueryParams::GetShowExpertKeys() const {
    return SplitList(kShowExpertKeys);
}

std::vector<std::string> QueryParams::GetExpertKeys() const {
    return SplitList(kExpertKeys);
}

std::vector<std::string> QueryParams::GetCounterKeys() const {
    return SplitList(kCounters);
}

}  // namespace vorn
