/*
 * Holds the process-level helpers the daemon uses at start-up and for housekeeping. They find the
 * installation root from the environment or the program path, and detach in two steps with a pipe
 * that lets the launching process exit with the outcome. They also raise resource limits, close
 * inherited descriptors, keep a PID file and install signal handlers. Most report failure by
 * return value, with the system error text in err. ProcessDetach1 must run before ProcessDetach2,
 * which is handed the pipe end it returned.
 */
#include "foundation/process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vorn {

std::string FlattenPath(std::string_view path) {
    std::vector<std::string> parts;
    size_t i = 0;
    // `<=` makes sure the segment after the last slash is handled; a trailing slash gives an empty
    // final segment, which is dropped.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view seg = path.substr(i, j - i);
        // A ".." at the top is dropped, so "/../x" gives "/x"; "/a/./b/../c/" gives "/a/c".
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.emplace_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    // A leading '/' is always added, so "a/b" also comes out as "/a/b", and an empty result is
    // "/".
    return out.empty() ? "/" : out;
}

bool GetVornHome(const char* argv0, std::string& root) {
    if (const char* env = getenv("VORNHOME")) {
        root = env;
        // "/" alone is kept as it is.
        if (root.size() > 1 && root.back() == '/') root.pop_back();
        return !root.empty();
    }
    if (!argv0) return false;
    std::string_view arg(argv0);
    size_t slash = arg.rfind('/');
    std::string_view base = slash == std::string_view::npos ? arg : arg.substr(slash + 1);
    // Only a program whose name starts with "vorn." can yield a root.
    if (base.substr(0, 5) != "vorn.") return false;
    std::string dir(slash == std::string_view::npos ? "" : arg.substr(0, slash));
    // A bare or relative name is resolved from the current directory: "bin/vorn.x" run in
    // "/opt/v/s" gives "/opt/v/s/bin".
    if (dir.empty() || dir[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return false;
        dir = std::string(cwd) + "/" + dir;
    }
    dir = FlattenPath(dir);
    // Worked example: "/opt/vorn/x/bin" loses "/bin" and then its last component, giving
    // "/opt/vorn"; "/x/bin" leaves nothing and fails.
    if (dir.size() < 4 || dir.compare(dir.size() - 4, 4, "/bin") != 0) return false;
    dir.resize(dir.size() - 4);
    size_t last = dir.rfind('/');
    if (last == std::string::npos || dir.empty()) return false;
    dir.resize(last);
    if (dir.empty()) return false;
    root = dir;
    // Exported so that processes started later find the same root.
    setenv("VORNHOME", root.c_str(), 1);
    return true;
}

pid_t ProcessForkPipe(bool child_writes, int& my_fd) {
    // Flushing before the fork keeps buffered output from being written twice, once by each
    // process.
    fflush(stdout);
    fflush(stderr);
    int p[2];
    if (pipe(p) < 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(p[0]);
        close(p[1]);
        return -1;
    }
    // Each process closes the end it does not use, so the reader sees end of file if the writer
    // exits without writing.
    bool i_write = (pid == 0) == child_writes;
    my_fd = i_write ? p[1] : p[0];
    close(i_write ? p[0] : p[1]);
    return pid;
}

bool ProcessWaitOnPipe(int fd) {
    char c = 0;
    ssize_t n;
    do {
        n = read(fd, &c, 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    // End of file, as from a child that died before writing, counts as failure.
    return n == 1 && c == 'Y';
}

void ProcessCompleteOnPipe(int fd) {
    if (fd < 0) return;
    ssize_t n;
    do {
        n = write(fd, "Y", 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
}

int ProcessDetach1(std::string& err) {
    int fd = -1;
    pid_t pid = ProcessForkPipe(true, fd);
    if (pid < 0) {
        err = strerror(errno);
        return -1;
    }
    // The launching process never returns from here; its exit status, 0 or 1, tells its own parent
    // whether detaching succeeded.
    if (pid > 0) _exit(ProcessWaitOnPipe(fd) ? 0 : 1);
    // setsid puts the child in a new session without a controlling terminal.
    if (setsid() < 0) {
        err = strerror(errno);
        return -1;
    }
    return fd;
}

bool ProcessDetach2(int pipe_fd, std::string& err, int& odd_fd) {
    fflush(stdout);
    // Flushed before 1 and 2 are closed so that pending output is not lost.
    fflush(stderr);
    close(0);
    close(1);
    close(2);
    // The launcher is released only after the terminal descriptors are closed.
    ProcessCompleteOnPipe(pipe_fd);
    odd_fd = -1;
    const int flags[3] = {O_RDONLY, O_WRONLY, O_WRONLY};
    for (int want = 0; want < 3; ++want) {
        // open takes the lowest free number, so with 0, 1 and 2 free the three opens land on them
        // in order.
        int fd = open("/dev/null", flags[want]);
        if (fd < 0) {
            err = strerror(errno);
            return false;
        }
        // If another low descriptor was free, an open lands elsewhere; the last such descriptor is
        // the one reported.
        if (fd != want) odd_fd = fd;
    }
    return true;
}

long ProcessMaxfdAvailable() {
    struct rlimit rl;
    // An unlimited soft limit falls back to sysconf, and then to 4096.
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        return long(rl.rlim_cur);
    long n = sysconf(_SC_OPEN_MAX);
    return n > 0 ? n : 4096;
}

long ProcessMaximise(long maxfds) {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        // A maxfds of 0 or less asks for the hard limit.
        rlim_t want = maxfds > 0 ? rlim_t(maxfds) : rl.rlim_max;
        if (want > rl.rlim_max) {
            // Only root may raise the hard limit; others stop at it.
            struct rlimit up = {want, want};
            // Worked example: with a hard limit of 4096, maxfds 10000 and no root rights, the
            // raise fails and the soft limit is set to 4096.
            if (setrlimit(RLIMIT_NOFILE, &up) != 0) {
                rl.rlim_cur = rl.rlim_max;
                setrlimit(RLIMIT_NOFILE, &rl);
            }
        } else {
            // A maxfds below the current soft limit lowers it.
            rl.rlim_cur = want;
            setrlimit(RLIMIT_NOFILE, &rl);
        }
    }
    // The resident-memory and process-count soft limits are raised to their hard limits.
    for (int res : {RLIMIT_RSS, RLIMIT_NPROC}) {
        if (getrlimit(res, &rl) == 0) {
            rl.rlim_cur = rl.rlim_max;
            setrlimit(res, &rl);
        }
    }
    return ProcessMaxfdAvailable();
}

void CloseFDs(int from, int to) {
    // One system call however large the descriptor limit is.
    if (close_range(unsigned(from), to < 0 ? ~0U : unsigned(to - 1), 0) == 0) return;
    // close_range takes an inclusive last descriptor, hence to - 1 above. Where that call fails,
    // the loop for the whole range stops at 65536.
    if (to < 0) {
        long limit = ProcessMaxfdAvailable();
        to = limit > 65536 ? 65536 : int(limit);
    }
    for (int fd = from; fd < to; ++fd) close(fd);
}

void DeleteDir(const std::string& dir, const std::set<std::string>* keep) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    // Names are collected and the directory is closed before anything is removed, so entries are
    // not deleted while the directory is being read.
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // keep applies only at the top level; nested directories are emptied completely.
        if (keep && keep->count(name)) continue;
        names.push_back(name);
    }
    closedir(d);
    for (const auto& name : names) {
        std::string path = dir + "/" + name;
        struct stat st;
        // lstat does not follow links, so a link to a directory is unlinked rather than descended
        // into. Failures of rmdir and unlink are ignored.
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            DeleteDir(path, nullptr);
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }
}

int CreatePath(std::string_view path, unsigned mode) {
    std::string p(path);
    // i starts at 1 so the root "/" alone is never made: "/a/b" makes "/a", then "/a/b".
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i != p.size() && p[i] != '/') continue;
        std::string part = p.substr(0, i);
        // A component that already exists is not an error.
        if (mkdir(part.c_str(), mode) < 0 && errno != EEXIST) return -1;
    }
    return 0;
}

