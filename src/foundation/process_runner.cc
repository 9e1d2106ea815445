/*
 * Runs an external program with its standard input, output and error on three pipes that the
 * multiplexer watches. Start forks and execs. Write then feeds buffered input and closes the input
 * pipe once it is sent, while Read drains both output pipes into output_ and error_. A
 * process-wide table maps child PIDs to runners, so a caller holding a status from waitpid can
 * pass it to IsProcessRunnerPID, which calls Reaped. ProgramFinished is reported once, only after
 * the child is reaped and both output pipes have reached end of file. A queue entry set in Start
 * ends the child on timeout through QueueEvent.
 */
#include "foundation/process_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <unordered_map>

#include "foundation/process.h"

namespace vorn {
namespace {
std::unordered_map<pid_t, ProcessRunner*>& Runners() {
    // Built on first use. Entries are added in Start and removed in Reaped and the destructor.
    static std::unordered_map<pid_t, ProcessRunner*> table;
    return table;
}

void SetNonBlocking(int fd) {
    // Non-blocking, so reads and writes in callbacks return EAGAIN instead of stalling the loop.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Close-on-exec keeps these parent-side ends out of programs started later, so their end of
    // file is not delayed.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Only async-signal-safe calls between fork and exec.
void ChildWrite(const std::string& text) {
    // In the child, descriptor 2 is the error pipe, so the text arrives in the parent's error_.
    ssize_t n = ::write(2, text.data(), text.size());
    (void)n;
}
}  // namespace

ProcessRunner::ProcessRunner(Multiplexer* mx, Queue* queue, std::string_view name,
                             int timeout_seconds)
    : MXMultiWorker(mx), mx_(mx), queue_(queue), name_(name), timeout_(timeout_seconds) {}

ProcessRunner::~ProcessRunner() {
    if (pid_) {
        // A runner destroyed while its child runs kills the child. Erasing the PID keeps a later
        // reap from reaching a destroyed runner.
        Abort(SIGKILL);
        Runners().erase(pid_);
    }
    if (timeout_entry_) queue_->Delete(timeout_entry_);
    ClosePipe(in_fd_);
    ClosePipe(out_fd_);
    ClosePipe(err_fd_);
}

size_t ProcessRunner::RunnerCount() {
    return Runners().size();
}

void ProcessRunner::Reset() {
    // Returns the runner to its state before Start, so it can be started again.
    if (timeout_entry_) queue_->Delete(timeout_entry_);
    timeout_entry_ = nullptr;
    ClosePipe(in_fd_);
    ClosePipe(out_fd_);
    ClosePipe(err_fd_);
    pid_ = 0;
    status_ = -1;
    input_.clear();
    output_.clear();
    error_.clear();
    timed_out_ = looked_dead_ = reaped_ = finished_reported_ = paused_ = false;
}

void ProcessRunner::AddInput(std::string_view text) {
    input_ += text;
    // Before Start, or after the input pipe is closed, the text only waits in input_; Start
    // registers the pipe when input_ is not empty.
    if (in_fd_ >= 0) mx_->Register(in_fd_, kMXWrite);
}

int ProcessRunner::Start(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        error_ = "Failed to run " + name_ + ": no program";
        return -1;
    }
    int in[2], out[2], err[2];
    if (pipe(in) < 0) {
        error_ = std::string("Failed to pipe: ") + strerror(errno);
        return -1;
    }
    if (pipe(out) < 0) {
        error_ = std::string("Failed to pipe: ") + strerror(errno);
        close(in[0]), close(in[1]);
        return -1;
    }
    if (pipe(err) < 0) {
        error_ = std::string("Failed to pipe: ") + strerror(errno);
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        return -1;
    }
    // Everything the child needs is prepared before the fork.
    std::vector<char*> argv;
    // The pointers refer into arguments, which must stay unchanged until exec.
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string fail_env = "Failed to run " + name_ + ": cannot setup environment\n";
    const std::string fail_cwd = "Failed to run " + name_ + ", trying chdir( " + cwd_ + " )\n";
    const std::string fail_exec = "Failed to run " + arguments[0] + ": ";

    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("Failed to fork: ") + strerror(errno);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        return -1;
    }
    if (pid == 0) {
        // The pipe ends become the child's 0, 1 and 2. CloseFDs then closes everything from 3 up,
        // including the original pipe descriptors.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        CloseFDs(3, -1);
        // PR_SET_PDEATHSIG makes the kernel send that signal to the child when its parent ends.
        if (parent_death_signal_ && prctl(PR_SET_PDEATHSIG, parent_death_signal_) < 0) {
            ChildWrite(std::string("Failed with prctl(): ") + strerror(errno) + "\n");
            _exit(1);
        }
        // Its own process group lets Kill reach the child's descendants through -pid.
        setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        // The signal mask and these dispositions are inherited from the daemon, so they are reset
        // to the defaults for the program.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGPIPE, SIGCHLD, SIGHUP, SIGTERM, SIGINT, SIGALRM}) signal(s, SIG_DFL);
        if (!SetupEnvironment()) {
            ChildWrite(fail_env);
            _exit(1);
        }
        if (!cwd_.empty() && chdir(cwd_.c_str()) < 0) {
            ChildWrite(fail_cwd);
            _exit(1);
        }
        execvp(argv[0], argv.data());
        ChildWrite(fail_exec + strerror(errno) + "\n");
        // 127 marks a failed exec; setup failures exit with 1.
        _exit(127);
    }
    // Closing the child's ends here lets the output pipes reach end of file once the child and its
    // descendants close them.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_fd_ = in[1];
    out_fd_ = out[0];
    err_fd_ = err[0];
    for (int fd : {in_fd_, out_fd_, err_fd_}) SetNonBlocking(fd);
    pid_ = pid;
    Runners()[pid] = this;
    mx_->Add(this, out_fd_, kMXRead);
    mx_->Add(this, err_fd_, kMXRead);
    // The input pipe is owned but has no events until there is input to send.
    mx_->Add(this, in_fd_, 0);
    if (input_.empty())
        ClosePipe(in_fd_);
    else
        mx_->Register(in_fd_, kMXWrite);
    // When this entry fires, the queue calls QueueEvent.
    if (timeout_ > 0) timeout_entry_ = queue_->Insert("ProcessRunner", this, 0, timeout_);
    return 0;
}

