/*
 * Decodes chunked bodies as a byte-by-byte state machine whose state lives in the object, so each
 * Decode call resumes mid-line or mid-chunk where the last stopped. Framing bytes advance the
 * state one at a time, while body data is copied in runs bounded by the chunk's remaining size,
 * the input left and the caller's room. Also frames outgoing pieces as chunks.
 */
#include "foundation/chunked_decoder.h"

#include <algorithm>

namespace vorn {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr uint64_t kMaxChunkSize = 0xFFFFFFFFull;

}  // namespace

std::string_view ChunkedDecoder::StateName(State state) {
    switch (state) {
        case State::kReadingSize:
            return "Reading chunk size";
        case State::kReadingHeader:
            return "Reading chunk header";
        case State::kReadingBody:
            return "Reading chunk body";
        case State::kReadingTerminator:
            return "Reading chunk terminator";
        case State::kReadingTrailers:
            return "Reading chunk trailers";
        case State::kFinished:
            break;
    }
    return "Finished reading trailers";
}

// Accepts one byte of a line whose content is ignored (chunk parameters or
// a trailer). Returns false for a byte that may not appear there: a control
// character other than tab, or anything but LF after a CR.
bool ChunkedDecoder::LineByte(char c) {
    unsigned char byte = static_cast<unsigned char>(c);
    // After a CR only LF may follow, and every state handles LF before calling here, so any byte
    // reaching this point is refused.
    if (cr_) return false;  // LF is handled by the caller
    if (c == '\r') {
        cr_ = true;
        return true;
    }
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return false;
    return ++line_length_ <= kMaxLineLength;
}

ChunkedDecoder::Status ChunkedDecoder::Decode(std::string_view in, size_t& consumed,
                                              std::string& out, size_t room) {
    size_t pos = 0;
    size_t written = 0;
    // Sets consumed just past the offending byte.
    auto fail = [&]() {
        consumed = pos + 1;
        return Status::kError;
    };
    while (pos < in.size() && state_ != State::kFinished) {
        char c = in[pos];
        switch (state_) {
            case State::kReadingSize: {
                int value = HexValue(c);
                if (value >= 0) {
                    // For "1A" size_ goes 1, then 26. Checking after each digit keeps size_ below
                    // 2^36, so the multiplication cannot overflow.
                    size_ = size_ * 16 + static_cast<uint64_t>(value);
                    // Leading zeros do not grow the size, so the line is
                    // bounded by its length as well.
                    if (size_ > kMaxChunkSize || ++digits_ > static_cast<int>(kMaxLineLength)) {
                        return fail();
                    }
                    break;
                }
                // A size line must start with a hex digit, so an empty line or a leading ';'
                // fails.
                if (digits_ == 0) return fail();
                // The digits count toward the same line cap that LineByte applies to the
                // parameters.
                line_length_ = static_cast<size_t>(digits_);
                if (c == '\n') {
                    // Size line ended without parameters.
                    state_ = State::kReadingHeader;
                    // Skips the ++pos so the same LF is read again in kReadingHeader.
                    continue;  // handle the LF there
                }
                if (c != ';' && c != ' ' && c != '\t' && c != '\r') return fail();
                state_ = State::kReadingHeader;
                if (!LineByte(c)) return fail();
                break;
            }
            case State::kReadingHeader:
                if (c == '\n') {
                    cr_ = false;
                    line_length_ = 0;
                    // A zero-size chunk leads to the trailers; size_ and digits_ are reset for the
                    // next size line.
                    remaining_ = size_;
                    size_ = 0;
                    digits_ = 0;
                    state_ = remaining_ == 0 ? State::kReadingTrailers : State::kReadingBody;
                } else if (!LineByte(c)) {
                    return fail();
                }
                break;
            case State::kReadingBody: {
                // With 10 bytes left in the chunk, 4 bytes of input and room 100, 4 are copied and
                // the state stays kReadingBody for the next call.
                size_t take = std::min<uint64_t>(remaining_, in.size() - pos);
                take = std::min(take, room - written);
                // take is zero only when room is spent, since remaining_ > 0 and pos < in.size();
                // consumed stops before the data so the caller can resume there.
                if (take == 0) {  // out is full
                    consumed = pos;
                    return Status::kMore;
                }
                out.append(in.data() + pos, take);
                written += take;
                remaining_ -= take;
                pos += take;
                if (remaining_ == 0) state_ = State::kReadingTerminator;
                continue;
            }
            case State::kReadingTerminator:
                if (c == '\n') {
                    cr_ = false;
                    state_ = State::kReadingSize;
                } else if (c == '\r' && !cr_) {
                    cr_ = true;
                } else {
                    return fail();
                }
                break;
            case State::kReadingTrailers:
                if (c == '\n') {
                    cr_ = false;
                    // A line with no counted bytes ends the body; LineByte does not count CR, so
                    // "\r\n" counts as empty.
                    if (line_length_ == 0) {
                        state_ = State::kFinished;
                    } else {
                        line_length_ = 0;
                    }
                } else {
                    if (!LineByte(c)) return fail();
                    // CR is not counted toward the trailer total.
                    if (c != '\r' && ++trailer_bytes_ > kMaxTrailerBytes) return fail();
                }
                break;
            case State::kFinished:
                break;
        }
        ++pos;
    }
    consumed = pos;
    return state_ == State::kFinished ? Status::kFinished : Status::kMore;
}

void AppendChunk(std::string_view data, std::string& out) {
    if (data.empty()) return;
    static constexpr char kHex[] = "0123456789abcdef";
    char digits[16];
    int n = 0;
    // Hex digits come out least significant first and are written back reversed: 300 bytes give
    // "12c".
    for (size_t size = data.size(); size != 0; size >>= 4) digits[n++] = kHex[size & 0xF];
    while (n > 0) out += digits[--n];
    out += "\r\n";
    out.append(data);
    out += "\r\n";
}

void AppendLastChunk(std::string& out) {
    out += "0\r\n\r\n";
}

}  // namespace vorn
