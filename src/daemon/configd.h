// The daemon process: start-up, the main loop, and shutdown. Everything the
// worker owns hangs off this static class.
#pragma once

#include <csignal>
#include <memory>
#include <string>

#include "foundation/daemon_context.h"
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
    // What the worker lends to what it builds: the loop, the commit lock,
    // the settings snapshot, the tree, the logger and the paths.
    static DaemonContext context_;
};

}  // namespace vorn
