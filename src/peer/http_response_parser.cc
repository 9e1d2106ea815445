/*
 * Parses an HTTP/1.x response incrementally from pieces passed to Feed, and End marks the
 * connection's close. The head is buffered up to a bound, and its status line and headers are
 * parsed. Then the body framing is chosen: a fixed length, chunked through chunked_, or until
 * close. The body is gathered within max_body_. Feed returns kMore until a final result, which
 * Finish stores so later Feed and End calls repeat it.
 */
#include "peer/http_response_parser.h"

#include <strings.h>

#include <algorithm>

namespace vorn {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // A trailing CR is also stripped, so header values from CR LF lines come out clean.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A Content-Length value: decimal digits only, and small enough to hold.
bool ParseLength(std::string_view text, uint64_t& out) {
    // At most 19 digits, so v * 10 + digit always fits in 64 bits.
    if (text.empty() || text.size() > 19) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    out = v;
    return true;
}

// The end of the head in `text`: the offset just past the empty line, or
// npos. Lines may end in CR LF or a bare LF.
size_t HeadEnd(std::string_view text) {
    // After each LF, a following LF or CR LF ends the head. For "HTTP/1.1 200 OK\r\n\r\n" the LF
    // at 16 is followed by CR LF, which gives 19.
    for (size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
        size_t next = i + 1;
        if (next < text.size() && text[next] == '\n') return next + 1;
        if (next + 1 < text.size() && text[next] == '\r' && text[next + 1] == '\n') return next + 2;
    }
    return std::string_view::npos;
}

}  // namespace

const std::string* HTTPResponseParser::Header(std::string_view name) const {
    // Names match case-insensitively, and the first match wins over later duplicates.
    for (const auto& [k, v] : headers_)
        if (EqualNoCase(k, name)) return &v;
    return nullptr;
}

HTTPResponseParser::Result HTTPResponseParser::Finish(Result result) {
    // kMore passes through; any other result becomes permanent.
    if (result == Result::kMore) return result;
    final_ = result;
    state_ = result == Result::kDone ? State::kDone : State::kFailed;
    return result;
}

HTTPResponseParser::Result HTTPResponseParser::Feed(std::string_view in) {
    while (!in.empty()) {
        switch (state_) {
            case State::kDone:
            case State::kFailed:
                return final_;
            case State::kHead: {
                // Only the part that can still belong to the head is kept,
                // so a server sending an endless head costs a bounded buffer.
                size_t room = kMaxHeaderBytes + 4 - std::min(head_.size(), kMaxHeaderBytes + 4);
                size_t take = std::min(room, in.size());
                size_t before = head_.size();
                head_.append(in.substr(0, take));
                size_t end = HeadEnd(head_);
                if (end == std::string::npos) {
                    if (head_.size() > kMaxHeaderBytes) return Finish(Result::kBad);
                    in.remove_prefix(take);
                    continue;
                }
                if (end > kMaxHeaderBytes + 2) return Finish(Result::kBad);
                // Only this piece's bytes up to the head end are consumed. If head_ held 10 bytes
                // and the end is 25, 15 are consumed, and the resize drops the rest so the body
                // framing handles them.
                in.remove_prefix(end - before);
                head_.resize(end);
                Result r = ParseHead();
                // A 1xx head returns kMore with head_ cleared and state_ still kHead, so the loop
                // parses the next head.
                if (r != Result::kMore) return Finish(r);
                continue;
            }
            case State::kLength: {
                size_t take = size_t(std::min<uint64_t>(remaining_, in.size()));
                body_.append(in.substr(0, take));
                remaining_ -= take;
                // Bytes after the announced length are not consumed, and Finish ends the parse.
                if (remaining_ == 0) return Finish(Result::kDone);
                in.remove_prefix(take);
                continue;
            }
            case State::kChunked: {
                size_t consumed = 0;
                size_t room = max_body_ - body_.size();
                ChunkedDecoder::Status s = chunked_.Decode(in, consumed, body_, room);
                if (s == ChunkedDecoder::Status::kError) return Finish(Result::kBad);
                if (s == ChunkedDecoder::Status::kFinished) return Finish(Result::kDone);
                in.remove_prefix(consumed);
                // Data waiting for room that the limit will never give.
                if (!in.empty() && body_.size() >= max_body_) return Finish(Result::kTooLarge);
                continue;
            }
            case State::kUntilClose: {
                // Each piece must fit whole in the remaining room; otherwise it fails with
                // kTooLarge without keeping any of it.
                if (in.size() > max_body_ - body_.size()) return Finish(Result::kTooLarge);
                body_.append(in);
                in = {};
                continue;
            }
        }
    }
    // Reached when the input ran out before a final result.
    if (state_ == State::kDone || state_ == State::kFailed) return final_;
    return Result::kMore;
}

