// The connection driven over in-memory sockets, with no daemon process and
// no socket opened: the test plays the client byte for byte and runs the
// loop by hand. The tree is one directory of configuration objects backed
// by a temporary directory, enough to complete a GET and a PUT.
#include "http/http_connection.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/queue.h"
#include "foundation/queue_lock.h"
#include "foundation/rest_error.h"
#include "http/session.h"
#include "http/session_user.h"
#include "resource/resource_dir.h"
#include "schema/resource_rate_shaping_class.h"
#include "storage/configd_settings.h"
#include "storage/resource_config_dir.h"
#include "storage/resource_watcher.h"
#include "support/memory_socket.h"

namespace vorn {
namespace {

// Default local port for Connect and the rest port of the daemon context; the last test shows that
// a connection on any other local port gets Connection: close.
constexpr unsigned kRestPort = 9070;
// admin:pw, the local account of the fixture.
constexpr char kAuth[] = "Authorization: Basic YWRtaW46cHc=\r\n";
constexpr char kJson[] = "Content-Type: application/json\r\n";

// Every request carries the fixture's credentials; `extra` fields go just before the blank line
// that ends the head.
std::string Get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\n" + kAuth + extra + "\r\n";
}

// Content-Length is the byte size of `body`, so the declared length always matches what follows.
std::string Put(const std::string& path, const std::string& body) {
    return "PUT " + path + " HTTP/1.1\r\n" + kAuth + kJson +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A JSON body that sets the basic note property; the stored object then holds the line
// "note\t<text>\n", as File reads it.
std::string Note(const std::string& text) {
    return R"({"properties":{"basic":{"note":")" + text + R"("}}})";
}

struct Response {
    int status = 0;
    std::string head;  // the status line and the fields
    std::string body;

    // The value of a field, or "" when absent.
    std::string Header(const std::string& name) const {
        // Searching for CRLF, name and ": " matches only a whole field name at the start of a
        // line, never the status line; names are compared case-sensitively.
        const std::string key = "\r\n" + name + ": ";
        size_t at = head.find(key);
        if (at == std::string::npos) return "";
        at += key.size();
        return head.substr(at, head.find("\r\n", at) - at);
    }
    std::string ErrorId() const {
        // A plain text search for the first error_id value, with no JSON parsing; a body without
        // one gives "".
        const std::string key = R"("error_id":")";
        size_t at = body.find(key);
        if (at == std::string::npos) return "";
        at += key.size();
        return body.substr(at, body.find('"', at) - at);
    }
};

// Takes the complete responses off the front of what the connection wrote
// (every response it sends here has a Content-Length); a partial one is
// left in place.
std::vector<Response> TakeResponses(MemoryStream& client) {
    const std::string& out = client.Output();
    std::vector<Response> responses;
    size_t pos = 0;
    for (;;) {
        const size_t end = out.find("\r\n\r\n", pos);
        if (end == std::string::npos) break;
        Response r;
        // Taking end + 2 keeps the CRLF after the last field in head, which Header needs to find
        // where that value ends.
        r.head = out.substr(pos, end + 2 - pos);
        // The status code follows the first space of the status line, for example 404 in "HTTP/1.1
        // 404 Not Found".
        r.status = std::atoi(r.head.c_str() + r.head.find(' ') + 1);
        // The "0" prefix turns an absent field into "0", so a head without Content-Length counts
        // as an empty body instead of stoul throwing on "".
        const size_t length = std::stoul("0" + r.Header("Content-Length"));
        // A body not yet fully written stops the scan; its head is parsed again on the next call.
        if (out.size() < end + 4 + length) break;
        r.body = out.substr(end + 4, length);
        responses.push_back(std::move(r));
        pos = end + 4 + length;
    }
    // Only the bytes of complete responses are removed from the stream.
    client.TakeOutput(pos);
    return responses;
}

class HTTPConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/httpconn-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        conf_ = home_ + "/conf";
        // rate holds the stored objects, internal backs ctx_.internal_dir, and brix/etc holds
        // sd_info.
        ASSERT_EQ(system(("mkdir -p '" + conf_ + "/rate' '" + home_ + "/internal' '" + home_ +
                          "/brix/etc'")
                             .c_str()),
                  0);
        // sd_info names admin with a crypt hash of "pw", so the Basic credentials in kAuth
        // authenticate as the local administrator, who may do every operation.
        struct crypt_data data {};
        std::ofstream(home_ + "/brix/etc/sd_info")
            << "username\tadmin\npassword\t" << crypt_r("pw", "$6$testsalt$", &data) << "\n";
        SDInfo::Load(home_);
        // Log output is discarded so that the refused requests don't print.
        SetGlobalLogger(&quiet_);
        ResourceWatcher::Init();

