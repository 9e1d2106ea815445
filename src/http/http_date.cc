#include "http/http_date.h"

#include <cstdio>

namespace vorn {

namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr unsigned kRead = 1, kCreate = 2, kModify = 4, kDelete = 8;

}  // namespace

std::string HttpDate(time_t when) {
    struct tm parts {};
    if (!gmtime_r(&when, &parts)) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                  kWeekdays[parts.tm_wday % 7], parts.tm_mday, kMonths[parts.tm_mon % 12],
                  parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

std::string AllowHeader(unsigned operations) {
    std::string line = "Allow: ";
    bool first = true;
    auto add = [&](const char* methods) {
        if (!first) line += ", ";
        line += methods;
        first = false;
    };
    if (operations & kRead) add("GET, HEAD");
    if (operations & (kCreate | kModify)) add("PUT");
    if (operations & kDelete) add("DELETE");
    line += "\r\n";
    return line;
}

}  // namespace vorn
