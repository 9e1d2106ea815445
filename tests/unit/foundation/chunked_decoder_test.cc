/*
 * Tests a decoder for chunked transfer framing and the helpers that write such framing. Each
 * Decode call takes the input, reports through its second argument how many bytes it used, and
 * appends body bytes to the output string, up to the room limit given last. It answers kMore,
 * kFinished or kError. Accepted bodies are checked both whole and one byte at a time. Refused
 * framing is checked for where decoding stops, and encoder output is decoded again by a fresh
 * decoder.
 */
#include "foundation/chunked_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

using Status = ChunkedDecoder::Status;

TEST(ChunkedDecoder, AcceptedBodies) {
    struct Case {
        std::string_view in;
        std::string_view want_body;
    };
    // The cases cover chunk parameters with and without spaces, a tab after the size, upper and
    // lower case hex, leading zeros, trailer lines, bare LF line ends and an empty body.
    const Case cases[] = {
        {"5\r\nhello\r\n0\r\n\r\n", "hello"},
        {"5;name=value\r\nhello\r\n6 ; x=\"y\"\r\n world\r\n0;last\r\n\r\n", "hello world"},
        {"5\t\r\nhello\r\n0\r\n\r\n", "hello"},
        {"A\r\n0123456789\r\na\r\nabcdefghij\r\n0\r\n\r\n", "0123456789abcdefghij"},
        {"0005\r\nhello\r\n0\r\n\r\n", "hello"},
        {"5\r\nhello\r\n0\r\nX-Trailer: 1\r\nY: two words\r\n\r\n", "hello"},
        {"5\nhello\n0\n\n", "hello"},
        {"0\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        ChunkedDecoder decoder;
        std::string out;
        size_t consumed = 0;
        // The room limit of 1 << 20 is far above any body here, so each body decodes in one call.
        EXPECT_EQ(decoder.Decode(c.in, consumed, out, 1 << 20), Status::kFinished) << c.in;
        EXPECT_EQ(consumed, c.in.size()) << c.in;
        EXPECT_EQ(out, c.want_body) << c.in;

        // The same body fed one byte at a time.
        ChunkedDecoder slow;
        std::string slow_out;
        Status status = Status::kMore;
        // Status is checked before each call, so a decoder that finishes before the last byte
        // fails here. Each one-byte call must use its byte.
        for (size_t i = 0; i < c.in.size(); ++i) {
            ASSERT_EQ(status, Status::kMore) << c.in << " at " << i;
            status = slow.Decode(c.in.substr(i, 1), consumed, slow_out, 1 << 20);
            ASSERT_EQ(consumed, 1u);
        }
        EXPECT_EQ(status, Status::kFinished) << c.in;
        EXPECT_EQ(slow_out, c.want_body) << c.in;
    }
}

TEST(ChunkedDecoder, RefusedFraming) {
    struct Case {
        std::string in;
        size_t want_consumed;  // just past the offending byte
    };
    // want_consumed includes the first bad byte. For the trailer case, "5\r\nhello\r\n0\r\n" is 13
    // bytes and "X: a\r" brings it to 18. The 'b' that follows the lone CR is byte 19. For
    // "100000000", the ninth digit pushes the value to 0x100000000, one past the limit.
    const Case cases[] = {
        {"\r\n", 1},    // no size digits
        {";x\r\n", 1},  // parameters without a size
        {"g\r\n", 1},   // not hexadecimal
        {"-1\r\n", 1},
        {"100000000\r\n", 9},  // above 4294967295
        {"5\r\nhelloXY", 9},   // no line end after the data
        {"5\r\nhello\r\r", 10},
        {"5\rX", 3},         // CR not followed by LF
        {"5;a\x01\r\n", 4},  // control character in parameters
        {"5\r\nhello\r\n0\r\nX: a\rb\r\n\r\n", 19},
        {"1;" + std::string(ChunkedDecoder::kMaxLineLength, 'x'),
         ChunkedDecoder::kMaxLineLength + 1},
        {std::string(ChunkedDecoder::kMaxLineLength + 1, '0'), ChunkedDecoder::kMaxLineLength + 1},
    };
    for (const auto& c : cases) {
        ChunkedDecoder decoder;
        std::string out;
        size_t consumed = 0;
        EXPECT_EQ(decoder.Decode(c.in, consumed, out, 1 << 20), Status::kError) << c.in;
        EXPECT_EQ(consumed, c.want_consumed) << c.in;
    }
}

TEST(ChunkedDecoder, TrailersAreBounded) {
    std::string in = "0\r\n";
    while (in.size() < 2 * ChunkedDecoder::kMaxTrailerBytes) in += "X-Long: aaaaaaaaaaaaaaaa\r\n";
    ChunkedDecoder decoder;
    std::string out;
    size_t consumed = 0;
    // The body is empty, so the room limit of 100 plays no part. Only the growing trailer section
    // can cause the refusal.
    EXPECT_EQ(decoder.Decode(in, consumed, out, 100), Status::kError);
}

// Decoding stops right after the blank line that ends the trailers, so the next request's bytes
// stay unconsumed for the caller.
TEST(ChunkedDecoder, StopsAtTheEndOfTheBody) {
    std::string_view in = "3\r\nabc\r\n0\r\n\r\nGET / HTTP/1.1\r\n";
    ChunkedDecoder decoder;
    std::string out;
    size_t consumed = 0;
    EXPECT_EQ(decoder.Decode(in, consumed, out, 100), Status::kFinished);
    EXPECT_EQ(in.substr(consumed), "GET / HTTP/1.1\r\n");
    EXPECT_EQ(decoder.state(), ChunkedDecoder::State::kFinished);
    EXPECT_EQ(ChunkedDecoder::StateName(decoder.state()), "Finished reading trailers");
}

TEST(ChunkedDecoder, DataWaitsForRoom) {
    std::string_view in = "a\r\n0123456789\r\n0\r\n\r\n";
    ChunkedDecoder decoder;
    std::string out;
    size_t consumed = 0;
    // With room for 4 body bytes, the decoder uses the 3-byte size line "a\r\n" and 4 data bytes,
    // 7 in all. It then waits, still in the chunk body.
    ASSERT_EQ(decoder.Decode(in, consumed, out, 4), Status::kMore);
    EXPECT_EQ(out, "0123");
    EXPECT_EQ(consumed, 7u);
    EXPECT_EQ(ChunkedDecoder::StateName(decoder.state()), "Reading chunk body");

    size_t more = 0;
    // Zero room uses nothing and still answers kMore. The decoder resumes from where it stopped.
    ASSERT_EQ(decoder.Decode(in.substr(consumed), more, out, 0), Status::kMore);
    EXPECT_EQ(more, 0u);
    ASSERT_EQ(decoder.Decode(in.substr(consumed), more, out, 100), Status::kFinished);
    EXPECT_EQ(out, "0123456789");
    EXPECT_EQ(consumed + more, in.size());
}

TEST(ChunkedEncoder, FramesPieces) {
    std::string out;
    AppendChunk("hello", out);
    AppendChunk("", out);
    // 26 bytes are framed with the lowercase size "1a". The empty piece adds nothing, since a zero
    // size would end the body.
    AppendChunk(std::string(26, 'x'), out);
    AppendLastChunk(out);
    EXPECT_EQ(out, "5\r\nhello\r\n1a\r\n" + std::string(26, 'x') + "\r\n0\r\n\r\n");

    ChunkedDecoder decoder;
    std::string back;
    size_t consumed = 0;
    EXPECT_EQ(decoder.Decode(out, consumed, back, 1 << 20), Status::kFinished);
    EXPECT_EQ(back, "hello" + std::string(26, 'x'));
}

}  // namespace
}  // namespace vorn
