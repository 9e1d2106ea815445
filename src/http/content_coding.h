// Content codings of HTTP bodies over zlib: the response compressor, the
// request decompressor, the per-request body decoder that combines framing
// and coding, and the choice of a response's framing headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/chunked_decoder.h"
#include "foundation/rest_error.h"
#include "http/http_headers.h"
#include "http/request_parser.h"

namespace vorn {

enum class CompressedOutputFormat : int {
    kGzip = 0,  // our own 10-byte gzip header, raw deflate, gzip trailer
    kRaw = 1,   // raw deflate
    kZlib = 2,  // zlib format
};

// A deflate stream (memory level 9, default strategy). In gzip format the
// header is 1F 8B 08 00, the modification time (4 bytes, least significant
// first; 0 unless given), 00 03, followed by the raw deflate stream and the
// trailer (CRC-32 and length modulo 2^32, least significant byte first).
class GZIPCompress {
  public:
    GZIPCompress(int level, uint32_t mtime, CompressedOutputFormat format);
    ~GZIPCompress();
    GZIPCompress(const GZIPCompress&) = delete;
    GZIPCompress& operator=(const GZIPCompress&) = delete;

    // Both append to `out` whatever output is ready; Finish ends the stream.
    // Return 0, or -1 when the stream failed (also when it could not be set
    // up, or is used after Finish).
    int Compress(std::string_view in, std::string& out);
    int Finish(std::string& out);

    // "zlib v" and the library's version.
    static std::string GetVersion();

  private:
    int Run(std::string_view in, int flush, std::string& out);

    struct Stream;
    std::unique_ptr<Stream> stream_;
    CompressedOutputFormat format_;
    uint32_t mtime_;
    bool header_written_ = false;
    bool finished_ = false;
    uint32_t crc_;
    uint32_t length_ = 0;
};

// Inflates a gzip or deflate body. Gzip members may follow one another;
// "deflate" accepts both the zlib format (what the name means in HTTP) and
// the raw deflate stream many clients send, told apart by the first two
// bytes.
class GZIPUncompress {
  public:
    enum class Status { kOk, kEnd, kError };

    explicit GZIPUncompress(ContentCoding coding);
    ~GZIPUncompress();
    GZIPUncompress(const GZIPUncompress&) = delete;
    GZIPUncompress& operator=(const GZIPUncompress&) = delete;

    // Inflates from `in`, appending at most `room` bytes to `out`, so that a
    // small body that inflates hugely is only ever produced as fast as it is
    // drained. `consumed` is set to the bytes of `in` used. kEnd: the stream
    // is complete (so far: another gzip member may still follow). kError:
    // corrupt data, or data after the end of a deflate stream.
    Status Uncompress(std::string_view in, size_t& consumed, std::string& out, size_t room);

    // True when no compressed byte has been seen, or the last stream ended.
    bool AtStreamBoundary() const { return !in_stream_; }

  private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
    ContentCoding coding_;
    bool initialised_ = false;
    bool in_stream_ = false;
    bool ended_once_ = false;
};

// The decoder of one request body: length-delimited or chunked framing, and
// a gzip or deflate content coding when the request has one.
class HttpEncodingHandler {
  public:
    enum class Status { kMore, kFinished, kError };

    // Compressed bytes held between framing and the inflater.
    static constexpr size_t kMaxPending = 64 * 1024;

    // `max_body` bounds the decoded body (0: no bound): more gives
    // http.body_max_size. A framing with neither a length nor chunking is a
    // body of no bytes.
    HttpEncodingHandler(const BodyFraming& framing, uint64_t max_body);
    ~HttpEncodingHandler();

    // Decodes body bytes from `in`, appending at most `room` decoded bytes to
    // `out`; `consumed` is set to the bytes of `in` used (they are the body's,
    // the caller drops them). `in` is everything the connection has buffered
    // after what earlier calls consumed.
    // - kMore: call again with more input, or with room once `out` drained.
    // - kFinished: the whole body is decoded.
    // - kError: `error` is http.invalid_encoding ("Body incorrectly encoded
    //   (problem between bytes <start> - <end>[, at end of body])": start is
    //   where this call's input began in the body, end where the fault was
    //   found), http.content_too_long, or http.body_max_size; all are sent
    //   with status 400.
    // A length-delimited body whose input holds bytes beyond the declared
    // length when the body completes is refused with http.content_too_long:
    // the client's framing cannot be trusted, and the excess is not parsed
    // as a request of its own.
    Status Transfer(std::string_view in, size_t& consumed, std::string& out, size_t room,
                    RestError& error);

    bool finished() const { return finished_; }
    uint64_t wire_bytes() const { return wire_bytes_; }
    uint64_t decoded_bytes() const { return decoded_bytes_; }
    // "Not Chunked" for a length-delimited body, else the chunk parser's state.
    std::string_view StateName() const;

  private:
    Status Fail(uint64_t start, uint64_t end, bool at_end, RestError& error);

    bool chunked_;
    uint64_t length_ = 0;  // declared length, length-delimited bodies only
    uint64_t max_body_;
    ChunkedDecoder chunks_;
    std::unique_ptr<GZIPUncompress> inflater_;
    std::string pending_;  // compressed bytes not yet inflated
    size_t pending_pos_ = 0;
    bool framing_done_ = false;
    bool finished_ = false;
    uint64_t wire_bytes_ = 0;
    uint64_t decoded_bytes_ = 0;
};

// How a response body is framed.
struct ResponseFraming {
    bool compress = false;  // a GZIPCompress(5, 0, kGzip) encodes the body
    bool chunked = false;   // pieces go out through AppendChunk
};

// Chooses a response's framing and appends its headers (each ending in
// CR LF) to `headers`. `length` is the body length, -1 when unknown.
// - Known length, and no gzip or at most `compress_min` bytes:
//   "Content-Length: <length>".
// - Otherwise, when gzip is accepted, "Content-Encoding: gzip" and the body
//   is compressed; its length is then unknown.
// - Unknown length: "Transfer-Encoding: chunked" for HTTP/1.1; for older
//   versions no length header, and keep-alive is switched off so that the
//   end of the connection ends the body.
ResponseFraming DecideResponseFraming(long long length, ResponseEncoding encoding,
                                      uint64_t compress_min, HttpVersion version, bool& keep_alive,
                                      std::string& headers);

}  // namespace vorn