void ProcessRunner::ClosePipe(int& fd) {
    if (fd < 0) return;
    // Only a descriptor this runner owns is removed, so another worker's record is left alone. fd
    // becomes -1, so a second close does nothing.
    if (mx_->WorkerOf(fd) == this) mx_->Remove(fd);
    ::close(fd);
    fd = -1;
}

void ProcessRunner::Write(int fd) {
    if (fd != in_fd_) return;
    while (!input_.empty()) {
        ssize_t n = ::write(fd, input_.data(), input_.size());
        if (n < 0) {
            // EAGAIN waits for the next writable event, with the pipe still registered.
            if (errno == EAGAIN || errno == EINTR) return;
            input_.clear();  // the child closed its input: nothing more goes
            break;
        }
        input_.erase(0, size_t(n));
        SentMoreInput();
    }
    // With everything sent, closing the pipe gives the child end of file.
    ClosePipe(in_fd_);
}

// Reads what is available; closes the pipe at end of file. Returns true when
// the pipe is closed.
bool ProcessRunner::DrainFD(int& fd, std::string& into) {
    if (fd < 0) return true;
    // Reads 16 KiB at a time and keeps looping until EAGAIN.
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return false;
        // End of file and read errors both close the pipe, which is how MaybeFinished learns that
        // the stream is done.
        ClosePipe(fd);
        return true;
    }
}

void ProcessRunner::Read(int fd) {
    if (fd == out_fd_) {
        size_t before = output_.size();
        DrainFD(out_fd_, output_);
        // Only new bytes call GotMoreOutput; an event that brings just end of file does not.
        if (output_.size() != before) GotMoreOutput();
    } else if (fd == err_fd_) {
        size_t before = error_.size();
        DrainFD(err_fd_, error_);
        if (error_.size() != before) GotMoreOutput();
    }
    // Closing the last pipe may be the step that completes the run.
    MaybeFinished();
}

void ProcessRunner::MaybeFinished() {
    // status_ is -1 until Reaped sets it.
    if (!reaped_ || finished_reported_ || status_ < 0) return;
    // A pipe still open, for instance one held by a grandchild, defers the report until its end of
    // file.
    if (out_fd_ >= 0 || err_fd_ >= 0) return;
    finished_reported_ = true;
    ProgramFinished();
}

