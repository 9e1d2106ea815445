// Forwarded requests against a member played by the test on a loopback
// port (plain, so the bytes on the wire can be read and written by hand),
// driven through the same multiplexer and queue as the daemon's loop.
#include "peer/proxy_connection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "http/content_coding.h"
#include "http/http_headers.h"
#include "peer/proxy.h"
#include "support/loopback_listener.h"

namespace vorn {
namespace {

// Fields are added in the listed order, and the expected heads below assume that order is kept.
HTTPHeaders Head(std::string method, std::string uri, std::string version,
                 std::vector<std::pair<std::string, std::string>> fields) {
    HTTPHeaders h;
    h.SetRequestLine(method, uri, version);
    for (const auto& [k, v] : fields) h.Add(k, v);
    return h;
}

TEST(ProxyConnectionRequest, HeadIsRewrittenForThePeer) {
    const HTTPHeaders get = Head("GET", "/api/tm/8.3/status/b/statistics/?x=1", "HTTP/1.1",
                                 {{"Host", "a:9070"},
                                  {"Authorization", "Basic YTpi"},
                                  {"Accept-Encoding", "gzip"},
                                  {"te", "trailers"},
                                  {"Connection", "keep-alive"},
                                  {"content-length", "0"},
                                  {"Accept", "application/json"}});
    // Only these three survive; Accept-Encoding, te, Connection and the client's content-length
    // are dropped from the forwarded head.
    const std::string kept =
        "Host: a:9070\r\nAuthorization: Basic YTpi\r\nAccept: application/json\r\n";
    // has_body and length choose the framing: no body gives Content-Length 0, a known length is
    // sent as Content-Length, and -1 (unknown) switches to chunked.
    struct Case {
        bool has_body;
        long long length;
        std::string framing;
    };
    const Case cases[] = {
        {false, 0, "Content-Length: 0\r\n"},
        {true, 12, "Content-Length: 12\r\n"},
        {true, -1, "Transfer-Encoding: chunked\r\n"},
    };
    // Every head ends with the framing line, then Connection: close, so the member closes after
    // its one response.
    for (const Case& c : cases)
        EXPECT_EQ(ProxyConnection::SetupRequest(get, c.has_body, c.length),
                  "GET /api/tm/8.3/status/b/statistics/?x=1 HTTP/1.1\r\n" + kept + c.framing +
                      "Connection: close\r\n\r\n");
    // The client's own framing never travels: chunking is re-done here.
    const HTTPHeaders put = Head("PUT", "/p", "HTTP/1.0",
                                 {{"Transfer-Encoding", "chunked"}, {"Content-Encoding", "gzip"}});
    // Content-Encoding travels with the body, while the client's Transfer-Encoding is replaced by
    // the connection's own chunked line; the HTTP/1.0 version passes through unchanged.
    EXPECT_EQ(ProxyConnection::SetupRequest(put, true, -1),
              "PUT /p HTTP/1.0\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"
              "Connection: close\r\n\r\n");
}

TEST(ProxyConnectionRequest, StateNames) {
    EXPECT_STREQ(ProxyConnection::StateName(ProxyConnection::CONNECTING), "CONNECTING");
    EXPECT_STREQ(ProxyConnection::StateName(ProxyConnection::READING_BODY), "READING_BODY");
    EXPECT_STREQ(ProxyConnection::StateName(5), "???");
    EXPECT_STREQ(ProxyConnection::StateName(-1), "???");
}

// A body arriving from a client connection, fed by the test.
class FedBody : public ProxyBodySource {
  public:
    explicit FedBody(long long length) : length_(length) {}
    // A negative length stands for a body of unknown size, which the connection frames as chunked.
    long long BodyLength() const override { return length_; }
    std::string& Pending() override { return pending_; }
    // The connection takes bytes out through the Pending reference, so completion also waits for
    // that string to be emptied.
    bool BodyComplete() const override { return complete_ && pending_.empty(); }
    void BodyDrained() override { ++drained_; }
    void SetSink(ProxyConnection* sink) override { sink_ = sink; }

    void Feed(std::string bytes, bool last) {
        pending_ += bytes;
        complete_ = last;
        // Wakes the connection after each piece; with no sink set, or after the connection hands
        // back null, bytes just wait in pending_.
        if (sink_) sink_->BodyDataAvailable();
    }
    // Public so the streaming test can check that draining was reported and that the sink was
    // released.
    int drained_ = 0;
    ProxyConnection* sink_ = nullptr;

