// Diagnostic logging: severity levels, tags, the line format, and the
// process-wide logger that Error() writes through.
#pragma once

#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vorn {

enum ErrLevel : int {
    FATAL = 1,
    SERIOUS = 2,
    DOS = 3,
    SSL = 4,
    WARN = 5,
    INFO = 6,
};

// Name of a level as it appears in log lines; unknown levels read "SERIOUS".
std::string_view LevelName(int level);

// A short lower-case identifier attached to a message ("configdfatal").
// At most six are carried; empty ones are skipped.
using Tag = std::string_view;
constexpr int kMaxTags = 6;

struct Tags {
    Tag tag[kMaxTags] = {};
    Tags() = default;
    Tags(std::initializer_list<Tag> list);
};

// "<LEVEL>[\t<tag>]...\t<prefix><message>"; control characters are removed
// except that a tab becomes a space and a newline is kept.
std::string ConstructLogLine(int level, std::string_view message, const Tags& tags);

// "[04/Dec/2026:06:19:00 +0000]" in local time.
std::string LogDate(time_t when);

// Text put in front of every message of this process (empty unless set).
void SetErrorPrefix(std::string_view prefix);

class Logger {
  public:
    virtual ~Logger() = default;
    virtual void Log(int level, std::string_view message, const Tags& tags) = 0;

    // Prints a finished line to standard error unless the process has
    // detached from its terminal.
    static void ToConsole(int level, std::string_view line);
    static bool detached;
};

// Installs the logger that Error() uses; nullptr restores the default,
// which writes each line to descriptor 2.
void SetGlobalLogger(Logger* logger);
Logger* GlobalLogger();

// Debug tracing: extra messages, off (level 0) unless asked for on the
// command line. A level set for a named area ("http") applies to it; the
// global level to every area without its own.
void SetDebugLevel(int level, std::string_view area = {});
int DebugLevel(std::string_view area);
// Sets a level from the command-line form "[AREA:]LEVEL"; false (nothing
// set) when LEVEL is not a decimal number.
bool SetDebugLevelFromOption(std::string_view option);

// The common entry for every diagnostic message of the daemon.
void Error(int level, std::string_view message, const Tags& tags = {}, Logger* logger = nullptr);

template <typename... T>
inline void Error(int level, std::string_view message, Tag t0, T... more) {
    Error(level, message, Tags{t0, Tag(more)...});
}

}  // namespace vorn
