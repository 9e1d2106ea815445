// The request head: finding and parsing the request line and header fields
// in buffered input, and the checks the connection makes on them before a
// request is authenticated. Everything here is pure: it is fed bytes and
// headers and answers a result or a RestError with the status to send.
//
// The connection calls, in this order (resource-dependent steps, which need
// the path resolved, sit between them):
//   RequestParser::Parse            block complete? syntax, limit
//   CheckBodyFraming                Content-Length, Transfer-/Content-Encoding
//   DecideKeepAlive                 version and Connection
//   SplitURI                        path and query
//   ParseMethod / kInvalidMethod    (http_headers.h, rest_error.h)
//   CheckAccept                     response type
//   NegotiateResponseEncoding       Accept-Encoding
//   CheckContentType                PUT only, when not proxying
//   ParseHeaderAuthorization        Basic credentials
//   PlanRequestBody                 is a body expected, allowed, framed?
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/rest_error.h"
#include "http/http_headers.h"

namespace vorn {

struct RequestHead {
    HTTPHeaders headers;
    HttpMethod method = HttpMethod::kUnknown;
    HttpVersion version = HttpVersion::k11;
    // Bytes of input the head took: any empty lines before the request
    // line, the request line, the fields and the empty line that ends them.
    size_t header_len = 0;
};

class RequestParser {
  public:
    enum class Status { kNeedMore, kDone, kError };

    struct Result {
        Status status = Status::kNeedMore;
        // kDone: bytes of `buffered` that the head took (== head.header_len).
        size_t consumed = 0;
        // kError: the status to answer with (400) and the error. After an
        // error the framing of the stream is unknown: the connection closes
        // after answering.
        int http_status = 0;
        RestError error;
    };

    // `max_header_len` is rest!max_http_header_len: a head must be shorter.
    explicit RequestParser(size_t max_header_len) : max_header_len_(max_header_len) {}

    // Looks for a complete head at the front of `buffered`.
    // - kNeedMore: the head is not complete and the input is below the limit.
    // - kError http.headers_too_long: the input reached the limit without a
    //   complete head, or the head is as long as the limit or longer.
    // - kError http.invalid_headers: a malformed request line or field.
    // - kDone: `head` is filled; the bytes after `consumed` are the body or
    //   the next request.
    // The parser remembers how far it has scanned, so each byte is looked at
    // once however the head trickles in: until Reset(), every `buffered`
    // must begin with the bytes passed before (the connection only appends).
    Result Parse(std::string_view buffered, RequestHead& head);

    // Forgets the scan; call before the next request on the connection.
    void Reset();

    void SetMaxHeaderLength(size_t max_header_len) { max_header_len_ = max_header_len; }

  private:
    Result Fail(const RestErrorDef& def);
    int ParseBlock(std::string_view block, RequestHead& head) const;

    size_t max_header_len_;
    size_t line_start_ = 0;     // start of the first line not yet complete
    size_t scanned_ = 0;        // bytes known to hold no line end after line_start_
    size_t request_start_ = 0;  // where the request line begins
    bool request_line_seen_ = false;
};

// How the request's body is framed and coded.
struct BodyFraming {
    long long content_length = -1;  // -1 when absent (or overridden by chunking)
    bool chunked = false;           // Transfer-Encoding: chunked
    bool transfer_encoded = false;  // a Transfer-Encoding other than identity
    ContentCoding coding = ContentCoding::kIdentity;
    // A Transfer-Encoding or Content-Encoding other than identity: the body
    // goes through a decoder.
    bool decoder_needed = false;
    // Both Content-Length and chunking were sent. Chunking wins, but such a
    // message is how requests are smuggled past intermediaries, so the
    // connection is closed after the response.
    bool close_after = false;

