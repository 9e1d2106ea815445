// Request body receivers and response body senders. A receiver takes the
// connection's buffered input through the body decoder and keeps the body
// (or drops it); a sender frames, compresses and moves a response body into
// the connection's output buffer without letting it grow past its limit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/rest_error.h"
#include "http/content_coding.h"
#include "peer/proxy_connection.h"

namespace vorn {

class MessageBodyReceiver {
  public:
    // `max_body` bounds the decoded body (0: no bound).
    MessageBodyReceiver(const BodyFraming& framing, uint64_t max_body);
    virtual ~MessageBodyReceiver() = default;

    enum class Status { kMore, kFinished, kError };
    // Takes body bytes from the front of `in`; `consumed` tells how many.
    Status BodyDataReceived(std::string_view in, size_t& consumed, RestError& error);
    bool finished() const { return decoder_.finished(); }
    // The most input the connection should buffer for this receiver.
    virtual size_t MaxBufferSize() const = 0;

  protected:
    // Where decoded bytes go; returns false with `error` to stop.
    virtual bool Deliver(std::string_view bytes, RestError& error) = 0;

  private:
    HttpEncodingHandler decoder_;
    std::string scratch_;
};

// Keeps the body in memory (JSON documents).
class StringMessageBodyReceiver : public MessageBodyReceiver {
  public:
    StringMessageBodyReceiver(const BodyFraming& framing, uint64_t max_body, size_t max_buffer);
    size_t MaxBufferSize() const override { return max_buffer_; }
    const std::string& Body() const { return body_; }

  protected:
    bool Deliver(std::string_view bytes, RestError& error) override;

  private:
    std::string body_;
    size_t max_buffer_;
};

// Streams a raw body into a temporary file as it arrives, so that memory
// holds at most one buffer of it whatever its size. The file is removed
// with the receiver unless ReleaseFile() handed it over.
class FileMessageBodyReceiver : public MessageBodyReceiver {
  public:
    // Takes over `fd`, open for writing on the new temporary file `path`.
    FileMessageBodyReceiver(const BodyFraming& framing, int fd, std::string path,
                            size_t max_buffer);
    ~FileMessageBodyReceiver() override;
    size_t MaxBufferSize() const override { return max_buffer_; }
    // After the last byte: flushes the file to stable storage and closes
    // it. false with disk_io.write_error or disk_io.close_error.
    bool FinishFile(RestError& error);
    // The caller now owns the file; answers its path.
    std::string ReleaseFile();
    uint64_t BytesWritten() const { return written_; }

  protected:
    bool Deliver(std::string_view bytes, RestError& error) override;

  private:
    int fd_;
    std::string path_;
    size_t max_buffer_;
    uint64_t written_ = 0;
};

// Swallows an unwanted body so that the connection can be kept alive.
class DiscardMessageBodyReceiver : public MessageBodyReceiver {
  public:
    DiscardMessageBodyReceiver(const BodyFraming& framing, size_t max_buffer)
        : MessageBodyReceiver(framing, 0), max_buffer_(max_buffer) {}
    size_t MaxBufferSize() const override { return max_buffer_; }

  protected:
    bool Deliver(std::string_view, RestError&) override { return true; }

  private:
    size_t max_buffer_;
};

// Streams a request body to another member while it arrives. Only the
// framing is taken off: a content coding stays as the client sent it, since
// its Content-Encoding field is forwarded with it. The connection stops
// reading while a buffer's worth waits for the peer (Full), and the proxy
// connection's BodyDrained lets it read on.
class ProxyRequestMessageBodyReceiver : public MessageBodyReceiver, public ProxyBodySource {
  public:
    ProxyRequestMessageBodyReceiver(const BodyFraming& framing, size_t max_buffer,
                                    std::function<void()> drained);
    size_t MaxBufferSize() const override { return max_buffer_; }
    bool Full() const { return pending_.size() >= max_buffer_; }
    size_t Room() const { return Full() ? 0 : max_buffer_ - pending_.size(); }
    // Tells the proxy connection (if it listens) of new bytes or of the end.
    void NotifySink();

    long long BodyLength() const override { return length_; }
    std::string& Pending() override { return pending_; }
    bool BodyComplete() const override { return finished(); }
    void BodyDrained() override { drained_(); }
    void SetSink(ProxyConnection* sink) override { sink_ = sink; }

  protected:
    bool Deliver(std::string_view bytes, RestError&) override {
        pending_.append(bytes);
        return true;
    }

  private:
    static BodyFraming WithoutCoding(BodyFraming framing);

    size_t max_buffer_;
    long long length_;
    std::function<void()> drained_;
    std::string pending_;
    ProxyConnection* sink_ = nullptr;
};

class MessageBodySender {
  public:
    static constexpr long long NO_CONTENT_LENGTH = -1;
    virtual ~MessageBodySender() = default;

    // Appends the framing headers (each ending in CR LF) and prepares the
    // body; may switch keep-alive off (an unframed body ends with the
    // connection).
    virtual void SetHeadersAndBody(std::string& headers, ResponseEncoding encoding,
                                   unsigned compress_min, HttpVersion version, bool& keep_alive);
    // Moves body bytes into `out` while it holds less than `max_out`.
    // Returns false when the body failed (the connection must close).
    virtual bool SendData(std::string& out, size_t max_out) = 0;
    virtual bool BodyDataRemaining() const = 0;

  protected:
    // Frames and compresses one piece of body.
    bool Emit(std::string_view piece, bool last, std::string& out);
    virtual long long Length() const = 0;

    ResponseFraming framing_;
    std::unique_ptr<GZIPCompress> compressor_;
    std::string packed_;
};

// A body held in memory: a rendered resource or an error document.
class StringMessageBodySender : public MessageBodySender {
  public:
    explicit StringMessageBodySender(std::string body) : body_(std::move(body)) {}
    bool SendData(std::string& out, size_t max_out) override;
    bool BodyDataRemaining() const override { return !done_; }

  protected:
    long long Length() const override { return (long long)body_.size(); }

  private:
    std::string body_;
    size_t pos_ = 0;
    bool done_ = false;
};

// A file's content, read as the output buffer drains: the file is opened
// when the sender is made, so a file renamed over or removed meanwhile is
// still sent whole as it was.
class FileMessageBodySender : public MessageBodySender {
  public:
    // Null with disk_io.read_error when the file cannot be opened.
    static std::unique_ptr<FileMessageBodySender> Open(const std::string& path, RestError& error);
    ~FileMessageBodySender() override;
    bool SendData(std::string& out, size_t max_out) override;
    bool BodyDataRemaining() const override { return !done_; }

  protected:
    long long Length() const override { return length_; }

  private:
    FileMessageBodySender(int fd, long long length) : fd_(fd), length_(length) {}
    int fd_;
    long long length_;
    long long pos_ = 0;
    bool done_ = false;
    std::string block_;
};

// HEAD: the headers of the wrapped sender, no body.
class HeadMessageBodySender : public MessageBodySender {
  public:
    explicit HeadMessageBodySender(std::unique_ptr<MessageBodySender> inner)
        : inner_(std::move(inner)) {}
    void SetHeadersAndBody(std::string& headers, ResponseEncoding encoding, unsigned compress_min,
                           HttpVersion version, bool& keep_alive) override {
        inner_->SetHeadersAndBody(headers, encoding, compress_min, version, keep_alive);
    }
    bool SendData(std::string&, size_t) override { return true; }
    bool BodyDataRemaining() const override { return false; }

  protected:
    long long Length() const override { return 0; }

  private:
    std::unique_ptr<MessageBodySender> inner_;
};

}  // namespace vorn
