/*
 * Wraps the process-wide openlog, syslog and closelog calls: the constructor opens, Log writes,
 * and the destructor closes.
 */
#include "foundation/syslog.h"

#include <syslog.h>

namespace vorn {

SysLog::SysLog(std::string identity) : identity_(std::move(identity)) {
    openlog(identity_.c_str(), LOG_PID | LOG_CONS | LOG_NDELAY, LOG_DAEMON);
    opened_ = true;
}

SysLog::~SysLog() {
    if (opened_) closelog();
}

void SysLog::Log(int priority, const char* text) {
    // Passing text through "%s" keeps any % in it from being read as a format directive.
    syslog(priority, "%s", text);
}

}  // namespace vorn
