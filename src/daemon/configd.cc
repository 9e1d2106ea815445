#include "daemon/configd.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "cluster/tm_config_replicate.h"
#include "cluster/tm_config_update.h"
#include "daemon/accept_socket.h"
#include "daemon/eventd_logger.h"
#include "daemon/master.h"
#include "foundation/audit_log.h"
#include "foundation/branding.h"
#include "foundation/config_file.h"
#include "foundation/crash_log.h"
#include "foundation/dns.h"
#include "foundation/fatal.h"
#include "foundation/kgetopt.h"
#include "foundation/log.h"
#include "foundation/process.h"
#include "foundation/process_runner.h"
#include "http/http_connection.h"
#include "http/session.h"
#include "http/session_user.h"
#include "http/storage_manager.h"
#include "peer/afm_proxy.h"
#include "peer/afm_state.h"
#include "peer/configd_amp_request.h"
#include "peer/mirrored_proxy_resources.h"
#include "peer/proxy_connection.h"
#include "peer/statistics_proxies.h"
#include "resource/resource_hierarchy.h"
#include "resource/resource_path.h"
#include "schema/config_types.h"
#include "status/status_dir.h"
#include "storage/afm_config.h"
#include "storage/api_version.h"
#include "storage/backups.h"
#include "storage/configd_settings.h"
#include "storage/disk_writer.h"
#include "storage/resource_config.h"
#include "storage/resource_config_dir.h"
#include "storage/resource_watcher.h"
#include "tls/crypto.h"
#include "tls/x509_key_pair.h"

namespace vorn {

volatile sig_atomic_t ConfigD::stop_requested = 0;
volatile sig_atomic_t ConfigD::child_exited = 0;
volatile sig_atomic_t ConfigD::hangup = 0;
std::string ConfigD::root_, ConfigD::internal_dir_, ConfigD::pid_file_, ConfigD::conf_dir_,
    ConfigD::afm_conf_path_, ConfigD::tm_name_;
unsigned ConfigD::port_ = 0;
bool ConfigD::port_from_cmdline_ = false;
bool ConfigD::daemonize_ = true;
unsigned ConfigD::maxfds_ = 1048576;
int ConfigD::phase_ = 1;
std::unique_ptr<EventdLogger> ConfigD::logger_;
std::unique_ptr<Multiplexer> ConfigD::mx_;
std::unique_ptr<Queue> ConfigD::queue_;
std::unique_ptr<QueueLock> ConfigD::commit_lock_;
DaemonContext ConfigD::context_;
IPAddr ConfigD::wildcard_ = IPAddr::AnyIPv4();

namespace {
ResourceHierarchy g_tree;

// The local member's status directory, once the tree is built.
StatusDir* LocalStatus() {
    return dynamic_cast<StatusDir*>(g_tree.local_status);
}

// The resolver that the context lends.
std::unique_ptr<DNS> g_dns;
// The proxies of the other members under the status directory.
std::unique_ptr<StatisticsProxies> g_statistics_proxies;

// The application firewall's settings node, and its service's proxy node.
AFMConfig* AfmConfigNode() {
    return dynamic_cast<AFMConfig*>(g_tree.TypeDirectory(AFMConfig::kTypeURLName));
}
std::unique_ptr<AfmProxy> g_afm_proxy;

// The listening sockets, by the address they are bound to.
std::map<IPAddr, std::unique_ptr<AcceptSocket>> g_listeners;
std::vector<std::string> g_bind_ips;

constexpr std::string_view kDebugArea = "configd";
constexpr int kCrashSignals[] = {SIGILL, SIGABRT, SIGBUS, SIGSEGV, SIGFPE};
// How long a crashing worker may spend on its dump before the alarm ends it.
constexpr unsigned kCrashDumpSeconds = 3;

// The settings files are read only while no change is being committed: a
// change made through the REST API holds the commit lock until its file is
// on disk, so a scan that waits for the lock sees the whole change and never
// a file half-way through being replaced. The watchers of the settings
// objects ask at the head of the line, so that such a change takes effect as
// soon as its request is done; the once-per-second tick asks at the tail,
// for edits by other programs. At most one request waits at each end.
class SettingsScan : public FutureCallback<QueueLock::Handle> {
  public:
    void Request(const DaemonContext& ctx, bool front) {
        if (waiting_[front]) return;
        waiting_[front] = true;
        ctx.commit_lock->GetLock(front)->RegisterAndStart(*ctx.queue, this, front);
    }
    void Cancel() {
        CancelFutures();
        waiting_[0] = waiting_[1] = false;
    }
    // The handle holds the lock until this returns.
    void FutureComplete(const Future<QueueLock::Handle>&, int front,
                        const QueueLock::Handle&) override {
        waiting_[front] = false;
        ConfigDSettings::Scan(conf_dir);
    }
    void FutureFailed(const Future<QueueLock::Handle>&, int front, int, std::string_view) override {
        waiting_[front] = false;
    }
    std::string conf_dir;

