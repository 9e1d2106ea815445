/*
 * Writes a file atomically on the event loop: StartWork creates a temporary file and registers it
 * for writability, Write is called each time the descriptor can take more and resumes at pos_, and
 * once everything is written it flushes the file, renames it over the target and flushes the
 * directory. Any failing step removes the temporary file and fails the future with its own code.
 * TempDir picks a scratch directory on the same file system as the target, so the rename stays
 * atomic.
 */
#include "storage/disk_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "foundation/log.h"
#include "foundation/process.h"

namespace vorn {

// For "/a/b" the directory is "/a", for "/b" it is "/", and for a bare "b" it is ".".
void DiskWriter::SyncDirectory(const std::string& file_path) {
    size_t slash = file_path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : file_path.substr(0, slash ? slash : 1);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that cannot be opened is skipped without a warning; only a failed flush is
    // logged.
    if (fd < 0) return;
    if (fsync(fd) < 0)
        Error(WARN, "Failed to flush directory '" + dir + "': " + strerror(errno), "diskwriter");
    close(fd);
}

DiskWriter* DiskWriter::WriteFile(const DaemonContext& ctx, const std::string& path,
                                  std::string& content) {
    return new DiskWriter(ctx, path, content);
}

DiskWriter::DiskWriter(const DaemonContext& ctx, const std::string& path, std::string& content)
    : MXWorker(ctx.mx), ctx_(ctx), path_(path), content_(std::move(content)) {
    // The caller's string is left empty, as the header promises, whatever the move left in it.
    content.clear();
}

DiskWriter::~DiskWriter() {
    CloseFD();
    // A non-empty temp_path_ means the rename never happened, so the partial file is removed.
    if (!temp_path_.empty()) unlink(temp_path_.c_str());
}

void DiskWriter::CloseFD() {
    if (fd_ < 0) return;
    int fd = fd_;
    mx_->Remove(fd);
    close(fd);
}

std::string DiskWriter::TempDir(const DaemonContext& ctx, const std::string& target) {
    const std::string& confdir = ctx.conf_dir;
    // With conf_dir "/etc/c", the target "/etc/c/x" matches on its first 7 characters, "/etc/c/".
    if (!confdir.empty() && target.compare(0, confdir.size() + 1, confdir + "/") == 0) {
        std::string dir = confdir + "/.internal-configd/";
        if (CreatePath(dir, 0700) == 0) return dir;
        Error(WARN, "RESTD failed to create directory '" + dir + "': " + strerror(errno));
    }
    // When the scratch directory cannot be made, the write falls back to the internal directory.
    return ctx.internal_dir + "/";
}

int DiskWriter::CreateOpenTemp(const DaemonContext& ctx, std::string_view base, std::string& path) {
    // The target passed is conf_dir plus "/", so it matches whenever conf_dir is not empty.
    path = TempDir(ctx, ctx.conf_dir + "/") + std::string(base) + "." +
           std::to_string(time(nullptr)) + "-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

void DiskWriter::StartWork() {
    std::string name =
        TempDir(ctx_, path_) + "file-write." + std::to_string(time(nullptr)) + "-XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) return Failed(kCreateFailed, "Failed to create temporary output file: '" + name);
    temp_path_ = name;
    // mkstemp creates the file with mode 0600, so only a different mode needs fchmod.
    if (mode_ != 0600) fchmod(fd, mode_);
    // Non-blocking, so Write returns on EAGAIN and is called again when the descriptor becomes
    // writable.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    mx_->Add(this, fd, kMXWrite);
}

void DiskWriter::Write(int fd) {
    while (pos_ < content_.size()) {
        ssize_t n = ::write(fd, content_.data() + pos_, content_.size() - pos_);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return;
            return Failed(kWriteFailed, std::string("Failed to write to disk: ") + strerror(errno));
        }
        pos_ += size_t(n);
    }
    if (fsync(fd) < 0)
        return Failed(kSyncFailed,
                      std::string("Failed to write to disk: Sync failed - ") + strerror(errno));
    mx_->Remove(fd);
    if (close(fd) < 0)
        return Failed(kCloseFailed,
                      std::string("Failed to write to disk: Close failed - ") + strerror(errno));
    if (rename(temp_path_.c_str(), path_.c_str()) < 0)
        return Failed(kRenameFailed,
                      std::string("Failed to write to disk: Rename failed - ") + strerror(errno));
    // Cleared once the rename succeeds, so the destructor cannot unlink the file at its new name.
    temp_path_.clear();
    SyncDirectory(path_);
    content_.clear();
    Complete(WriteSuccess{});
}

void DiskWriter::Failed(int code, const std::string& message) {
    CloseFD();
    // The temporary file goes at once: a failed write leaves nothing behind
    // even while the caller still holds the writer.
    if (!temp_path_.empty()) unlink(temp_path_.c_str());
    temp_path_.clear();
    Fail(code, message);
}

}  // namespace vorn
