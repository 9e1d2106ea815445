// The daemon's logger. Lines go to the console until the process detaches,
// and to the event daemon over its local stream socket; when the event
// daemon cannot take them they land in the fallback error file, each
// prefixed with the log date.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/line_queue.h"
#include "foundation/log.h"
#include "foundation/multiplexer.h"

namespace vorn {

// Owns the connection to the event daemon and the framed messages waiting to
// go over it. Until a multiplexer is attached every message is written
// synchronously; once attached, messages are queued and written when the
// multiplexer reports the socket writable.
//
// The destructor never touches the multiplexer: at process exit the
// multiplexer may already be gone. An owner that goes on polling after
// destroying the logger must detach it first (Attach(nullptr)).
class MXWorkerLogger : public MXWorker {
  public:
    // A failed or lost connection is tried again at most this often.
    static constexpr int64_t kRetryMillis = 3000;
    // The queue of unsent frames is bounded so that an event daemon that
    // stops reading cannot make the daemon grow without limit: a message
    // that would take the queue beyond this goes to the fallback file.
    static constexpr size_t kMaxQueuedBytes = size_t(1) << 20;
    // A synchronous send waits at most this long for the event daemon to
    // take the bytes; a fatal path must not hang on a stuck peer. What is
    // left then goes to the fallback file.
    static constexpr int kSyncWriteMillis = 2000;

    explicit MXWorkerLogger(std::string socket_path);
    ~MXWorkerLogger() override;
    MXWorkerLogger(const MXWorkerLogger&) = delete;
    MXWorkerLogger& operator=(const MXWorkerLogger&) = delete;

    // The bytes that carry one message: a NUL, the message with every NUL
    // byte turned into a space, a NUL and a newline.
    static std::string Frame(std::string_view message);

    void SetFallbackPath(std::string path) { fallback_path_ = std::move(path); }
    const std::string& FallbackPath() const { return fallback_path_; }

    // Hands one message to the event daemon. With sync set, or while no
    // multiplexer is attached, everything queued and then this message is
    // written before returning. Messages the event daemon cannot take go to
    // the fallback file; none is dropped.
    void Send(std::string_view message, bool sync);

    // Attaches the multiplexer that drives the writes from now on; nullptr
    // writes what is queued synchronously and detaches.
    void Attach(Multiplexer* mx);

    bool HasWritesRemaining() const { return queue_.PendingBytes() > 0; }
    bool Connected() const { return sock_ >= 0; }

    void Read(int fd) override;
    void Write(int fd) override;
    void EoF(int fd) override;

  private:
    // Connects unless connected, throttled to one attempt per kRetryMillis.
    bool EnsureOpen();
    // Writes queued frames until done (1), the socket is full (0) or an
    // error (-1).
    int WriteSome();
    // Writes the whole queue, waiting up to kSyncWriteMillis; false when
    // the connection was given up.
    bool FlushSync();
    // Closes the connection; every unsent message goes to the fallback file.
    void Disconnect();
    void QueueToFallback();
    void WriteFallback(std::string_view message);

    std::string socket_path_;
    std::string fallback_path_;
    int sock_ = -1;    // fd_ equals it while the multiplexer has it
    LineQueue queue_;  // framed messages not yet sent
    bool attempted_ = false;
    TimePoint last_attempt_;
};

class EventdLogger : public Logger {
  public:
    // root is the installation root that "%vornhome%" stands for; the event
    // daemon listens on <root>/brix/internal/eventd.
    explicit EventdLogger(std::string root);
    ~EventdLogger() override;

    void Log(int level, std::string_view message, const Tags& tags) override;
    // Sends each line of the message synchronously; used by fatal paths and
    // the master, so that the text is out before the process ends.
    void BlockingLog(int level, std::string_view message, Tag t1, Tag t2 = {});
    // From here on writes are driven by the multiplexer, which must outlive
    // the logger or be detached with StopAsyncLogging() first.
    void InitAsyncLogging(Multiplexer* mx) { worker_.Attach(mx); }
    // Writes what is queued synchronously and detaches from the multiplexer.
    void StopAsyncLogging() { worker_.Attach(nullptr); }
    bool HasWritesRemaining() const { return worker_.HasWritesRemaining(); }

    // The fallback file; "%vornhome%" is replaced by the installation root.
    // Empty restores the default "%vornhome%/brix/log/errors".
    void SetFallbackFile(std::string_view path);
    const std::string& FallbackFile() const { return worker_.FallbackPath(); }
    void SetLevel(int level) { level_ = level; }
    void SetConsole(bool on) { console_ = on; }

  private:
    std::string root_;
    int level_ = INFO;
    bool console_ = true;
    MXWorkerLogger worker_;
};

}  // namespace vorn
