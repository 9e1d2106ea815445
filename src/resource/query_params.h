// The query string of a request: parameter names and their values.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class QueryParams {
  public:
    using Table = std::map<std::string, std::string, std::less<>>;

    // Parses "name=value&name2&..." (the text after "?"). Each piece is split
    // at its first "=" (no "=": empty value) and both halves URL-unescaped;
    // a repeated name keeps its last value; empty pieces are skipped. A piece
    // that does not unescape is dropped and makes the result -1, while the
    // other pieces are still stored. 0 otherwise.
    int ParseParamString(std::string_view text);

    // Stores a value, replacing any earlier one under the name.
    void Add(std::string name, std::string value);
    bool ContainsQuery(std::string_view name) const;
    // The value, or empty when the name is absent.
    std::string ExtractQuery(std::string_view name) const;

    // The comma-separated items of "show_expert_keys", "expert_keys" and
    // "counters"; empty items are skipped, and an absent or empty parameter
    // gives an empty list.
    std::vector<std::string> GetShowExpertKeys() const;
    std::vector<std::string> GetExpertKeys() const;
    std::vector<std::string> GetCounterKeys() const;

    const Table& Params() const { return params_; }
    void Clear() { params_.clear(); }

    // Names the daemon acts on.
    static constexpr std::string_view kMetadata = "metadata";
    static constexpr std::string_view kShowExpertKeys = "show_expert_keys";
    static constexpr std::string_view kExpertKeys = "expert_keys";
    static constexpr std::string_view kCounters = "counters";

  private:
    std::vector<std::string> SplitList(std::string_view name) const;

    Table params_;
};

}  // namespace vorn
