// What a crashing process can still say. A crash strikes anywhere, inside
// the allocator while it holds its lock included, so everything here is
// safe to run from a signal handler: no allocation, no locks, only write(2)
// to a descriptor opened beforehand and a stack walker readied at start-up.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace vorn {

// Text built in a fixed buffer without allocating; what does not fit is
// cut off.
class SafeText {
  public:
    static constexpr size_t kCapacity = 512;

    SafeText& Add(const char* text);
    SafeText& Add(long number);
    SafeText& AddHex(uintptr_t number);  // "0x" and lower-case digits
    const char* c_str() const { return buf_; }
    size_t size() const { return len_; }

  private:
    char buf_[kCapacity] = {};
    size_t len_ = 0;
};

class CrashLog {
  public:
    // Opens the file that crash lines are appended to, replacing any file
    // opened before, and readies what the signal-safe calls below need: the
    // stack walker (its first use loads code, which a crashing process must
    // never do) and the offset of local time, which is taken now and used
    // for every later line. False when the file cannot be opened; crash
    // lines then go only to standard error.
    static bool Open(const char* path);
    static void Close();

    // "[<date>] FATAL\t<tag>\t<text>\n" (no tag field for an empty tag) to
    // the file, the form of the error log's own lines, and without the date
    // to standard error while `to_console` holds. Signal-safe.
    static void Line(const char* tag, const char* text, bool to_console);
    // The stack of the calling thread, one frame a line, to the file (or to
    // standard error when no file is open). Signal-safe once Open has run.
    static void Stack();

    // Writes "[04/Dec/2026:06:19:00 +0000]" for `when` with the offset taken
    // by Open (UTC before) into `out`, NUL-terminated; returns its length.
    static constexpr size_t kDateSize = 32;
    static size_t FormatDate(time_t when, char (&out)[kDateSize]);
};

}  // namespace vorn
