// The daemon's logger. Lines go to the console until the process detaches,
// and to the event daemon; when the event daemon cannot take them they land
// in the fallback error file, each prefixed with the log date.
#pragma once

#include <string>
#include <string_view>

#include "foundation/log.h"

namespace vorn {

class Multiplexer;

class EventdLogger : public Logger {
  public:
    // root is the installation root that "%vornhome%" stands for.
    explicit EventdLogger(std::string root);
    ~EventdLogger() override;

    void Log(int level, std::string_view message, const Tags& tags) override;
    // Sends each line of the message synchronously; used by fatal paths and
    // the master, so that the text is out before the process ends.
    void BlockingLog(int level, std::string_view message, Tag t1, Tag t2 = {});
    // From here on writes are driven by the multiplexer.
    void InitAsyncLogging(Multiplexer* mx);
    bool HasWritesRemaining() const { return false; }

    // The fallback file; "%vornhome%" is replaced by the installation root.
    // Empty restores the default "%vornhome%/brix/log/errors".
    void SetFallbackFile(std::string_view path);
    const std::string& FallbackFile() const { return fallback_path_; }
    void SetLevel(int level) { level_ = level; }
    void SetConsole(bool on) { console_ = on; }

  private:
    void Emit(int level, const std::string& line);
    void WriteFallback(const std::string& line);

    std::string root_;
    std::string fallback_path_;
    int level_ = INFO;
    bool console_ = true;
    Multiplexer* mx_ = nullptr;
};

}  // namespace vorn
