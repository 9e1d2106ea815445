/*
 * Formats a time as an HTTP date with gmtime_r and fixed English day and month names, so the text
 * never depends on the process locale or time zone.
 */
#include "http/http_date.h"

#include <cstdio>

namespace vorn {

namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string HttpDate(time_t when) {
    struct tm parts {};
    // A time that gmtime_r cannot break down yields an empty string, not a date.
    if (!gmtime_r(&when, &parts)) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                  kWeekdays[parts.tm_wday % 7], parts.tm_mday, kMonths[parts.tm_mon % 12],
                  parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

}  // namespace vorn
