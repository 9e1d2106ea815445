/*
 * Receivers run the connection's buffered input through an HttpEncodingHandler in rounds of at
 * most kPiece decoded bytes. Each round goes to the receiver's Deliver, which keeps it in a
 * string, appends it to a temporary file, drops it, or queues it for a proxy connection. Senders
 * run the other way. SetHeadersAndBody must come first, because it fixes the framing and any gzip
 * compressor that Emit applies to each piece. Each SendData call then fills the output buffer up
 * to a limit, continuing where the previous call stopped.
 */
#include "http/message_body.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vorn {
namespace {
// Decoded bytes are handed on in pieces of this size at most.
constexpr size_t kPiece = 65536;
}  // namespace

MessageBodyReceiver::MessageBodyReceiver(const BodyFraming& framing, uint64_t max_body)
    : decoder_(framing, max_body) {}

// Loops until the decoder finishes, fails, or makes no progress. Each round decodes at most kPiece
// bytes, so a 150000-byte body that is already buffered takes at least three rounds.
MessageBodyReceiver::Status MessageBodyReceiver::BodyDataReceived(std::string_view in,
                                                                  size_t& consumed,
                                                                  RestError& error) {
    consumed = 0;
    for (;;) {
        size_t used = 0;
        scratch_.clear();
        auto st = decoder_.Transfer(in.substr(consumed), used, scratch_, kPiece, error);
        consumed += used;
        // On a decoding error, the bytes decoded in that same round are never delivered.
        if (st == HttpEncodingHandler::Status::kError) return Status::kError;
        if (!scratch_.empty() && !Deliver(scratch_, error)) return Status::kError;
        // The final piece is delivered before kFinished is reported, so the receiver already holds
        // the whole body when the caller sees the end.
        if (st == HttpEncodingHandler::Status::kFinished) return Status::kFinished;
        // No progress: wait for more input.
        if (used == 0 && scratch_.empty()) return Status::kMore;
    }
}

StringMessageBodyReceiver::StringMessageBodyReceiver(const BodyFraming& framing, uint64_t max_body,
                                                     size_t max_buffer)
    : MessageBodyReceiver(framing, max_body), max_buffer_(max_buffer) {}

// Appends with no limit of its own: the body's size is bounded only by the decoder's max_body, and
// max_buffer_ only answers MaxBufferSize.
bool StringMessageBodyReceiver::Deliver(std::string_view bytes, RestError&) {
    body_.append(bytes);
    return true;
}

// The decoder then only removes chunked framing, and compressed bytes pass through to the member
// unchanged.
BodyFraming ProxyRequestMessageBodyReceiver::WithoutCoding(BodyFraming framing) {
    framing.coding = ContentCoding::kIdentity;
    return framing;
}

// length_ is -1 for a chunked body, which BodyLength then reports, and max_body 0 sets no bound on
// what is forwarded.
ProxyRequestMessageBodyReceiver::ProxyRequestMessageBodyReceiver(const BodyFraming& framing,
                                                                 size_t max_buffer,
                                                                 std::function<void()> drained)
    : MessageBodyReceiver(WithoutCoding(framing), 0),
      max_buffer_(max_buffer),
      length_(framing.chunked ? -1 : framing.content_length),
      drained_(std::move(drained)) {}

// Wakes the sink only when there are pending bytes or the body has ended; with no sink set, the
// bytes wait in pending_.
void ProxyRequestMessageBodyReceiver::NotifySink() {
    if (sink_ && (!pending_.empty() || finished())) sink_->BodyDataAvailable();
}

FileMessageBodyReceiver::FileMessageBodyReceiver(const BodyFraming& framing, int fd,
                                                 std::string path, size_t max_buffer)
    : MessageBodyReceiver(framing, 0), fd_(fd), path_(std::move(path)), max_buffer_(max_buffer) {}

// Closes the descriptor if FinishFile has not, and removes the file unless ReleaseFile emptied
// path_, so an abandoned upload leaves no temporary file.
FileMessageBodyReceiver::~FileMessageBodyReceiver() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
}

// Loops because write may take only part of the bytes, and retries only on EINTR. Once FinishFile
// has set fd_ to -1, any further bytes fail with disk_io.write_error.
bool FileMessageBodyReceiver::Deliver(std::string_view bytes, RestError& error) {
    while (!bytes.empty()) {
        ssize_t n = fd_ < 0 ? -1 : ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (fd_ >= 0 && errno == EINTR) continue;
            error = RestError("disk_io.write_error",
                              std::string("Failed to write to disk: ") + strerror(errno));
            return false;
        }
        bytes.remove_prefix(size_t(n));
        written_ += uint64_t(n);
    }
    return true;
}