  private:
    bool waiting_[2] = {false, false};
};
SettingsScan g_settings_scan;

// The watchers of the start-up, kept so that they can be moved or stopped.
ResourceWatcher* g_local_tm_watcher = nullptr;
ResourceWatcher* g_active_watcher = nullptr;
}  // namespace

namespace {

const char kUsage[] =
    "\nUsage: vorn.configd [OPTION]... \n"
    "  -p, --port=PORT       Bind to specific port\n"
    "  -v, --version         Prints the program version\n"
    "  -z, --nodaemonize     Run in foreground\n"
    "  -s, --nomaster        Run without master process\n"
    "  -h, --help            Prints this help message\n";

void PrintBanner() {
    printf("%s %s REST Daemon, Copyright (C) %s %s\n", Branding::VendorShortName(),
           Branding::ProductShortName(), Branding::CopyrightYear(), Branding::CopyrightOwner());
    printf("%s\n", Branding::VersionString());
    fflush(stdout);
}

bool ParseUnsigned(const std::string& text, unsigned& out) {
    if (text.empty() || text.size() > 10) return false;
    unsigned long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + unsigned(c - '0');
    }
    if (v > 0xffffffffUL) return false;
    out = unsigned(v);
    return true;
}

void OnStop(int) {
    ConfigD::stop_requested = 1;
}
void OnChild(int) {
    ConfigD::child_exited = 1;
}
void OnHangup(int) {
    ConfigD::hangup = 1;
}
void OnAlarm(int) {}

// The once-per-second housekeeping, re-inserted by itself after each run.
class OncePerSecondEvent : public QueueObject {
  public:
    void QueueEvent(int) override {
        entry = nullptr;
        ConfigD::OncePerSecond();
        Schedule();
    }
    void Schedule() { entry = ConfigD::MainQueue()->Insert("OncePerSec", this, 0, 1); }
    void Cancel() {
        if (entry) ConfigD::MainQueue()->Delete(entry);
        entry = nullptr;
    }
    QueueEntry* entry = nullptr;
};
OncePerSecondEvent g_once_per_second;

}  // namespace

int ConfigD::Main(int argc, char** argv) {
    KGetOpt opts(argc, argv,
                 {{"debug", 'd', '-', true},
                  {"help", 'h', '-', false},
                  {"version", 'v', '-', false},
                  {"port", 'p', '-', true},
                  {"application", 'a', '-', false},
                  {"nodaemonize", 'z', '-', false},
                  {"nomaster", 's', '-', false},
                  {"maxblock", 'b', '-', true}});
    bool with_master = true;
    std::string arg;
    for (int c; (c = opts.Next(arg)) != -1;) {
        switch (c) {
            case 'd':
                SetDebugLevelFromOption(arg);
                break;
            case 'h':
                PrintBanner();
                fputs(kUsage, stdout);
                return 0;
            case 'v':
                PrintBanner();
                return 0;
            case 'p':
                if (!ParseUnsigned(arg, port_)) {
                    fputs(kUsage, stderr);
                    return 1;
                }
                port_from_cmdline_ = true;
                break;
            case 'z':
                daemonize_ = false;
                break;
            case 's':
                daemonize_ = false;
                with_master = false;
                break;
            case 'b': {
                unsigned n = 0;
                if (!ParseUnsigned(arg, n)) {
                    fputs(kUsage, stderr);
                    return 1;
                }
                ConfigDSettings::SetBlockForFutureMax(int(n));
                break;
            }
            default:  // 'a', '?', ':'
                fputs(kUsage, stderr);
                return 1;
        }
    }
    if (getenv("RESTD_NO_RESTART")) with_master = false;

    if (!GetVornHome(argv[0], root_)) {
        fprintf(stderr, "VORNHOME not set\n");
        return 1;
    }

    int detach_fd = -1;
    if (daemonize_) {
        std::string err;
        detach_fd = ProcessDetach1(err);
        if (detach_fd < 0) {
            fprintf(stderr, "REST API: Failed to daemonize (1): %s\n", err.c_str());
            return 1;
        }
    }
    if (with_master) Master::ForkMasterProcess(argc, argv, daemonize_, detach_fd);
    return Worker(argc, argv, detach_fd);
}

