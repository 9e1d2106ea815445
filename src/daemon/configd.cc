#include "daemon/configd.h"

#include <errno.h>
#include <execinfo.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "cluster/tm_config_update.h"
#include "daemon/accept_socket.h"
#include "daemon/eventd_logger.h"
#include "daemon/master.h"
#include "foundation/audit_log.h"
#include "foundation/branding.h"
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
#include "peer/configd_amp_request.h"
#include "resource/resource_hierarchy.h"
#include "resource/resource_path.h"
#include "schema/config_types.h"
#include "storage/configd_settings.h"
#include "storage/disk_writer.h"
#include "storage/resource_config.h"
#include "storage/resource_config_dir.h"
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

namespace {
ResourceHierarchy g_tree;
// The resolver that the context lends.
std::unique_ptr<DNS> g_dns;

// The listening sockets, by the address they are bound to.
std::map<IPAddr, std::unique_ptr<AcceptSocket>> g_listeners;
std::vector<std::string> g_bind_ips;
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
    SetFatalHook(FatalHook);
    // 2. Banner. (The schema registers itself statically.)
    PrintBanner();

    // 3. Logging, the internal directory and the PID file.
    logger_ = std::make_unique<EventdLogger>(root_);
    SetGlobalLogger(logger_.get());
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

    // 7. Configuration library and the start-up settings.
    ConfigDSettings::Declare();
    ConfigDSettings::SetReactions(SettingsConfigChanged, LocalTMConfigChanged,
                                  SecurityConfigChanged);
    ConfigDSettings::SetLocalTMName(tm_name_);
    ConfigDSettings::Scan(conf_dir_);
    context_.settings = &ConfigDSettings::Current();
    maxfds_ = ConfigDSettings::MaxFDs();
    logger_->SetFallbackFile(ConfigDSettings::LogFile());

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

