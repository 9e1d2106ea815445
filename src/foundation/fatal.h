// Broken invariants and unrecoverable errors. Every fatal path of the
// process goes through one hook, which the daemon installs at start-up to
// unlink its PID file, log the text and dump its state.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vorn {

using FatalHook = std::function<void(const std::string& text)>;
void SetFatalHook(FatalHook hook);

// Formats "<message> at <file>:<line>", calls the hook (or writes to standard
// error without one) and exits with status 1.
[[noreturn]] void FatalInternal(std::string_view message, const char* file, int line);

}  // namespace vorn

#define VORN_ASSERT(cond)                                                                   \
    do {                                                                                    \
        if (!(cond)) ::vorn::FatalInternal("Assertion failed: " #cond, __FILE__, __LINE__); \
    } while (0)

#define VORN_FATAL(msg) ::vorn::FatalInternal((msg), __FILE__, __LINE__)