int DoPidFile(const std::string& dir, const std::string& name, std::string_view label, pid_t pid,
              const char* argv0, const std::set<std::string>& keep, std::string& err) {
    std::string path = dir + "/" + name;
    if (FILE* f = fopen(path.c_str(), "r")) {
        long old = 0;
        if (fscanf(f, "%ld", &old) != 1) old = 0;
        fclose(f);
        // kill with signal 0 only probes; EPERM means the process exists but belongs to another
        // user. A file naming this process itself, or holding no number, does not block.
        if (old > 0 && old != long(pid) && (kill(pid_t(old), 0) == 0 || errno == EPERM)) {
            err = std::string(label) + " already running (PID: " + std::to_string(old) + ")";
            return 10;
        }
    }
    // The PID file itself is removed here unless its name is in keep, and is then recreated.
    DeleteDir(dir, &keep);
    std::string text = std::to_string(pid) + " " + (argv0 ? argv0 : "") + "\n";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size())) {
        err = strerror(errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    close(fd);
    return 0;
}

bool SignalSetup(int signal, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART makes system calls interrupted by the handler resume instead of failing with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    if (sigaction(signal, &sa, nullptr) < 0) return false;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    // The signal is unblocked as well, in case the mask this process inherited blocks it.
    return sigprocmask(SIG_UNBLOCK, &set, nullptr) == 0;
}

bool ExtendedSignalSetup(int signal, void (*handler)(int, siginfo_t*, void*), bool reset_once) {
    struct sigaction sa {};
    sa.sa_sigaction = handler;
    sigemptyset(&sa.sa_mask);
    // With reset_once, SA_RESETHAND restores the default action after the first delivery.
    sa.sa_flags = SA_SIGINFO | (reset_once ? SA_RESETHAND : 0);
    if (sigaction(signal, &sa, nullptr) < 0) return false;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    return sigprocmask(SIG_UNBLOCK, &set, nullptr) == 0;
}

}  // namespace vorn
