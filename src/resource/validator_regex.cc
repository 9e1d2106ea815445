// Holds one compiled PCRE2 pattern behind an opaque pointer that the object owns and frees.
// Compile replaces whatever pattern was held, and Search runs one bounded match against a subject.
// Moves hand the pattern over and leave the source empty, so each pattern is freed once. The
// code-unit width must be defined before pcre2.h is included, because it selects the 8-bit API.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "resource/validator_regex.h"

#include <pcre2.h>

#include <utility>

namespace vorn {

namespace {

// Bounds the work of one match; far above what any sane configuration
// pattern needs on a property value.
constexpr uint32_t kMatchLimit = 1000000;

// code_ is stored untyped, so every engine call goes through this cast.
pcre2_code* Code(void* p) {
    return static_cast<pcre2_code*>(p);
}

}  // namespace

ValidatorRegex::~ValidatorRegex() {
    Free();
}

// The source is left with a null code_, so its destructor frees nothing.
ValidatorRegex::ValidatorRegex(ValidatorRegex&& other) noexcept
    : code_(std::exchange(other.code_, nullptr)) {}

ValidatorRegex& ValidatorRegex::operator=(ValidatorRegex&& other) noexcept {
    // Without this guard a self-move would free the pattern it is about to keep.
    if (this != &other) {
        Free();
        code_ = std::exchange(other.code_, nullptr);
    }
    return *this;
}

void ValidatorRegex::Free() {
    if (code_) pcre2_code_free(Code(code_));
    code_ = nullptr;
}

int ValidatorRegex::Compile(std::string_view pattern, std::string& error) {
    // The old pattern is freed first, so after a failed compile the object holds none and Search
    // returns false.
    Free();
    int code = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_DOLLAR_ENDONLY makes $ match only at the very end of the subject, not also before a
    // final newline.
    pcre2_code* compiled =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                      PCRE2_DOLLAR_ENDONLY, &code, &offset, nullptr);
    if (!compiled) {
        PCRE2_UCHAR buffer[256];
        // A negative return, meaning the message could not be had, falls back to "unknown error".
        int n = pcre2_get_error_message(code, buffer, sizeof buffer);
        error =
            n > 0 ? std::string(reinterpret_cast<const char*>(buffer), size_t(n)) : "unknown error";
        return -1;
    }
    code_ = compiled;
    return 0;
}

bool ValidatorRegex::Search(std::string_view subject) const {
    if (!code_) return false;
    // Match data and limits are made per call and freed on every path, so the object itself is
    // never changed by a search.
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
    // Start offset 0 and no options: a match may begin anywhere unless the pattern anchors itself.
    // No match and hitting kMatchLimit both give a negative rc, hence false.
    int rc = pcre2_match(Code(code_), reinterpret_cast<PCRE2_SPTR>(bytes), subject.size(), 0, 0,
                         data, context);
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    return rc >= 0;
}

}  // namespace vorn
