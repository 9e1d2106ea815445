/*
 * Implements the test peer's buffer, a socket that reads and writes it, and a multiplexer that
 * reports readiness without waiting. A MemorySocket forwards each read and write to its shared
 * MemoryStream, and turns a stream error into ECONNRESET on the socket. MemoryMultiplexer hands
 * out descriptor numbers from kFirstStreamFD upward and keeps each stream by its number. Its Poll
 * judges streams by their flags and hands real descriptors to poll with a zero timeout.
 */
#include "support/memory_socket.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vorn {

// substr clamps to the output's length, so a max beyond it takes everything. The erase removes
// exactly the bytes taken.
std::string MemoryStream::TakeOutput(size_t max) {
    std::string out = output_.substr(0, max);
    output_.erase(0, out.size());
    return out;
}

// A reset or close fails even when fed bytes remain. End of stream (0) is reported only after
// every fed byte has been read. Example: with "abc" fed, a read of 2 gives "ab"; a read of 5 then
// gives "c" and empties the buffer, resetting read_pos_ to 0.
ssize_t MemoryStream::SocketRead(char* buf, size_t len) {
    if (reset_ || closed_) return NetworkSocket::kError;
    const size_t available = input_.size() - read_pos_;
    if (available == 0) return input_ended_ ? ssize_t(0) : ssize_t(NetworkSocket::kWouldBlock);
    const size_t n = std::min(len, available);
    memcpy(buf, input_.data() + read_pos_, n);
    read_pos_ += n;
    if (read_pos_ == input_.size()) {
        input_.clear();
        read_pos_ = 0;
    }
    return ssize_t(n);
}

// Room set to kUnlimited is never used up. Example: with room 3, a write of 5 accepts 3 bytes,
// leaving room 0, so the next write would block until the test sets more room.
ssize_t MemoryStream::SocketWrite(const char* buf, size_t len) {
    if (reset_ || closed_ || output_ended_) return NetworkSocket::kError;
    if (write_room_ == 0) return NetworkSocket::kWouldBlock;
    const size_t n = std::min(len, write_room_);
    output_.append(buf, n);
    if (write_room_ != kUnlimited) write_room_ -= n;
    return ssize_t(n);
}

bool MemoryStream::Readable() const {
    // A reset stream counts as readable so the worker's read meets the error; a closed stream is
    // never ready.
    return !closed_ && (reset_ || input_ended_ || input_.size() > read_pos_);
}

bool MemoryStream::Writable() const {
    return !closed_ && (reset_ || write_room_ > 0);
}

MemorySocket::MemorySocket(int fd, std::shared_ptr<MemoryStream> stream, std::string peer,
                           uint16_t local_port)
    : NetworkSocket(fd, std::move(peer), local_port), stream_(std::move(stream)) {}

MemorySocket::~MemorySocket() {
    // The base class would close the descriptor number, which is not ours.
    Close();
}

ssize_t MemorySocket::Read(char* buf, size_t len) {
    const ssize_t n = stream_->SocketRead(buf, len);
    // Stream errors become ECONNRESET on the socket, the errno a real reset gives.
    if (n == kError) SetError(ECONNRESET);
    return n;
}

ssize_t MemorySocket::Write(const char* buf, size_t len) {
    const ssize_t n = stream_->SocketWrite(buf, len);
    if (n == kError) SetError(ECONNRESET);
    return n;
}

void MemorySocket::ShutdownWrite() {
    stream_->SocketShutdownWrite();
}

void MemorySocket::Close() {
    // Setting fd_ to -1 makes a second Close, such as the one from the destructor, do nothing, so
    // the stream is closed only once.
    if (fd_ < 0) return;
    stream_->SocketClose();
    fd_ = -1;
}

std::unique_ptr<MemorySocket> MemoryMultiplexer::NewSocket(std::shared_ptr<MemoryStream>& stream,
                                                           std::string peer, uint16_t local_port) {
    // The caller's stream pointer is replaced by the new stream. Numbers only grow, so a closed
    // stream's number is never handed out again.
    stream = std::make_shared<MemoryStream>();
    const int fd = next_fd_++;
    streams_[fd] = stream;
    return std::make_unique<MemorySocket>(fd, stream, std::move(peer), local_port);
}

void MemoryMultiplexer::Close(int fd) {
    // For a stream's number, only the registration is removed; other numbers go to the base class,
    // which closes the real descriptor.
    if (streams_.count(fd)) {
        Remove(fd);
        return;
    }
    Multiplexer::Close(fd);
}

// The timeout arguments are ignored. Every number below high_water_ that has a worker and wanted
// events is checked: streams by their flags, and real descriptors with a single zero-timeout poll.
// Real descriptors get the error flag on POLLERR, POLLHUP or POLLNVAL, while streams never do.
// Dispatch starts only after all readiness has been collected, and deferred deletes run last.
void MemoryMultiplexer::Poll(int, int) {
    struct Ready {
        int fd;
        bool readable, writable, error;
    };
    std::vector<Ready> ready;
    std::vector<pollfd> real;
    for (int fd = 0; fd < high_water_; ++fd) {
        const Record* r = Rec(fd);
        if (!r || !r->worker || !r->events) continue;
        auto it = streams_.find(fd);
        if (it == streams_.end()) {
            short ev = 0;
            if (r->events & kMXRead) ev |= POLLIN;
            if (r->events & kMXWrite) ev |= POLLOUT;
            real.push_back(pollfd{fd, ev, 0});
            continue;
        }
        const bool readable = (r->events & kMXRead) && it->second->Readable();
        const bool writable = (r->events & kMXWrite) && it->second->Writable();
        if (readable || writable) ready.push_back({fd, readable, writable, false});
    }
    if (!real.empty() && ::poll(real.data(), real.size(), 0) > 0) {
        for (const pollfd& p : real)
            if (p.revents)
                ready.push_back({p.fd, bool(p.revents & POLLIN), bool(p.revents & POLLOUT),
                                 bool(p.revents & (POLLERR | POLLHUP | POLLNVAL))});
    }
    for (const Ready& r : ready) Dispatch(r.fd, r.readable, r.writable, r.error);
    RunDeferredDeletes();
}

}  // namespace vorn
