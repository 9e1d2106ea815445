/*
 * Converts HTTP bodies between wire form and plain bytes using zlib. GZIPCompress deflates a
 * response as a zlib stream or as raw deflate, and for the gzip format writes the gzip header and
 * the CRC and length trailer itself. GZIPUncompress inflates gzip, zlib or raw deflate input into
 * output whose growth the caller bounds. HttpEncodingHandler takes a request body through two
 * stages on each turn: framing (chunked decoding or Content-Length counting) into either the
 * output or a bounded pending buffer, then, for a coded body, inflation from that buffer into the
 * output, with the running body size checked against a limit. DecideResponseFraming picks the
 * headers that say how a response body is delimited.
 */
#include "http/content_coding.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace vorn {

namespace {

// Output is produced in steps of this size.
constexpr size_t kStep = 16 * 1024;
// zlib counts in unsigned int; larger inputs are fed in slices.
constexpr size_t kMaxSlice = 1u << 30;

// zlib's next_in is declared non-const; zlib only reads through it.
Bytef* InPtr(std::string_view in) {
    return reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
}

// Least significant byte first, as gzip's header and trailer require: 0x12345678 is written 78 56
// 34 12.
void AppendLE32(uint32_t value, std::string& out) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A zlib header: compression method 8, a window of at most 32K, and a
// check value that makes the first two bytes a multiple of 31.
bool LooksLikeZlib(unsigned char b0, unsigned char b1) {
    // For example, the common header 78 9C passes: method 8, window field 7 (32K), and 0x789C =
    // 30876 = 31 x 996.
    return (b0 & 0x0F) == 8 && (b0 >> 4) <= 7 && ((b0 << 8) | b1) % 31 == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// GZIPCompress

struct GZIPCompress::Stream {
    z_stream z{};
    // Records whether deflateInit2 succeeded; without it, Run refuses to work and the destructor
    // skips deflateEnd.
    bool ok = false;
};

GZIPCompress::GZIPCompress(int level, uint32_t mtime, CompressedOutputFormat format)
    : stream_(std::make_unique<Stream>()), format_(format), mtime_(mtime) {
    // Window bits 15 give a zlib wrapper. -15 gives raw deflate, to which Run adds the gzip header
    // and trailer by hand for kGzip. Memory level 9 is zlib's largest.
    int window_bits = format == CompressedOutputFormat::kZlib ? 15 : -15;
    stream_->ok =
        deflateInit2(&stream_->z, level, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY) == Z_OK;
    // The CRC starts at crc32's initial value and grows with each input given to Run.
    crc_ = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
}

GZIPCompress::~GZIPCompress() {
    if (stream_->ok) deflateEnd(&stream_->z);
}

std::string GZIPCompress::GetVersion() {
    return std::string("zlib v") + zlibVersion();
}

int GZIPCompress::Run(std::string_view in, int flush, std::string& out) {
    if (!stream_->ok || finished_) return -1;
    if (format_ == CompressedOutputFormat::kGzip) {
        if (!header_written_) {
            // Gzip header: magic 1F 8B, method 8 (deflate), no flags, then the 4-byte mtime, extra
            // flags 0 and operating system 3 (Unix).
            out.append("\x1f\x8b\x08\x00", 4);
            AppendLE32(mtime_, out);
            out.append("\x00\x03", 2);
            header_written_ = true;
        }
        // crc32 of a null buffer is the initial value, not a no-op.
        if (!in.empty()) crc_ = static_cast<uint32_t>(crc32_z(crc_, InPtr(in), in.size()));
        length_ += static_cast<uint32_t>(in.size());  // modulo 2^32, as the trailer wants
    }
    z_stream& z = stream_->z;
    do {
        // Inputs over kMaxSlice go in in 1 GiB slices, because avail_in is an unsigned int. Only
        // the last slice carries the caller's flush, so a finish cannot end the stream before all
        // input is in.
        std::string_view slice = in.substr(0, std::min(in.size(), kMaxSlice));
        in.remove_prefix(slice.size());
        int slice_flush = in.empty() ? flush : Z_NO_FLUSH;
        z.next_in = InPtr(slice);
        z.avail_in = static_cast<uInt>(slice.size());
        int ret;
        do {
            size_t old = out.size();
            out.resize(old + kStep);
            z.next_out = reinterpret_cast<Bytef*>(&out[old]);
            z.avail_out = static_cast<uInt>(kStep);
            ret = deflate(&z, slice_flush);
            // Trims the output to what deflate wrote. The loop repeats while deflate fills the
            // whole step, since more output may be waiting, and, when finishing, until deflate
            // reports the stream end.
            out.resize(old + kStep - z.avail_out);
            // Z_BUF_ERROR only means no progress was possible, and is not treated as a failure
            // here.
            if (ret == Z_STREAM_ERROR) return -1;
        } while (z.avail_out == 0 || (slice_flush == Z_FINISH && ret != Z_STREAM_END));
    } while (!in.empty());
    return 0;
}

int GZIPCompress::Compress(std::string_view in, std::string& out) {
    return Run(in, Z_NO_FLUSH, out);
}

int GZIPCompress::Finish(std::string& out) {
    // Z_FINISH with no new input flushes everything deflate still holds.
    if (Run({}, Z_FINISH, out) != 0) return -1;
    if (format_ == CompressedOutputFormat::kGzip) {
        // The trailer follows the deflate data: the CRC-32 of all input, then its length modulo
        // 2^32.
        AppendLE32(crc_, out);
        AppendLE32(length_, out);
    }
    // From here on, Run refuses further calls with -1; when Finish fails, finished_ stays false.
    finished_ = true;
    return 0;
}

// ---------------------------------------------------------------------------
// GZIPUncompress

struct GZIPUncompress::Stream {
    z_stream z{};
};

// zlib is not set up here. For a non-gzip coding the wrapper is chosen from the first two input
// bytes, so inflateInit2 waits for data in Uncompress.
GZIPUncompress::GZIPUncompress(ContentCoding coding)
    : stream_(std::make_unique<Stream>()), coding_(coding) {}

GZIPUncompress::~GZIPUncompress() {
    if (initialised_) inflateEnd(&stream_->z);
}

GZIPUncompress::Status GZIPUncompress::Uncompress(std::string_view in, size_t& consumed,
                                                  std::string& out, size_t room) {
    z_stream& z = stream_->z;
    // consumed counts only the input taken in this call; written counts the bytes appended to out,
    // bounded by room.
    consumed = 0;
    size_t written = 0;
    for (;;) {
        if (!in_stream_) {
            // Between streams with the input used up: the result is kEnd once any stream has
            // ended, otherwise kOk to ask for more.
            if (consumed == in.size()) return ended_once_ ? Status::kEnd : Status::kOk;
            // Only gzip allows a further stream after the first ends (concatenated gzip members);
            // bytes after a zlib or raw deflate stream are an error.
            if (ended_once_ && coding_ != ContentCoding::kGzip) return Status::kError;
            if (!initialised_) {
                // 15 + 16 makes inflate accept only a gzip wrapper.
                int window_bits = 15 + 16;  // gzip wrapper
                if (coding_ != ContentCoding::kGzip) {
                    // Fewer than two bytes cannot be classified yet, so nothing is consumed and
                    // the call returns for more input.
                    if (in.size() - consumed < 2) return Status::kOk;  // wait for the header
                    bool zlib = LooksLikeZlib(static_cast<unsigned char>(in[consumed]),
                                              static_cast<unsigned char>(in[consumed + 1]));
                    window_bits = zlib ? 15 : -15;
                }
                if (inflateInit2(&z, window_bits) != Z_OK) return Status::kError;
                initialised_ = true;
            } else if (inflateReset(&z) != Z_OK) {
                return Status::kError;
            }
            in_stream_ = true;
        }
        // A room of 0 returns here without inflating anything.
        if (written == room) return Status::kOk;

        // substr caps the slice at kMaxSlice so that avail_in fits an unsigned int; the rest is
        // taken on later turns of the loop.
        std::string_view slice = in.substr(consumed, kMaxSlice);
        size_t step = std::min(room - written, kStep);
        size_t old = out.size();
        out.resize(old + step);
        z.next_in = InPtr(slice);
        z.avail_in = static_cast<uInt>(slice.size());
        z.next_out = reinterpret_cast<Bytef*>(&out[old]);
        z.avail_out = static_cast<uInt>(step);
        int ret = inflate(&z, Z_NO_FLUSH);
        // out is grown by step and then trimmed to what inflate produced, so it never holds
        // unwritten bytes on return.
        size_t produced = step - z.avail_out;
        size_t used = slice.size() - z.avail_in;
        out.resize(old + produced);
        written += produced;
        consumed += used;
        switch (ret) {
            case Z_STREAM_END:
                // A stream ended. The next turn either returns or, with input left, starts another
                // gzip member or reports the trailing bytes as an error.
                in_stream_ = false;
                ended_once_ = true;
                break;
            case Z_OK:
                // Z_OK with no bytes moved means inflate needs more input or room, so the call
                // returns instead of spinning.
                if (used == 0 && produced == 0) return Status::kOk;
                break;
            case Z_BUF_ERROR:  // no progress possible: input or room needed
                return Status::kOk;
            default:  // corrupt data, a preset dictionary, no memory
                return Status::kError;
        }
    }
}

// ---------------------------------------------------------------------------
// HttpEncodingHandler

HttpEncodingHandler::HttpEncodingHandler(const BodyFraming& framing, uint64_t max_body)
    : chunked_(framing.chunked), max_body_(max_body) {
    // Only an unchunked body with a positive Content-Length sets length_ from the framing, and an
    // inflater is created only for a coded body.
    if (!chunked_ && framing.content_length > 0) {
        length_ = static_cast<uint64_t>(framing.content_length);
    }
    if (framing.coding != ContentCoding::kIdentity) {
        inflater_ = std::make_unique<GZIPUncompress>(framing.coding);
    }
}

HttpEncodingHandler::~HttpEncodingHandler() = default;

std::string_view HttpEncodingHandler::StateName() const {
    // For logs; an unchunked body reports a fixed name.
    return chunked_ ? ChunkedDecoder::StateName(chunks_.state()) : "Not Chunked";
}

HttpEncodingHandler::Status HttpEncodingHandler::Fail(uint64_t start, uint64_t end, bool at_end,
                                                      RestError& error) {
    // Positions are wire byte offsets from the start of this call to where decoding stopped. For
    // example, 100 and 250 at the end of the body give "Body incorrectly encoded (problem between
    // bytes 100 - 250, at end of body)".
    std::string where = std::to_string(start) + " - " + std::to_string(end);
    if (at_end) where += ", at end of body";
    error = rest_errors::kBodyBadlyEncoded.Make(where);
    return Status::kError;
}

HttpEncodingHandler::Status HttpEncodingHandler::Transfer(std::string_view in, size_t& consumed,
                                                          std::string& out, size_t room,
                                                          RestError& error) {
    consumed = 0;
    if (finished_) return Status::kFinished;
    // The snapshots let an error report this call's wire range. They also let room_left count only
    // bytes appended now, so room bounds this call's output whatever out already held.
    const uint64_t start_wire = wire_bytes_;
    const uint64_t start_decoded = decoded_bytes_;
    const size_t start_out = out.size();
    auto room_left = [&]() { return room - (out.size() - start_out); };

    for (;;) {
        bool progress = false;

        // Framing: wire bytes to body bytes, straight into `out` or, for a
        // coded body, into the bounded pending buffer.
        if (!framing_done_) {
            // A coded body's framed bytes wait in pending_, bounded by kMaxPending unread bytes,
            // so the inflater, not the framing, decides how much output one call produces.
            std::string& sink = inflater_ ? pending_ : out;
            size_t sink_room =
                inflater_ ? kMaxPending - (pending_.size() - pending_pos_) : room_left();
            std::string_view rest = in.substr(consumed);
            size_t used = 0;
            if (chunked_) {
                ChunkedDecoder::Status status = chunks_.Decode(rest, used, sink, sink_room);
                consumed += used;
                wire_bytes_ += used;
                if (status == ChunkedDecoder::Status::kError) {
                    return Fail(start_wire, wire_bytes_, false, error);
                }
                // framing_done_ is set only when the chunk decoder reports the body complete.
                framing_done_ = status == ChunkedDecoder::Status::kFinished;
            } else {
                // Takes the smallest of the bytes still owed by Content-Length, the bytes given
                // and the room in the sink: with length 100, 60 already read, 80 given and room
                // 30, it takes 30.
                used = std::min<uint64_t>({length_ - wire_bytes_, rest.size(), sink_room});
                sink.append(rest.substr(0, used));
                consumed += used;
                wire_bytes_ += used;
                framing_done_ = wire_bytes_ == length_;
                // Bytes left in this input after the full Content-Length has arrived are refused
                // as a body longer than announced.
                if (framing_done_ && consumed < in.size()) {
                    error = rest_errors::kContentTooLong.Make();
                    return Status::kError;
                }
            }
            // Reaching the end of the framing counts as progress even with no bytes taken, so the
            // loop checks completion once more.
            progress = used > 0 || framing_done_;
        }

        // Coding: inflate what framing has delivered, as far as room allows.
        if (inflater_) {
            std::string_view avail(pending_.data() + pending_pos_, pending_.size() - pending_pos_);
            size_t used = 0;
            size_t before = out.size();
            // Inflation is limited to the room not yet used by this call.
            GZIPUncompress::Status status = inflater_->Uncompress(avail, used, out, room_left());
            pending_pos_ += used;
            if (status == GZIPUncompress::Status::kError) {
                return Fail(start_wire, wire_bytes_, framing_done_, error);
            }
            if (used > 0 || out.size() != before) progress = true;
            // Fully read pending data is dropped; otherwise the unread tail moves to the front
            // once half of kMaxPending has been read. Since framing adds only up to kMaxPending
            // unread bytes, pending_ stays under 1.5 times kMaxPending.
            if (pending_pos_ == pending_.size()) {
                pending_.clear();
                pending_pos_ = 0;
            } else if (pending_pos_ >= kMaxPending / 2) {
                pending_.erase(0, pending_pos_);
                pending_pos_ = 0;
            }
        }

        // decoded_bytes_ totals the output over all calls. A max_body_ of 0 means no limit;
        // otherwise, with a limit of 1000, the call fails once 1001 bytes are decoded.
        decoded_bytes_ = start_decoded + (out.size() - start_out);
        if (max_body_ != 0 && decoded_bytes_ > max_body_) {
            error = rest_errors::kBodyMaxSize.Make();
            return Status::kError;
        }

        if (framing_done_) {
            // Finished only when framing has ended and, for a coded body, no compressed bytes wait
            // and the inflater reports a stream boundary.
            bool drained = !inflater_ || (pending_.empty() && inflater_->AtStreamBoundary());
            if (drained) {
                finished_ = true;
                return Status::kFinished;
            }
            // With framing done and no progress, a full output means the caller must drain it and
            // call again; with room left, the inflater is stuck waiting for input that will never
            // come.
            if (!progress) {
                if (room_left() == 0) return Status::kMore;
                // Nothing more will come: the compressed stream is cut short.
                return Fail(start_wire, wire_bytes_, true, error);
            }
        } else if (!progress) {
            // Framing needs more input, or its sink is full.
            return Status::kMore;
        }
    }
}

// ---------------------------------------------------------------------------
// Response framing

ResponseFraming DecideResponseFraming(long long length, ResponseEncoding encoding,
                                      uint64_t compress_min, HttpVersion version, bool& keep_alive,
                                      std::string& headers) {
    ResponseFraming framing;
    bool gzip = encoding == ResponseEncoding::kGzip;
    // A known length is sent as it is unless gzip is asked for and the body exceeds compress_min.
    // For example, 500 bytes with compress_min 1024 get "Content-Length: 500" and no compression,
    // while a length of -1 (unknown) never takes this path.
    if (length >= 0 && (!gzip || static_cast<uint64_t>(length) <= compress_min)) {
        headers += "Content-Length: " + std::to_string(length) + "\r\n";
        return framing;
    }
    if (gzip) {
        headers += "Content-Encoding: gzip\r\n";
        framing.compress = true;
    }
    // Compressed or unknown-length bodies have no length to announce. HTTP/1.1 uses chunked
    // encoding; older versions mark the end by closing the connection, so keep_alive is cleared.
    if (version == HttpVersion::k11) {
        headers += "Transfer-Encoding: chunked\r\n";
        framing.chunked = true;
    } else {
        keep_alive = false;
    }
    return framing;
}

}  // namespace vorn
