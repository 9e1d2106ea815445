/*
 * Runs the supervising master process that forks the first worker, watches it and starts a new one
 * when it ends abnormally. ForkMasterProcess forks and holds the child on a pipe until the master
 * has built itself and written its PID file. The master then enters EventLoop. Signal handlers
 * only set the sig_atomic_t flags, and the loop acts on them after each poll. Reap turns a
 * worker's end into either g_stop or g_respawn. ShouldRespawn counts crashes that come soon after
 * a launch, and LaunchConfigD re-executes the running binary. Messages from the master are written
 * synchronously through the event daemon logger.
 */
#include "daemon/master.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "daemon/eventd_logger.h"
#include "foundation/crash_log.h"
#include "foundation/multiplexer.h"
#include "foundation/process.h"
#include "foundation/queue.h"

namespace vorn {
namespace {

// Set by the signal handlers, acted on by the loop.
volatile sig_atomic_t g_stop_signal = 0;
volatile sig_atomic_t g_hangup = 0;
volatile sig_atomic_t g_child = 0;

// The current worker's pid, or 0 when there is none. It is read by the crash handler as well as by
// the loop.
volatile sig_atomic_t g_worker_pid = 0;
bool g_stop = false;
// The master's exit code. It starts at 4 and is set to 0 on an orderly stop, or to 1 when the
// crash limit is reached.
int g_exit_status = 4;
bool g_respawn = false;

void MasterOnStop(int) {
    g_stop_signal = 1;
}

void MasterOnHangup(int) {
    g_hangup = 1;
}

void MasterOnChild(int) {
    g_child = 1;
}

// A fault of the master itself cannot go back to the loop, so the handler
// does the little that is safe here: the worker is told to stop, one line
// is written, and the signal ends the process.
void MasterOnCrash(int sig) {
    // Default actions are restored first, so that the raise below ends the process and a second
    // fault does not re-enter this handler.
    for (int s : {SIGILL, SIGABRT, SIGBUS, SIGSEGV, SIGFPE}) signal(s, SIG_DFL);
    if (g_worker_pid > 0) kill(g_worker_pid, SIGTERM);
    SafeText text;
    text.Add("vorn.configd master caught signal ").Add(long(sig));
    CrashLog::Line("", text.c_str(), !Logger::detached);
    raise(sig);
}

}  // namespace

void Master::ForkMasterProcess(int argc, char** argv, bool daemonize, int detach_fd) {
    int fd = -1;
    // The parent becomes the master and the child becomes the first worker, which returns to the
    // caller.
    pid_t pid = ProcessForkPipe(false, fd);
    if (pid < 0) {
        fprintf(stderr, "fork() failed creating master process.\n");
        exit(1);
    }
    if (pid == 0) {
        // The worker goes on once the master has set itself up.
        if (ProcessWaitOnPipe(fd)) return;
        fprintf(stderr, "child process exiting due to failed master start.\n");
        exit(1);
    }
    // Only the worker releases the launching process of a detached start;
    // the master's copy of that pipe must not keep it waiting.
    if (detach_fd >= 0) close(detach_fd);
    // Descriptors 0 to 2 are pointed at /dev/null, standard input read-only and the others
    // write-only. A descriptor that already landed on 0 to 2 is kept rather than closed.
    if (daemonize) {
        for (int want = 0; want < 3; ++want) {
            int null = open("/dev/null", want == 0 ? O_RDONLY : O_WRONLY);
            if (null < 0) {
                fprintf(stderr, "Cannot open /dev/null\n");
                exit(1);
            }
            dup2(null, want);
            if (null > 2) close(null);
        }
    }
    Master master(argc, argv, int(ProcessMaxfdAvailable()), daemonize);
    g_worker_pid = pid;
    master.launch_timer_.Start();
    // If the PID file cannot be written, the waiting worker is told to stop and the master exits
    // with 10. Otherwise the worker is released by the pipe.
    if (master.WritePidFile(argv[0]) != 0) {
        kill(pid, SIGTERM);
        exit(10);
    }
    ProcessCompleteOnPipe(fd);
    master.EventLoop();
    int status = g_exit_status;
    exit(status);
}

Master::Master(int argc, char** argv, int maxfds, bool daemonize) {
    // With VORNHOME unset the root is empty, so the internal directory becomes
    // "/brix/internal-configd".
    std::string root = getenv("VORNHOME") ? getenv("VORNHOME") : "";
    internal_dir_ = root + "/brix/internal-configd";
    mx_ = Multiplexer::Create(maxfds, Multiplexer::kPoll);
    queue_ = std::make_unique<Queue>(101);
    logger_ = std::make_unique<EventdLogger>(root);
    // The logger is attached to the multiplexer, made global and given to the crash log before any
    // signal handler is installed, so a handler always finds them.
    logger_->InitAsyncLogging(mx_.get());
    SetGlobalLogger(logger_.get());
    CrashLog::Open(logger_->FallbackFile().c_str());
    if (daemonize) Logger::detached = true;
    BuildArgs(argc, argv);
    SignalSetup(SIGTERM, MasterOnStop);
    SignalSetup(SIGINT, MasterOnStop);
    SignalSetup(SIGHUP, MasterOnHangup);
    SignalSetup(SIGCHLD, MasterOnChild);
    // With SIGPIPE ignored, a write to a peer that has gone, such as the event daemon socket,
    // fails with an error instead of ending the master.
    signal(SIGPIPE, SIG_IGN);
    for (int s : {SIGILL, SIGABRT, SIGBUS, SIGSEGV, SIGFPE}) SignalSetup(s, MasterOnCrash);
}

Master::~Master() {
    SetGlobalLogger(nullptr);
}

void Master::BuildArgs(int argc, char** argv) {
    // Each worker gets argv[0], then "-s", then the master's own arguments.
    child_args_.push_back(argv[0]);
    child_args_.push_back("-s");
    for (int i = 1; i < argc; ++i) child_args_.push_back(argv[i]);
}

int Master::WritePidFile(const char* argv0) {
    std::string err;
    int rc =
        DoPidFile(internal_dir_, "master-pid", "REST API Master", getpid(), argv0, {"pid"}, err);
    // A return of 10 comes with its own message in err; any other non-zero result gets a generic
    // message naming the file.
    if (rc == 10) {
        fprintf(stderr, "%s\n", err.c_str());
        return -1;
    }
    if (rc != 0) {
        fprintf(stderr, "Failed to write PID file for ConfigD masterprocess to '%s'.\n",
                (internal_dir_ + "/master-pid").c_str());
        return -1;
    }
    return 0;
}

void Master::Log(const std::string& text, const char* tag) {
    // Sent synchronously, so the line is out even if the master exits right after.
    logger_->BlockingLog(FATAL, text, tag);
}

// Reaps the worker and decides what its end means.
void Master::Reap() {
    g_child = 0;
    int status = 0;
    pid_t pid;
    // WNOHANG drains every finished child without blocking. Stopped workers and other children are
    // ignored.
    while ((pid = waitpid(-1, &status, WNOHANG | WUNTRACED)) > 0) {
        if (pid != g_worker_pid) continue;
        if (WIFSTOPPED(status)) continue;
        g_worker_pid = 0;
        if (WIFEXITED(status)) {
            // Exit status 2 asks for a restart; any other exit is an orderly stop.
            if (WEXITSTATUS(status) == 2) {
                g_respawn = true;
            } else {
                g_stop = true;
                g_exit_status = 0;
            }
        } else if (WIFSIGNALED(status)) {
            int sig = WTERMSIG(status);
            // A worker killed by SIGKILL or SIGTERM counts as stopped on purpose; any other signal
            // is treated as a crash.
            if (sig == SIGKILL || sig == SIGTERM) {
                g_stop = true;
                g_exit_status = 0;
            } else {
                g_respawn = true;
            }
        }
    }
}

bool Master::ShouldRespawn() {
    // A worker that ran at least kStartupWindow (15) seconds is restarted without being counted.
    // For example, five workers that each crash within 3 seconds of launch raise crash_count_ to
    // 5, and the fifth makes the master give up with exit status 1.
    if (launch_timer_.ElapsedSeconds() >= kStartupWindow) return true;
    launch_timer_.Stop();
    ++crash_count_;
    if (crash_count_ >= kCrashLimit) {
        Log("REST API: Crashed " + std::to_string(crash_count_) + " times. Giving up.",
            "configdstartupcrash ");
        g_exit_status = 1;
        return false;
    }
    Log("REST API: Crashed during startup " + std::to_string(crash_count_) + " times",
        "configdstartupcrash");
    return true;
}

bool Master::LaunchConfigD() {
    // The argument vector is built before fork so that the child does no allocation between fork
    // and exec.
    std::vector<char*> argv;
    for (auto& a : child_args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        CloseFDs(3, -1);
        // The signal mask survives fork and exec, so the child clears it to give the new worker an
        // empty mask.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // The running binary, whatever argv[0] says about where it lives.
        execv("/proc/self/exe", argv.data());
        _exit(1);
    }
    // Restarting the timer opens a new start-up window for ShouldRespawn.
    g_worker_pid = pid;
    launch_timer_.Start();
    return true;
}

void Master::EventLoop() {
    for (;;) {
        // The loop ends only once a stop was decided and the queue has no work left.
        if (g_stop && queue_->Empty()) break;
        // The wait starts from one second, and the queue may set a different time.
        int seconds = 1, millis = 0;
        queue_->FirstTime(seconds, millis);
        mx_->Poll(seconds, millis);
        queue_->Process();
        if (g_stop_signal) {
            g_stop_signal = 0;
            // On SIGTERM or SIGINT the worker is passed SIGTERM and the master stops with status
            // 0.
            if (g_worker_pid > 0) kill(g_worker_pid, SIGTERM);
            g_stop = true;
            g_exit_status = 0;
        }
        if (g_hangup) {
            g_hangup = 0;
            if (g_worker_pid > 0) kill(g_worker_pid, SIGHUP);
        }
        if (g_child) Reap();
        if (g_respawn) {
            g_respawn = false;
            if (ShouldRespawn()) {
                Log("ConfigD terminated unexpectedly, restarting.");
                if (!LaunchConfigD()) {
                    Log("ConfigD master failed to restart slave.");
                    g_stop = true;
                }
            } else {
                g_stop = true;
            }
        }
    }
    // Removed on every exit through the loop, so a later start does not find a stale PID file.
    unlink((internal_dir_ + "/master-pid").c_str());
}

}  // namespace vorn