        // Connections read settings through ctx_.settings, which points at this copy, so a test
        // that changes settings_ before connecting changes what its connections enforce.
        settings_ = ConfigDSettings::Snapshot();
        ctx_.mx = &mx_;
        ctx_.queue = &queue_;
        ctx_.commit_lock = &commit_lock_;
        ctx_.settings = &settings_;
        ctx_.root = root_.get();
        ctx_.home = home_;
        ctx_.conf_dir = conf_;
        ctx_.internal_dir = home_ + "/internal";
        ctx_.rest_port = kRestPort;
        root_->SetDaemonContext(&ctx_);
        // Attached under the root, it serves /rate/ and keeps each object as a file in conf_/rate,
        // which File reads back.
        new ResourceConfigDir<ResourceRateShapingClass>(root_.get(), conf_);
    }
    void TearDown() override {
        // The real clock is restored first, so the closing passes below don't run on a test's
        // fixed time.
        Clock::SetForTest(nullptr);
        // The loop passes after CloseAllConnections carry out the closes; any connection left
        // after them outlived its test.
        HTTPConnection::CloseAllConnections();
        Run();
        EXPECT_EQ(HTTPConnection::ConnectionCount(), 0u);
        Session::CloseAllSessions();
        SessionUser::ShutdownAuthentication();
        root_.reset();
        ResourceWatcher::Shutdown();
        // Loading a home without sd_info leaves no local account for the next fixture.
        SDInfo::Load("/nonexistent");
        SetGlobalLogger(nullptr);
        ASSERT_EQ(system(("rm -rf '" + home_ + "'").c_str()), 0);
    }

    // A new client connection; the test writes and reads through the stream.
    std::shared_ptr<MemoryStream> Connect(uint16_t local_port = kRestPort,
                                          const RestError* refusal = nullptr) {
        std::shared_ptr<MemoryStream> client;
        // mx_ returns the client end of an in-memory pair in `client`. A non-null refusal is
        // answered on the connection's first request instead of serving it.
        HTTPConnection::NewConnection(ctx_, mx_.NewSocket(client, "127.0.0.1", local_port),
                                      refusal);
        return client;
    }
    // Runs passes of the loop: readiness, then the queue (futures, wake-ups).
    void Run(int passes = 20) {
        // Twenty passes are enough for each exchange here; the byte-by-byte tests use Run(1) so
        // that each byte arrives on a pass of its own.
        for (int i = 0; i < passes; ++i) {
            mx_.Poll(0, 0);
            queue_.Process();
        }
    }
    // Sends `text` on a new connection and answers the responses.
    std::vector<Response> Exchange(const std::string& text,
                                   std::shared_ptr<MemoryStream>* keep = nullptr) {
        auto client = Connect();
        client->Feed(text);
        Run();
        if (keep) *keep = client;
        return TakeResponses(*client);
    }
    // Whether the connection still serves requests after what it answered.
    bool StillServes(MemoryStream& client) {
        // Once the connection has shut its sending side, no request can be answered, so no probe
        // is sent.
        if (client.OutputEnded()) return false;
        // A probe GET of the listing; only a single 200 response counts as still serving.
        client.Feed(Get("/rate/"));
        Run();
        std::vector<Response> r = TakeResponses(client);
        return r.size() == 1 && r[0].status == 200;
    }
    // Takes the commit lock as another request would.
    struct LockHolder : FutureCallback<QueueLock::Handle> {
        // Keeping the handle holds the lock until the test resets it.
        void FutureComplete(const Future<QueueLock::Handle>&, int,
                            const QueueLock::Handle& h) override {
            handle = h;
        }
        QueueLock::Handle handle;
    };
    void HoldCommitLock(LockHolder& holder) {
        commit_lock_.GetLock(false)->RegisterAndStart(queue_, &holder);
        queue_.Process();
        // The queue pass above must have delivered the handle, or the lock was not taken.
        ASSERT_TRUE(holder.handle);
    }
    std::string File(const std::string& name) {
        // A missing file reads as "", which the tests take to mean the object was not created.
        std::ifstream in(conf_ + "/rate/" + name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    struct QuietLogger : Logger {
        void Log(int, std::string_view, const Tags&) override {}
    };

    std::string home_, conf_;
    QuietLogger quiet_;
    MemoryMultiplexer mx_;
    Queue queue_;
    QueueLock commit_lock_{"Commit"};
    DaemonSettings settings_;
    std::unique_ptr<ResourceDir> root_ = std::make_unique<ResourceDir>("", nullptr);
    DaemonContext ctx_;
};

TEST_F(HTTPConnectionTest, PipelinedRequestsOnOneKeepAliveConnection) {
    auto client = Connect();
    // A body ends its packet: bytes after a length-delimited body are taken
    // as a body longer than declared, not as the next request.
    client->Feed(Get("/rate/") + Get("/rate/none") + Put("/rate/r1", Note("hi")));
    Run();
    std::vector<Response> r = TakeResponses(*client);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].status, 200);
    // Requests are answered in order, so the listing is made before the PUT after it creates r1.
    EXPECT_EQ(r[0].body.find(R"("name":"r1")"), std::string::npos) << r[0].body;
    EXPECT_EQ(r[1].status, 404);
    EXPECT_EQ(r[1].ErrorId(), "resource.not_found");
    EXPECT_EQ(r[2].status, 201);
    // The PUT stored the property as a tab-separated line in conf_/rate/r1.
    EXPECT_EQ(File("r1"), "note\thi\n");

    client->Feed(Get("/rate/r1") + Get("/rate/"));
    Run();
    std::vector<Response> more = TakeResponses(*client);
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(more[0].status, 200);
    EXPECT_NE(more[0].body.find(R"("note":"hi")"), std::string::npos) << more[0].body;
    EXPECT_EQ(more[1].status, 200);
    EXPECT_NE(more[1].body.find(R"("name":"r1")"), std::string::npos) << more[1].body;
    r.insert(r.end(), more.begin(), more.end());
    // HTTP/1.1 keeps the connection by default, so none of these responses adds a Connection
    // field.
    for (const Response& each : r) EXPECT_EQ(each.Header("Connection"), "") << each.head;

    // The next request, fed one byte per loop pass, on the same connection.
    for (char c : Get("/rate/r1")) {
        client->Feed(std::string(1, c));
        Run(1);
    }
    Run();
    r = TakeResponses(*client);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 200);

    // The end of the client's input ends the idle connection.
    client->EndInput();
    Run();
    EXPECT_TRUE(client->Closed());
}

