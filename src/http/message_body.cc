#include "http/message_body.h"

#include <algorithm>

namespace vorn {
namespace {
// Decoded bytes are handed on in pieces of this size at most.
constexpr size_t kPiece = 65536;
}  // namespace

MessageBodyReceiver::MessageBodyReceiver(const BodyFraming& framing, uint64_t max_body)
    : decoder_(framing, max_body) {}

MessageBodyReceiver::Status MessageBodyReceiver::BodyDataReceived(std::string_view in,
                                                                  size_t& consumed,
                                                                  RestError& error) {
    consumed = 0;
    for (;;) {
        size_t used = 0;
        scratch_.clear();
        auto st = decoder_.Transfer(in.substr(consumed), used, scratch_, kPiece, error);
        consumed += used;
        if (st == HttpEncodingHandler::Status::kError) return Status::kError;
        if (!scratch_.empty() && !Deliver(scratch_, error)) return Status::kError;
        if (st == HttpEncodingHandler::Status::kFinished) return Status::kFinished;
        // No progress: wait for more input.
        if (used == 0 && scratch_.empty()) return Status::kMore;
    }
}

StringMessageBodyReceiver::StringMessageBodyReceiver(const BodyFraming& framing, uint64_t max_body,
                                                     size_t max_buffer)
    : MessageBodyReceiver(framing, max_body), max_buffer_(max_buffer) {}

bool StringMessageBodyReceiver::Deliver(std::string_view bytes, RestError&) {
    body_.append(bytes);
    return true;
}

void MessageBodySender::SetHeadersAndBody(std::string& headers, ResponseEncoding encoding,
                                          unsigned compress_min, HttpVersion version,
                                          bool& keep_alive) {
    framing_ =
        DecideResponseFraming(Length(), encoding, compress_min, version, keep_alive, headers);
    if (framing_.compress)
        compressor_ = std::make_unique<GZIPCompress>(5, 0, CompressedOutputFormat::kGzip);
}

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

}  // namespace vorn