void ProcessRunner::QueueEvent(int) {
    // The entry has already fired, so it is forgotten before Abort, which would otherwise delete
    // it.
    timeout_entry_ = nullptr;
    timed_out_ = true;
    // Abort also closes the pipes, so ProgramFinished follows as soon as the child is reaped.
    Abort(SIGTERM);
    ProgramTimedOut();
}

void ProcessRunner::Kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::kill(-pid_, signal);
}

void ProcessRunner::Abort(int signal) {
    if (timeout_entry_) queue_->Delete(timeout_entry_);
    timeout_entry_ = nullptr;
    Kill(signal);
    ClosePipe(in_fd_);
    ClosePipe(out_fd_);
    ClosePipe(err_fd_);
}

void ProcessRunner::Pause() {
    if (paused_) return;
    paused_ = true;
    // With reads stopped, a child that fills a pipe can block in its write until Unpause.
    if (out_fd_ >= 0) mx_->Unregister(out_fd_, kMXRead);
    if (err_fd_ >= 0) mx_->Unregister(err_fd_, kMXRead);
}

void ProcessRunner::Unpause() {
    if (!paused_) return;
    paused_ = false;
    if (out_fd_ >= 0) mx_->Register(out_fd_, kMXRead);
    if (err_fd_ >= 0) mx_->Register(err_fd_, kMXRead);
}

void ProcessRunner::ResetTimeout() {
    if (timeout_entry_) queue_->Delete(timeout_entry_);
    timeout_entry_ = nullptr;
    // Starts a full timeout from now, only while a child is running.
    if (timeout_ > 0 && pid_) timeout_entry_ = queue_->Insert("ProcessRunner", this, 0, timeout_);
}

void ProcessRunner::Reaped(int status) {
    // Erased first, so a later status for the same PID is not routed here again.
    Runners().erase(pid_);
    pid_ = 0;
    if (timeout_entry_) queue_->Delete(timeout_entry_);
    timeout_entry_ = nullptr;
    // The child is gone, but what it wrote may still sit in the pipes; a
    // pipe still open here is held by a grandchild and finishes later.
    DrainFD(out_fd_, output_);
    DrainFD(err_fd_, error_);
    status_ = status;
    reaped_ = true;
    MaybeFinished();
}

// False tells the caller that the PID belongs to none of the runners.
bool ProcessRunner::IsProcessRunnerPID(pid_t pid, int status) {
    auto it = Runners().find(pid);
    if (it == Runners().end()) return false;
    it->second->Reaped(status);
    return true;
}

void ProcessRunner::CheckAllRunnersLive() {
    std::vector<ProcessRunner*> runners;
    // The pointers are copied out because Reaped erases from the table during the loop.
    for (auto& [pid, r] : Runners()) runners.push_back(r);
    for (ProcessRunner* r : runners) {
        pid_t pid = r->pid_;
        // A lost SIGCHLD leaves a zombie that kill(pid, 0) still finds, so
        // ask waitpid for this child first.
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            r->Reaped(status);
            continue;
        }
        // A child is treated as gone only after two checks in a row fail to find it. The first
        // miss just sets looked_dead_; the second reaps with status 0.
        if (::kill(pid, 0) == 0 || errno == EPERM) {
            r->looked_dead_ = false;
        } else if (!r->looked_dead_) {
            r->looked_dead_ = true;
        } else {
            r->Reaped(0);
        }
    }
}

int ProcessRunner::WaitForUpto(int seconds) {
    // Without a child, the result is 0 if one was already reaped and -1 if none was started.
    if (!pid_) return reaped_ ? 0 : -1;
    // Checks every 100 ms. For 2 seconds, waited_ms runs from 0 to 2000, giving 21 checks, each
    // followed by a sleep when the child is not yet done. The caller is blocked throughout.
    for (int waited_ms = 0; waited_ms <= seconds * 1000; waited_ms += 100) {
        int status = 0;
        pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            Reaped(status);
            return 0;
        }
        usleep(100 * 1000);
    }
    return -1;
}

}  // namespace vorn