int ConfigD::Worker(int, char** argv, int detach_fd) {
    // 1. Every fatal path unlinks the PID file and dumps the state.
    SetFatalHook([](const std::string& text) { FatalHook(text.c_str()); });
    // 2. Banner. (The schema registers itself statically.)
    PrintBanner();

    // 3. Logging, the internal directory and the PID file.
    logger_ = std::make_unique<EventdLogger>(root_);
    SetGlobalLogger(logger_.get());
    CrashLog::Open(logger_->FallbackFile().c_str());
    internal_dir_ = root_ + "/brix/internal-configd";
    context_.logger = logger_.get();
    context_.home = root_;
    context_.internal_dir = internal_dir_;
    pid_file_ = internal_dir_ + "/pid";
    {
        std::string err;
        int rc =
            DoPidFile(internal_dir_, "pid", "REST API", getpid(), argv[0], {"master-pid"}, err);
        if (rc == 10) {
            fprintf(stderr, "%s\n", err.c_str());
            pid_file_.clear();  // it is the other worker's
            exit(10);
        }
        if (rc != 0) {
            std::string path = pid_file_;
            pid_file_.clear();
            StartupFatal("Failed to write PID file to '" + path + "': " + err + " (VORNHOME='" +
                             root_ + "')",
                         false);
        }
    }

    // 4. Signals only set flags; crash signals go to the bad-shutdown path.
    InstallSignals();

    // 5. Paths and the local traffic manager's name.
    conf_dir_ = root_ + "/brix/conf";
    afm_conf_path_ = conf_dir_ + "/vornafm.conf";
    context_.conf_dir = conf_dir_;
    if (ReadTMName(root_, tm_name_) != 0) StartupFatal(tm_name_, false);

    // 6. The wildcard address of the listening sockets.
    ChooseWildcardAddress();

    // 7. Configuration library and the start-up settings.
    ConfigDSettings::Declare();
    ConfigDSettings::SetReactions(SettingsConfigChanged, LocalTMConfigChanged,
                                  SecurityConfigChanged);
    ConfigDSettings::SetLocalTMName(tm_name_);
    ConfigDSettings::Scan(conf_dir_);
    context_.settings = &ConfigDSettings::Current();
    maxfds_ = ConfigDSettings::MaxFDs();
    UseLogFile();

    // 8. Limits.
    long limit = ProcessMaximise(long(maxfds_));
    if (limit < long(maxfds_)) {
        Error(WARN,
              "The REST API was unable to increase the FD limit to the configured maximum. "
              "Instead increased to: " +
                  std::to_string(limit),
              "restfdmaximizefailed");
    }

    // 9. The loop's machinery and the commit lock.
    mx_ = Multiplexer::Create(int(limit), Multiplexer::kPoll);
    queue_ = std::make_unique<Queue>(101);
    commit_lock_ = std::make_unique<QueueLock>("Commit");
    context_.mx = mx_.get();
    context_.queue = queue_.get();
    context_.commit_lock = commit_lock_.get();
    context_.loop_pass = &LoopPass;
    g_settings_scan.conf_dir = conf_dir_;

    // 10. The audit log; asynchronous event logging from here on.
    AuditLog::OpenLog(mx_.get(), root_);
    logger_->InitAsyncLogging(mx_.get());

    // 11. The crypto provider and the key pairs of the REST port.
    {
        std::string err;
        if (Crypto::Initialize(err) != 0) StartupFatal(err, false);
        if (LoadSSLKeys(root_, err) != 0) StartupFatal(err, false);
        AcceptSocket::SetKeyPairs(*GetAdminKeyPair(), *GetControlKeyPair());
    }

    // 12. Watchers, asynchronous DNS, authentication and the HTTP layer's
    // machinery, then the resource tree.
    ResourceWatcher::Init();
    g_dns = DNS::Create(mx_.get(), queue_.get());
    context_.dns = g_dns.get();
    SDInfo::Load(root_);
    ConfigdAmpFactory::createFactory(
        mx_.get(), queue_.get(), conf_dir_,
        [] {
            return AmpEndpoint{context_.settings->ClusterCommsPort,
                               context_.settings->ClusterCommsBindIP};
        },
        context_.dns);
    AfmState::SetHooks({queue_.get(), [] { return ConfigDSettings::Current().AfmEnabled; },
                        [] { CheckAFMProxyNeeded(); }});
    CreateResourceHierarchy(true);

    // 13. The configuration must be there and must let the REST API run.
    if (!ConfigDSettings::LocalTMLoaded())
        StartupFatal("Could not read the local traffic manager settings (" + conf_dir_ + "/brixs/" +
                         tm_name_ + ")",
                     true);
    if (!ConfigDSettings::SettingsLoaded())
        StartupFatal("Could not read the settings file (" + conf_dir_ + "/settings.cfg)", true);
    if (!ConfigDSettings::RestEnabled()) {
        printf("REST API is disabled, shutting down\n");
        fflush(stdout);
        FreeResources();
        unlink(pid_file_.c_str());
        return 20;
    }
    if (!ConfigDSettings::AllowUpdate()) {
        printf("REST API has been disabled remotely, shutting down\n");
        fflush(stdout);
        FreeResources();
        unlink(pid_file_.c_str());
        return 20;
    }

    // 14. The port, the listening sockets and the allow list.
    if (!port_from_cmdline_) port_ = ReadRestPort();
    SetupWatchers();
    RaiseListenPorts(true);
    AcceptSocket::SetupSSLSockets();
    AcceptSocket::SetAllowList(ConfigDSettings::ControlAllow());
    AuditLog::SetAuditlogViaEventD(ConfigDSettings::AuditViaEventd());
    AuditLog::SetAuditlogViaSyslog(ConfigDSettings::AuditViaSyslog());

    // 15. The replicator.
    TMConfigReplicate::OpenReplicator(context_);

    // 16. Detach from the terminal and release the launching process.
    if (detach_fd >= 0) {
        std::string err;
        int odd = -1;
        if (!ProcessDetach2(detach_fd, err, odd))
            StartupFatal("Failed to daemonize (2): " + err, true);
        Logger::detached = true;
        if (odd >= 0)
            Error(WARN, "REST API failed to close FD " + std::to_string(odd), "configdfdclose");
    }

    // 17. Run until told to stop.
    g_once_per_second.Schedule();
    phase_ = 2;
    EventLoop();
    phase_ = 3;
    g_once_per_second.Cancel();
    Error(INFO, "REST API is shutting down with pid " + std::to_string(getpid()), "stoprest");
    FreeResources();
    unlink(pid_file_.c_str());
    logger_->StopAsyncLogging();
    context_.logger = nullptr;
    logger_.reset();
    return 0;
}

