/*
 * Drives AdmitRequest end to end. Each case parses a request head with RequestParser, then hands
 * the head to AdmitRequest together with an optional outside refusal, the admission settings and a
 * root resource, and gets back an Admission. The tables pin which check refuses a head first, and
 * the status, error id, body plan and keep-alive choice each refusal yields. For admitted requests
 * they pin the credentials, response encoding, connection handling and path data the Admission
 * carries. A refusal passed in from outside outranks every check made on the head itself.
 */
#include "http/request_admission.h"

#include <gtest/gtest.h>

#include <string>

#include "resource/resource_dir.h"

namespace vorn {
namespace {

// "user:pass"
constexpr char kAuth[] = "Authorization: Basic dXNlcjpwYXNz\r\n";

// Uses a 1 MiB header limit, far above any case here. A head that does not fully parse fails the
// test with its text printed, and the caller then gets whatever the parser left in the head.
RequestHead Head(const std::string& text) {
    RequestParser parser(1 << 20);
    RequestHead head;
    EXPECT_EQ(parser.Parse(text, head).status, RequestParser::Status::kDone) << text;
    return head;
}

struct Fixture {
    // The root that admission resolves paths against. The last test checks that the first resolved
    // path element points here.
    ResourceDir root{"", nullptr};
    // The limit applies to declared lengths: Content-Length 100 is read, while 101 is refused with
    // http.body_max_size.
    AdmissionSettings settings{.max_resource_body_length = 100};

