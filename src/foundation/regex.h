// Regular expressions: PCRE2 (8-bit) patterns compiled once and matched
// against byte strings, for validators and for parsing the answers of the
// traffic manager's internal service.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class RegEx {
  public:
    // Options of Compile, or-ed together.
    enum Option : int {
        kCaseless = 1,  // letters match either case
    };

    RegEx() = default;
    ~RegEx();
    RegEx(RegEx&& other) noexcept;
    RegEx& operator=(RegEx&& other) noexcept;
    RegEx(const RegEx&) = delete;
    RegEx& operator=(const RegEx&) = delete;

    // Compiles `pattern`. Returns 0, or -1 with the compiler's message in
    // `error` (and the expression left empty). "$" matches only at the very
    // end of the subject, never before a final line feed.
    int Compile(std::string_view pattern, std::string& error, int options = 0);
    bool IsCompiled() const { return code_ != nullptr; }

    // Whether the pattern matches somewhere in `subject`. A match that runs
    // into the engine's backtracking limit counts as no match, so that a
    // pathological pattern cannot stall the daemon.
    bool Search(std::string_view subject) const;
    // The same, and on a match `groups` holds the whole match followed by
    // each capture group (empty for a group that took no part).
    bool Search(std::string_view subject, std::vector<std::string>& groups) const;

  private:
    void Free();
    void* code_ = nullptr;  // pcre2_code_8
};

}  // namespace vorn
