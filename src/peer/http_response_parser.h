// The response side of an outgoing HTTP exchange, as a parser without I/O:
// bytes go in as they arrive, and it says whether the response is complete,
// needs more, or cannot be accepted. The server is outside our control, so
// every length it announces or sends is bounded before anything is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/chunked_decoder.h"

namespace vorn {

class HTTPResponseParser {
  public:
    enum class Result {
        kMore,      // the response is not complete yet
        kDone,      // the response is complete; bytes after it are ignored
        kBad,       // not a response we can read
        kTooLarge,  // the body (announced or received) exceeds the limit
    };

    // The status line and header fields together; a longer head is bad.
    static constexpr size_t kMaxHeaderBytes = 16384;

    // `max_body` bounds the decoded body. `head_only` is set for a request
    // whose response carries no body whatever its header fields say.
    explicit HTTPResponseParser(size_t max_body, bool head_only = false)
        : max_body_(max_body), head_only_(head_only) {}

    // Takes the next bytes of the connection. Once an answer other than
    // kMore has been given, further calls repeat it.
    Result Feed(std::string_view in);
    // The server closed the connection: complete for a body that runs to
    // the end of the connection, bad for anything else unfinished.
    Result End();

    bool HeadComplete() const { return state_ > State::kHead; }
    int status_code() const { return status_code_; }
    // The reason phrase of the status line ("OK"); may be empty.
    const std::string& reason() const { return reason_; }
    const std::string& body() const { return body_; }
    std::string& body() { return body_; }
    // The body length the server announced in Content-Length, if any.
    std::optional<uint64_t> announced_length() const { return announced_; }
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
    // The value of the first field of that name (any case), or null.
    const std::string* Header(std::string_view name) const;

  private:
    enum class State { kHead, kLength, kChunked, kUntilClose, kDone, kFailed };

    Result ParseHead();
    Result StartBody();
    Result Finish(Result result);

    size_t max_body_;
    bool head_only_;
    State state_ = State::kHead;
    Result final_ = Result::kMore;
    std::string head_;
    int status_code_ = 0;
    std::string reason_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::optional<uint64_t> announced_;
    uint64_t remaining_ = 0;
    ChunkedDecoder chunked_;
    std::string body_;
};

}  // namespace vorn
