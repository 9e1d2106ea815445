/*
 * Copies a request's two expert-key lists out of its query parameters and answers per property
 * name; AsFunction hands ShouldOutput to the JSON writers, so the selector must stay alive while
 * they run.
 */
#include "resource/key_selector.h"

#include "resource/query_params.h"

namespace vorn {

KeySelector::KeySelector(const QueryParams* query) {
    if (!query) return;
    show_expert_keys_ = query->GetShowExpertKeys();
    expert_keys_ = query->GetExpertKeys();
}

bool KeySelector::ShouldOutput(const PropertyName& name) const {
    std::string_view own = name.HasSubKey() ? name.SubKey() : name.Key();
    for (const std::string& entry : show_expert_keys_) {
        // A "show_expert_keys" entry must equal the text exactly; matching by section or key
        // happens only through the "expert_keys" entries that Allowed checks.
        if (entry == own || entry == kAll) return true;
    }
    return Allowed(name);
}

bool KeySelector::Allowed(const PropertyName& name) const {
    for (const std::string& entry : expert_keys_) {
        if (name.MatchesKey(entry)) return true;
    }
    return false;
}

ShouldOutputFn KeySelector::AsFunction() const {
    return [this](const PropertyName& name) { return ShouldOutput(name); };
}

}  // namespace vorn
