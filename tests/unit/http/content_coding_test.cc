/*
 * Checks the HTTP body coding layer against zlib itself and against fixed byte expectations.
 * GZIPCompress builds gzip, zlib or raw deflate streams, and zlib inflates them back.
 * HttpEncodingHandler takes wire bytes framed by a BodyFraming (a Content-Length or chunked,
 * optionally gzip- or deflate-coded). It reports kMore, kFinished or kError, and the tests compare
 * its output, the bytes it consumed, and its error text or identifier. Drive replays a wire in
 * pieces with a bounded output room per call, as a receiver would. DecideResponseFraming is
 * checked for the headers and flags it picks from length, encoding and HTTP version.
 */
#include "http/content_coding.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace vorn {
namespace {

using Status = HttpEncodingHandler::Status;

// Builds a complete stream with one Compress call followed by Finish, each expected to return 0;
// mtime defaults to 0 so the header's time field is fixed.
std::string Compressed(std::string_view data, CompressedOutputFormat format, uint32_t mtime = 0) {
    GZIPCompress gzip(5, mtime, format);
    std::string out;
    EXPECT_EQ(gzip.Compress(data, out), 0);
    EXPECT_EQ(gzip.Finish(out), 0);
    return out;
}

std::string Gzip(std::string_view data) {
    return Compressed(data, CompressedOutputFormat::kGzip);
}

// Inflates with zlib directly, so the compressor is checked against the
// library rather than against our own decoder. window_bits: 31 gzip, 15
// zlib, -15 raw.
std::string ZlibInflate(std::string_view in, int window_bits) {
    // Zero-initialising leaves the allocator fields null, which makes inflateInit2 use zlib's
    // default allocation.
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, window_bits), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    std::string out;
    int ret;
    // Inflates through a 4096-byte buffer while zlib keeps returning Z_OK; a truncated or corrupt
    // stream ends on another code, which the check below reports.
    do {
        char buf[4096];
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        ret = inflate(&z, Z_NO_FLUSH);
        // sizeof buf minus the remaining avail_out is the number of bytes zlib wrote this round.
        out.append(buf, sizeof buf - z.avail_out);
    } while (ret == Z_OK);
    EXPECT_EQ(ret, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

// Cuts the body into chunks of at most `piece` bytes and ends with the last chunk; 11 bytes with
// piece 7 give one chunk of 7 and one of 4.
std::string Chunked(std::string_view body, size_t piece) {
    std::string out;
    for (size_t at = 0; at < body.size(); at += piece) AppendChunk(body.substr(at, piece), out);
    AppendLastChunk(out);
    return out;
}

// Builds repeatable text of short differing lines, then trims it to exactly `size` bytes, so the
// last line may be cut mid-way.
std::string Text(size_t size) {
    std::string text;
    for (size_t i = 0; text.size() < size; ++i)
        text += "line " + std::to_string(i * 7919 % 10007) + "\n";
    text.resize(size);
    return text;
}

TEST(GZIPCompress, GzipHeaderAndTrailer) {
    std::string out = Gzip("hello");
    // A gzip frame is at least a 10-byte header plus an 8-byte trailer, so the substrings below
    // stay in range.
    ASSERT_GT(out.size(), 18u);
    EXPECT_EQ(out.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10));
    // The trailer is the CRC-32 of the input, then its length, each as 4 little-endian bytes; for
    // "hello" the length bytes are 05 00 00 00.
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("hello"), 5));
    std::string trailer;
    for (int i = 0; i < 4; ++i) trailer += static_cast<char>((crc >> (8 * i)) & 0xFF);
    trailer += std::string("\x05\x00\x00\x00", 4);
    EXPECT_EQ(out.substr(out.size() - 8), trailer);
    EXPECT_EQ(ZlibInflate(out, 31), "hello");

    // The mtime goes little-endian into header bytes 4 to 7, so 0x01020304 appears as 04 03 02 01.
    std::string dated = Compressed("x", CompressedOutputFormat::kGzip, 0x01020304);
    EXPECT_EQ(dated.substr(4, 4), "\x04\x03\x02\x01");
}