void ConfigD::InstallSignals() {
    struct {
        int sig;
        void (*handler)(int);
    } plain[] = {{SIGTERM, OnStop},  {SIGINT, OnStop},   {SIGCHLD, OnChild}, {SIGHUP, OnHangup},
                 {SIGALRM, OnAlarm}, {SIGPIPE, SIG_IGN}, {SIGURG, SIG_IGN}};
    for (auto& p : plain) {
        if (!SignalSetup(p.sig, p.handler))
            StartupFatal("Unable to set handler for signal " + std::to_string(p.sig), false);
    }
    for (int sig : kCrashSignals) {
        if (!ExtendedSignalSetup(sig, BadShutdown, sig == SIGABRT))
            StartupFatal("Unable to set extended handler for signal " + std::to_string(sig), false);
    }
}

int ConfigD::ReadTMName(const std::string& root, std::string& out) {
    std::string link = root + "/brix/global.cfg";
    char buf[1024];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n < 0) {
        out = "Failed to read $VORNHOME/brix/global.cfg symlink: ";
        out += errno == EINVAL ? "File isn't a symlink" : strerror(errno);
        return -1;
    }
    std::string target(buf, size_t(n));
    size_t slash = target.rfind('/');
    if (slash == std::string::npos) {
        out = "Invalid $VORNHOME/brix/global.cfg symlink: " + target;
        return -1;
    }
    out = target.substr(slash + 1);
    return 0;
}

void ConfigD::RereadTMName() {
    std::string name;
    if (ReadTMName(root_, name) != 0 || name == tm_name_) return;
    tm_name_ = name;
    ConfigDSettings::SetLocalTMName(tm_name_);
    // The watcher follows the member's new file.
    if (g_local_tm_watcher) {
        g_local_tm_watcher->StopWatcher();
        g_local_tm_watcher = WatchLocalTM();
    }
}

const ConfigFile& ConfigD::LocalTMConfig() {
    if (const ConfigFile* file = ConfigDSettings::LocalTMFile()) return *file;
    // A file that is being replaced, or a member renamed under the link, may
    // be found on a second look.
    Error(INFO, "Failed to read local configuration (" + tm_name_ + "), Re-trying");
    RereadTMName();
    if (const ConfigFile* file = ConfigDSettings::LocalTMFile()) return *file;
    // Without it the REST API cannot know its own port. A worker that ends
    // this way while running (phase 2) is started again by the master.
    const std::string text = "REST API: Failed to read local configuration (" + tm_name_ + ")";
    if (logger_)
        logger_->BlockingLog(FATAL, text, "configdfatal");
    else
        fprintf(stderr, "%s\n", text.c_str());
    const int status = phase_;
    FreeResources();
    if (!pid_file_.empty()) unlink(pid_file_.c_str());
    exit(status);
}

