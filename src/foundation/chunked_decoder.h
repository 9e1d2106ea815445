// Chunked transfer framing: the incremental decoder of request bodies and
// the framing of response pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// Decodes a chunked body fed in pieces of any size. A chunk is its size in
// hexadecimal (at least one digit, at most 4294967295), optional parameters
// after a tab, space or ';' up to the line end, CR LF, the data and CR LF;
// the zero-size chunk is followed by trailer lines and an empty line. Line
// ends may also be a bare LF. Trailers are read and dropped.
class ChunkedDecoder {
  public:
    enum class State {
        kReadingSize,
        kReadingHeader,  // chunk parameters up to the line end
        kReadingBody,
        kReadingTerminator,
        kReadingTrailers,
        kFinished,
    };
    enum class Status { kMore, kFinished, kError };

    // A chunk line or one trailer line longer than this is refused, so a
    // client cannot keep the decoder reading framing forever.
    static constexpr size_t kMaxLineLength = 4096;
    // Every trailer line together.
    static constexpr size_t kMaxTrailerBytes = 16384;

    // "Reading chunk size", "Reading chunk header", "Reading chunk body",
    // "Reading chunk terminator", "Reading chunk trailers",
    // "Finished reading trailers".
    static std::string_view StateName(State state);

    // Decodes from `in`, appending at most `room` bytes of chunk data to
    // `out`; `consumed` is set to the bytes of `in` used. Framing is decoded
    // whatever the room; only data waits for room. Stops at the end of `in`,
    // when data meets a full `out`, at the end of the body (kFinished: the
    // bytes after `consumed` are not part of it), or at a framing error
    // (kError: `consumed` is the offset just past the offending byte).
    Status Decode(std::string_view in, size_t& consumed, std::string& out, size_t room);

    State state() const { return state_; }

  private:
    bool LineByte(char c);  // one byte of a parameter or trailer line

    State state_ = State::kReadingSize;
    uint64_t size_ = 0;  // the size being read
    int digits_ = 0;
    uint64_t remaining_ = 0;  // data left in the current chunk
    bool cr_ = false;         // a CR was read; only LF may follow
    size_t line_length_ = 0;  // bytes of the current line, CR and LF excluded
    size_t trailer_bytes_ = 0;
};

// Appends `data` framed as one chunk: its length in lower-case hexadecimal,
// CR LF, the data, CR LF. Nothing is appended for empty data, which would
// end the body.
void AppendChunk(std::string_view data, std::string& out);

// Appends the zero-size chunk and the empty line that end a chunked body.
void AppendLastChunk(std::string& out);

}  // namespace vorn
