/*
 * Carries the daemon's log lines to the event daemon over a non-blocking local stream socket, and
 * to a fallback error file when it cannot take them. EventdLogger filters by level, builds each
 * line, echoes it to the console and hands it to MXWorkerLogger::Send. The worker connects lazily,
 * frames the message, and then takes one of two paths. Once Attach has given it a multiplexer, it
 * queues the frame and lets the Write callback send it; otherwise it flushes at once with
 * FlushSync. Frames still queued when the connection is dropped, in Disconnect or the destructor,
 * are unframed and appended to the fallback file.
 */
#include "daemon/eventd_logger.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

namespace vorn {

// ---- MXWorkerLogger ----

MXWorkerLogger::MXWorkerLogger(std::string socket_path)
    : MXWorker(nullptr), socket_path_(std::move(socket_path)) {}

// Keeps writing for up to kSyncWriteMillis, polling 10 ms at a time, only while WriteSome reports
// a full socket (0); it stops early once everything is sent or on an error.
MXWorkerLogger::~MXWorkerLogger() {
    if (sock_ >= 0) {
        // Last chance for queued messages; the multiplexer is left alone.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSyncWriteMillis);
        int r;
        while ((r = WriteSome()) == 0 && std::chrono::steady_clock::now() < until) {
            pollfd p{sock_, POLLOUT, 0};
            poll(&p, 1, 10);
        }
        ::close(sock_);
        sock_ = -1;
        // fd_ names the same descriptor while registered, so both are cleared together; the
        // multiplexer is never told about the close.
        fd_ = -1;
    }
    QueueToFallback();
}

// For example "a\0b" becomes "\0a b\0\n", always three bytes longer than the message, which is
// what the reserve allows for.
std::string MXWorkerLogger::Frame(std::string_view message) {
    std::string frame;
    frame.reserve(message.size() + 3);
    frame += '\0';
    for (char c : message) frame += c == '\0' ? ' ' : c;
    frame += '\0';
    frame += '\n';
    return frame;
}

// The old multiplexer is asked to forget the socket only while fd_ shows it is registered there. A
// new multiplexer always watches for reads so that a vanished peer is noticed, and watches for
// writes too if bytes are pending. If the socket cannot be added, the connection is dropped and
// the queue goes to the fallback file.
void MXWorkerLogger::Attach(Multiplexer* mx) {
    if (mx == mx_) return;
    if (mx_ && fd_ >= 0) mx_->Remove(sock_);
    mx_ = mx;
    if (sock_ < 0) return;
    if (!mx_) {
        FlushSync();
        return;
    }
    if (!mx_->Add(this, sock_, queue_.PendingBytes() ? kMXBoth : kMXRead)) Disconnect();
}

bool MXWorkerLogger::EnsureOpen() {
    if (sock_ >= 0) return true;
    TimePoint now = Clock::Now();
    // The check uses <=, so with a last attempt at 10000 ms a call at 13000 ms is refused and one
    // at 13001 ms tries again.
    if (attempted_ && now.Millis() - last_attempt_.Millis() <= kRetryMillis) return false;
    attempted_ = true;
    last_attempt_ = now;

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zero-filled and the path must be shorter than sun_path, so the copy always
    // leaves a terminating NUL. attempted_ is already set here, so a bad path is also retried only
    // at the throttled rate.
    if (socket_path_.empty() || socket_path_.size() >= sizeof addr.sun_path) return false;
    socket_path_.copy(addr.sun_path, socket_path_.size());
    // The socket is non-blocking even before asynchronous logging starts:
    // synchronous sends wait with poll() and a deadline instead. A local
    // stream socket connects at once or not at all (a full backlog answers
    // EAGAIN), so there is no connection in progress to track.
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    int rc;
    // Only EINTR is retried; any other failure closes the socket and waits for the next throttled
    // attempt.
    do {
        rc = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        ::close(s);
        return false;
    }
    sock_ = s;
    // Only read interest is registered here; Send adds write interest when it queues a frame.
    if (mx_ && !mx_->Add(this, s, kMXRead)) {
        ::close(s);
        sock_ = -1;
        return false;
    }
    return true;
}

// With no connection the message goes straight to the file. A queued push that would exceed
// kMaxQueuedBytes sends only this message to the file, and earlier frames stay queued. A
// synchronous send pushes without a bound and flushes the whole queue, so earlier messages still
// go out before this one.
void MXWorkerLogger::Send(std::string_view message, bool sync) {
    if (!EnsureOpen()) {
        WriteFallback(message);
        return;
    }
    std::string frame = Frame(message);
    if (mx_ && !sync) {
        if (!queue_.Push(std::move(frame), kMaxQueuedBytes)) {
            WriteFallback(message);
            return;
        }
        mx_->Register(sock_, kMXWrite);
        return;
    }
    queue_.Push(std::move(frame));
    FlushSync();
}

int MXWorkerLogger::WriteSome() {
    return queue_.WriteTo(sock_, LineQueue::Descriptor::kSocket);
}

// When WriteSome returns 0, the loop waits for POLLOUT for whatever is left of the deadline. An
// error or an expired deadline makes Disconnect pass the unsent frames to the fallback file.
bool MXWorkerLogger::FlushSync() {
    using namespace std::chrono;
    const auto until = steady_clock::now() + milliseconds(kSyncWriteMillis);
    for (;;) {
        int r = WriteSome();
        if (r > 0) break;
        auto left = duration_cast<milliseconds>(until - steady_clock::now()).count();
        if (r < 0 || left <= 0) {
            Disconnect();
            return false;
        }
        pollfd p{sock_, POLLOUT, 0};
        poll(&p, 1, int(left));
    }
    // Write interest is dropped only while the socket is registered, since nothing is queued any
    // more.
    if (mx_ && fd_ >= 0) mx_->Unregister(sock_, kMXWrite);
    return true;
}

// A return of 0 leaves write interest registered, so the multiplexer calls again when the socket
// drains.
void MXWorkerLogger::Write(int) {
    int r = WriteSome();
    if (r < 0)
        Disconnect();
    else if (r > 0)
        mx_->Unregister(sock_, kMXWrite);
}

void MXWorkerLogger::Read(int) {
    // The event daemon never answers; reading only notices that it went.
    char buf[512];
    for (;;) {
        // Anything read is discarded. A return of 0 (end of stream) or any error other than EINTR
        // or EAGAIN ends the connection.
        ssize_t n = recv(sock_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        Disconnect();
        return;
    }
}

void MXWorkerLogger::EoF(int) {
    Disconnect();
}

// A registered socket is closed through the multiplexer, otherwise directly. With sock_ at -1 the
// next Send reconnects through EnsureOpen, subject to the retry throttle.
void MXWorkerLogger::Disconnect() {
    if (sock_ >= 0) {
        if (mx_ && fd_ >= 0)
            mx_->Close(sock_);
        else
            ::close(sock_);
        sock_ = -1;
    }
    QueueToFallback();
}

void MXWorkerLogger::QueueToFallback() {
    // A frame the event daemon got only part of is incomplete there, so the
    // whole message is kept in the file.
    for (const std::string& f : queue_.Lines())
        WriteFallback(std::string_view(f).substr(1, f.size() - 3));
    queue_.Clear();
}

void MXWorkerLogger::WriteFallback(std::string_view message) {
    // With no fallback path the message is not written anywhere.
    if (fallback_path_.empty()) return;
    std::string out = LogDate(time(nullptr));
    out += ' ';
    // Newlines are escaped so that each message stays one line in the file, after its date.
    for (char c : message) {
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    out += '\n';
    // Opened per line, so that a rotated or removed file is created again.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (mx_ ? O_NONBLOCK : 0);
    int fd = open(fallback_path_.c_str(), flags, 0660);
    if (fd < 0) return;
    ssize_t n = write(fd, out.data(), out.size());
    (void)n;
    close(fd);
}

// ---- EventdLogger ----

EventdLogger::EventdLogger(std::string root)
    : root_(std::move(root)), worker_(root_ + "/brix/internal/eventd") {
    // An empty path selects the default file, so the worker always has a fallback path.
    SetFallbackFile("");
}

EventdLogger::~EventdLogger() {
    // The global pointer is cleared only if it still points here, so another logger installed
    // later is left in place.
    if (GlobalLogger() == this) SetGlobalLogger(nullptr);
}

void EventdLogger::SetFallbackFile(std::string_view path) {
    std::string p(path.empty() ? std::string_view("%vornhome%/brix/log/errors") : path);
    const std::string token = "%vornhome%";
    // The search resumes past the inserted root, so a root that itself contains the token is not
    // expanded again. For example, root "/opt/v" turns the default into "/opt/v/brix/log/errors".
    for (size_t at = p.find(token); at != std::string::npos; at = p.find(token, at + root_.size()))
        p.replace(at, token.size(), root_);
    worker_.SetFallbackPath(std::move(p));
}

void EventdLogger::Log(int level, std::string_view message, const Tags& tags) {
    // Messages with a level above level_ are dropped before any formatting.
    if (level > level_) return;
    std::string line = ConstructLogLine(level, message, tags);
    if (console_) ToConsole(level, line);
    worker_.Send(line, false);
}

void EventdLogger::BlockingLog(int level, std::string_view message, Tag t1, Tag t2) {
    // There is no level check here. Each newline-separated piece becomes its own line, and a
    // single trailing newline adds no empty line. "a\n\nb" gives "a", "" and "b"; "a\n" gives only
    // "a"; an empty message sends one empty line.
    size_t start = 0;
    for (;;) {
        size_t nl = message.find('\n', start);
        std::string_view piece = message.substr(
            start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        std::string line = ConstructLogLine(level, piece, Tags{t1, t2});
        if (console_) ToConsole(level, line);
        worker_.Send(line, true);
        if (nl == std::string_view::npos || nl + 1 == message.size()) break;
        start = nl + 1;
    }
}

}  // namespace vorn
