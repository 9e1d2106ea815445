// Must come before the PCRE2 header to select its 8-bit functions. RegEx owns one compiled
// pattern: moves hand it over and leave the source empty, Compile frees any old pattern first, and
// each Search builds and frees its own match data and limit context, so a compiled expression
// carries no state between matches.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "foundation/regex.h"

#include <pcre2.h>

#include <utility>

namespace vorn {

namespace {

// Bounds the work of one match; far above what any sane pattern needs on a
// property value or a status answer.
constexpr uint32_t kMatchLimit = 1000000;

pcre2_code* Code(void* p) {
    return static_cast<pcre2_code*>(p);
}

}  // namespace

RegEx::~RegEx() {
    Free();
}

RegEx::RegEx(RegEx&& other) noexcept : code_(std::exchange(other.code_, nullptr)) {}

RegEx& RegEx::operator=(RegEx&& other) noexcept {
    if (this != &other) {
        Free();
        code_ = std::exchange(other.code_, nullptr);
    }
    return *this;
}

void RegEx::Free() {
    if (code_) pcre2_code_free(Code(code_));
    code_ = nullptr;
}

int RegEx::Compile(std::string_view pattern, std::string& error, int options) {
    Free();
    uint32_t flags = PCRE2_DOLLAR_ENDONLY;
    if (options & kCaseless) flags |= PCRE2_CASELESS;
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()),
                                         pattern.size(), flags, &code, &offset, nullptr);
    if (!compiled) {
        PCRE2_UCHAR buffer[256];
        // The message length comes back, or a negative code on failure.
        int n = pcre2_get_error_message(code, buffer, sizeof buffer);
        error =
            n > 0 ? std::string(reinterpret_cast<const char*>(buffer), size_t(n)) : "unknown error";
        return -1;
    }
    code_ = compiled;
    return 0;
}

bool RegEx::Search(std::string_view subject) const {
    std::vector<std::string> unused;
    return Search(subject, unused);
}

bool RegEx::Search(std::string_view subject, std::vector<std::string>& groups) const {
    groups.clear();
    if (!code_) return false;
    // Sized from the pattern, so every capture group has a slot.
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(Code(code_), nullptr);
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    if (!data || !context) {
        pcre2_match_data_free(data);
        pcre2_match_context_free(context);
        return false;
    }
    pcre2_set_match_limit(context, kMatchLimit);
    // An empty view may carry a null pointer; the engine wants a real one.
    const char* bytes = subject.data() ? subject.data() : "";
    int rc = pcre2_match(Code(code_), reinterpret_cast<PCRE2_SPTR>(bytes), subject.size(), 0, 0,
                         data, context);
    if (rc > 0) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
        // rc counts pairs up to the last group that matched, and an unset group gives an empty
        // string.
        for (int i = 0; i < rc; ++i) {
            PCRE2_SIZE start = ovector[2 * i], end = ovector[2 * i + 1];
            groups.emplace_back(start == PCRE2_UNSET
                                    ? std::string_view()
                                    : std::string_view(bytes + start, end - start));
        }
        uint32_t captures = 0;
        pcre2_pattern_info(Code(code_), PCRE2_INFO_CAPTURECOUNT, &captures);
        // Adds empty strings for trailing groups that took no part: "(a)|(b)" on "a" gives rc 2,
        // and resizing to 3 adds the empty second group.
        groups.resize(size_t(captures) + 1);
    }
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    // A negative rc covers no match and errors such as reaching kMatchLimit.
    return rc >= 0;
}

}  // namespace vorn