void ConfigD::StartupFatal(std::string_view message, bool free) {
    std::string text = "REST API: " + std::string(message);
    if (free) FreeResources();
    if (logger_)
        logger_->BlockingLog(FATAL, text, "configdstartfatal");
    else
        fprintf(stderr, "%s\n", text.c_str());
    if (!pid_file_.empty()) unlink(pid_file_.c_str());
    exit(1);
}

void ConfigD::LoopPass(int max_seconds, int max_millis) {
    int seconds = max_seconds, millis = max_millis;
    queue_->FirstTime(seconds, millis);
    mx_->Poll(seconds, millis);
    queue_->Process();
    ReapChildren();
}

void ConfigD::EventLoop() {
    while (!stop_requested) {
        LoopPass(3, 0);
        CheckOnDiskConfiguration();
    }
}

void ConfigD::ReapChildren() {
    if (!child_exited) return;
    child_exited = 0;
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0)
        ProcessRunner::IsProcessRunnerPID(pid, status);
}

void ConfigD::OncePerSecond() {
    HTTPConnection::CheckTimeouts();
    ProxyConnection::CheckTimeoutsAndDeletions();
    ProcessRunner::CheckAllRunnersLive();
    AuditLog::OpenLog();
    Session::ExpireSessions();
    g_settings_scan.Request(context_, false);
    if (context_.dns) context_.dns->RefreshHostsExpiringIn(2);
    AfmState::CheckCache(false);
}

void ConfigD::CheckOnDiskConfiguration() {
    if (hangup) {
        hangup = 0;
        StorageManager::SignalledHUP();
    }
    if (StorageManager::ReadPending() && StorageManager::SolicitReloadConfig()) {
        ConfigDSettings::Scan(conf_dir_);
        SDInfo::Load(root_);
        // One reaction per object of a whole reload would be noise: the
        // watcher of the whole configuration sits the reload out.
        if (g_active_watcher) g_active_watcher->StopWatcher();
        CreateResourceHierarchy(true);
        g_active_watcher = WatchActiveConfig();
        if (StorageManager::ConfigReloaded()) HTTPConnection::ConfigurationReadFromDisk();
    }
}

void ConfigD::FreeResources() {
    if (!mx_) return;
    LowerListenPorts();
    HTTPConnection::DrainConnections(true);
    TMConfigReplicate::SystemShuttingDown();
    g_settings_scan.Cancel();
    // Let requests in flight, child programs and sessions finish, for five
    // seconds at most; from the fourth second on, connections are cut.
    // Sessions end once no request is active: a request in flight may still
    // need its session.
    Timer t;
    t.Start();
    while ((HTTPConnection::ActiveRequests() > 0 || ProcessRunner::RunnerCount() > 0 ||
            Session::SessionCount() > 0 || AuditLog::HasWritesPending() ||
            logger_->HasWritesRemaining()) &&
           t.ElapsedSeconds() < 5) {
        if (t.ElapsedSeconds() >= 4) HTTPConnection::CloseAllConnections();
        if (HTTPConnection::ActiveRequests() == 0) Session::CloseAllSessions();
        LoopPass(0, 10);
    }
    HTTPConnection::CloseAllConnections();
    ProxyConnection::CheckTimeoutsAndDeletions(true);
    Session::CloseAllSessions();
    SessionUser::ShutdownAuthentication();
    AuditLog::CloseLog();
    if (StatusDir* status = LocalStatus()) status->Shutdown();
    AfmState::Reset();
    g_afm_proxy.reset();
    ConfigdAmpFactory::destroyFactory();
    TMConfigUpdate::Abandon();
    TMConfigReplicate::FinalReplicate();
    TMConfigReplicate::CloseReplicator();
    mx_->RunDeferredDeletes();
    AcceptSocket::FreeSSLSockets();
    FreeSSLKeys();
    Crypto::Release();
    g_statistics_proxies.reset();
    // Look-ups answered while it goes must not start new ones.
    context_.dns = nullptr;
    g_dns.reset();
    g_local_tm_watcher = g_active_watcher = nullptr;
    ResourceWatcher::Shutdown();
    context_.root = nullptr;
    g_tree = ResourceHierarchy();
}

