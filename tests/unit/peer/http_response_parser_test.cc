/*
 * Tests HTTPResponseParser by feeding it response bytes, then checking the Result it returns along
 * with its status code and kept body. Each framing case runs twice: once as a single Feed, and
 * once one byte at a time. End is called only when the case marks a close and the parser still
 * asks for more. Every parser in the table has a body limit of 100, so the over-limit cases sit
 * just past it. Two smaller tests check that the announced length and headers stay readable after
 * kTooLarge, and that a parser built with a second argument of true finishes at the head.
 */
#include "peer/http_response_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

using R = HTTPResponseParser::Result;

// One scripted response and what it must produce: the bytes sent, whether a close follows them,
// the Result, the status code and the kept body.
struct Case {
    const char* name;
    std::string in;
    bool then_close;  // the server ends the connection after `in`
    R want;
    // Zero means no status line is expected to be accepted, so the status check is skipped for
    // that case.
    int want_code;
    std::string want_body;
};

// Every case is fed whole and then byte by byte: framing must not depend on
// where the reads split the stream.
TEST(HTTPResponseParser, Framing) {
    // A single header line of over 20000 bytes, so the head alone is refused as kBad rather than
    // counted against the body limit.
    const std::string big_head = "HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'a') + "\r\n\r\n";
    // Worked limits with the parser's 100: a Content-Length of 100 with 100 bytes gives kDone, and
    // 101 gives kTooLarge. A chunk of size 0x70, i.e. 112 bytes, keeps its first 100 bytes before
    // stopping. Cut-short bodies give kBad with status 200 and keep what arrived, e.g. "abc" of an
    // announced 10.
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", false, R::kDone, 200,
         "hello"},
        {"zero length", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, R::kDone, 404,
         ""},
        {"bare LF", "HTTP/1.0 200 OK\nContent-Length: 2\n\nok", false, R::kDone, 200, "ok"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         false, R::kDone, 200, "abc"},
        {"chunked wins over length",
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n"
         "2\r\nab\r\n0\r\n\r\n",
         false, R::kDone, 200, "ab"},
        {"until close", "HTTP/1.1 200 OK\r\n\r\nall of it", true, R::kDone, 200, "all of it"},
        {"interim response skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx", false,
         R::kDone, 201, "x"},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, R::kDone, 204, ""},
        {"no status line", "garbage\r\n\r\n", false, R::kBad, 0, ""},
        {"nothing before close", "", true, R::kBad, 0, ""},
        {"status not digits", "HTTP/1.1 2x0 OK\r\n\r\n", false, R::kBad, 0, ""},
        {"field without colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", false, R::kBad, 0, ""},
        {"header block over limit", big_head, false, R::kBad, 0, ""},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", false, R::kBad, 0,
         ""},
        {"length overflowing", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
         false, R::kBad, 0, ""},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", false,
         R::kBad, 0, ""},
        {"unknown coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", false, R::kBad, 0,
         ""},
        {"chunk size overflowing",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFF\r\n", false,
         R::kBad, 200, ""},
        {"length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, R::kBad, 200,
         "abc"},
        {"chunked cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab", true,
         R::kBad, 200, "ab"},
        {"announced over limit", "HTTP/1.1 200 OK\r\nContent-Length: 101\r\n\r\n", false,
         R::kTooLarge, 200, ""},
        {"chunked over limit",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n70\r\n" + std::string(112, 'c') +
             "\r\n0\r\n\r\n",
         false, R::kTooLarge, 200, std::string(100, 'c')},
        {"until close over limit", "HTTP/1.1 200 OK\r\n\r\n" + std::string(101, 'u'), false,
         R::kTooLarge, 200, ""},
        {"limit exactly", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'e'),
         false, R::kDone, 200, std::string(100, 'e')},
    };
    for (const Case& c : cases) {
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bytewise ? " (byte by byte)" : ""));
            // The constructor argument is the body limit in bytes that the kTooLarge and "limit
            // exactly" cases are measured against.
            HTTPResponseParser p(100);
            R r = R::kMore;
            if (bytewise) {
                // Feeding stops at the first final answer, so trailing bytes such as the EXTRA
                // after a 5-byte body are never passed in.
                for (size_t i = 0; i < c.in.size() && r == R::kMore; ++i)
                    r = p.Feed(std::string_view(c.in).substr(i, 1));
            } else {
                r = p.Feed(c.in);
            }
            // End matters only when the server closes while the parser still waits: it completes
            // until-close bodies and turns cut-short ones into kBad.
            if (c.then_close && r == R::kMore) r = p.End();
            EXPECT_EQ(r, c.want);
            if (c.want_code) {
                EXPECT_EQ(p.status_code(), c.want_code);
            }
            // A byte-wise "until close" feed stops at the first byte over.
            if (!(c.want == R::kTooLarge && bytewise)) {
                EXPECT_EQ(p.body(), c.want_body);
            }
            // A final answer sticks.
            if (r != R::kMore) {
                EXPECT_EQ(p.Feed("more"), r);
            }
        }
    }
}

TEST(HTTPResponseParser, AnnouncedLengthAndHeadersAreKept) {
    HTTPResponseParser p(10);
    // Limit 10 against an announced 4000 returns kTooLarge as soon as the head is read, yet the
    // lower-case content-length is still recorded. The header lookup ignores case and trims the
    // blanks around " v ".
    EXPECT_EQ(p.Feed("HTTP/1.1 200 OK\r\ncontent-length: 4000\r\nX-A:  v \r\n\r\n"), R::kTooLarge);
    ASSERT_TRUE(p.announced_length());
    EXPECT_EQ(*p.announced_length(), 4000u);
    ASSERT_NE(p.Header("x-a"), nullptr);
    EXPECT_EQ(*p.Header("X-A"), "v");
}

TEST(HTTPResponseParser, HeadOnlyResponseHasNoBody) {
    HTTPResponseParser p(10, true);
    // Despite Content-Length 4000 and a 10-byte limit, the answer is kDone at the blank line, not
    // kTooLarge or kMore.
    EXPECT_EQ(p.Feed("HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n"), R::kDone);
}

}  // namespace
}  // namespace vorn
