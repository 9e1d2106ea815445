// A connection to the system log under one identity. Only one identity can
// be open per process (openlog is process-wide), so at most one SysLog
// lives at a time.
#pragma once

#include <string>

namespace vorn {

class SysLog {
  public:
    // Opens the system log with the given identity, facility daemon, and
    // the process id on every line; falls back to the console when the
    // system log cannot be reached.
    explicit SysLog(std::string identity);
    virtual ~SysLog();
    SysLog(const SysLog&) = delete;
    SysLog& operator=(const SysLog&) = delete;

    // priority combines a facility and a level (LOG_DAEMON | LOG_INFO).
    virtual void Log(int priority, const char* text);

  protected:
    // For subclasses that record lines instead of sending them.
    SysLog() = default;

  private:
    std::string identity_;  // openlog keeps a pointer to it
    bool opened_ = false;
};

}  // namespace vorn