void ConfigD::CreateResourceHierarchy(bool from_disk) {
    const bool first = !g_tree.root;
    if (first) {
        ResourceHierarchyOptions options;
        options.conf_dir = conf_dir_;
        options.local_cluster_name = tm_name_;
        options.make_type = [](const ConfigTypeInfo& type, const std::string& disk_path) {
            return MakeConfigTypeNode(type, disk_path);
        };
        options.make_local_status = [] { return std::make_unique<StatusDir>(kLocalStatusName); };
        g_tree = BuildResourceHierarchy(options);
        g_tree.root->SetDaemonContext(&context_);
        if (g_tree.local_status) InstallBackupsDirectory(*g_tree.local_status, context_);
        context_.root = g_tree.root.get();
    }
    if (from_disk) {
        // Every type in table order; a type that cannot be read keeps what
        // it had and the others still load.
        for (const ConfigTypeInfo& type : GeneratedConfigTypes()) {
            Resource* node = g_tree.TypeDirectory(type.url_name);
            std::string error;
            if (node && LoadConfigNodeFromDisk(*node, error) != 0)
                Error(WARN,
                      "REST API: could not load '" + std::string(type.url_name) + "': " + error,
                      "restreload");
        }
        if (StatusDir* status = LocalStatus()) status->LoadFromDisk();
    }
    if (first) g_afm_proxy = std::make_unique<AfmProxy>(context_, g_tree.api, AfmConfigNode());
    CheckAFMProxyNeeded();
    // The older API versions mirror what was loaded; a reload removes
    // objects without telling the watchers, so the views are brought in
    // step afterwards.
    if (first) {
        if (Resource* settings = g_tree.TypeDirectory("global_settings"))
            MirroredProxyResources::CreateResources(*g_tree.root, *settings);
        APIVersion::Setup(g_tree.tm);
    } else {
        APIVersion::NextUpdatedAll(g_tree.tm);
    }
    SetupStatisticsProxies();
}

void ConfigD::SetupStatisticsProxies(bool soon) {
    if (!g_tree.root) return;
    if (!g_statistics_proxies) g_statistics_proxies = std::make_unique<StatisticsProxies>(context_);
    Resource* tms = g_tree.TypeDirectory("traffic_managers");
    if (soon)
        g_statistics_proxies->SetupSoon(g_tree.status, tms, tm_name_);
    else
        g_statistics_proxies->Setup(g_tree.status, tms, tm_name_);
}

void ConfigD::AddStatisticsProxy(const std::string& name, const IPAddr& address) {
    if (g_statistics_proxies) g_statistics_proxies->AddStatisticsProxy(name, address);
}

void ConfigD::CheckAFMProxyNeeded() {
    if (g_afm_proxy) g_afm_proxy->CheckAFMProxyNeeded();
}

void ConfigD::UpdateAfmProxy() {
    if (g_afm_proxy) g_afm_proxy->UpdateAfmProxy();
}

unsigned ConfigD::ReadAFMRestPort() {
    return g_afm_proxy ? g_afm_proxy->ReadAFMRestPort() : 0;
}

unsigned ConfigD::ReadRestPort() {
    LocalTMConfig();
    return ConfigDSettings::RestPort();
}

void ConfigD::DisplayStartupMessage(bool first, const std::string& host, bool loopback,
                                    const std::string& error) {
    std::string text = "REST API ";
    if (!error.empty()) text += "not ";
    text += first ? "started: " : "restarted: ";
    text += loopback ? "http://" : "https://";
    text += host;
    if (port_ != 443) text += ":" + std::to_string(port_);
    text += "/";
    if (!error.empty()) text += " - " + error;
    Error(error.empty() ? INFO : WARN, text, first ? "reststart" : "restchange");
}

int ConfigD::StartListenPort(const IPAddr& address, std::string& error) {
    auto sock = std::make_unique<AcceptSocket>(context_, port_, address);
    if (sock->Start(error) != 0) return -1;
    g_listeners[address] = std::move(sock);
    return 0;
}

