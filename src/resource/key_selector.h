// Which expert properties a request selects, from its query string:
// "show_expert_keys" names keys to show in documents, "expert_keys" names
// keys (by section, key or sub-key, see PropertyName::MatchesKey) that may
// be both shown and changed.
#pragma once

#include <string>
#include <vector>

#include "resource/property_json.h"
#include "resource/property_name.h"

namespace vorn {

class QueryParams;

class KeySelector {
  public:
    // A null `query` selects nothing.
    explicit KeySelector(const QueryParams* query);

    // Whether an expert property or field is written in a document: a
    // "show_expert_keys" entry equals the name's sub-key (its key when it
    // has none) or is "_all_", or an "expert_keys" entry matches the name.
    bool ShouldOutput(const PropertyName& name) const;
    // Whether a request may change an expert property: only the
    // "expert_keys" entries count.
    bool Allowed(const PropertyName& name) const;

    // ShouldOutput as a function for the value and schema writers; `this`
    // must outlive it.
    ShouldOutputFn AsFunction() const;

    static constexpr std::string_view kAll = "_all_";

  private:
    std::vector<std::string> show_expert_keys_;
    std::vector<std::string> expert_keys_;
};

}  // namespace vorn
