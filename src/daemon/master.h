// The master process: it only watches the worker and starts it again when
// it crashes, giving up after repeated crashes during start-up.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"

namespace vorn {

class Multiplexer;
class Queue;
class EventdLogger;

class Master {
  public:
    // Forks the master. Returns in the child (the first worker) once the
    // master is ready; never returns in the master.
    static void ForkMasterProcess(int argc, char** argv, bool daemonize, int detach_fd);

    Master(int argc, char** argv, int maxfds, bool daemonize);
    ~Master();

    int WritePidFile(const char* argv0);
    void EventLoop();
    bool ShouldRespawn();
    bool LaunchConfigD();

    static constexpr unsigned kCrashLimit = 5;
    static constexpr unsigned kStartupWindow = 15;

  private:
    void BuildArgs(int argc, char** argv);
    void Log(const std::string& text, const char* tag = "");
    void Reap();

    std::unique_ptr<Multiplexer> mx_;
    std::unique_ptr<Queue> queue_;
    std::unique_ptr<EventdLogger> logger_;
    unsigned crash_count_ = 0;
    Timer launch_timer_;
    std::vector<std::string> child_args_;
    std::string internal_dir_;
};

}  // namespace vorn
