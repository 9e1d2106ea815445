/*
 * Formats log lines and routes them to a process-wide logger or to standard error, and keeps debug
 * levels, globally and per named area. ConstructLogLine joins the level name, the non-empty tags
 * and the prefixed message with tabs, cleaning each piece. Error uses the given logger, else the
 * global one, else writes the line itself to descriptor 2.
 */
#include "foundation/log.h"

#include <unistd.h>

#include <charconv>
#include <cstring>
#include <map>
#include <string>

namespace vorn {

bool Logger::detached = false;

namespace {
Logger* g_logger = nullptr;
std::string g_prefix;

// Control characters are dropped so that a message can never forge a second
// log line; tabs would split fields, so they become spaces. Newlines stay:
// each sink decides how to carry them.
void AppendClean(std::string& out, std::string_view text) {
    // Bytes from 128 up pass through, so UTF-8 text survives; only bytes below 32 other than
    // newline are dropped.
    for (unsigned char c : text) {
        if (c == '\t')
            out += ' ';
        else if (c == '\n' || c >= 32)
            out += static_cast<char>(c);
    }
}
}  // namespace

// Tags past kMaxTags are ignored.
Tags::Tags(std::initializer_list<Tag> list) {
    int i = 0;
    for (Tag t : list) {
        if (i == kMaxTags) break;
        tag[i++] = t;
    }
}

std::string_view LevelName(int level) {
    switch (level) {
        case FATAL:
            return "FATAL";
        case DOS:
            return "DOS";
        case SSL:
            return "SSL";
        case WARN:
            return "WARN";
        case INFO:
            return "INFO";
        default:
            return "SERIOUS";
    }
}

// WARN with one tag "db", an empty prefix and message "slow" gives "WARN\tdb\tslow".
std::string ConstructLogLine(int level, std::string_view message, const Tags& tags) {
    std::string line(LevelName(level));
    for (Tag t : tags.tag) {
        if (t.empty()) continue;
        line += '\t';
        AppendClean(line, t);
    }
    line += '\t';
    AppendClean(line, g_prefix);
    AppendClean(line, message);
    return line;
}

std::string LogDate(time_t when) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm;
    localtime_r(&when, &tm);
    char zone[16];
    strftime(zone, sizeof zone, "%z", &tm);
    const char* month = (tm.tm_mon >= 0 && tm.tm_mon < 12) ? kMonths[tm.tm_mon] : "???";
    char buf[64];
    snprintf(buf, sizeof buf, "[%02d/%s/%04d:%02d:%02d:%02d %s]", tm.tm_mday, month,
             tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
    return buf;
}

void SetErrorPrefix(std::string_view prefix) {
    g_prefix = prefix;
}

// Nothing is printed once detached is set; write errors are ignored.
void Logger::ToConsole(int, std::string_view line) {
    if (detached) return;
    std::string out(line);
    out += '\n';
    ssize_t n = ::write(2, out.data(), out.size());
    (void)n;
}

void SetGlobalLogger(Logger* logger) {
    g_logger = logger;
}
Logger* GlobalLogger() {
    return g_logger;
}

void Error(int level, std::string_view message, const Tags& tags, Logger* logger) {
    if (!logger) logger = g_logger;
    if (logger) {
        logger->Log(level, message, tags);
        return;
    }
    // This fallback writes even when detached is set, unlike Logger::ToConsole.
    std::string line = ConstructLogLine(level, message, tags);
    line += '\n';
    ssize_t n = ::write(2, line.data(), line.size());
    (void)n;
}

namespace {
int g_debug_level = 0;
std::map<std::string, int, std::less<>>& DebugAreas() {
    static std::map<std::string, int, std::less<>> areas;
    return areas;
}
}  // namespace

void SetDebugLevel(int level, std::string_view area) {
    if (area.empty())
        g_debug_level = level;
    else
        DebugAreas()[std::string(area)] = level;
}

// An area with its own level overrides the global one; any other area, and the empty one, falls
// back to it.
int DebugLevel(std::string_view area) {
    auto& areas = DebugAreas();
    auto it = areas.find(area);
    return it == areas.end() ? g_debug_level : it->second;
}

// Takes "N" for the global level or "area:N", split at the last colon: "a:b:2" sets area "a:b",
// and ":2" has an empty area and so sets the global level. An empty number or trailing characters
// are refused.
bool SetDebugLevelFromOption(std::string_view option) {
    std::string_view area, level = option;
    if (size_t colon = option.rfind(':'); colon != std::string_view::npos) {
        area = option.substr(0, colon);
        level = option.substr(colon + 1);
    }
    int value = 0;
    auto [end, ec] = std::from_chars(level.data(), level.data() + level.size(), value);
    if (ec != std::errc() || end != level.data() + level.size() || level.empty()) return false;
    SetDebugLevel(value, area);
    return true;
}

}  // namespace vorn