TEST_F(HTTPConnectionTest, ChunkedPutFedByteByByte) {
    auto client = Connect();
    const std::string body = Note("chunked");
    // The chunk extension ";ext=1" and the trailer field "X-Trailer" must both be skipped without
    // reaching the body.
    const std::string request = "PUT /rate/c HTTP/1.1\r\n" + std::string(kAuth) + kJson +
                                "Transfer-Encoding: chunked\r\n\r\n" + "5;ext=1\r\n" +
                                body.substr(0, 5) + "\r\n" + "26\r\n" + body.substr(5) +
                                "\r\n0\r\nX-Trailer: yes\r\n\r\n";
    // 0x26 is 38, so chunks of 5 and 38 bytes carry the 43-byte body exactly.
    ASSERT_EQ(body.size(), 5u + 0x26);
    for (char c : request) {
        client->Feed(std::string(1, c));
        Run(1);
    }
    Run();
    std::vector<Response> r = TakeResponses(*client);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 201) << r[0].body;
    EXPECT_EQ(File("c"), "note\tchunked\n");
    EXPECT_TRUE(StillServes(*client));
}

TEST_F(HTTPConnectionTest, OverLongHeaderBlockIsRefusedWhileTheClientStillSends) {
    settings_.MaxHTTPHeaderLen = 512;
    // One block of 200 KB, sent before the client reads anything.
    std::string head = "GET /rate/ HTTP/1.1\r\n" + std::string(kAuth);
    // Adds 1000-byte padding fields until the head passes 200 KB, about 400 times
    // MaxHTTPHeaderLen.
    for (int i = 0; head.size() < 200 * 1024; ++i)
        head += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
    std::shared_ptr<MemoryStream> client;
    std::vector<Response> r = Exchange(head + "\r\n", &client);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 400);
    EXPECT_EQ(r[0].ErrorId(), "http.headers_too_long");
    EXPECT_EQ(r[0].Header("Connection"), "close");
    // The response is complete and the sending side shut; what the client
    // still sends is read and dropped until it closes.
    EXPECT_TRUE(client->OutputEnded());
    EXPECT_FALSE(client->Closed());
    // Everything sent so far has been read, so the client is never left blocked on a full socket.
    EXPECT_EQ(client->Unread(), 0u);
    client->Feed(std::string(4096, 'b'));
    Run();
    // Later bytes are read and dropped, never answered.
    EXPECT_EQ(client->Unread(), 0u);
    client->EndInput();
    Run();
    EXPECT_TRUE(client->Closed());
}

