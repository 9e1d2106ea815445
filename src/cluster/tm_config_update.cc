#include "cluster/tm_config_update.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "foundation/log.h"

namespace vorn {

TMConfigUpdate* TMConfigUpdate::active_update = nullptr;
bool TMConfigUpdate::waiting_update = false;

namespace {

bool PlainDecimal(const std::string& word) {
    if (word.empty() || word.size() > 9) return false;
    for (char c : word)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

TMConfigUpdate::TMConfigUpdate(Multiplexer* mx, std::string home)
    : MXWorker(mx), home_(std::move(home)) {
    text_.reserve(257);
}

TMConfigUpdate::~TMConfigUpdate() {
    if (fd_ >= 0) mx_->Close(fd_);
}

void TMConfigUpdate::InformTM(Multiplexer* mx, const std::string& home) {
    if (active_update) {
        waiting_update = true;
        return;
    }
    StartNew(mx, home);
}

void TMConfigUpdate::Abandon() {
    delete active_update;  // closes and unregisters the file
    active_update = nullptr;
    waiting_update = false;
}

void TMConfigUpdate::StartNew(Multiplexer* mx, const std::string& home) {
    active_update = new TMConfigUpdate(mx, home);
    active_update->Start();
}

void TMConfigUpdate::Start() {
    std::string path = home_ + "/brix/internal/pid";
    struct stat st;
    // Without the file no traffic manager runs here to be told.
    if (stat(path.c_str(), &st) != 0) return Finished(false);
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Error(WARN,
              std::string("Could not open traffic manager PID file for read: ") + strerror(errno));
        return Finished(false);
    }
    // poll and select report a regular file readable at once, so the
    // reading happens in the loop's next pass.
    if (!mx_->Add(this, fd, kMXRead)) {
        close(fd);
        return Finished(false);
    }
}

void TMConfigUpdate::Read(int) {
    if (fd_ < 0) return;
    char buf[1024];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n < 0) {
        Error(WARN, std::string("Could not read traffic manager PID file: ") + strerror(errno));
        return Finished(true);
    }
    if (n > 0) {
        text_.append(buf, size_t(n));
        return;
    }
    SignalProcesses();
    Finished(true);
}

void TMConfigUpdate::SignalProcesses() {
    // The marker exists before any process is woken, so a process that
    // looks for it on waking finds it.
    std::string marker = home_ + "/brix/internal/signal";
    int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    std::istringstream lines(text_);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (!PlainDecimal(first)) continue;
        pid_t pid = pid_t(std::stol(first));
        if (pid > 0) kill(pid, SIGHUP);  // a process that has gone is no matter
    }
}

void TMConfigUpdate::Finished(bool again) {
    if (fd_ >= 0) mx_->Close(fd_);
    Multiplexer* mx = mx_;
    std::string home = home_;
    bool next = again && waiting_update;
    waiting_update = false;
    active_update = nullptr;
    // Called from this object's own Read: the loop deletes it after the
    // pass, when the multiplexer has left its callback.
    mx->DeferDelete(this);
    if (next) StartNew(mx, home);
}

}  // namespace vorn
