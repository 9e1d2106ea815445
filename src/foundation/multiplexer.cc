#include "foundation/multiplexer.h"

#include <errno.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "foundation/fatal.h"

namespace vorn {

void MXWorker::FDClosed(int fd) {
    if (fd == fd_) fd_ = -1;
}

void MXWorker::FDGiven(int fd) {
    VORN_ASSERT(fd_ < 0);
    fd_ = fd;
}

std::unique_ptr<Multiplexer> Multiplexer::Create(int maxfds, int preference) {
    VORN_ASSERT(preference >= 0 && preference <= 6);
    if (maxfds < 1) maxfds = 1;
    const char* kind = nullptr;
    std::string reason;
    switch (preference) {
        case kDefault:
        case kEPoll: {
            auto mx = std::make_unique<EPollMultiplexer>(maxfds);
            if (mx->Init(reason)) return mx;
            kind = "epoll";
            break;
        }
        case kSelect:
            return std::make_unique<SelectMultiplexer>(maxfds);
        case kDevPoll:
            kind = "devpoll";
            reason = "not available";
            break;
        case kKEvent:
            kind = "kevent";
            reason = "not available";
            break;
        case kEventPort:
            kind = "eventport";
            reason = "not available";
            break;
        default:
            break;
    }
    if (kind && preference != kDefault)
        fprintf(stderr, " WARN:Not using %s - %s\n", kind, reason.c_str());
    return std::make_unique<PollMultiplexer>(maxfds);
}

Multiplexer::Multiplexer(int maxfds) : maximum_(maxfds < 1 ? 1 : maxfds) {}

Multiplexer::~Multiplexer() {
    RunDeferredDeletes();
}

Multiplexer::Record* Multiplexer::Rec(int fd) {
    if (fd < 0 || fd > maximum_) return nullptr;
    if (size_t(fd) >= records_.size()) records_.resize(size_t(fd) + 1);
    return &records_[fd];
}

const Multiplexer::Record* Multiplexer::Rec(int fd) const {
    if (fd < 0 || size_t(fd) >= records_.size()) return nullptr;
    return &records_[fd];
}

bool Multiplexer::ContainsFD(int fd) const {
    const Record* r = Rec(fd);
    return r && r->worker;
}

MXBaseWorker* Multiplexer::WorkerOf(int fd) const {
    const Record* r = Rec(fd);
    return r ? r->worker : nullptr;
}

void Multiplexer::Close(int fd) {
    Remove(fd);
    ::close(fd);
}

void Multiplexer::Register(int fd, int events) {
    if (Record* r = Rec(fd)) {
        int before = r->events;
        r->events |= events;
        if (r->events != before) Changed(fd);
    }
}

void Multiplexer::Unregister(int fd, int events) {
    if (Record* r = Rec(fd)) {
        int before = r->events;
        r->events &= ~events;
        if (r->events != before) Changed(fd);
    }
}

void Multiplexer::Register3(int fd, int events) {
    if (Record* r = Rec(fd)) {
        int before = r->events;
        r->events = events;
        if (r->events != before) Changed(fd);
    }
}

bool Multiplexer::IsRegistered(int fd, int events) const {
    const Record* r = Rec(fd);
    return r && (r->events & events) == events && events != 0;
}

bool Multiplexer::Add(MXBaseWorker* worker, int fd, int events) {
    Record* r = Rec(fd);
    if (!r) return false;
    r->worker = worker;
    r->marker = 0;
    if (fd >= high_water_) high_water_ = fd + 1;
    worker->FDGiven(fd);
    Register(fd, events);
    return true;
}

void Multiplexer::Remove(int fd) {
    Record* r = Rec(fd);
    if (!r || !r->worker) return;
    MXBaseWorker* w = r->worker;
    r->worker = nullptr;
    r->events = 0;
    Changed(fd);
    r->in_effect = 0;
    w->FDClosed(fd);
}

void Multiplexer::MoveFD(int fd, MXBaseWorker* to) {
    Record* r = Rec(fd);
    VORN_ASSERT(r && r->worker);
    MXBaseWorker* from = r->worker;
    r->worker = to;
    from->FDClosed(fd);
    to->FDGiven(fd);
}

void Multiplexer::DeferDelete(Deletable* object) {
    deferred_.emplace_back(object);
}

void Multiplexer::RunDeferredDeletes() {
    // A destructor may defer more deletions; keep going until none are left.
    while (!deferred_.empty()) {
        auto batch = std::move(deferred_);
        deferred_.clear();
        batch.clear();
    }
}

std::string Multiplexer::Describe() const {
    std::string out;
    for (int fd = 0; fd < high_water_ && size_t(fd) < records_.size(); ++fd) {
        const Record& r = records_[fd];
        if (!r.worker) continue;
        char line[96];
        snprintf(line, sizeof line, "fd %d events %d worker %p\n", fd, r.events, (void*)r.worker);
        out += line;
    }
    return out;
}

void Multiplexer::Dispatch(int fd, bool readable, bool writable, bool error) {
    // A callback may add descriptors, which can grow (and move) the table:
    // look the worker up afresh after each call.
    auto worker = [this, fd]() { return WorkerOf(fd); };
    if (!worker()) return;
    if (writable) {
        worker()->Write(fd);
        if (!worker()) return;
    }
    if (readable) {
        worker()->Read(fd);
        if (!worker()) return;
    }
    if (error && !readable) worker()->Except(fd);
}

void PollMultiplexer::Poll(int seconds, int milliseconds) {
    std::vector<pollfd> fds;
    for (int fd = 0; fd < high_water_; ++fd) {
        Record& r = records_[fd];
        if (!r.worker || !r.events) continue;
        short ev = 0;
        if (r.events & kMXRead) ev |= POLLIN;
        if (r.events & kMXWrite) ev |= POLLOUT;
        r.in_effect = r.events;
        fds.push_back(pollfd{fd, ev, 0});
    }
    if (fds.empty()) {
        // Nothing to watch: still wait, so that timers keep their pace and
        // the loop never spins.
        int ms = seconds * 1000 + milliseconds;
        if (ms > 0) ::poll(nullptr, 0, ms);
        RunDeferredDeletes();
        return;
    }
    int n = ::poll(fds.data(), fds.size(), seconds * 1000 + milliseconds);
    if (n < 0) {
        if (errno == EFAULT || errno == EINVAL)
            FatalInternal(std::string("error on poll() ") + strerror(errno), __FILE__, __LINE__);
        RunDeferredDeletes();
        return;
    }
    int seen = 0;
    for (const pollfd& p : fds) {
        if (seen >= n) break;
        if (!p.revents) continue;
        ++seen;
        Record& r = records_[p.fd];
        if (!r.worker) continue;  // removed during this pass
        Dispatch(p.fd, p.revents & POLLIN, p.revents & POLLOUT,
                 p.revents & (POLLERR | POLLHUP | POLLNVAL));
    }
    RunDeferredDeletes();
}

void SelectMultiplexer::Poll(int seconds, int milliseconds) {
    fd_set rd, wr, ex;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    int top = -1;
    for (int fd = 0; fd < high_water_ && fd < FD_SETSIZE; ++fd) {
        Record& r = records_[fd];
        if (!r.worker || !r.events) continue;
        if (r.events & kMXRead) FD_SET(fd, &rd);
        if (r.events & kMXWrite) FD_SET(fd, &wr);
        FD_SET(fd, &ex);
        r.in_effect = r.events;
        top = fd;
    }
    struct timeval tv = {seconds, milliseconds * 1000};
    int n = ::select(top + 1, &rd, &wr, &ex, &tv);
    if (n > 0) {
        for (int fd = 0; fd <= top; ++fd) {
            bool r = FD_ISSET(fd, &rd), w = FD_ISSET(fd, &wr), e = FD_ISSET(fd, &ex);
            if (r || w || e) Dispatch(fd, r, w, e);
        }
    }
    RunDeferredDeletes();
}

EPollMultiplexer::EPollMultiplexer(int maxfds) : Multiplexer(maxfds) {}

EPollMultiplexer::~EPollMultiplexer() {
    if (epfd_ >= 0) ::close(epfd_);
}

bool EPollMultiplexer::Init(std::string& err) {
    epfd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epfd_ < 0) {
        err = strerror(errno);
        return false;
    }
    return true;
}