TEST_F(HTTPConnectionTest, HeaderBlockLimitIsExclusive) {
    settings_.MaxHTTPHeaderLen = 512;
    const std::string base = "GET /rate/ HTTP/1.1\r\n" + std::string(kAuth) + "X-Pad: ";
    for (auto [total, status] : {std::pair{511, 200}, std::pair{512, 400}}) {
        // The 4 bytes are the CRLFs that end the padding field and the head, so head.size() equals
        // total exactly: 511 is served and 512 refused.
        std::string head = base + std::string(total - base.size() - 4, 'a') + "\r\n\r\n";
        ASSERT_EQ(head.size(), size_t(total));
        std::vector<Response> r = Exchange(head);
        ASSERT_EQ(r.size(), 1u) << total;
        EXPECT_EQ(r[0].status, status) << total;
    }
}

// Heads the connection refuses, each on a connection of its own, and
// whether the connection serves the next request afterwards.
TEST_F(HTTPConnectionTest, MalformedHeads) {
    struct Case {
        std::string request;
        int status;
        const char* error_id;
        bool serves_next;
    };
    const std::string a = kAuth;
    // After a bad field line, a body on a GET or an unparsable Content-Length, the connection
    // closes; after the other errors it keeps serving. An HTTP/1.0 request without keep-alive, or
    // an explicit Connection: close, also ends it after a 200.
    const Case cases[] = {
        {"GET /rate/ HTTP/1.1\r\n\r\n", 401, "http.auth_required", true},
        {"GET /rate/ HTTP/1.1\r\nAuthorization: Digest x\r\n\r\n", 401, "http.auth_unknown", true},
        {"GET /rate/ HTTP/1.1\r\nBad Header\r\n" + a + "\r\n", 400, "http.invalid_headers", false},
        {"GET /rate/ HTTP/1.1\r\n" + a + "Content-Length: 5\r\n\r\nhello", 400,
         "http.unexpected_body", false},
        {"GET /rate/ HTTP/1.1\r\n" + a + "Content-Length: 1x\r\n\r\n", 400,
         "http.content_len_invalid", false},
        {"BREW /rate/ HTTP/1.1\r\n" + a + "\r\n", 501, "http.invalid_method", true},
        {"PUT /rate/x HTTP/1.1\r\n" + a + "Content-Length: 1\r\n\r\nx", 415,
         "http.content_type_missing", true},
        {"GET /rate/%zz HTTP/1.1\r\n" + a + "\r\n", 400, "http.invalid_path", true},
        {"GET /rate/none HTTP/1.1\r\n" + a + "\r\n", 404, "resource.not_found", true},
        {"GET /rate/ HTTP/1.1\r\n" + a + "Accept: text/html\r\n\r\n", 406, "http.invalid_accept",
         true},
        {"GET /rate/ HTTP/1.0\r\n" + a + "\r\n", 200, "", false},
        {"GET /rate/ HTTP/1.1\r\n" + a + "Connection: close\r\n\r\n", 200, "", false},
    };
    for (const Case& c : cases) {
        std::shared_ptr<MemoryStream> client;
        std::vector<Response> r = Exchange(c.request, &client);
        ASSERT_EQ(r.size(), 1u) << c.request;
        EXPECT_EQ(r[0].status, c.status) << c.request;
        EXPECT_EQ(r[0].ErrorId(), c.error_id) << c.request;
        // The challenge field appears on 401 responses and on no others.
        EXPECT_EQ(r[0].Header("WWW-Authenticate") == R"(Basic realm="Pelorin Flowgate REST API")",
                  c.status == 401)
            << c.request;
        EXPECT_EQ(r[0].Header("Connection") == "close", !c.serves_next) << c.request;
        // This checks that the Connection field agrees with what the connection really does next.
        EXPECT_EQ(StillServes(*client), c.serves_next) << c.request;
    }
}