// fd_ becomes -1 before the sync, so neither a second call nor the destructor closes the
// descriptor again, whichever way this ends. A second call answers true at once.
bool FileMessageBodyReceiver::FinishFile(RestError& error) {
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    if (fsync(fd) < 0) {
        error = RestError("disk_io.write_error",
                          std::string("Failed to write to disk: Sync failed - ") + strerror(errno));
        close(fd);
        return false;
    }
    if (close(fd) < 0) {
        error =
            RestError("disk_io.close_error",
                      std::string("Failed to write to disk: Close failed - ") + strerror(errno));
        return false;
    }
    return true;
}

std::string FileMessageBodyReceiver::ReleaseFile() {
    return std::exchange(path_, std::string());
}

// DecideResponseFraming picks chunked or length framing and compression from the body length,
// encoding, threshold and version, and writes those headers. A compressor is made only when it
// picked compression.
void MessageBodySender::SetHeadersAndBody(std::string& headers, ResponseEncoding encoding,
                                          unsigned compress_min, HttpVersion version,
                                          bool& keep_alive) {
    framing_ =
        DecideResponseFraming(Length(), encoding, compress_min, version, keep_alive, headers);
    if (framing_.compress)
        compressor_ = std::make_unique<GZIPCompress>(5, 0, CompressedOutputFormat::kGzip);
}

// One gzip stream spans all pieces, and Finish closes it together with the last piece. With
// chunked framing, each piece becomes one chunk and the last piece also adds the terminating
// chunk.
bool MessageBodySender::Emit(std::string_view piece, bool last, std::string& out) {
    std::string_view data = piece;
    if (compressor_) {
        packed_.clear();
        if (compressor_->Compress(piece, packed_) != 0) return false;
        if (last && compressor_->Finish(packed_) != 0) return false;
        data = packed_;
    }
    if (framing_.chunked) {
        AppendChunk(data, out);
        if (last) AppendLastChunk(out);
    } else {
        out.append(data);
    }
    return true;
}

// For example, with a 100000-byte body, an empty out and max_out 80000, the first piece is 65536
// bytes and the second min(34464, 14464) = 14464, and the next call resumes at 80000. An empty
// body still runs once with n 0 and last true.
bool StringMessageBodySender::SendData(std::string& out, size_t max_out) {
    while (!done_ && out.size() < max_out) {
        size_t n = std::min(body_.size() - pos_, std::min(kPiece, max_out - out.size()));
        bool last = pos_ + n == body_.size();
        if (!Emit(std::string_view(body_).substr(pos_, n), last, out)) return false;
        pos_ += n;
        done_ = last;
    }
    return true;
}

// The size from fstat becomes the promised length, so only the first st_size bytes are ever sent
// even if the file later grows.
std::unique_ptr<FileMessageBodySender> FileMessageBodySender::Open(const std::string& path,
                                                                   RestError& error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        error = RestError("disk_io.read_error",
                          "Failed to read '" + path + "' from disk: " + strerror(errno));
        if (fd >= 0) close(fd);
        return nullptr;
    }
    return std::unique_ptr<FileMessageBodySender>(new FileMessageBodySender(fd, st.st_size));
}

FileMessageBodySender::~FileMessageBodySender() {
    close(fd_);
}

// For a zero-length file, want is 0, the read loop is skipped and last is true, so Emit still
// finishes the gzip stream or writes the last chunk.
bool FileMessageBodySender::SendData(std::string& out, size_t max_out) {
    while (!done_ && out.size() < max_out) {
        const size_t want =
            size_t(std::min<long long>(length_ - pos_, std::min(kPiece, max_out - out.size())));
        block_.resize(want);
        size_t got = 0;
        while (got < want) {
            // pread reads at an explicit offset, so the descriptor's file position never matters,
            // and a short read resumes at pos_ + got.
            ssize_t n = pread(fd_, block_.data() + got, want - got, pos_ + (long long)got);
            if (n < 0 && errno == EINTR) continue;
            // The file shrank or cannot be read: the promised length cannot
            // be kept, so the connection must end.
            if (n <= 0) return false;
            got += size_t(n);
        }
        const bool last = pos_ + (long long)want == length_;
        if (!Emit(block_, last, out)) return false;
        pos_ += (long long)want;
        done_ = last;
    }
    return true;
}

}  // namespace vorn