    // The default, empty RestError stands for no outside refusal, so only the head's own checks
    // decide.
    Admission Admit(const std::string& head_text, const RestError& refusal = {}) {
        return AdmitRequest(Head(head_text), refusal, settings, &root);
    }
};

// Every refusal of a head, in the order the checks are made: each row's
// head passes all the checks before the one it fails.
TEST(AdmitRequest, MalformedHeads) {
    // In every row, kAbandon comes with keep_alive false, and kDiscard appears only where a body
    // is declared and the connection stays open. The HTTP/1.0 row loses keep-alive through its
    // version alone.
    struct Case {
        std::string head;  // request line and fields, without the empty line
        int status;
        const char* id;
        BodyPlan body;
        bool keep_alive;
    };
    const std::string a = kAuth;
    // Content-Type is judged at two points. An unsupported value is refused before authentication,
    // but a missing one only after the body-expectation checks, as the two 415 rows show.
    const Case cases[] = {
        {"GET /x HTTP/1.1\r\nContent-Length: 1x\r\n" + a, 400, "http.content_len_invalid",
         BodyPlan::kAbandon, false},
        {"PUT /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n" + a, 400,
         "http.content_len_invalid", BodyPlan::kAbandon, false},
        {"PUT /x HTTP/1.1\r\nTransfer-Encoding: gzip\r\n" + a, 400, "http.invalid_headers",
         BodyPlan::kAbandon, false},
        {"GET /x?a=%zz HTTP/1.1\r\n" + a, 400, "http.invalid_query_string", BodyPlan::kNone, true},
        {"GET /x/../y HTTP/1.1\r\n" + a, 400, "http.invalid_path", BodyPlan::kNone, true},
        {"GET /%zz HTTP/1.1\r\n" + a, 400, "http.invalid_path", BodyPlan::kNone, true},
        {"GET /.hidden HTTP/1.0\r\n" + a, 400, "http.invalid_path", BodyPlan::kNone, false},
        {"BREW /x HTTP/1.1\r\n" + a, 501, "http.invalid_method", BodyPlan::kNone, true},
        {"BREW /x HTTP/1.1\r\nContent-Length: 3\r\n" + a, 501, "http.invalid_method",
         BodyPlan::kDiscard, true},
        {"GET /x HTTP/1.1\r\nAccept: text/html\r\n" + a, 406, "http.invalid_accept",
         BodyPlan::kNone, true},
        {"GET /x HTTP/1.1\r\nAccept-Encoding: identity;q=0\r\n" + a, 406, "http.invalid_encoding",
         BodyPlan::kNone, true},
        {"PUT /x HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n" + a, 415,
         "http.content_type_unsupported", BodyPlan::kDiscard, true},
        {"GET /x HTTP/1.1\r\n", 401, "http.auth_required", BodyPlan::kNone, true},
        {"GET /x HTTP/1.1\r\nAuthorization: Basic\r\n", 401, "http.auth_invalid_header",
         BodyPlan::kNone, true},
        {"PUT /x HTTP/1.1\r\nAuthorization: Digest u=1\r\nContent-Length: 2\r\n", 401,
         "http.auth_unknown", BodyPlan::kDiscard, true},
        {"GET /x HTTP/1.1\r\nContent-Length: 5\r\n" + a, 400, "http.unexpected_body",
         BodyPlan::kAbandon, false},
        {"DELETE /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" + a, 400, "http.unexpected_body",
         BodyPlan::kAbandon, false},
        {"PUT /x HTTP/1.1\r\n" + a, 411, "http.content_len_missing", BodyPlan::kNone, true},
        {"PUT /x HTTP/1.1\r\nContent-Length: 1\r\n" + a, 415, "http.content_type_missing",
         BodyPlan::kDiscard, true},
        {"PUT /x HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 101\r\n" + a, 400,
         "http.body_max_size", BodyPlan::kAbandon, false},
    };
    Fixture f;
    for (const Case& c : cases) {
        // Appends the blank line that ends the head, so Head sees a complete head.
        Admission got = f.Admit(c.head + "\r\n");
        EXPECT_EQ(got.status, c.status) << c.head;
        EXPECT_EQ(got.error.id(), c.id) << c.head;
        EXPECT_EQ(got.body, c.body) << c.head;
        EXPECT_EQ(got.keep_alive, c.keep_alive) << c.head;
        // No refusal leaves credentials behind, not even in rows whose Authorization header would
        // parse.
        EXPECT_TRUE(got.user.empty() && got.password.empty()) << c.head;
    }
}

TEST(AdmitRequest, ErrorTextsNameWhatWasSent) {
    Fixture f;
    EXPECT_EQ(f.Admit("BREW /x HTTP/1.1\r\n\r\n").error.text(),
              "The method 'BREW' is not supported.");
    // A path with a '.' segment is refused and quoted as sent, without being normalised.
    EXPECT_EQ(f.Admit(std::string("GET /a/./b HTTP/1.1\r\n") + kAuth + "\r\n").error.text(),
              "The path '/a/./b' is invalid");
    EXPECT_EQ(f.Admit(std::string("HEAD /x HTTP/1.1\r\nContent-Length: 1\r\n") + kAuth + "\r\n")
                  .error.text(),
              "Unexpected request body in HEAD request");
}

TEST(AdmitRequest, RefusalFromTheAllowListComesFirst) {
    Fixture f;
    // Built the same way an allow-list refusal would be, then passed in beside the head.
    const RestError refusal = rest_errors::kAuthIpRestricted.Make();
    // Even a head that would fail later checks gets the refusal.
    Admission got = f.Admit("BREW /x HTTP/1.1\r\nContent-Length: 4\r\n\r\n", refusal);
    // The refusal keeps its own 403 status and drops keep-alive even though the head is HTTP/1.1.
    EXPECT_EQ(got.status, 403);
    EXPECT_EQ(got.error.id(), "auth.ip_restricted");
    EXPECT_FALSE(got.keep_alive);
}

TEST(AdmitRequest, AdmittedRequests) {
    struct Case {
        std::string head;
        BodyPlan body;
        bool keep_alive;
        bool close_after;
        ResponseEncoding encoding;
    };
    const std::string a = kAuth;
    // The method matches regardless of case, and HTTP/1.0 keeps the connection only when it asks
    // with Connection: keep-alive. close_after is set only where chunking and Content-Length come
    // together; keep_alive stays true there.
    const Case cases[] = {
        {"GET /api/tm/?x=1 HTTP/1.1\r\n" + a, BodyPlan::kNone, true, false,
         ResponseEncoding::kIdentity},
        {"get /x HTTP/1.0\r\nConnection: keep-alive\r\nAccept-Encoding: gzip\r\n" + a,
         BodyPlan::kNone, true, false, ResponseEncoding::kGzip},
        {"OPTIONS /x HTTP/1.1\r\nConnection: close\r\n" + a, BodyPlan::kNone, false, false,
         ResponseEncoding::kIdentity},
        {"PUT /x HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 100\r\n" + a,
         BodyPlan::kRead, true, false, ResponseEncoding::kIdentity},
        // Chunked bodies have no declared length: the receiver enforces the
        // limit as they arrive.
        {"PUT /x HTTP/1.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n" + a,
         BodyPlan::kRead, true, false, ResponseEncoding::kIdentity},
        {"PUT /x HTTP/1.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
         "Content-Length: 5\r\n" +
             a,
         BodyPlan::kRead, true, true, ResponseEncoding::kIdentity},
        // POST is read only where the resource takes it; processing refuses
        // it elsewhere (and swallows the body).
        {"POST /x/ HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n" + a,
         BodyPlan::kNone, true, false, ResponseEncoding::kIdentity},
    };
    Fixture f;
    for (const Case& c : cases) {
        Admission got = f.Admit(c.head + "\r\n");
        // Dump is printed so that a wrongly refused row shows its whole error.
        EXPECT_TRUE(got.Admitted()) << c.head << ": " << got.error.Dump();
        EXPECT_EQ(got.body, c.body) << c.head;
        EXPECT_EQ(got.keep_alive, c.keep_alive) << c.head;
        EXPECT_EQ(got.close_after, c.close_after) << c.head;
        EXPECT_EQ(got.encoding, c.encoding) << c.head;
        EXPECT_EQ(got.user, "user") << c.head;
        EXPECT_EQ(got.password, "pass") << c.head;
    }
    // query keeps the raw text, while query_params decodes it: %41 comes back as A, and a key with
    // no value still counts as present.
    Admission got = f.Admit("GET /api/tm/?metadata&a=%41 HTTP/1.1\r\n" + a + "\r\n");
    EXPECT_EQ(got.path, "/api/tm/");
    EXPECT_EQ(got.query, "metadata&a=%41");
    EXPECT_TRUE(got.query_params.ContainsQuery("metadata"));
    EXPECT_EQ(got.query_params.ExtractQuery("a"), "A");
    EXPECT_EQ(got.resource_path.Count(), 3);
    // Element 0 being the fixture's root shows resolution starts at the ResourceDir passed to
    // AdmitRequest.
    EXPECT_EQ(got.resource_path.Element(0).resource, &f.root);
}

}  // namespace
}  // namespace vorn