TEST_F(HTTPConnectionTest, KeepAliveOfHTTP10IsAskedFor) {
    std::shared_ptr<MemoryStream> client;
    std::vector<Response> r = Exchange(
        "GET /rate/ HTTP/1.0\r\nConnection: keep-alive\r\n" + std::string(kAuth) + "\r\n", &client);
    ASSERT_EQ(r.size(), 1u);
    // The status line repeats the request's version.
    EXPECT_EQ(r[0].head.substr(0, 15), "HTTP/1.0 200 OK");
    EXPECT_EQ(r[0].Header("Connection"), "Keep-Alive");
    EXPECT_TRUE(StillServes(*client));
}

// Bodies of a PUT that creates an object: each on a connection of its own.
TEST_F(HTTPConnectionTest, MalformedBodies) {
    // With a limit of 100 bytes, Note around 100 n's is over it, and so is the single chunk of
    // 0x70, which is 112 bytes.
    settings_.HTTPMaxResourceBodyLength = 100;
    struct Case {
        std::string what;
        std::string framing_and_body;  // after the fields common to all
        int status;
        const char* error_id;
        bool serves_next;
    };
    const auto length = [](const std::string& body) {
        return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
    // JSON errors keep the connection because the body was read to its declared end; framing
    // errors and bodies over the limit close it.
    const Case cases[] = {
        {"not JSON", length("{"), 400, "json.parse_error", true},
        {"bytes that are not UTF-8", length(Note("\x94\xff")), 400, "json.parse_error", true},
        {"longer than its length", "Content-Length: 2\r\n\r\n{}}", 400, "http.content_too_long",
         false},
        {"over the body limit", length(Note(std::string(100, 'n'))), 400, "http.body_max_size",
         false},
        {"chunk size not hex", chunked + "zz\r\n{}\r\n0\r\n\r\n", 400, "http.invalid_encoding",
         false},
        {"chunk without its line end", chunked + "2\r\n{}xx0\r\n\r\n", 400, "http.invalid_encoding",
         false},
        {"chunks over the body limit",
         chunked + "70\r\n" + std::string(0x70, ' ') + "\r\n0\r\n\r\n", 400, "http.body_max_size",
         false},
    };
    for (const Case& c : cases) {
        std::shared_ptr<MemoryStream> client;
        std::vector<Response> r = Exchange(
            "PUT /rate/b HTTP/1.1\r\n" + std::string(kAuth) + kJson + c.framing_and_body, &client);
        ASSERT_EQ(r.size(), 1u) << c.what;
        EXPECT_EQ(r[0].status, c.status) << c.what << ": " << r[0].body;
        EXPECT_EQ(r[0].ErrorId(), c.error_id) << c.what;
        EXPECT_EQ(StillServes(*client), c.serves_next) << c.what;
    }
    // No case got as far as creating object b.
    EXPECT_EQ(File("b"), "");  // nothing was created
}

TEST_F(HTTPConnectionTest, BodyCutShortByTheClientGetsNoResponse) {
    auto client = Connect();
    // 50 bytes are declared but only 6 are sent before the input ends.
    client->Feed("PUT /rate/b HTTP/1.1\r\n" + std::string(kAuth) + kJson +
                 "Content-Length: 50\r\n\r\n{\"prop");
    Run();
    client->EndInput();
    Run();
    // An unfinished request gets no response at all; the connection just closes.
    EXPECT_EQ(client->Output(), "");
    EXPECT_TRUE(client->Closed());
}

TEST_F(HTTPConnectionTest, RequestsReadBeforeTheClientEndsItsInputAreAnswered) {
    auto client = Connect();
    // Both requests and the end of input arrive before any loop pass; both are answered, and only
    // then does the connection close.
    client->Feed(Get("/rate/") + Get("/rate/none"));
    client->EndInput();
    Run();
    std::vector<Response> r = TakeResponses(*client);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].status, 200);
    EXPECT_EQ(r[1].status, 404);
    EXPECT_TRUE(client->Closed());
}