TEST(GZIPCompress, FormatsAndStreaming) {
    std::string text = Text(100000);
    EXPECT_EQ(ZlibInflate(Compressed(text, CompressedOutputFormat::kZlib), 15), text);
    EXPECT_EQ(ZlibInflate(Compressed(text, CompressedOutputFormat::kRaw), -15), text);

    // Fed in pieces, the stream is the same as fed at once.
    GZIPCompress gzip(5, 0, CompressedOutputFormat::kGzip);
    std::string out;
    // 777 does not divide 100000, so the stream also gets a short last piece: 100000 = 128 × 777 +
    // 544.
    for (size_t at = 0; at < text.size(); at += 777) {
        ASSERT_EQ(gzip.Compress(std::string_view(text).substr(at, 777), out), 0);
    }
    ASSERT_EQ(gzip.Finish(out), 0);
    EXPECT_EQ(ZlibInflate(out, 31), text);
    EXPECT_EQ(gzip.Compress("more", out), -1);  // after Finish

    // The version string is "zlib v" followed by the version that zlib reports at run time.
    EXPECT_EQ(GZIPCompress::GetVersion(), std::string("zlib v") + zlibVersion());
}

// A negative length means the length is unknown and selects chunked framing, so the tests write
// Framing(-1) for chunked bodies; transfer_encoded follows chunked.
BodyFraming Framing(long long length, ContentCoding coding = ContentCoding::kIdentity) {
    BodyFraming framing;
    framing.content_length = length;
    framing.chunked = length < 0;
    framing.transfer_encoded = framing.chunked;
    framing.coding = coding;
    return framing;
}

TEST(HttpEncodingHandler, WholeBodies) {
    const auto kGzip = ContentCoding::kGzip;
    const auto kDeflate = ContentCoding::kDeflate;
    const std::string gz = Gzip("hello world");
    // Dropping the last 4 bytes removes the length field of the gzip trailer, so the member never
    // completes.
    const std::string cut = gz.substr(0, gz.size() - 4);
    std::string bad_method = gz;
    // Overwrites header byte 2 so the stream is no longer a valid gzip member.
    bad_method[2] = 9;
    struct Case {
        std::string_view name;
        BodyFraming framing;
        std::string wire;
        uint64_t max_body;
        Status want;
        std::string want_body;  // or the error text
    };
    // A max_body of 0 lets every body here through. A limit equal to the body (10 of 10) still
    // finishes, and a smaller one (10 over 5) fails. Two gzip members in a row decode as one body,
    // and a short identity body gives kMore with the bytes it has so far.
    const Case cases[] = {
        {"length", Framing(5), "hello", 0, Status::kFinished, "hello"},
        {"length short", Framing(5), "hel", 0, Status::kMore, "hel"},
        {"length zero", Framing(0), "", 0, Status::kFinished, ""},
        {"one byte over", Framing(5), "hello!", 0, Status::kError,
         "The length of the request was greater than the value of the Content-Length header"},
        {"chunked", Framing(-1), "5\r\nhello\r\n0\r\n\r\n", 0, Status::kFinished, "hello"},
        {"chunked bad size", Framing(-1), "x", 0, Status::kError,
         "Body incorrectly encoded (problem between bytes 0 - 1)"},
        {"gzip", Framing(gz.size(), kGzip), gz, 0, Status::kFinished, "hello world"},
        {"gzip chunked", Framing(-1, kGzip), Chunked(gz, 7), 0, Status::kFinished, "hello world"},
        {"gzip two members", Framing(-1, kGzip), Chunked(Gzip("ab") + Gzip("cd"), 5), 0,
         Status::kFinished, "abcd"},
        {"gzip empty body", Framing(0, kGzip), "", 0, Status::kFinished, ""},
        {"gzip cut short", Framing(cut.size(), kGzip), cut, 0, Status::kError,
         "Body incorrectly encoded (problem between bytes 0 - " + std::to_string(cut.size()) +
             ", at end of body)"},
        {"gzip corrupt", Framing(-1, kGzip), Chunked(bad_method, 100), 0, Status::kError,
         "Body incorrectly encoded (problem between bytes 0 - " +
             std::to_string(Chunked(bad_method, 100).size()) + ", at end of body)"},
        {"deflate zlib", Framing(-1, kDeflate),
         Chunked(Compressed("abc", CompressedOutputFormat::kZlib), 3), 0, Status::kFinished, "abc"},
        {"deflate raw", Framing(-1, kDeflate),
         Chunked(Compressed("abc", CompressedOutputFormat::kRaw), 3), 0, Status::kFinished, "abc"},
        {"deflate trailing bytes", Framing(-1, kDeflate),
         Chunked(Compressed("abc", CompressedOutputFormat::kZlib) + "zz", 100), 0, Status::kError,
         ""},
        {"over max", Framing(10), "0123456789", 5, Status::kError,
         "The uploaded resource body is too large to be processed"},
        {"at max", Framing(10), "0123456789", 10, Status::kFinished, "0123456789"},
    };
    for (const auto& c : cases) {
        HttpEncodingHandler handler(c.framing, c.max_body);
        std::string out;
        size_t consumed = 0;
        RestError error;
        // A room of 1 MiB is larger than any expected output here, so each case settles in a
        // single call.
        Status status = handler.Transfer(c.wire, consumed, out, 1 << 20, error);
        EXPECT_EQ(status, c.want) << c.name;
        if (status == Status::kError) {
            // An empty want_body on an error case skips the text check, as for the bytes left
            // after a deflate stream.
            if (!c.want_body.empty()) {
                EXPECT_EQ(error.text(), c.want_body) << c.name;
            }
        } else {
            EXPECT_EQ(out, c.want_body) << c.name;
            // Finished and incomplete cases both take the whole wire; for "length short" all 3
            // bytes are consumed while kMore waits for 2 more.
            EXPECT_EQ(consumed, c.wire.size()) << c.name;
        }
    }
}

