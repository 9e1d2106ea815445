/*
 * Queues lines and drains them to a non-blocking descriptor, keeping the offset into the front
 * line and the total of bytes not yet written.
 */
#include "foundation/line_queue.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn {

bool LineQueue::Push(std::string line, size_t max_bytes) {
    // Size is tested first so the subtraction cannot wrap; with a limit of 100 and 90 pending, a
    // 20-byte line is refused.
    if (line.size() > max_bytes || pending_bytes_ > max_bytes - line.size()) return false;
    pending_bytes_ += line.size();
    lines_.push_back(std::move(line));
    return true;
}

int LineQueue::WriteTo(int fd, Descriptor kind) {
    while (!lines_.empty()) {
        const std::string& line = lines_.front();
        const char* data = line.data() + head_written_;
        const size_t size = line.size() - head_written_;
        ssize_t n = kind == Descriptor::kSocket ? send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT)
                                                : write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            return -1;
        }
        // A partial write only moves the offset; the line is popped once fully written.
        head_written_ += size_t(n);
        pending_bytes_ -= size_t(n);
        if (head_written_ == line.size()) {
            lines_.pop_front();
            head_written_ = 0;
        }
    }
    return 1;
}

void LineQueue::Clear() {
    lines_.clear();
    head_written_ = 0;
    pending_bytes_ = 0;
}

}  // namespace vorn
