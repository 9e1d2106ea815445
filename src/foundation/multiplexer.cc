/*
 * Keeps one record per descriptor number, holding its worker and wanted events, and turns each
 * Poll into a single poll() call over the records that have both. Add binds a worker and tells it
 * through FDGiven. Remove, Close and MoveFD clear or rebind the record and tell the old worker
 * through FDClosed. After the wait, Dispatch calls Write, then Read, then Except, looking the
 * worker up again after each call because callbacks may change the table. Objects passed to
 * DeferDelete are destroyed at the end of every Poll, on each return path, and when the
 * multiplexer is destroyed.
 */
#include "foundation/multiplexer.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "foundation/fatal.h"

namespace vorn {

// A notice for any other descriptor is ignored, so fd_ only goes back to -1 for the one this
// worker holds.
void MXWorker::FDClosed(int fd) {
    if (fd == fd_) fd_ = -1;
}

void MXWorker::FDGiven(int fd) {
    // A single-descriptor worker must be empty before it is given one; MoveFD keeps this by
    // calling FDClosed on the old owner before FDGiven on the new one.
    VORN_ASSERT(fd_ < 0);
    fd_ = fd;
}

std::unique_ptr<Multiplexer> Multiplexer::Create(int maxfds, int preference) {
    // Indexed by Kind value, which the assertion below keeps in range.
    static const char* const kKindNames[] = {"default", "poll",  "devpoll",  "select",
                                             "kevent",  "epoll", "eventport"};
    VORN_ASSERT(preference >= 0 && preference <= kEventPort);
    // poll is the one kind built here; asking for another says so.
    if (preference != kDefault && preference != kPoll)
        fprintf(stderr, " WARN:Not using %s - not available\n", kKindNames[preference]);
    // Every preference yields a poll-based multiplexer.
    return std::make_unique<PollMultiplexer>(maxfds);
}

Multiplexer::Multiplexer(int maxfds) : maximum_(maxfds < 1 ? 1 : maxfds) {}

Multiplexer::~Multiplexer() {
    RunDeferredDeletes();
}

Multiplexer::Record* Multiplexer::Rec(int fd) {
    if (fd < 0 || fd > maximum_) return nullptr;
    // The table grows lazily, so descriptors 0 through maximum_ inclusive are accepted. Any growth
    // can move the records, so a returned pointer must not be kept across a call that adds
    // descriptors.
    if (size_t(fd) >= records_.size()) records_.resize(size_t(fd) + 1);
    return &records_[fd];
}

const Multiplexer::Record* Multiplexer::Rec(int fd) const {
    // The const lookup never grows the table; a descriptor past its end reads as unregistered.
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
    // Forgetting first lets the owning worker hear FDClosed while the number still names this
    // descriptor.
    Remove(fd);
    ::close(fd);
}

void Multiplexer::Register(int fd, int events) {
    if (Record* r = Rec(fd)) {
        r->events |= events;
    }
}

void Multiplexer::Unregister(int fd, int events) {
    if (Record* r = Rec(fd)) {
        r->events &= ~events;
    }
}

void Multiplexer::Register3(int fd, int events) {
    if (Record* r = Rec(fd)) {
        r->events = events;
    }
}

bool Multiplexer::IsRegistered(int fd, int events) const {
    const Record* r = Rec(fd);
    // Every requested bit must be set, and an empty request is false: with only kMXRead set,
    // asking for kMXBoth gives false.
    return r && (r->events & events) == events && events != 0;
}

bool Multiplexer::Add(MXBaseWorker* worker, int fd, int events) {
    Record* r = Rec(fd);
    if (!r) return false;
    r->worker = worker;
    // high_water_ never shrinks on Remove, so Poll and Describe scan up to the highest descriptor
    // ever added.
    if (fd >= high_water_) high_water_ = fd + 1;
    worker->FDGiven(fd);
    Register(fd, events);
    return true;
}

void Multiplexer::Remove(int fd) {
    Record* r = Rec(fd);
    if (!r || !r->worker) return;
    MXBaseWorker* w = r->worker;
    // The record is cleared before FDClosed, so a worker that looks the descriptor up from there
    // already finds it gone.
    r->worker = nullptr;
    r->events = 0;
    w->FDClosed(fd);
}

void Multiplexer::MoveFD(int fd, MXBaseWorker* to) {
    Record* r = Rec(fd);
    VORN_ASSERT(r && r->worker);
    MXBaseWorker* from = r->worker;
    // The wanted events stay with the descriptor across the move.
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
        // Moving out first lets destructors append to deferred_ while the batch dies; clearing the
        // moved-from vector gives it a known empty state.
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
    // Example: POLLIN with POLLHUP calls Read only, because the read meets the end or error
    // itself; Except runs only for an error reported without input.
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
        fds.push_back(pollfd{fd, ev, 0});
    }
    if (fds.empty()) {
        // Nothing to watch: still wait, so that timers keep their pace and
        // the loop never spins.
        int ms = seconds * 1000 + milliseconds;
        // With no descriptors and a timeout of zero or less there is no wait at all.
        if (ms > 0) ::poll(nullptr, 0, ms);
        RunDeferredDeletes();
        return;
    }
    // The timeout is seconds * 1000 + milliseconds, so (1, 500) waits up to 1500 ms.
    int n = ::poll(fds.data(), fds.size(), seconds * 1000 + milliseconds);
    if (n < 0) {
        // Only these two errors are fatal; EINTR and other failures end the pass quietly after the
        // deferred deletes.
        if (errno == EFAULT || errno == EINVAL)
            FatalInternal(std::string("error on poll() ") + strerror(errno), __FILE__, __LINE__);
        RunDeferredDeletes();
        return;
    }
    int seen = 0;
    for (const pollfd& p : fds) {
        // poll() returns how many entries have non-zero revents, so the rest can be skipped once
        // that many are seen: with n = 2 the scan stops after the second ready entry.
        if (seen >= n) break;
        if (!p.revents) continue;
        ++seen;
        // The descriptor came from this pass's scan of the table, so records_ still covers it.
        Record& r = records_[p.fd];
        if (!r.worker) continue;  // removed during this pass
        Dispatch(p.fd, p.revents & POLLIN, p.revents & POLLOUT,
                 p.revents & (POLLERR | POLLHUP | POLLNVAL));
    }
    RunDeferredDeletes();
}

}  // namespace vorn