    bool HasBody() const { return content_length > 0 || transfer_encoded; }
};

// Reads the framing headers. Returns 0, or -1 with `error` set (status 400;
// keep-alive must be switched off):
// - http.content_len_invalid: a Content-Length that is not all digits, too
//   large, or repeated with different values;
// - http.invalid_headers: a Transfer-Encoding whose codings are not just
//   "chunked" (a body whose end cannot be found is refused).
// A Content-Encoding naming gzip selects gzip, else one naming deflate
// selects deflate; any other coding passes the bytes through unchanged.
int CheckBodyFraming(const HTTPHeaders& headers, BodyFraming& framing, RestError& error);

// Keep-alive for the request: on for HTTP/1.1 (and unknown versions), off
// for 1.0 and 0.9; then a Connection token "keep-alive" switches it on and
// "close" off, "close" winning when both are sent.
bool DecideKeepAlive(HttpVersion version, const HTTPHeaders& headers);

// True for an HTTP/1.1 request with "Expect: 100-continue": the client waits
// for an interim "100 Continue" before it sends the body. Other
// expectations are ignored.
bool ExpectsContinue(HttpVersion version, const HTTPHeaders& headers);

// Splits a request URI at the first '?'. `has_query` tells "/a?" from "/a".
void SplitURI(std::string_view uri, std::string_view& path, std::string_view& query,
              bool& has_query);

// The media types offered for a resource: "application/octet-stream" for a
// raw resource, "application/json" otherwise, followed by the resource's own
// MIME type when it has one, joined by ", ".
std::string ValidTypesList(bool raw, std::string_view mime);

// The Content-Type of a successful response.
std::string_view ResponseContentType(bool raw, std::string_view mime);

// Whether the Accept header (absent: anything) lets the response be sent.
// JSON is accepted by "application/json...", "application/*" and "*/*"; a
// raw body by "application/octet-stream...", "application/*", "*/*" or the
// resource's MIME type. Ranges with q=0 accept nothing. Returns 0, or -1
// with http.invalid_accept (406).
int CheckAccept(const HTTPHeaders& headers, bool raw, std::string_view mime, RestError& error);

// Whether the Accept header names `type` itself (not through a wildcard)
// with a weight above 0: the client asks for that form of a resource that
// offers it beside its JSON document.
bool AcceptNamesType(const HTTPHeaders& headers, std::string_view type);

// Whether the request's Content-Type suits the resource: one beginning with
// "application/json" for JSON, with "application/octet-stream" or the
// resource's MIME type for raw bodies. An absent Content-Type passes here
// (PlanRequestBody refuses it when a body is expected). Returns 0, or -1
// with http.content_type_unsupported (415).
int CheckContentType(const HTTPHeaders& headers, bool raw, std::string_view mime, RestError& error);

// Chooses the response coding from Accept-Encoding: each item is a coding
// and parameters; "gzip", "identity" and "*" are weighed by their "q=" (1.0
// without one), others ignored. gzip when gzip (or, unnamed, "*") weighs
// above 0; else identity when it is still acceptable (not refused by
// "identity;q=0", or by "*;q=0" with identity unnamed). Returns 0, or -1
// with http.invalid_encoding (406) when neither is acceptable.
int NegotiateResponseEncoding(const HTTPHeaders& headers, ResponseEncoding& encoding,
                              RestError& error);

// Basic credentials from the Authorization header. Returns 0 with `user`
// and `password`, or -1 with the error (status 401):
// - http.auth_required: no Authorization header;
// - http.auth_invalid_header: "Basic" alone, or Base64 that does not decode
//   or holds no ':';
// - http.auth_unknown: any other scheme.
int ParseHeaderAuthorization(const HTTPHeaders& headers, RestError& error, std::string& user,
                             std::string& password);

// Whether the request's body is to be read, from its method.
// - GET, HEAD, DELETE, OPTIONS: a body is refused with http.unexpected_body
//   (400) and keep-alive must be switched off.
// - POST the resource does not accept: nothing is read here; processing
//   refuses the POST.
// - PUT and accepted POST: a Content-Length or chunking is required
//   (http.content_len_missing, 411), then a Content-Type
//   (http.content_type_missing, 415).
// Returns 0 with `read_body`, or -1 with `status` and `error`.
int PlanRequestBody(HttpMethod method, bool post_allowed, const BodyFraming& framing,
                    const HTTPHeaders& headers, bool& read_body, int& status, RestError& error);

}  // namespace vorn
