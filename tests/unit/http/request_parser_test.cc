/*
 * Tests the request-head parser and the helpers that judge a parsed head. RequestParser::Parse is
 * given all bytes received so far. It answers kNeedMore, kDone with the head length consumed, or
 * kError with an HTTP status and a RestError; Reset prepares it for the next request on the
 * connection. The helpers read an HTTPHeaders and report refusal as -1 with a RestError filled in.
 * The BodyFraming that CheckBodyFraming fills is what PlanRequestBody later consumes; the other
 * helpers each decide one matter on their own. The tables pin both the spellings that are accepted
 * and the error id of each refusal.
 */
#include "http/request_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

using namespace std::string_literals;
using Status = RequestParser::Status;

// Both values lie outside the HTTP status range, so one int in ParseOutcome can carry either
// progress or an error status.
constexpr int kNeedMore = -1;
constexpr int kDone = 0;

struct ParseOutcome {
    int status;  // kNeedMore, kDone or the HTTP status of the error
    std::string id;
    // Nonzero only for kDone.
    size_t consumed;
};

// A fresh parser per call keeps cases independent. The head is copied out whatever the outcome.
ParseOutcome ParseOnce(std::string_view in, size_t limit, RequestHead* head_out = nullptr) {
    RequestParser parser(limit);
    RequestHead head;
    RequestParser::Result result = parser.Parse(in, head);
    if (head_out) *head_out = head;
    switch (result.status) {
        case Status::kNeedMore:
            return {kNeedMore, "", 0};
        case Status::kDone:
            return {kDone, "", result.consumed};
        case Status::kError:
            break;
    }
    // Errors leave the switch so that status and id come from the result; consumed is reported as
    // 0.
    return {result.http_status, result.error.id(), 0};
}

