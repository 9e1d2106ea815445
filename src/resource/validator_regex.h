// Regular expressions for validators: PCRE2 (8-bit) patterns compiled once
// and matched against whole byte strings.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vorn {

class ValidatorRegex {
  public:
    ValidatorRegex() = default;
    ~ValidatorRegex();
    ValidatorRegex(ValidatorRegex&& other) noexcept;
    ValidatorRegex& operator=(ValidatorRegex&& other) noexcept;
    ValidatorRegex(const ValidatorRegex&) = delete;
    ValidatorRegex& operator=(const ValidatorRegex&) = delete;

    // Compiles `pattern`. Returns 0, or -1 with the compiler's message in
    // `error` (and the expression left empty). "$" matches only at the very
    // end of the subject, never before a final line feed.
    int Compile(std::string_view pattern, std::string& error);
    bool IsCompiled() const { return code_ != nullptr; }

    // Whether the pattern matches somewhere in `subject`. A match that runs
    // into the engine's backtracking limit counts as no match, so that a
    // pathological pattern cannot stall the daemon.
    bool Search(std::string_view subject) const;

  private:
    void Free();
    void* code_ = nullptr;  // pcre2_code_8
};

}  // namespace vorn
