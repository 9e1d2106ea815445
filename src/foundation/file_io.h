// Reading a whole file into memory.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace vorn {

struct ReadWholeFileOptions {
    // Refuse anything but a regular file (EINVAL). The file is then opened
    // without blocking, so that a FIFO put in a file's place cannot stall
    // the caller, and never as a controlling terminal.
    bool regular_only = false;
    // Refuse a file larger than this many bytes (EFBIG), whether its size
    // says so or it grows past it while being read.
    size_t max_size = std::numeric_limits<size_t>::max();
};

// Reads the whole file at `path` into `out`, replacing what it held.
// Interrupted reads are retried. Returns 0, or -1 with errno set and `out`
// empty.
int ReadWholeFile(const std::string& path, std::string& out,
                  const ReadWholeFileOptions& options = {});

}  // namespace vorn