  private:
    long long length_;
    std::string pending_;
    bool complete_ = false;
};

// Captures what the forwarded request's future completes with; calls lets a test wait for delivery
// and see how often it happened.
struct Recorder : FutureCallback<KPtr<ProxyResponse>> {
    int calls = 0;
    KPtr<ProxyResponse> response;
    void FutureComplete(const Future<KPtr<ProxyResponse>>&, int,
                        const KPtr<ProxyResponse>& r) override {
        ++calls;
        response = r;
    }
};

class ProxyConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Writes to a socket whose far end the test already closed must fail with an error rather
        // than end the process.
        signal(SIGPIPE, SIG_IGN);
        // ListenOnLoopback sets port_ to the bound port, which Forward uses by default and which
        // the expected error texts quote.
        listener_ = ListenOnLoopback(port_);
        ASSERT_GE(listener_, 0);
        // The connection reaches the multiplexer and queue through this context, the same two that
        // Pass turns.
        ctx_.mx = mx_.get();
        ctx_.queue = &queue_;
    }
    void TearDown() override {
        // The frozen clock is undone before the final sweep, so the sweep runs on real time.
        Clock::SetForTest(nullptr);
        if (conn_ >= 0) close(conn_);
        close(listener_);
        // A forced sweep plus the deferred deletes must leave no ProxyConnection alive, so each
        // test is also checked for leaked connections.
        ProxyConnection::CheckTimeoutsAndDeletions(true);
        mx_->RunDeferredDeletes();
        EXPECT_EQ(ProxyConnection::Count(), 0u);
    }

    // One turn of the daemon-style loop: refresh the coarse clock, poll the sockets, then run what
    // the queue holds, such as future callbacks.
    void Pass() {
        Clock::RefreshCoarse();
        mx_->Poll(0, 10);
        queue_.Process();
    }
    // Gives up after 600 passes and returns the last check, so a stuck exchange fails its
    // expectation instead of hanging the test.
    bool RunUntil(const std::function<bool()>& done, int passes = 600) {
        for (int i = 0; i < passes; ++i) {
            if (done()) return true;
            Pass();
        }
        return done();
    }

    // Starts forwarding `head` (with `body`) to the played member.
    KPtr<ProxyConnection> Forward(const HTTPHeaders& head, Recorder& rec,
                                  ProxyBodySource* body = nullptr, unsigned port = 0) {
        KPtr<Proxy> proxy(new Proxy(IPAddr::FromIPv4(0x7f000001), port ? port : port_, false, ""));
        KPtr<ProxyConnection> conn;
        // The out parameter hands the connection back, so a test can keep it after its caller has
        // gone.
        proxy->ForwardRequest(ctx_, head, body, conn)->RegisterAndStart(queue_, &rec);
        return conn;
    }
    // Accepts the forwarded connection and reads until `enough` says so.
    std::string Receive(const std::function<bool(const std::string&)>& enough) {
        // Accepts only once per exchange; Answer with close_after sets conn_ back to -1, so the
        // next exchange accepts anew.
        if (conn_ < 0) {
            EXPECT_TRUE(
                RunUntil([&] { return (conn_ = accept(listener_, nullptr, nullptr)) >= 0; }));
        }
        RunUntil([&] {
            char buf[65536];
            // Non-blocking, so each empty read still lets RunUntil turn the loop and the
            // connection write more.
            ssize_t n = recv(conn_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got_.append(buf, size_t(n));
            return enough(got_);
        });
        return got_;
    }
    // Sends in non-blocking pieces, turning the loop between them so the connection reads and the
    // socket buffer drains; any error other than EAGAIN stops sending.
    void Answer(const std::string& bytes, bool close_after = true) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = send(conn_, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT);
            if (n > 0) done += size_t(n);
            if (n < 0 && errno != EAGAIN) break;
            Pass();
        }
        // Closing is what ends an until-close body and lets the connection see the member's end.
        if (close_after) {
            close(conn_);
            conn_ = -1;
        }
    }
    // Enough once the blank line closing the forwarded head has arrived.
    static bool HeadRead(const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }

    // One GET answered with `answer`; the response delivered.
    KPtr<ProxyResponse> Exchange(const std::string& answer) {
        Recorder rec;
        Forward(Head("GET", "/x", "HTTP/1.1", {}), rec);
        Receive(HeadRead);
        Answer(answer);
        EXPECT_TRUE(RunUntil([&] { return rec.calls > 0; }));
        // Cleared so the next exchange reads a fresh request from the start.
        got_.clear();
        return rec.response;
    }

    // Created with the poll backend, which Pass drives directly.
    std::unique_ptr<Multiplexer> mx_ = Multiplexer::Create(1024, Multiplexer::kPoll);
    Queue queue_;
    DaemonContext ctx_;
    int listener_ = -1;
    int conn_ = -1;
    unsigned port_ = 0;
    std::string got_;
};