TEST(HttpEncodingHandler, ErrorIdentifiers) {
    struct Case {
        BodyFraming framing;
        std::string wire;
        uint64_t max_body;
        std::string_view want_id;
    };
    // Each error kind from WholeBodies mapped to its identifier: one byte over the length, a
    // non-hex chunk size, chunked data that isn't gzip, and a 3-byte body over a 2-byte limit.
    const Case cases[] = {
        {Framing(1), "ab", 0, "http.content_too_long"},
        {Framing(-1), "zz\r\n", 0, "http.invalid_encoding"},
        {Framing(-1, ContentCoding::kGzip), Chunked("not gzip", 3), 0, "http.invalid_encoding"},
        {Framing(3), "abc", 2, "http.body_max_size"},
    };
    for (const auto& c : cases) {
        HttpEncodingHandler handler(c.framing, c.max_body);
        std::string out;
        size_t consumed = 0;
        RestError error;
        EXPECT_EQ(handler.Transfer(c.wire, consumed, out, 1 << 20, error), Status::kError);
        EXPECT_EQ(error.id(), c.want_id);
    }
}

// Decodes `wire` arriving in pieces of `piece` bytes, draining at most
// `room` bytes per call as a receiver would. Fails the test if a call ever
// produces more than `room`.
Status Drive(HttpEncodingHandler& handler, std::string_view wire, size_t piece, size_t room,
             std::string& body, RestError& error) {
    std::string buffered;
    size_t fed = 0;
    // Input is added only when a call neither consumed nor produced anything, so whatever the
    // handler can still emit from buffered bytes is drained first, `room` bytes at a time.
    for (;;) {
        std::string out;
        size_t consumed = 0;
        Status status = handler.Transfer(buffered, consumed, out, room, error);
        EXPECT_LE(out.size(), room);
        buffered.erase(0, consumed);
        body += out;
        if (status != Status::kMore) return status;
        if (out.empty() && consumed == 0) {
            if (fed == wire.size()) return Status::kMore;  // stuck: wants input that never comes
            buffered += wire.substr(fed, piece);
            // The last piece may be shorter than `piece`; min keeps `fed` from passing the wire
            // size.
            fed += std::min(piece, wire.size() - fed);
        }
    }
}