    // 12. Asynchronous DNS, authentication and the HTTP layer's machinery.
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
    RaiseListenPorts(true);
    AcceptSocket::SetupSSLSockets(false);
    AcceptSocket::SetAllowList(ConfigDSettings::ControlAllow());
    AuditLog::SetAuditlogViaEventD(ConfigDSettings::AuditViaEventd());
    AuditLog::SetAuditlogViaSyslog(ConfigDSettings::AuditViaSyslog());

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
    for (int sig : {SIGILL, SIGABRT, SIGBUS, SIGSEGV, SIGFPE}) {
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
    if (ReadTMName(root_, name) == 0) {
        tm_name_ = name;
        ConfigDSettings::SetLocalTMName(tm_name_);
    }
}

std::string ConfigD::TempConfigScratchDir() {
    if (ConfigDSettings::StorageShared()) {
        std::string dir = conf_dir_ + "/.internal-configd/" + tm_name_ + "/";
        if (CreatePath(dir, 0700) == 0) return dir;
        Error(WARN, "RESTD failed to create directory '" + dir + "': " + strerror(errno));
    }
    return internal_dir_;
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
    ProcessRunner::CheckAllRunnersLive();
    AuditLog::OpenLog();
    Session::ExpireSessions();
    ConfigDSettings::Scan(conf_dir_);
    if (context_.dns) context_.dns->RefreshHostsExpiringIn(2);
}

void ConfigD::CheckOnDiskConfiguration() {
    if (hangup) {
        hangup = 0;
        StorageManager::SignalledHUP();
    }
    if (StorageManager::ReadPending() && StorageManager::SolicitReloadConfig()) {
        ConfigDSettings::Scan(conf_dir_);
        SDInfo::Load(root_);
        CreateResourceHierarchy(true);
        if (StorageManager::ConfigReloaded()) HTTPConnection::ConfigurationReadFromDisk();
    }
}

void ConfigD::FreeResources() {
    if (!mx_) return;
    LowerListenPorts();
    HTTPConnection::DrainConnections(true);
    // Let requests in flight and child programs finish, for five seconds at
    // most; from the fourth second on, connections are cut.
    Timer t;
    t.Start();
    while ((HTTPConnection::ActiveRequests() > 0 || ProcessRunner::RunnerCount() > 0 ||
            AuditLog::HasWritesPending() || logger_->HasWritesRemaining()) &&
           t.ElapsedSeconds() < 5) {
        if (t.ElapsedSeconds() >= 4) HTTPConnection::CloseAllConnections();
        LoopPass(0, 10);
    }
    HTTPConnection::CloseAllConnections();
    Session::CloseAllSessions();
    SessionUser::ShutdownAuthentication();
    AuditLog::CloseLog();
    ConfigdAmpFactory::destroyFactory();
    TMConfigUpdate::Abandon();
    mx_->RunDeferredDeletes();
    AcceptSocket::FreeSSLSockets();
    FreeSSLKeys();
    Crypto::Release();
    // Look-ups answered while it goes must not start new ones.
    context_.dns = nullptr;
    g_dns.reset();
    context_.root = nullptr;
    g_tree = ResourceHierarchy();
}

void ConfigD::CreateResourceHierarchy(bool from_disk) {
    if (!g_tree.root) {
        ResourceHierarchyOptions options;
        options.conf_dir = conf_dir_;
        options.local_cluster_name = tm_name_;
        options.make_type = [](const ConfigTypeInfo& type, const std::string& disk_path) {
            return MakeConfigTypeNode(type, disk_path);
        };
        g_tree = BuildResourceHierarchy(options);
        g_tree.root->SetDaemonContext(&context_);
        context_.root = g_tree.root.get();
    }
    if (!from_disk) return;
    // Every type in table order; a type that cannot be read keeps what it
    // had and the others still load.
    for (const ConfigTypeInfo& type : GeneratedConfigTypes()) {
        Resource* node = g_tree.TypeDirectory(type.url_name);
        std::string error;
        if (node && LoadConfigNodeFromDisk(*node, error) != 0)
            Error(WARN, "REST API: could not load '" + std::string(type.url_name) + "': " + error,
                  "restreload");
    }
}

unsigned ConfigD::ReadRestPort() {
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

bool ConfigD::RaiseWidecardAddress(bool first) {
    std::string error;
    IPAddr any = IPAddr::AnyIPv6();
    if (StartListenPort(any, error) != 0) {
        // A host without IPv6 listens on the IPv4 wildcard.
        error.clear();
        any = IPAddr::AnyIPv4();
        StartListenPort(any, error);
    }
    char host[256] = "localhost";
    gethostname(host, sizeof host - 1);
    DisplayStartupMessage(first, host, false, error);
    if (!error.empty()) StartupFatal(error, true);
    return true;
}

void ConfigD::RaiseListenPorts(bool first) {
    context_.rest_port = port_;
    g_bind_ips = ConfigDSettings::RestBindIPs();
    if (g_bind_ips.empty() ||
        std::find(g_bind_ips.begin(), g_bind_ips.end(), "*") != g_bind_ips.end()) {
        RaiseWidecardAddress(first);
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
        AcceptSocket::SetupSSLSockets(true);
    if (ConfigDSettings::Changed(changed, SettingReaction::kRestartNeeded) &&
        ConfigDSettings::MaxFDs() != maxfds_)
        Error(WARN, "The REST API must be restarted to apply the new maximum FD limit.",
              "restrequiresrestart");
    logger_->SetFallbackFile(ConfigDSettings::LogFile());
    AuditLog::SetAuditlogViaEventD(ConfigDSettings::AuditViaEventd());
    AuditLog::SetAuditlogViaSyslog(ConfigDSettings::AuditViaSyslog());
}

void ConfigD::LocalTMConfigChanged(bool (*changed)(std::string_view)) {
    if (phase_ != 2) return;
    RereadTMName();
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
}

void ConfigD::SecurityConfigChanged(bool (*)(std::string_view)) {
    if (phase_ != 2) return;
    // Names cached under the old list must be looked up afresh.
    if (context_.dns) context_.dns->ClearCache();
    AcceptSocket::SetAllowList(ConfigDSettings::ControlAllow());
    HTTPConnection::DrainConnections(false);
}

void ConfigD::FatalHook(const std::string& text) {
    if (!pid_file_.empty()) unlink(pid_file_.c_str());
    std::string dump = text;
    void* frames[64];
    int n = backtrace(frames, 64);
    if (char** names = backtrace_symbols(frames, n)) {
        dump += "\nStack trace:";
        for (int i = 0; i < n; ++i) dump += std::string("\n  ") + names[i];
        free(names);
    }
    static bool dumped = false;
    if (!dumped) {
        dumped = true;
        dump += "\nMX Info : \n" + (mx_ ? mx_->Describe() : std::string());
        dump += "Jobs : \n" + (queue_ ? queue_->Describe() : std::string());
        dump += "Active Connections : \n";
        dump += ConfigdAmpFactory::getFactoryState() + "\n";
        if (ConfigdAmpFactory* amp = ConfigdAmpFactory::getFactory()) {
            for (std::string r = amp->getFirstReqState(); !r.empty(); r = amp->getNextReqState())
                dump += r + "\n";
        }
    }
    if (logger_)
        logger_->BlockingLog(FATAL, dump, "configdfatal");
    else
        fprintf(stderr, "%s\n", dump.c_str());
}

void ConfigD::BadShutdown(int sig, siginfo_t*, void* ctx) {
    for (int s : {SIGILL, SIGABRT, SIGBUS, SIGSEGV, SIGFPE}) signal(s, SIG_DFL);
    std::string text =
        "vorn.restd " + std::to_string(getpid()) + " caught signal " + std::to_string(sig);
#if defined(__x86_64__)
    if (ctx) {
        auto* uc = static_cast<ucontext_t*>(ctx);
        char pc[32];
        snprintf(pc, sizeof pc, "%p", (void*)uc->uc_mcontext.gregs[REG_RIP]);
        text += std::string(", PC is ") + pc;
    }
#else
    (void)ctx;
#endif
    FatalHook(text);
    // Default handling is back: the signal ends the process once this
    // handler returns, which the master counts as a crash.
    raise(sig);
}

}  // namespace vorn