void EPollMultiplexer::Forked() {
    if (epfd_ >= 0) ::close(epfd_);
    std::string err;
    Init(err);
    for (int fd = 0; fd < high_water_; ++fd) {
        records_[fd].in_effect = 0;
        if (records_[fd].worker) Changed(fd);
    }
}

void EPollMultiplexer::Changed(int fd) {
    Record& r = records_[fd];
    epoll_event ev{};
    ev.data.fd = fd;
    if (r.events & kMXRead) ev.events |= EPOLLIN;
    if (r.events & kMXWrite) ev.events |= EPOLLOUT;
    if (r.worker && r.events) {
        int op = r.in_effect ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        if (epoll_ctl(epfd_, op, fd, &ev) < 0) {
            if (errno == ENOENT) epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev);
            if (errno == EEXIST) epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev);
        }
        r.in_effect = r.events;
    } else if (r.in_effect) {
        epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
        r.in_effect = 0;
    }
}

void EPollMultiplexer::Poll(int seconds, int milliseconds) {
    epoll_event events[256];
    int n = epoll_wait(epfd_, events, 256, seconds * 1000 + milliseconds);
    for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        const Record* r = Rec(fd);
        if (!r || !r->worker) continue;
        uint32_t e = events[i].events;
        Dispatch(fd, e & EPOLLIN, e & EPOLLOUT, e & (EPOLLERR | EPOLLHUP));
    }
    RunDeferredDeletes();
}

}  // namespace vorn
