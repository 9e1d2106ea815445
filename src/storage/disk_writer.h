// Writes one whole file atomically without blocking the loop: the content
// goes into a new temporary file as the descriptor becomes writable, is
// flushed to stable storage and renamed over the target, and the directory
// is flushed so that the rename itself survives a power loss. Readers see
// the old file or the new one, never a part.
#pragma once

#include <string>

#include "foundation/daemon_context.h"
#include "foundation/future.h"
#include "foundation/multiplexer.h"

namespace vorn {

// Success carries nothing: completion itself is the news.
struct WriteSuccess {};

class DiskWriter : public Future<WriteSuccess>, public MXWorker {
  public:
    enum FailureCode {
        kCreateFailed = 1,
        kWriteFailed = 2,
        kSyncFailed = 3,
        kCloseFailed = 4,
        kRenameFailed = 5,
    };

    // A writer for `path` that takes over `content` (left empty), on the
    // loop of `ctx`. Register a callback and start it like any future.
    // Temporary files go to <ctx.conf_dir>/.internal-configd/ for targets in
    // the configuration tree (the rename must not cross file systems), to
    // ctx.internal_dir otherwise.
    static DiskWriter* WriteFile(const DaemonContext& ctx, const std::string& path,
                                 std::string& content);
    // Creates a new, empty temporary file named `base` + "." + the time +
    // a unique suffix, mode 0600, in the scratch directory of the
    // configuration tree (so that it can be renamed onto a configuration
    // file atomically). Answers its descriptor, opened for writing, with
    // `path` set; or -1 with `path` holding the name that could not be
    // made.
    static int CreateOpenTemp(const DaemonContext& ctx, std::string_view base, std::string& path);
    // Flushes the directory that holds `file_path`, so that a rename into
    // it survives a power loss.
    static void SyncDirectory(const std::string& file_path);

    ~DiskWriter() override;
    // The permission bits of the written file (before the future starts);
    // 0600 unless set.
    void SetFileMode(unsigned mode) { mode_ = mode; }
    void Read(int) override {}
    void Write(int fd) override;

    const std::string& path() const { return path_; }

  protected:
    void StartWork() override;

  private:
    DiskWriter(const DaemonContext& ctx, const std::string& path, std::string& content);
    // The directory for temporary files of a write to `target`.
    static std::string TempDir(const DaemonContext& ctx, const std::string& target);
    void Failed(int code, const std::string& message);
    void CloseFD();

    const DaemonContext& ctx_;
    std::string path_;
    std::string temp_path_;
    std::string content_;
    size_t pos_ = 0;
    unsigned mode_ = 0600;
};

}  // namespace vorn