TEST(HttpEncodingHandler, PiecesAndBoundedRoom) {
    const std::string text = Text(300000);
    const std::string gz = Gzip(text);
    struct Case {
        BodyFraming framing;
        std::string wire;
    };
    const Case cases[] = {
        {Framing(text.size()), text},
        {Framing(-1), Chunked(text, 1000)},
        {Framing(gz.size(), ContentCoding::kGzip), gz},
        {Framing(-1, ContentCoding::kGzip), Chunked(gz, 333)},
    };
    for (const auto& c : cases) {
        // Pieces of 1 byte split every chunk line and every gzip header and trailer byte by byte;
        // 100000 puts most of a body in one piece.
        for (size_t piece : {1u, 1000u, 100000u}) {
            HttpEncodingHandler handler(c.framing, 0);
            std::string body;
            RestError error;
            // A room of 4096 is far below the 300000-byte body, so the output has to be spread
            // over many calls.
            EXPECT_EQ(Drive(handler, c.wire, piece, 4096, body, error), Status::kFinished)
                << error.text();
            EXPECT_TRUE(body == text) << "piece " << piece << " got " << body.size();
            // wire_bytes counts every input byte taken, framing included, so it equals the full
            // wire length.
            EXPECT_EQ(handler.wire_bytes(), c.wire.size());
        }
    }
}

// A small body that inflates hugely is only decoded as fast as it is
// drained, and refused once it passes the body limit.
TEST(HttpEncodingHandler, CompressionBombIsBounded) {
    // 16 MiB of zeros compresses below 64 KiB, as the assertion requires.
    const std::string bomb = Gzip(std::string(16 << 20, '\0'));
    ASSERT_LT(bomb.size(), 64u << 10);
    HttpEncodingHandler handler(Framing(bomb.size(), ContentCoding::kGzip), 1 << 20);
    std::string body;
    RestError error;
    // The whole bomb arrives as one piece and is drained 65536 bytes per call against a 1 MiB
    // limit.
    EXPECT_EQ(Drive(handler, bomb, bomb.size(), 65536, body, error), Status::kError);
    EXPECT_EQ(error.id(), "http.body_max_size");
    // At most one room of 65536 bytes past the 1 MiB limit can have been emitted before the
    // refusal.
    EXPECT_LE(body.size(), (1u << 20) + 65536);
}

TEST(DecideResponseFraming, HeadersByLengthEncodingAndVersion) {
    const auto kGzip = ResponseEncoding::kGzip;
    const auto kId = ResponseEncoding::kIdentity;
    struct Case {
        long long length;
        ResponseEncoding encoding;
        HttpVersion version;
        std::string_view want_headers;
        bool want_compress;
        bool want_chunked;
        bool want_keep_alive;
    };
    // Compressed output has no known length, so it goes chunked on HTTP/1.1. On HTTP/1.0, which
    // has no chunked coding, an unknown length gets no framing header and keep_alive is turned off
    // so that closing ends the body.
    const Case cases[] = {
        {120, kId, HttpVersion::k11, "Content-Length: 120\r\n", false, false, true},
        {0, kGzip, HttpVersion::k11, "Content-Length: 0\r\n", false, false, true},
        {100, kGzip, HttpVersion::k11, "Content-Length: 100\r\n", false, false, true},
        {101, kGzip, HttpVersion::k11, "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
         true, true, true},
        {-1, kId, HttpVersion::k11, "Transfer-Encoding: chunked\r\n", false, true, true},
        {-1, kId, HttpVersion::k10, "", false, false, false},
        {-1, kGzip, HttpVersion::k11, "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
         true, true, true},
        {5000, kGzip, HttpVersion::k10, "Content-Encoding: gzip\r\n", true, false, false},
    };
    for (const auto& c : cases) {
        bool keep_alive = true;
        std::string headers;
        ResponseFraming framing =
            DecideResponseFraming(c.length, c.encoding, 100, c.version, keep_alive, headers);
        EXPECT_EQ(headers, c.want_headers) << c.length;
        EXPECT_EQ(framing.compress, c.want_compress) << c.length;
        EXPECT_EQ(framing.chunked, c.want_chunked) << c.length;
        EXPECT_EQ(keep_alive, c.want_keep_alive) << c.length;
    }
}

}  // namespace
}  // namespace vorn
