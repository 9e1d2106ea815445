// The daemon process: start-up, the main loop, and shutdown. Everything the
// worker owns hangs off this static class.
#pragma once

#include <csignal>
#include <memory>
#include <string>

#include "foundation/daemon_context.h"
#include "foundation/future.h"
#include "foundation/ip_addr.h"
#include "foundation/multiplexer.h"
#include "foundation/queue.h"
#include "foundation/queue_lock.h"

namespace vorn {

class ConfigFile;
class EventdLogger;
class ResourceWatcher;

class ConfigD {
  public:
    static int Main(int argc, char** argv);

    static int ReadTMName(const std::string& root, std::string& name_or_error);
    static void RereadTMName();
    // The local traffic manager's file as the settings read it. Never
    // returns without one: a file that has gone gets one more try under the
    // name the link gives now, and after that the worker ends with its
    // phase as the exit status.
    static const ConfigFile& LocalTMConfig();
    [[noreturn]] static void StartupFatal(std::string_view message, bool free);
    static void FreeResources();

    // Listening ports of the REST API.
    static void RaiseListenPorts(bool first);
    static void LowerListenPorts();
    static void ResetListenPorts();
    static unsigned ReadRestPort();

    // The application firewall's REST service in the tree.
    static void CheckAFMProxyNeeded();
    static void UpdateAfmProxy();
    static unsigned ReadAFMRestPort();

    // Reactions to changes of the global settings, the local traffic
    // manager's file and the security settings.
    static void SettingsConfigChanged(bool (*changed)(std::string_view key));
    static void LocalTMConfigChanged(bool (*changed)(std::string_view key));
    static void SecurityConfigChanged(bool (*changed)(std::string_view key));
    // Registers the watchers of the objects the daemon reacts to.
    static void SetupWatchers();

    // Builds the resource tree (and, from disk, its configuration).
    static void CreateResourceHierarchy(bool from_disk);
    // The other members' status proxies, in step with the traffic managers;
    // with `soon`, from the loop's next pass.
    static void SetupStatisticsProxies(bool soon = false);
    static void AddStatisticsProxy(const std::string& name, const IPAddr& address);

    static void EventLoop();
    static void OncePerSecond();
    static void CheckOnDiskConfiguration();

    static Queue* MainQueue() { return queue_.get(); }
    static const DaemonContext& Context() { return context_; }

    static volatile sig_atomic_t stop_requested;
    static volatile sig_atomic_t child_exited;
    static volatile sig_atomic_t hangup;

  private:
    static int Worker(int argc, char** argv, int detach_fd);
    static void InstallSignals();
    static void ReapChildren();
    static void LoopPass(int max_seconds, int max_millis);
    // Every fatal end: the text and the stack first, by means safe in a
    // signal handler, then once per process a dump of the state, cut short
    // by an alarm should it block.
    static void FatalHook(const char* text);
    static ResourceWatcher* WatchLocalTM();
    static ResourceWatcher* WatchActiveConfig();
    // Points the error log, and the crash lines, at the configured file.
    static void UseLogFile();
    static void ChooseWildcardAddress();
    static void RaiseWildcardAddress(bool first);
    static int StartListenPort(const IPAddr& address, std::string& error);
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
    static IPAddr wildcard_;
};

}  // namespace vorn