TEST_F(HTTPConnectionTest, ChangeWaitsForTheCommitLock) {
    LockHolder holder;
    HoldCommitLock(holder);

    auto client = Connect();
    client->Feed(Put("/rate/w", Note("waited")));
    Run();
    // The PUT waits in GET_COMMIT_LOCK with nothing written and no file created.
    EXPECT_EQ(client->Output(), "");
    EXPECT_NE(HTTPConnection::DumpConnectionInfo().find("state GET_COMMIT_LOCK"), std::string::npos)
        << HTTPConnection::DumpConnectionInfo();
    EXPECT_EQ(File("w"), "");

    holder.handle.reset();  // the lock passes to the waiting request
    Run();
    std::vector<Response> r = TakeResponses(*client);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 201);
    EXPECT_EQ(File("w"), "note\twaited\n");
    // The request gives the lock back once answered, so a later change doesn't wait behind it.
    EXPECT_FALSE(commit_lock_.Held());  // released when the request ended
}

TEST_F(HTTPConnectionTest, StatusIsReadWithoutWaitingForTheCommitLock) {
    // A dynamic, read-only status resource directly under the root.
    new Resource("status", root_.get(), Resource::Dynamic, Resource::FileConfig, Resource::Read);
    LockHolder holder;
    HoldCommitLock(holder);
    auto client = Connect();
    // The status read is answered while the lock is held; the configuration read behind it waits
    // for the lock, and answers keep request order.
    client->Feed(Get("/status") + Get("/rate/"));
    Run();
    std::vector<Response> r = TakeResponses(*client);
    ASSERT_EQ(r.size(), 1u);  // the read of configuration waits behind it
    EXPECT_EQ(r[0].status, 200);
    holder.handle.reset();
    Run();
    r = TakeResponses(*client);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 200);
}

// Time-outs run from the once-per-second check, on a clock the test sets.
TEST_F(HTTPConnectionTest, IdleAndLingeringConnectionsEndOnTheirTimeOuts) {
    TimePoint now{1000, 0};
    // Connections take their time from `now`, so setting now.sec moves time for every check below.
    Clock::SetForTest(&now);
    settings_.HTTPKeepAliveTimeout = 3;
    settings_.MaxHTTPHeaderLen = 512;
    // kept has finished a request and sits idle waiting for the next one.
    auto kept = Connect();
    kept->Feed(Get("/rate/"));
    // partial has sent only part of a head.
    auto partial = Connect();
    partial->Feed("GET /rate/ HTTP/1.1\r\n");
    // lingering sends a head over the 512-byte limit, is refused, and then only reads and drops
    // input; sending starts the same way but keeps sending.
    auto lingering = Connect();
    lingering->Feed("GET /rate/ HTTP/1.1\r\nX-Pad: " + std::string(1000, 'a'));
    auto sending = Connect();
    sending->Feed("GET /rate/ HTTP/1.1\r\nX-Pad: " + std::string(1000, 'a'));
    Run();
    // After refusing the head, the connection has shut its sending side but keeps reading.
    ASSERT_TRUE(lingering->OutputEnded());
    ASSERT_FALSE(lingering->Closed());

    struct Step {
        int64_t seconds;                         // since the start
        bool kept, partial, lingering, sending;  // closed by then
    };
    // By these steps, a lingering connection quiet for more than 2 s closes, and an idle kept one
    // closes after more than 3 s. Lingering that never goes quiet ends between 5 s and 6 s, and a
    // half-read request closes after more than 10 s.
    const Step steps[] = {
        {2, false, false, false, false},  // quiet for exactly the lingering bound
        {3, false, false, true, false},   // lingering quiet too long; kept idle exactly its limit
        {4, true, false, true, false},    // past the keep-alive time-out
        {5, true, false, true, false},    // `sending` keeps sending: only the total bound ends it
        {6, true, false, true, true},    {10, true, false, true, true},
        {11, true, true, true, true},  // the idle time-out of a request being read
    };
    for (const Step& step : steps) {
        now.sec = 1000 + step.seconds;
        // Feeding before each check keeps `sending` from ever going quiet.
        if (!sending->Closed()) sending->Feed("more");
        Run();
        // The pass after CheckTimeouts lets the closes it starts complete before the states are
        // read.
        HTTPConnection::CheckTimeouts();
        Run();
        EXPECT_EQ(kept->Closed(), step.kept) << step.seconds;
        EXPECT_EQ(partial->Closed(), step.partial) << step.seconds;
        EXPECT_EQ(lingering->Closed(), step.lingering) << step.seconds;
        EXPECT_EQ(sending->Closed(), step.sending) << step.seconds;
    }
    // The timed-out partial request was closed without any response.
    EXPECT_EQ(TakeResponses(*partial).size(), 0u);
}