std::string Gzip(std::string_view text) {
    GZIPCompress gz(5, 0, CompressedOutputFormat::kGzip);
    std::string out;
    gz.Compress(text, out);
    gz.Finish(out);
    return out;
}

TEST_F(ProxyConnectionTest, AnswersAreRelayedDecoded) {
    auto r = Exchange(
        "HTTP/1.1 200 OK\r\nServer: m\r\nContent-Type: application/json\r\n"
        "Content-Length: 7\r\n\r\n{\"a\":1}");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->Failed());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->reason, "OK");
    EXPECT_EQ(r->body, "{\"a\":1}");
    // Fields are kept as sent; the connection leaves out what its own
    // response sets.
    ASSERT_EQ(r->headers.size(), 3u);
    EXPECT_EQ(r->headers[1].first, "Content-Type");

    // Chunked and compressed: the body passed on is the decoded one, without
    // its coding.
    const std::string gz = Gzip("decoded text");
    char size[16];
    // The chunk size line is the compressed length written in hex, as chunked framing requires.
    snprintf(size, sizeof size, "%zx", gz.size());
    r = Exchange(
        "HTTP/1.1 404 Not Found\r\nContent-Encoding: gzip\r\n"
        "Transfer-Encoding: chunked\r\n\r\n" +
        std::string(size) + "\r\n" + gz + "\r\n0\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, "decoded text");
    // With the body already decoded, the Content-Encoding field must not be passed on.
    for (const auto& [name, value] : r->headers) EXPECT_NE(name, "Content-Encoding");
}

struct CapturedLog : Logger {
    std::vector<std::string> lines;
    // Keeps only messages tagged configdproxyrespbad, the tag the bad-body report carries.
    void Log(int, std::string_view message, const Tags& tags) override {
        for (const Tag& tag : tags.tag)
            if (tag == "configdproxyrespbad") lines.emplace_back(message);
    }
};

TEST_F(ProxyConnectionTest, BrokenAnswersFail) {
    CapturedLog log;
    ctx_.logger = &log;
    struct Case {
        std::string answer;
        std::string id;
        std::string text;
    };
    // A 401 maps to auth_failure even with clean framing. An empty answer and a body shorter than
    // its Content-Length both read as the peer closing. A bad chunk size and a gzip-labelled body
    // that is not gzip both read as an invalid body.
    const Case cases[] = {
        {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", "proxy.auth_failure",
         "Failure with internal REST service's authentication"},
        {"garbage\r\n\r\n", "proxy.read_failed",
         "Failed to read from internal REST service: Invalid response headers"},
        {"", "proxy.read_failed",
         "Failed to read from internal REST service: Connection closed by the peer"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", "proxy.read_failed",
         "Failed to read from internal REST service: Connection closed by the peer"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "proxy.read_failed",
         "Failed to read from internal REST service: Invalid response body"},
        {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\nnope",
         "proxy.read_failed", "Failed to read from internal REST service: Invalid response body"},
    };
    for (const Case& c : cases) {
        auto r = Exchange(c.answer);
        ASSERT_TRUE(r) << c.answer;
        EXPECT_EQ(r->error.id(), c.id) << c.answer;
        EXPECT_EQ(r->error.text(), c.text) << c.answer;
    }
    // Two bodies failed to decode; a peer that keeps sending them is told of
    // once in the process's life.
    ASSERT_LE(log.lines.size(), 1u);
    // rfind from position 0 checks a prefix: the report names the member's URL for /x, then its
    // cause after ": ".
    for (const std::string& line : log.lines)
        EXPECT_EQ(line.rfind("Invalid response body received from internal service "
                             "'http://127.0.0.1:" +
                                 std::to_string(port_) + "/x': ",
                             0),
                  0u);
}