TEST(RequestParser, HeadSyntax) {
    struct Case {
        std::string in;
        int want_status;
        std::string_view want_id;
    };
    // Accepted forms: blank lines before the request line are skipped, a bare LF ends a line as
    // CRLF does, and a request line without a version is accepted. Input holding only blank lines
    // so far waits for more. The 400 rows include a doubled or leading space, control bytes, a
    // space in or after a field name, a folded line, a stray CR, an embedded NUL (kept by the s
    // literal), and Host repeated under another case.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", kDone, ""},
        {"GET / HTTP/1.1\n\n", kDone, ""},
        {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", kDone, ""},
        {"GET /\r\n\r\n", kDone, ""},
        {"get /a?b=c HTTP/1.0\r\nX-Empty:\r\nHost: h\r\n\r\n", kDone, ""},
        {"GET / HTTP/1.1\r\nHost: a\r\n", kNeedMore, ""},
        {"GET / HTTP/1.1\r\n\r", kNeedMore, ""},
        {"", kNeedMore, ""},
        {"\r\n", kNeedMore, ""},
        {"GET /\x01 HTTP/1.1\r\n\r\n", 400, "http.invalid_headers"},
        {"GET /\x7f HTTP/1.1\r\n\r\n", 400, "http.invalid_headers"},
        {"GET  / HTTP/1.1\r\n\r\n", 400, "http.invalid_headers"},
        {"GET\r\n\r\n", 400, "http.invalid_headers"},
        {"G(T / HTTP/1.1\r\n\r\n", 400, "http.invalid_headers"},
        {" GET / HTTP/1.1\r\n\r\n", 400, "http.invalid_headers"},
        {"GET / HTTP/1.1 x\r\n\r\n", 400, "http.invalid_headers"},
        {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", 400, "http.invalid_headers"},
        {"GET / HTTP/1.1\r\n: value\r\n\r\n", 400, "http.invalid_headers"},
        {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", 400, "http.invalid_headers"},
        {"GET / HTTP/1.1\r\nX : a\r\n\r\n", 400, "http.invalid_headers"},
        {"GET / HTTP/1.1\r\nX: a\r\n folded\r\n\r\n", 400, "http.invalid_headers"},
        {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", 400, "http.invalid_headers"},
        {"GET / HTTP/1.1\r\nX: a\0b\r\n\r\n"s, 400, "http.invalid_headers"},
        {"GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", 400, "http.invalid_headers"},
    };
    for (const auto& c : cases) {
        // 1024 is far above every case's length, so the header limit plays no part here.
        ParseOutcome got = ParseOnce(c.in, 1024);
        EXPECT_EQ(got.status, c.want_status) << c.in;
        EXPECT_EQ(got.id, c.want_id) << c.in;
    }
}

TEST(RequestParser, FillsTheHead) {
    // BODY lies outside the head, so consumed and header_len both stop 4 bytes short of the input,
    // and the leading CRLF counts toward them. headers.method() keeps the sent case while
    // head.method holds the enum. The Content-Type value loses the whitespace around it, name
    // lookups ignore case, and the repeated X-A fields join with ", ".
    std::string in =
        "\r\nput /api/tm?x=1 HTTP/1.0\r\nContent-Type:  application/json \r\n"
        "X-A: 1\r\nx-a: 2\r\n\r\nBODY";
    RequestHead head;
    ParseOutcome got = ParseOnce(in, 1024, &head);
    ASSERT_EQ(got.status, kDone);
    EXPECT_EQ(got.consumed, in.size() - 4);
    EXPECT_EQ(head.header_len, in.size() - 4);
    EXPECT_EQ(head.method, HttpMethod::kPut);
    EXPECT_EQ(head.version, HttpVersion::k10);
    EXPECT_EQ(head.headers.method(), "put");
    EXPECT_EQ(head.headers.uri(), "/api/tm?x=1");
    ASSERT_NE(head.headers.Get("content-type"), nullptr);
    EXPECT_EQ(*head.headers.Get("CONTENT-TYPE"), "application/json");
    EXPECT_EQ(head.headers.GetCombined("X-A"), "1, 2");
    EXPECT_EQ(head.headers.Get("Missing"), nullptr);
}

TEST(RequestParser, VersionsAndMethods) {
    struct Case {
        std::string_view line;
        HttpMethod want_method;
        HttpVersion want_version;
    };
    // A missing version and an unlisted one such as HTTP/2.0 both become k11. Method names match
    // regardless of case, and PATCH parses but maps to kUnknown.
    const Case cases[] = {
        {"GET / HTTP/1.1", HttpMethod::kGet, HttpVersion::k11},
        {"HEAD / HTTP/1.0", HttpMethod::kHead, HttpVersion::k10},
        {"Options / HTTP/0.9", HttpMethod::kOptions, HttpVersion::k09},
        {"DELETE /", HttpMethod::kDelete, HttpVersion::k11},
        {"POST / HTTP/2.0", HttpMethod::kPost, HttpVersion::k11},
        {"PATCH / HTTP/1.1", HttpMethod::kUnknown, HttpVersion::k11},
    };
    for (const auto& c : cases) {
        RequestHead head;
        ASSERT_EQ(ParseOnce(std::string(c.line) + "\r\n\r\n", 1024, &head).status, kDone);
        EXPECT_EQ(head.method, c.want_method) << c.line;
        EXPECT_EQ(head.version, c.want_version) << c.line;
    }
    EXPECT_EQ(MethodName(HttpMethod::kUnknown), "UNKNOWN");
    EXPECT_EQ(VersionText(HttpVersion::k09), "HTTP/0.9");
}

// A head must be shorter than the limit; input that reaches the limit
// without a complete head is refused rather than waited on.
TEST(RequestParser, HeaderLengthLimit) {
    const std::string start = "GET / HTTP/1.1\r\nX: ";
    // Pads the X value so the whole head is exactly length bytes; the 4 is the closing CRLF CRLF.
    // For 99: start is 19 bytes, so 99 - 19 - 4 = 76 'a's.
    auto head_of_length = [&](size_t length) {
        return start + std::string(length - start.size() - 4, 'a') + "\r\n\r\n";
    };
    constexpr size_t kLimit = 100;
    struct Case {
        std::string in;
        int want_status;
    };
    // A complete head of 99 bytes passes, but 100 fails. Bytes after a finished head, as in the
    // pipelined row, do not count. An unfinished 99 bytes waits, while 100 fails at once, and
    // skipped blank lines still count toward the limit.
    const Case cases[] = {
        {head_of_length(kLimit - 1), kDone},
        {head_of_length(kLimit), 400},
        {head_of_length(kLimit + 1), 400},
        {head_of_length(kLimit - 1) + "GET / HTTP/1.1\r\n", kDone},  // pipelined
        {std::string(kLimit - 1, 'a'), kNeedMore},
        {std::string(kLimit, 'a'), 400},
        {std::string(kLimit, '\n'), 400},
    };
    for (const auto& c : cases) {
        ParseOutcome got = ParseOnce(c.in, kLimit);
        EXPECT_EQ(got.status, c.want_status) << c.in.size();
        if (c.want_status == 400) {
            EXPECT_EQ(got.id, "http.headers_too_long");
        }
    }
}

TEST(RequestParser, FedByteByByte) {
    const std::string in = "\r\nPOST /api HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi";
    const size_t head_len = in.size() - 2;
    RequestParser parser(1024);
    RequestHead head;
    // Every strict prefix of the head, down to the one lacking only the final LF, must answer
    // kNeedMore. The same parser is called each time with the growing prefix from the start.
    for (size_t n = 0; n < head_len; ++n) {
        ASSERT_EQ(parser.Parse(std::string_view(in).substr(0, n), head).status, Status::kNeedMore)
            << n;
    }
    // With the full buffer, consumed covers the head alone, leaving the two body bytes for the
    // caller.
    RequestParser::Result done = parser.Parse(in, head);
    ASSERT_EQ(done.status, Status::kDone);
    EXPECT_EQ(done.consumed, head_len);
    EXPECT_EQ(*head.headers.Get("Content-Length"), "2");

    // The next request on the connection starts after Reset.
    parser.Reset();
    EXPECT_EQ(parser.Parse("GET / HTTP/1.1\r\n\r\n", head).status, Status::kDone);
    EXPECT_EQ(head.method, HttpMethod::kGet);
}

// Mimics a parsed head: a GET / HTTP/1.1 request line, then the fields appended in order.
// Duplicates are kept, which the repeated-field cases rely on.
HTTPHeaders Headers(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    HTTPHeaders headers;
    headers.SetRequestLine("GET", "/", "HTTP/1.1");
    for (const auto& [name, value] : fields) headers.Add(name, value);
    return headers;
}

TEST(CheckBodyFraming, LengthAndCodings) {
    struct Case {
        HTTPHeaders headers;
        std::string_view want_id;
        long long want_length;
        bool want_chunked;
        ContentCoding want_coding;
        bool want_decoder;
    };
    const auto kId = ContentCoding::kIdentity;
    // content_length is -1 when no length is declared: no field, chunked, or Transfer-Encoding
    // identity. Repeated Content-Length fields pass only when they agree. Empty, negative, listed
    // or overflowing values are refused. Transfer-Encoding may be only chunked (in any case) or
    // identity, and only once. gzip and x-deflate select a coding that needs a decoder; identity
    // needs none. An unknown coding keeps kIdentity yet still sets decoder_needed.
    const Case cases[] = {
        {Headers({}), "", -1, false, kId, false},
        {Headers({{"Content-Length", "10"}}), "", 10, false, kId, false},
        {Headers({{"Content-Length", "0"}}), "", 0, false, kId, false},
        {Headers({{"Content-Length", "5"}, {"content-length", "5"}}), "", 5, false, kId, false},
        {Headers({{"Content-Length", "5"}, {"Content-Length", "6"}}), "http.content_len_invalid", 0,
         false, kId, false},
        {Headers({{"Content-Length", "1x"}}), "http.content_len_invalid", 0, false, kId, false},
        {Headers({{"Content-Length", ""}}), "http.content_len_invalid", 0, false, kId, false},
        {Headers({{"Content-Length", "-1"}}), "http.content_len_invalid", 0, false, kId, false},
        {Headers({{"Content-Length", "5, 5"}}), "http.content_len_invalid", 0, false, kId, false},
        {Headers({{"Content-Length", "99999999999999999999"}}), "http.content_len_invalid", 0,
         false, kId, false},
        {Headers({{"Transfer-Encoding", "chunked"}}), "", -1, true, kId, true},
        {Headers({{"Transfer-Encoding", "Chunked"}}), "", -1, true, kId, true},
        {Headers({{"Transfer-Encoding", "identity"}}), "", -1, false, kId, false},
        {Headers({{"Transfer-Encoding", "gzip"}}), "http.invalid_headers", 0, false, kId, false},
        {Headers({{"Transfer-Encoding", "gzip, chunked"}}), "http.invalid_headers", 0, false, kId,
         false},
        {Headers({{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}),
         "http.invalid_headers", 0, false, kId, false},
        {Headers({{"Content-Encoding", "gzip"}, {"Content-Length", "3"}}), "", 3, false,
         ContentCoding::kGzip, true},
        {Headers({{"Content-Encoding", "x-deflate"}}), "", -1, false, ContentCoding::kDeflate,
         true},
        {Headers({{"Content-Encoding", "IDENTITY"}}), "", -1, false, kId, false},
        // An unknown coding passes the bytes through.
        {Headers({{"Content-Encoding", "br"}}), "", -1, false, kId, true},
    };
    for (const auto& c : cases) {
        BodyFraming framing;
        RestError error;
        int rc = CheckBodyFraming(c.headers, framing, error);
        // Labels each failure with the first field's value, or with (none) when the headers carry
        // no fields.
        std::string label = c.headers.fields().empty() ? "(none)" : c.headers.fields()[0].second;
        EXPECT_EQ(error.id(), c.want_id) << label;
        EXPECT_EQ(rc, c.want_id.empty() ? 0 : -1) << label;
        // The framing fields are compared only after success.
        if (rc != 0) continue;
        EXPECT_EQ(framing.content_length, c.want_length) << label;
        EXPECT_EQ(framing.chunked, c.want_chunked) << label;
        EXPECT_EQ(framing.coding, c.want_coding) << label;
        EXPECT_EQ(framing.decoder_needed, c.want_decoder) << label;
    }
}

TEST(CheckBodyFraming, ChunkingWithLengthIsChunkedThenClosed) {
    BodyFraming framing;
    RestError error;
    ASSERT_EQ(CheckBodyFraming(Headers({{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}),
                               framing, error),
              0);
    // Chunking wins: the declared length drops to -1, and close_after asks for the connection to
    // end after this request. The admission test's matching row sets close_after on the Admission.
    EXPECT_TRUE(framing.chunked);
    EXPECT_EQ(framing.content_length, -1);
    EXPECT_TRUE(framing.close_after);
    EXPECT_TRUE(framing.HasBody());
}

TEST(DecideKeepAlive, VersionAndConnection) {
    struct Case {
        HttpVersion version;
        std::string_view connection;  // empty: no header
        bool want;
    };
    // Without a Connection header only HTTP/1.1 keeps the connection. Tokens match regardless of
    // case, close anywhere in the list beats keep-alive, and other tokens leave the version's
    // default.
    const Case cases[] = {
        {HttpVersion::k11, "", true},
        {HttpVersion::k10, "", false},
        {HttpVersion::k09, "", false},
        {HttpVersion::k11, "close", false},
        {HttpVersion::k11, "Close", false},
        {HttpVersion::k10, "Keep-Alive", true},
        {HttpVersion::k10, "TE, keep-alive", true},
        {HttpVersion::k10, "keep-alive, close", false},
        {HttpVersion::k11, "upgrade", true},
    };
    for (const auto& c : cases) {
        HTTPHeaders headers =
            c.connection.empty() ? Headers({}) : Headers({{"Connection", c.connection}});
        EXPECT_EQ(DecideKeepAlive(c.version, headers), c.want) << c.connection;
    }
}

TEST(NegotiateResponseEncoding, Weights) {
    struct Case {
        std::string_view accept_encoding;  // "-": no header
        ResponseEncoding want;
        int want_rc;
    };
    const auto kGzip = ResponseEncoding::kGzip;
    const auto kId = ResponseEncoding::kIdentity;
    // An absent or empty header gives identity. gzip wins when it is listed with a nonzero weight
    // or covered by a weighted *; unsupported codings and spacing or case around parameters are
    // tolerated. q=0 excludes a coding, and *;q=0 excludes identity too unless identity is named.
    // The call fails only when identity is excluded and gzip is not acceptable, so in the last row
    // gzip at q=0.001 still succeeds.
    const Case cases[] = {
        {"-", kId, 0},
        {"", kId, 0},
        {"gzip", kGzip, 0},
        {"deflate, gzip;q=0.5", kGzip, 0},
        {"GZIP ; q=1.0", kGzip, 0},
        {"gzip;q=0", kId, 0},
        {"deflate", kId, 0},
        {"br, identity", kId, 0},
        {"*", kGzip, 0},
        {"*;q=0.1", kGzip, 0},
        {"gzip;q=0, *", kId, 0},
        {"gzip;q=0, identity;q=0", kId, -1},
        {"*;q=0", kId, -1},
        {"*;q=0, identity", kId, 0},
        {"identity;q=0", kId, -1},
        {"gzip;q=0.001, identity;q=0", kGzip, 0},
    };
    for (const auto& c : cases) {
        HTTPHeaders headers = c.accept_encoding == "-"
                                  ? Headers({})
                                  : Headers({{"Accept-Encoding", c.accept_encoding}});
        ResponseEncoding encoding;
        RestError error;
        EXPECT_EQ(NegotiateResponseEncoding(headers, encoding, error), c.want_rc)
            << c.accept_encoding;
        if (c.want_rc == 0) {
            EXPECT_EQ(encoding, c.want) << c.accept_encoding;
        } else {
            EXPECT_EQ(error.id(), "http.invalid_encoding");
            EXPECT_EQ(error.text(), "Unsupported content encoding(s)");
        }
    }
}

TEST(ParseHeaderAuthorization, BasicCredentials) {
    struct Case {
        std::string_view value;  // "-": no header
        std::string_view want_id;
        std::string_view want_user;
        std::string_view want_password;
    };
    // The scheme matches regardless of case and may have spaces around it and the token; the token
    // may omit padding. Basic with no token, invalid characters, malformed padding, an inner
    // space, or no ':' after decoding give auth_invalid_header. Another scheme, Basic with no
    // space before the token, or an empty value give auth_unknown. The split is at the first ':',
    // so the user may be empty and the password may hold colons.
    const Case cases[] = {
        {"-", "http.auth_required", "", ""},
        {"Basic dXNlcjpwYXNz", "", "user", "pass"},
        {"  basic   dXNlcjpwYXNz  ", "", "user", "pass"},
        {"BASIC YTpiOmM=", "", "a", "b:c"},
        {"Basic YTpiOmM", "", "a", "b:c"},  // padding left off
        {"Basic OnB3", "", "", "pw"},
        {"Basic", "http.auth_invalid_header", "", ""},
        {"  Basic   ", "http.auth_invalid_header", "", ""},
        {"Basic dXNlcg==", "http.auth_invalid_header", "", ""},  // "user": no ':'
        {"Basic dXNlcjpwYXNz!", "http.auth_invalid_header", "", ""},
        {"Basic dXNlc jpwYXNz", "http.auth_invalid_header", "", ""},
        {"Basic YTpiO=mM", "http.auth_invalid_header", "", ""},
        {"Basic YTpiOmMx=", "http.auth_invalid_header", "", ""},
        {"Bearer abc", "http.auth_unknown", "", ""},
        {"Basicdxnlcjpwyxnz", "http.auth_unknown", "", ""},
        {"", "http.auth_unknown", "", ""},
    };
    for (const auto& c : cases) {
        HTTPHeaders headers = c.value == "-" ? Headers({}) : Headers({{"Authorization", c.value}});
        RestError error;
        std::string user, password;
        // user and password start empty, and every refusal row checks they stay that way.
        int rc = ParseHeaderAuthorization(headers, error, user, password);
        EXPECT_EQ(error.id(), c.want_id) << c.value;
        EXPECT_EQ(rc, c.want_id.empty() ? 0 : -1) << c.value;
        EXPECT_EQ(user, c.want_user) << c.value;
        EXPECT_EQ(password, c.want_password) << c.value;
    }
    RestError error;
    std::string user, password;
    ParseHeaderAuthorization(Headers({}), error, user, password);
    EXPECT_EQ(error.text(), "No authentication details provided, Authorization header was missing");
}

TEST(ContentTypes, AcceptAndContentType) {
    struct Case {
        std::string_view header;  // "-": absent
        bool raw;
        std::string_view mime;
        bool want_accept;        // as an Accept header
        bool want_content_type;  // as a Content-Type header
    };
    // raw chooses byte bodies over JSON. JSON mode takes application/json in any case and with
    // parameters. Raw mode takes application/octet-stream or the given mime. Wildcards pass as
    // Accept but never as Content-Type, and q=0 refuses an Accept entry but is an ordinary
    // parameter in Content-Type. An absent header passes both checks.
    const Case cases[] = {
        {"-", false, "", true, true},
        {"application/json", false, "", true, true},
        {"application/json; charset=utf-8", false, "", true, true},
        {"Application/JSON", false, "", true, true},
        {"application/*", false, "", true, false},
        {"*/*", false, "", true, false},
        {"text/html, */*;q=0.1", false, "", true, false},
        {"text/html", false, "", false, false},
        {"application/json;q=0", false, "", false, true},
        {"application/octet-stream", false, "", false, false},
        {"application/octet-stream", true, "", true, true},
        {"application/json", true, "", false, false},
        {"application/x-tar", true, "application/x-tar", true, true},
        {"application/x-tar", true, "", false, false},
        {"*/*", true, "text/plain", true, false},
    };
    for (const auto& c : cases) {
        HTTPHeaders accept = c.header == "-" ? Headers({}) : Headers({{"Accept", c.header}});
        HTTPHeaders type = c.header == "-" ? Headers({}) : Headers({{"Content-Type", c.header}});
        RestError error;
        EXPECT_EQ(CheckAccept(accept, c.raw, c.mime, error), c.want_accept ? 0 : -1) << c.header;
        EXPECT_EQ(CheckContentType(type, c.raw, c.mime, error), c.want_content_type ? 0 : -1)
            << c.header;
    }

    RestError error;
    // The Accept error lists octet-stream followed by the extra mime passed in.
    CheckAccept(Headers({{"Accept", "text/html"}}), true, "application/x-tar", error);
    EXPECT_EQ(error.id(), "http.invalid_accept");
    EXPECT_EQ(error.text(),
              "Unsupported Accept type(s).  Valid types are application/octet-stream, "
              "application/x-tar");
    CheckContentType(Headers({{"Content-Type", "text/html"}}), false, "", error);
    EXPECT_EQ(error.id(), "http.content_type_unsupported");
    EXPECT_EQ(error.text(), "Unsupported Content-Type. Valid types are: application/json");
    // The response type follows the same choice: JSON ignores mime, and raw falls back to
    // octet-stream when mime is empty.
    EXPECT_EQ(ResponseContentType(false, "x/y"), "application/json");
    EXPECT_EQ(ResponseContentType(true, ""), "application/octet-stream");
    EXPECT_EQ(ResponseContentType(true, "application/x-tar"), "application/x-tar");
}

TEST(PlanRequestBody, ByMethod) {
    struct Case {
        HttpMethod method;
        bool post_allowed;
        std::initializer_list<std::pair<std::string_view, std::string_view>> fields;
        bool want_read;
        int want_status;  // 0: no error
        std::string_view want_text;
    };
    // A body is read only for PUT, or for POST where post_allowed, and then any Content-Type value
    // will do. GET, DELETE and OPTIONS refuse a nonzero length or chunking, but Content-Length 0
    // counts as no body. PUT needs a length or chunking (411) and a Content-Type (415). POST
    // without post_allowed plans no read and reports no error.
    const Case cases[] = {
        {HttpMethod::kGet, false, {}, false, 0, ""},
        {HttpMethod::kGet, false, {{"Content-Length", "0"}}, false, 0, ""},
        {HttpMethod::kGet,
         false,
         {{"Content-Length", "3"}},
         false,
         400,
         "Unexpected request body in GET request"},
        {HttpMethod::kDelete,
         false,
         {{"Transfer-Encoding", "chunked"}},
         false,
         400,
         "Unexpected request body in DELETE request"},
        {HttpMethod::kOptions,
         false,
         {{"Content-Length", "1"}},
         false,
         400,
         "Unexpected request body in OPTIONS request"},
        {HttpMethod::kPut,
         false,
         {{"Content-Length", "2"}, {"Content-Type", "application/json"}},
         true,
         0,
         ""},
        {HttpMethod::kPut,
         false,
         {{"Content-Type", "application/json"}},
         false,
         411,
         "HTTP Content-Length header is required, request body is expected for this type of "
         "request."},
        {HttpMethod::kPut,
         false,
         {{"Transfer-Encoding", "chunked"}},
         false,
         415,
         "Content-Type required for message body"},
        {HttpMethod::kPost, false, {{"Content-Length", "2"}}, false, 0, ""},
        {HttpMethod::kPost,
         true,
         {{"Content-Length", "2"}},
         false,
         415,
         "Content-Type required for message body"},
        {HttpMethod::kPost, true, {{"Content-Length", "2"}, {"Content-Type", "x/y"}}, true, 0, ""},
    };
    for (const auto& c : cases) {
        HTTPHeaders headers = Headers(c.fields);
        BodyFraming framing;
        RestError error;
        // PlanRequestBody takes the framing computed here, so framing must succeed first.
        ASSERT_EQ(CheckBodyFraming(headers, framing, error), 0);
        bool read = false;
        int status = 0;
        int rc = PlanRequestBody(c.method, c.post_allowed, framing, headers, read, status, error);
        EXPECT_EQ(rc, c.want_status ? -1 : 0) << c.want_text;
        EXPECT_EQ(read, c.want_read) << c.want_text;
        if (c.want_status) {
            EXPECT_EQ(status, c.want_status);
            EXPECT_EQ(error.text(), c.want_text);
        }
    }
}

TEST(RequestHeadHelpers, ExpectAndUri) {
    // The 100-continue token matches regardless of case, and HTTP/1.0 requests never get it.
    EXPECT_TRUE(ExpectsContinue(HttpVersion::k11, Headers({{"Expect", "100-Continue"}})));
    EXPECT_FALSE(ExpectsContinue(HttpVersion::k10, Headers({{"Expect", "100-continue"}})));
    EXPECT_FALSE(ExpectsContinue(HttpVersion::k11, Headers({{"Expect", "something"}})));

    std::string_view path, query;
    bool has_query;
    // The split is at the first '?', so later '?' characters stay in the query. has_query is false
    // only when no '?' appears.
    SplitURI("/api/tm/8.3?a=1?b", path, query, has_query);
    EXPECT_EQ(path, "/api/tm/8.3");
    EXPECT_EQ(query, "a=1?b");
    EXPECT_TRUE(has_query);
    SplitURI("/api", path, query, has_query);
    EXPECT_EQ(path, "/api");
    EXPECT_FALSE(has_query);
}

TEST(StatusLine, KnownStatuses) {
    // Gives the code with its reason phrase, and an empty string for a code it does not know.
    EXPECT_EQ(StatusLine(405), "405 Not Allowed");
    EXPECT_EQ(StatusLine(415), "415 Unsupported Media Type");
    EXPECT_EQ(StatusLine(418), "");
}

}  // namespace
}  // namespace vorn