HTTPResponseParser::Result HTTPResponseParser::ParseHead() {
    std::string_view head = head_;
    size_t eol = head.find('\n');
    std::string_view status_line = Trim(head.substr(0, eol));
    // "HTTP/1.x 200 OK": the version, one space, three digits.
    if (status_line.size() < 12 || status_line.substr(0, 7) != "HTTP/1." || status_line[8] != ' ')
        return Result::kBad;
    int code = 0;
    for (size_t i = 9; i < 12; ++i) {
        char c = status_line[i];
        if (c < '0' || c > '9') return Result::kBad;
        code = code * 10 + (c - '0');
    }
    if (code < 100 || (status_line.size() > 12 && status_line[12] != ' ')) return Result::kBad;
    headers_.clear();
    std::string_view rest = head.substr(eol + 1);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        size_t colon = line.find(':');
        // Folded lines and lines without a name are not taken.
        if (colon == std::string_view::npos || colon == 0 || line[0] == ' ' || line[0] == '\t')
            return Result::kBad;
        headers_.emplace_back(std::string(line.substr(0, colon)),
                              std::string(Trim(line.substr(colon + 1))));
    }
    status_code_ = code;
    // The reason starts after the space at 12: "HTTP/1.1 200" gives an empty reason.
    reason_ = std::string(status_line.size() > 13 ? Trim(status_line.substr(13)) : "");
    head_.clear();
    // An interim response: the real one follows.
    if (code < 200) return Result::kMore;
    return StartBody();
}

HTTPResponseParser::Result HTTPResponseParser::StartBody() {
    // These responses never carry a body, whatever their headers announce.
    if (head_only_ || status_code_ == 204 || status_code_ == 304) {
        state_ = State::kDone;
        return Result::kDone;
    }
    bool chunked = false;
    for (const auto& [name, value] : headers_) {
        if (EqualNoCase(name, "Transfer-Encoding")) {
            std::string_view v = Trim(value);
            // Only the last coding counts: "gzip, chunked" is chunked, while "chunked, gzip" is
            // refused.
            size_t comma = v.rfind(',');
            std::string_view last = Trim(comma == std::string_view::npos ? v : v.substr(comma + 1));
            if (EqualNoCase(last, "chunked"))
                chunked = true;
            else if (!EqualNoCase(last, "identity"))
                return Result::kBad;
        } else if (EqualNoCase(name, "Content-Length")) {
            uint64_t length = 0;
            if (!ParseLength(Trim(value), length)) return Result::kBad;
            // Repeated Content-Length headers must agree.
            if (announced_ && *announced_ != length) return Result::kBad;
            announced_ = length;
        }
    }
    if (chunked) {
        // The framing decides; a length beside it means nothing.
        announced_.reset();
        state_ = State::kChunked;
        return Result::kMore;
    }
    if (announced_) {
        // announced_ is kept on this path, so the caller can read the announced size to size a
        // retry.
        if (*announced_ > max_body_) return Result::kTooLarge;
        if (*announced_ == 0) {
            state_ = State::kDone;
            return Result::kDone;
        }
        remaining_ = *announced_;
        state_ = State::kLength;
        return Result::kMore;
    }
    // Without framing headers the body runs until End.
    state_ = State::kUntilClose;
    return Result::kMore;
}

// Only an until-close body is complete at close; a close in the head, in a length body or in a
// chunked body counts as kBad.
HTTPResponseParser::Result HTTPResponseParser::End() {
    switch (state_) {
        case State::kDone:
        case State::kFailed:
            return final_;
        case State::kUntilClose:
            return Finish(Result::kDone);
        default:
            return Finish(Result::kBad);
    }
}

}  // namespace vorn