TEST_F(ProxyConnectionTest, BodyIsStreamedWithItsFraming) {
    // 11 is the exact length of "hello world"; -1 leaves it unknown, so the connection must chunk
    // it.
    for (long long length : {11LL, -1LL}) {
        FedBody body(length);
        Recorder rec;
        Forward(Head("PUT", "/p", "HTTP/1.1", {{"Content-Type", "text/plain"}}), rec, &body);
        // The head is read before any body byte is fed, so the two pieces below are streamed
        // afterwards.
        Receive(HeadRead);
        body.Feed("hello ", false);
        body.Feed("world", true);
        // Chunked framing follows the feed boundaries: 6 bytes for "hello ", 5 for "world", then
        // the zero-size last chunk.
        const std::string wire =
            length < 0 ? "6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n" : "hello world";
        const std::string framing =
            length < 0 ? "Transfer-Encoding: chunked\r\n" : "Content-Length: 11\r\n";
        EXPECT_EQ(Receive([&](const std::string& s) {
                      // Waits until the head plus the whole framed body has arrived.
                      return s.size() >= s.find("\r\n\r\n") + 4 + wire.size();
                  }),
                  "PUT /p HTTP/1.1\r\nContent-Type: text/plain\r\n" + framing +
                      "Connection: close\r\n\r\n" + wire);
        EXPECT_GE(body.drained_, 1);
        EXPECT_EQ(body.sink_, nullptr);  // let go once the body is complete
        // A 204 carries no body, so the response completes at its blank line.
        Answer("HTTP/1.1 204 No Content\r\n\r\n");
        ASSERT_TRUE(RunUntil([&] { return rec.calls > 0; }));
        EXPECT_EQ(rec.response->status, 204);
        got_.clear();
    }
}

TEST_F(ProxyConnectionTest, RefusedConnectionFails) {
    // A port with nothing listening, so the connect is refused.
    unsigned port = FreeLoopbackPort();
    Recorder rec;
    Forward(Head("GET", "/x", "HTTP/1.1", {}), rec, nullptr, port);
    ASSERT_TRUE(RunUntil([&] { return rec.calls > 0; }));
    EXPECT_EQ(rec.response->error.id(), "proxy.connect_failed");
    EXPECT_EQ(rec.response->error.text(),
              "Failed to connect to internal REST service: http://127.0.0.1:" +
                  std::to_string(port) + "/x with error: Connection refused");
}

TEST_F(ProxyConnectionTest, SilentPeerTimesOutAfterTwentySeconds) {
    TimePoint now = Clock::Now();
    Clock::SetForTest(&now);
    Recorder rec;
    Forward(Head("GET", "/x", "HTTP/1.1", {}), rec);
    Receive(HeadRead);
    // Nineteen seconds of silence is still within the limit, so the sweep must not complete the
    // future.
    now.sec += 19;
    Clock::RefreshCoarse();
    ProxyConnection::CheckTimeoutsAndDeletions();
    EXPECT_EQ(rec.calls, 0);
    // At twenty seconds the same sweep fails the request.
    now.sec += 1;
    Clock::RefreshCoarse();
    ProxyConnection::CheckTimeoutsAndDeletions();
    ASSERT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.response->error.id(), "proxy.timeout");
    EXPECT_EQ(rec.response->error.text(),
              "Timed out when communicating with internal service: http://127.0.0.1:" +
                  std::to_string(port_) + "/x");
    // The same sweep freed the connection.
    EXPECT_EQ(ProxyConnection::Count(), 0u);
}

TEST_F(ProxyConnectionTest, DroppedFutureAbandonsTheConnection) {
    KPtr<ProxyConnection> conn;
    {
        Recorder rec;
        conn = Forward(Head("GET", "/x", "HTTP/1.1", {}), rec);
        Receive(HeadRead);
    }  // the caller goes away before the answer
    // Once the Recorder is destroyed with its future still pending, the connection reports Ended.
    EXPECT_TRUE(conn->Ended());
    // The member sees the connection closed.
    char c;
    // recv returning 0 means the connection closed its end of the socket.
    EXPECT_TRUE(RunUntil([&] { return recv(conn_, &c, 1, MSG_DONTWAIT) == 0; }));
    ProxyConnection::CheckTimeoutsAndDeletions();
    EXPECT_EQ(ProxyConnection::Count(), 0u);
}

}  // namespace
}  // namespace vorn
