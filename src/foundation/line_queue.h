// Lines waiting for a non-blocking descriptor: written in order, each in
// full; a write that takes only part of the first line resumes where it
// stopped on the next call.
#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <string>

namespace vorn {

class LineQueue {
  public:
    // How bytes reach the descriptor: write(2), or send(2) on a socket,
    // which never raises SIGPIPE when the peer has gone.
    enum class Descriptor { kFile, kSocket };

    static constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

    // Appends `line` unless the unwritten bytes would then exceed
    // `max_bytes`; false (and nothing queued) when it does not fit.
    bool Push(std::string line, size_t max_bytes = kUnbounded);

    // Writes queued lines to `fd` until all are written (1), the descriptor
    // would block (0) or a write fails (-1, errno set). Interrupted writes
    // are retried.
    int WriteTo(int fd, Descriptor kind = Descriptor::kFile);

    bool Empty() const { return lines_.empty(); }
    // Bytes not yet written, across the whole queue.
    size_t PendingBytes() const { return pending_bytes_; }
    // Every queued line whole, the first perhaps partly written already.
    const std::deque<std::string>& Lines() const { return lines_; }
    void Clear();

  private:
    std::deque<std::string> lines_;
    size_t head_written_ = 0;  // bytes of lines_.front() already written
    size_t pending_bytes_ = 0;
};

}  // namespace vorn
