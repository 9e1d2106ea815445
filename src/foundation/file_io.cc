/*
 * Reads a file into a string through one descriptor, checking its type and size with fstat before
 * reading and again as blocks arrive; every failure path closes the descriptor, empties the output
 * and leaves errno set.
 */
#include "foundation/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

namespace {

// Closes `fd` and clears `out`, keeping `err` as errno for the caller.
int Refuse(int fd, std::string& out, int err) {
    ::close(fd);
    out.clear();
    errno = err;
    return -1;
}

}  // namespace

int ReadWholeFile(const std::string& path, std::string& out, const ReadWholeFileOptions& options) {
    out.clear();
    int flags = O_RDONLY | O_CLOEXEC;
    if (options.regular_only) flags |= O_NONBLOCK | O_NOCTTY;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) return Refuse(fd, out, errno);
    if (options.regular_only && !S_ISREG(st.st_mode)) return Refuse(fd, out, EINVAL);
    // A stat size of zero is not refused here, since such files may still yield data; the read
    // loop enforces max_size.
    if (st.st_size > 0 && static_cast<unsigned long long>(st.st_size) > options.max_size)
        return Refuse(fd, out, EFBIG);
    char block[65536];
    for (;;) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Refuse(fd, out, errno);
        }
        if (n == 0) break;
        // Checked before appending: with max_size 100 and 90 bytes held, a 20-byte block refuses
        // rather than reaching 110.
        if (out.size() + static_cast<size_t>(n) > options.max_size) return Refuse(fd, out, EFBIG);
        out.append(block, static_cast<size_t>(n));
    }
    ::close(fd);
    return 0;
}

}  // namespace vorn