void ConfigD::ChooseWildcardAddress() {
    // "::" takes IPv4 clients too, as mapped addresses, so a host with IPv6
    // listens there; a host without keeps the IPv4 wildcard.
    int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return;
    int off = 0;
    setsockopt(probe, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    if (bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0)
        wildcard_ = IPAddr::AnyIPv6();
    else
        Error(SERIOUS,
              "On IPv6 host but cannot set unspecified IP address to ::", "setipv6anyfail");
    close(probe);
}

void ConfigD::RaiseWildcardAddress(bool first) {
    std::string error;
    StartListenPort(wildcard_, error);
    char host[256] = "localhost";
    gethostname(host, sizeof host - 1);
    DisplayStartupMessage(first, host, false, error);
    if (!error.empty()) StartupFatal(error, true);
}

void ConfigD::RaiseListenPorts(bool first) {
    context_.rest_port = port_;
    g_bind_ips = ConfigDSettings::RestBindIPs();
    if (g_bind_ips.empty() ||
        std::find(g_bind_ips.begin(), g_bind_ips.end(), "*") != g_bind_ips.end()) {
        RaiseWildcardAddress(first);
        return;
    }
    int raised = 0;
    for (const std::string& text : g_bind_ips) {
        IPAddr address;
        std::string error;
        if (!IPAddr::Parse(text, address))
            error = "Invalid IP Address";
        else if (StartListenPort(address, error) == 0)
            ++raised;
        std::string host = address.IsIPv6() ? "[" + text + "]" : text;
        DisplayStartupMessage(first, host, text == "127.0.0.1" || text == "::1", error);
    }
    if (raised == 0) StartupFatal("Unable to raise any Bind IPAddrs", true);
}

void ConfigD::LowerListenPorts() {
    g_listeners.clear();
}

void ConfigD::ResetListenPorts() {
    LowerListenPorts();
    if (!port_from_cmdline_) port_ = ReadRestPort();
    RaiseListenPorts(false);
}

void ConfigD::SettingsConfigChanged(bool (*changed)(std::string_view)) {
    if (phase_ != 2) return;
    if (!ConfigDSettings::RestEnabled()) stop_requested = 1;
    if (ConfigDSettings::Changed(changed, SettingReaction::kFlushAuthCache))
        SessionUser::FlushAuthenticationCache();
    if (ConfigDSettings::Changed(changed, SettingReaction::kReapplyTLS))
        AcceptSocket::SetupSSLSockets();
    if (ConfigDSettings::Changed(changed, SettingReaction::kRestartNeeded) &&
        ConfigDSettings::MaxFDs() != maxfds_)
        Error(WARN, "The REST API must be restarted to apply the new maximum FD limit.",
              "restrequiresrestart");
    UseLogFile();
    AuditLog::SetAuditlogViaEventD(ConfigDSettings::AuditViaEventd());
    AuditLog::SetAuditlogViaSyslog(ConfigDSettings::AuditViaSyslog());
    if (ConfigDSettings::Changed(changed, SettingReaction::kRecheckFirewall))
        AfmState::CheckCache(true);
}

void ConfigD::LocalTMConfigChanged(bool (*changed)(std::string_view)) {
    if (phase_ != 2) return;
    RereadTMName();
    LocalTMConfig();
    // New key pairs take effect for connections accepted from now on. Key
    // files caught half-written must not take the REST API down: the pairs
    // in use stay until a complete pair can be read.
    std::string err;
    if (LoadSSLKeys(root_, err) == 0)
        AcceptSocket::SetKeyPairs(*GetAdminKeyPair(), *GetControlKeyPair());
    else
        Error(WARN, "REST API: keeping the key pairs in use: " + err, "restsslkeys");
    bool port_changed = !port_from_cmdline_ && ReadRestPort() != port_;
    if (port_changed || (ConfigDSettings::Changed(changed, SettingReaction::kMoveListeners) &&
                         ConfigDSettings::RestBindIPs() != g_bind_ips))
        ResetListenPorts();
    if (!ConfigDSettings::AllowUpdate()) stop_requested = 1;
    UpdateAfmProxy();
}

void ConfigD::SecurityConfigChanged(bool (*)(std::string_view)) {
    if (phase_ != 2) return;
    // Names cached under the old list must be looked up afresh.
    if (context_.dns) context_.dns->ClearCache();
    AcceptSocket::SetAllowList(ConfigDSettings::ControlAllow());
    HTTPConnection::DrainConnections(false);
}

void ConfigD::UseLogFile() {
    logger_->SetFallbackFile(ConfigDSettings::LogFile());
    CrashLog::Open(logger_->FallbackFile().c_str());
}

namespace {

void SettingsObjectChanged(const Resource& resource, const ResourceDiff&) {
    if (DebugLevel(kDebugArea) > 0)
        Error(INFO, "Settings object " + ResourceWatcher::PathText(resource) + " changed",
              "restwatch");
    g_settings_scan.Request(ConfigD::Context(), true);
}

// The local status directory lists instances of configuration objects
// (pools, nodes, virtual servers, ...). The members' statistics proxies
// follow the traffic managers' own watcher (TMsConfigChanged).
void ActiveConfigChanged(const Resource& resource, const ResourceDiff&) {
    if (DebugLevel(kDebugArea) > 1)
        Error(INFO, "Configuration object " + ResourceWatcher::PathText(resource) + " changed",
              "restwatch");
    if (StatusDir* status = LocalStatus()) status->ConfigurationChanged();
}

// A firewall whose settings changed restarts its services.
void AfmConfigChanged(const Resource&, const ResourceDiff&) {
    if (AFMConfig* afm = AfmConfigNode()) afm->AFMSettleNow();
}

void TMsConfigChanged(const Resource& resource, const ResourceDiff&) {
    if (DebugLevel(kDebugArea) > 1)
        Error(INFO, "Traffic manager " + resource.GetName() + " changed", "restwatch");
    // A traffic manager being deleted is still in its directory now.
    ConfigD::SetupStatisticsProxies(true);
}

}  // namespace

ResourceWatcher* ConfigD::WatchLocalTM() {
    Resource* tms = g_tree.TypeDirectory("traffic_managers");
    if (!tms) return nullptr;
    return ResourceWatcher::AddWatcher(ResourceWatcher::kFile,
                                       ResourceWatcher::PathText(*tms) + "/" + tm_name_,
                                       SettingsObjectChanged);
}

ResourceWatcher* ConfigD::WatchActiveConfig() {
    if (!g_tree.active) return nullptr;
    return ResourceWatcher::AddWatcher(
        ResourceWatcher::kAll, ResourceWatcher::PathText(*g_tree.active), ActiveConfigChanged);
}

void ConfigD::SetupWatchers() {
    for (const char* type : {"global_settings", "security"}) {
        if (Resource* node = g_tree.TypeDirectory(type))
            ResourceWatcher::AddWatcher(ResourceWatcher::kFile, ResourceWatcher::PathText(*node),
                                        SettingsObjectChanged);
    }
    if (AFMConfig* afm = AfmConfigNode())
        ResourceWatcher::AddWatcher(ResourceWatcher::kFile, ResourceWatcher::PathText(*afm),
                                    AfmConfigChanged);
    g_local_tm_watcher = WatchLocalTM();
    g_active_watcher = WatchActiveConfig();
    if (Resource* tms = g_tree.TypeDirectory("traffic_managers"))
        ResourceWatcher::AddWatcher(ResourceWatcher::kChildren, ResourceWatcher::PathText(*tms),
                                    TMsConfigChanged);
}

void ConfigD::FatalHook(const char* text) {
    // Nothing before the dump may allocate or take a lock: the fault may
    // have struck inside the allocator, holding its lock.
    if (!pid_file_.empty()) unlink(pid_file_.c_str());
    CrashLog::Line("configdfatal", text, !Logger::detached);
    CrashLog::Stack();
    static volatile sig_atomic_t dumped = 0;
    if (dumped) return;
    dumped = 1;
    // The dump allocates and may block; the alarm, whose default action
    // ends the process, bounds it.
    signal(SIGALRM, SIG_DFL);
    alarm(kCrashDumpSeconds);
    std::string dump = "MX Info : \n" + (mx_ ? mx_->Describe() : std::string());
    dump += "Jobs : \n" + (queue_ ? queue_->Describe() : std::string());
    dump += "Active Connections : \n" + HTTPConnection::DumpConnectionInfo();
    dump += ConfigdAmpFactory::getFactoryState() + "\n";
    if (ConfigdAmpFactory* amp = ConfigdAmpFactory::getFactory()) {
        for (std::string r = amp->getFirstReqState(); !r.empty(); r = amp->getNextReqState())
            dump += r + "\n";
    }
    if (logger_)
        logger_->BlockingLog(FATAL, dump, "configdfatal");
    else
        fprintf(stderr, "%s\n", dump.c_str());
    alarm(0);
}

void ConfigD::BadShutdown(int sig, siginfo_t*, void* ctx) {
    // From here on the default actions hold: a fault in what follows, or an
    // alarm that cuts a blocked dump short, ends the process by a signal,
    // which the master counts as a crash.
    for (int s : kCrashSignals) signal(s, SIG_DFL);
    signal(SIGALRM, SIG_DFL);
    alarm(kCrashDumpSeconds);
    // Free the port for the next worker at once.
    for (const auto& [address, socket] : g_listeners) close(socket->fd());
    SafeText text;
    text.Add("vorn.restd ").Add(long(getpid())).Add(" caught signal ").Add(long(sig));
#if defined(__x86_64__)
    if (ctx) {
        auto* uc = static_cast<ucontext_t*>(ctx);
        text.Add(", PC is ").AddHex(uintptr_t(uc->uc_mcontext.gregs[REG_RIP]));
    }
#else
    (void)ctx;
#endif
    FatalHook(text.c_str());
    // A signal sent by another process does not come back by itself when
    // the handler returns, as a fault does: raise it again.
    raise(sig);
}

}  // namespace vorn
