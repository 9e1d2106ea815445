// The daemon process: start-up, the main loop, and shutdown. Everything the
// worker owns hangs off this static class.
#pragma once

#include <csignal>
#include <memory>
#include <string>

#include "foundation/future.h"
#include "foundation/multiplexer.h"
#include "foundation/queue.h"
#include "foundation/queue_lock.h"

namespace vorn {

class EventdLogger;

class ConfigD {
  public:
    static int Main(int argc, char** argv);

    static int ReadTMName(const std::string& root, std::string& name_or_error);
    static void RereadTMName();
    static std::string TempConfigScratchDir();
    [[noreturn]] static void StartupFatal(std::string_view message, bool free);
    static void FreeResources();
    static EventdLogger* GetEventdLogger() { return logger_.get(); }

    // Listening ports of the REST API.
    static void RaiseListenPorts(bool first);
    static void LowerListenPorts();
    static void ResetListenPorts();
    static unsigned ReadRestPort();

    // Reactions to changes of the global settings, the local traffic
    // manager's file and the security settings.
    static void SettingsConfigChanged(bool (*changed)(std::string_view key));
    static void LocalTMConfigChanged(bool (*changed)(std::string_view key));
    static void SecurityConfigChanged(bool (*changed)(std::string_view key));

    // Builds the resource tree (and, from disk, its configuration).
    static void CreateResourceHierarchy(bool from_disk);

    static void EventLoop();
    static void OncePerSecond();
    static void CheckOnDiskConfiguration();

    // Waits synchronously for a future by running the loop itself, at most
    // BlockForFutureMax() whole seconds. 0: finished before the time ran
    // out; 1: finished in the pass in which it ran out; 2: timed out (the
    // future is cancelled).
    enum BlockFutureResults { kBlockFinished = 0, kBlockFinishedLate = 1, kBlockTimedOut = 2 };
    template <typename T>
    static int BlockForFuture(Future<T>* future);

    static const std::string& Root() { return root_; }
    static const std::string& InternalDir() { return internal_dir_; }
    static const std::string& ConfDir() { return conf_dir_; }
    static const std::string& LocalTMName() { return tm_name_; }
    static unsigned Port() { return port_; }
    static Multiplexer* MX() { return mx_.get(); }
    static Queue* MainQueue() { return queue_.get(); }
    static QueueLock* CommitLock() { return commit_lock_.get(); }
    static int Phase() { return phase_; }

    static volatile sig_atomic_t stop_requested;
    static volatile sig_atomic_t child_exited;
    static volatile sig_atomic_t hangup;

  private:
    static int Worker(int argc, char** argv, int detach_fd);
    static void InstallSignals();
    static void ReapChildren();
    static void LoopPass(int max_seconds, int max_millis);
    static void FatalHook(const std::string& text);
    static bool RaiseWidecardAddress(bool first);
    static int StartListenPort(const class IPAddr& address, std::string& error);
    static void DisplayStartupMessage(bool first, const std::string& host, bool loopback,
                                      const std::string& error);
    static void BadShutdown(int sig, siginfo_t* info, void* ctx);

    static std::string root_, internal_dir_, pid_file_, conf_dir_, afm_conf_path_, tm_name_;
    static unsigned port_;
    static bool port_from_cmdline_;
    static bool daemonize_;
    static unsigned maxfds_;
    static int phase_;
    static std::unique_ptr<EventdLogger> logger_;
    static std::unique_ptr<Multiplexer> mx_;
    static std::unique_ptr<Queue> queue_;
    static std::unique_ptr<QueueLock> commit_lock_;
};

int BlockForFutureMaxSeconds();

template <typename T>
int ConfigD::BlockForFuture(Future<T>* future) {
    bool done = false;
    auto* waiter = new IgnoreFutureResult<T>(&done);
    future->RegisterAndStart(waiter);
    const int64_t start = Clock::Coarse();
    const int64_t limit = BlockForFutureMaxSeconds();
    int result = kBlockFinished;
    while (!done) {
        bool out_of_time = Clock::Coarse() - start > limit;
        LoopPass(0, 10);
        if (out_of_time) {
            result = done ? kBlockFinishedLate : kBlockTimedOut;
            break;
        }
    }
    delete waiter;  // cancels the future if it is still pending
    return result;
}

}  // namespace vorn
