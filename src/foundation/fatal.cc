#include "foundation/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace vorn {
namespace {
FatalHook& Hook() {
    static FatalHook hook;
    return hook;
}
bool g_in_fatal = false;
}  // namespace

void SetFatalHook(FatalHook hook) {
    Hook() = std::move(hook);
}

void FatalInternal(std::string_view message, const char* file, int line) {
    const char* base = strrchr(file, '/');
    std::string text(message);
    text += " at ";
    text += base ? base + 1 : file;
    text += ':';
    text += std::to_string(line);
    // A fault inside the hook must not recurse into it.
    if (Hook() && !g_in_fatal) {
        // Set before the call, so a second fatal error raised from inside the hook writes to
        // standard error instead.
        g_in_fatal = true;
        Hook()(text);
    } else {
        text += '\n';
        ssize_t n = ::write(2, text.data(), text.size());
        (void)n;
    }
    // _exit skips atexit handlers and static destructors, so the process ends even when the hook
    // returns.
    _exit(1);
}

}  // namespace vorn