TEST_F(HTTPConnectionTest, LingeringEndsWhenTheClientSendsTooMuch) {
    settings_.MaxHTTPHeaderLen = 512;
    auto client = Connect();
    // What follows the refused head counts too: less than 1000 bytes here.
    client->Feed("GET /rate/ HTTP/1.1\r\nX-Pad: " + std::string(1000, 'a'));
    Run();
    ASSERT_TRUE(client->OutputEnded());
    // Together with the under-1000-byte rest of the first packet, this stays just below
    // kLingerMaxBytes.
    client->Feed(std::string(HTTPConnection::kLingerMaxBytes - 1000, 'b'));
    Run();
    EXPECT_FALSE(client->Closed());
    // These 1000 bytes take the total past kLingerMaxBytes, and the connection closes at once
    // rather than on a time-out.
    client->Feed(std::string(1000, 'b'));
    Run();
    EXPECT_TRUE(client->Closed());
}

TEST_F(HTTPConnectionTest, DrainingClosesIdleConnectionsAndEndsKeepAlive) {
    auto idle = Connect();
    idle->Feed(Get("/rate/"));
    auto busy = Connect();
    busy->Feed("GET /rate/ HTTP/1.1\r\n");
    Run();
    ASSERT_EQ(TakeResponses(*idle).size(), 1u);
    // idle has answered its request and waits; busy is in the middle of a head.
    HTTPConnection::DrainConnections(false);
    Run();
    EXPECT_TRUE(idle->Closed());
    // A connection still reading a request is left to finish it.
    EXPECT_FALSE(busy->Closed());
    busy->Feed(std::string(kAuth) + "\r\n");
    Run();
    std::vector<Response> r = TakeResponses(*busy);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 200);
    // Its response carries Connection: close, so draining ends keep-alive without cutting the
    // request short.
    EXPECT_EQ(r[0].Header("Connection"), "close");
}

TEST_F(HTTPConnectionTest, ResponseWaitsForRoomToWrite) {
    auto client = Connect();
    // Only 10 bytes may be written until the room is raised.
    client->SetWriteRoom(10);
    client->Feed(Get("/rate/") + Get("/rate/none"));
    Run();
    EXPECT_EQ(client->Output().size(), 10u);
    // The connection waits for room in state WRITING_PAUSED, and the second response stays queued
    // behind the first.
    EXPECT_NE(HTTPConnection::DumpConnectionInfo().find("state WRITING_PAUSED"), std::string::npos);
    client->SetWriteRoom(MemoryStream::kUnlimited);
    Run();
    std::vector<Response> r = TakeResponses(*client);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].status, 200);
    EXPECT_EQ(r[1].status, 404);
}

TEST_F(HTTPConnectionTest, RefusedClientGetsTheRefusalOnItsFirstRequest) {
    const RestError refusal = rest_errors::kAuthIpRestricted.Make();
    auto client = Connect(kRestPort, &refusal);
    // Two requests are sent, but only the first is answered, with the refusal, after which the
    // sending side shuts.
    client->Feed(Get("/rate/") + Get("/rate/"));
    Run();
    std::vector<Response> r = TakeResponses(*client);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 403);
    EXPECT_EQ(r[0].ErrorId(), "auth.ip_restricted");
    EXPECT_EQ(r[0].Header("Connection"), "close");
    EXPECT_TRUE(client->OutputEnded());
}

TEST_F(HTTPConnectionTest, ConnectionOnAnotherPortIsNotKeptAlive) {
    // kRestPort + 1 is a local port other than the context's rest port.
    auto client = Connect(kRestPort + 1);
    client->Feed(Get("/rate/"));
    Run();
    std::vector<Response> r = TakeResponses(*client);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Header("Connection"), "close");
}

}  // namespace
}  // namespace vorn
