// Requests against a server played by the test itself on a loopback port,
// driven through the same multiplexer and timer queue as the daemon's loop.
// The server reads the whole request before it answers, so that its
// closing is a clean end of stream and not a reset.
#include "peer/base_http_request.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/clock.h"
#include "foundation/dns.h"
#include "support/loopback_listener.h"
#include "support/memory_socket.h"
#include "tls/tls_client_context.h"
#include "tls/tls_network_socket.h"
#include "tls/x509_key_pair.h"

namespace vorn {
namespace {

using Status = BaseHTTPRequest::Status;

// Collects what each ProcessHTTPResponse delivery carried, so a test can check that a request
// ended exactly once (calls) and with which transport status, HTTP code and body.
struct Recorder : BaseHTTPResponseHandler {
    int calls = 0;
    int status = -1;
    int http_status = -1;
    std::string body;
    void ProcessHTTPResponse(BaseHTTPRequest* request, int s, int code) override {
        ++calls;
        status = s;
        http_status = code;
        // The body is copied at delivery time, so the checks still have it after the test releases
        // the request.
        body = request->body();
    }
};

// How the played server ends after its bytes.
enum class Ending { kClose, kReset, kStayOpen };

class BaseHTTPRequestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // With SIGPIPE ignored, a send to a connection the client has already dropped returns an
        // error instead of ending the test process; Answer depends on this to stop sending.
        signal(SIGPIPE, SIG_IGN);
        // port_ is the port that Params points every request at.
        listener_ = ListenOnLoopback(port_);
        ASSERT_GE(listener_, 0);
    }
    void TearDown() override {
        // conn_ is -1 whenever no accepted connection is open, so only a live one is closed here.
        if (conn_ >= 0) close(conn_);
        close(listener_);
    }

    // One loop pass as the daemon makes it.
    void Pass() {
        // The order matches the daemon's loop: refresh the coarse clock, poll the multiplexer
        // once, then run whatever the queue holds.
        Clock::RefreshCoarse();
        mx_->Poll(0, 10);
        queue_.Process();
    }
    // `done` is asked once per pass and may have effects (an accept).
    template <typename F>
    bool RunUntil(F done, int passes = 600) {
        // done() is checked before each pass, so a condition that is already true costs no pass;
        // false means it still failed after `passes` passes.
        for (int i = 0; i < passes; ++i) {
            if (done()) return true;
            Pass();
        }
        return false;
    }

    // A numeric loopback address needs no resolver, so requests go straight to connect; the
    // defaults give a 5 second time-out and a 1000-byte body limit.
    BaseHTTPRequester::Params Params(int timeout = 5, size_t max_body = 1000) {
        BaseHTTPRequester::Params p;
        p.address = "127.0.0.1";
        p.port = port_;
        p.path = "/brix/thing";
        p.timeout_seconds = timeout;
        p.max_body = max_body;
        return p;
    }

    // Accepts the request's connection and, unless `read_request` is
    // false, reads the request to its empty line.
    std::string AcceptAndRead(bool read_request = true) {
        // The accept is retried once per pass, because the client only starts connecting once the
        // loop runs; conn_ keeps the last result, which is -1 until a connection arrives.
        EXPECT_TRUE(RunUntil([&] { return (conn_ = accept(listener_, nullptr, nullptr)) >= 0; }));
        std::string got;
        if (!read_request) return got;
        // Reading stops at the blank line that ends the header block, so any body bytes may arrive
        // only in part; a caller that needs the body keeps reading itself.
        RunUntil([&] {
            char buf[4096];
            ssize_t n = recv(conn_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got.append(buf, size_t(n));
            return got.find("\r\n\r\n") != std::string::npos;
        });
        return got;
    }

    // The test and the client share one thread, and the client only reads inside Pass, so sending
    // in pieces with a pass between them keeps a full socket buffer from stalling the send.
    void Answer(const std::string& bytes, Ending ending) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = send(conn_, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT);
            if (n > 0) done += size_t(n);
            if (n < 0 && errno != EAGAIN) break;  // the client has gone
            Pass();
        }
        if (ending == Ending::kReset) {
            // SO_LINGER set on with a zero time-out makes the close below send a reset instead of
            // a normal end of stream.
            linger l{1, 0};
            setsockopt(conn_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        // kStayOpen leaves conn_ open, so the client must finish from the response itself or from
        // its time-out.
        if (ending != Ending::kStayOpen) {
            close(conn_);
            conn_ = -1;
        }
    }

    // Runs one exchange whose server answers `bytes` and ends so.
    Recorder Exchange(const std::string& bytes, Ending ending, BaseHTTPRequester::Params p) {
        // Each exchange runs request, accept, read, answer and wait, in that order; when the first
        // delivery arrives it checks that this is the only one so far and that request->status()
        // matches what the handler was given.
        Recorder rec;
        auto request = requester_.Request(&rec, std::move(p));
        AcceptAndRead();
        Answer(bytes, ending);
        EXPECT_TRUE(RunUntil([&] { return rec.calls > 0; }));
        EXPECT_EQ(rec.calls, 1);
        EXPECT_EQ(request->status(), rec.status);
        return rec;
    }

    // The multiplexer and the queue are declared before requester_, so they are built before it
    // and destroyed after it.
    std::unique_ptr<Multiplexer> mx_ = Multiplexer::Create(1024, Multiplexer::kPoll);
    Queue queue_;
    BaseHTTPRequester requester_{mx_.get(), &queue_};
    int listener_ = -1;
    int conn_ = -1;
    unsigned port_ = 0;
};

TEST_F(BaseHTTPRequestTest, StatusNamesAndTexts) {
    struct Row {
        int status;
        const char* name;
        std::string text;
    };
    // The second StatusToError argument is the time-out in seconds that the timeout texts quote,
    // here 10, giving "(10 seconds)"; SUCCESS has no error text, and the value 11, past
    // CANTCONNECT, gets the generic unknown name and text.
    const Row rows[] = {
        {Status::NOTSTARTED, "NOTSTARTED", "Internal error: HTTP request not sent"},
        {Status::DNSRESOLVE, "DNSRESOLVE", "Internal error: DNS resolving"},
        {Status::DNSFAIL, "DNSFAIL", "Failed to lookup host name using DNS"},
        {Status::INPROGRESS, "INPROGRESS", "Internal error: HTTP request in progress"},
        {Status::SUCCESS, "SUCCESS", ""},
        {Status::TIMEDOUT, "TIMEDOUT", "Request timed out (10 seconds)"},
        {Status::COMPLETETIMEOUT, "COMPLETETIMEOUT",
         "Request did not complete in time (10 seconds)"},
        {Status::BADRESPONSE, "BADRESPONSE", "Bad response received from server"},
        {Status::CONNERROR, "CONNERROR", "Connection error to server"},
        {Status::TOOLARGE, "TOOLARGE", "Response too large from server"},
        {Status::CANTCONNECT, "CANTCONNECT", "Failed to connect to server"},
        {11, "Unknown: 11", "Internal error: Error unknown. Code 11"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(BaseHTTPRequest::StatusToString(r.status), r.name);
        EXPECT_EQ(BaseHTTPRequest::StatusToError(r.status, 10), r.text);
    }
}

TEST_F(BaseHTTPRequestTest, RequestIsWrittenAndAnswerRead) {
    auto p = Params();
    p.method = BaseHTTPRequester::METHOD_POST;
    // Headers are written in the order given, after Host (address:port) and before the
    // Content-Length computed from the body ("1.2.3\n" is 6 bytes) and Connection: close.
    p.headers = {{"Commkey", "k1"}, {"Count", "1"}};
    p.body = "1.2.3\n";
    Recorder rec;
    auto request = requester_.Request(&rec, std::move(p));
    std::string got = AcceptAndRead();
    RunUntil([&] {
        char buf[64];
        ssize_t n = recv(conn_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, size_t(n));
        // AcceptAndRead may stop at the header end, so this keeps reading until the 4-byte blank
        // line and the 6 body bytes have all arrived.
        return got.size() >= got.find("\r\n\r\n") + 4 + 6;
    });
    EXPECT_EQ(got, "POST /brix/thing HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                       "\r\nCommkey: k1\r\nCount: 1\r\nContent-Length: 6\r\n"
                       "Connection: close\r\n\r\n1.2.3\n");
    // Content-Length 3 lets the client finish with "yes" even though the server keeps its side
    // open.
    Answer("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nyes", Ending::kStayOpen);
    ASSERT_TRUE(RunUntil([&] { return rec.calls > 0; }));
    EXPECT_EQ(rec.status, Status::SUCCESS);
    EXPECT_EQ(rec.http_status, 200);
    EXPECT_EQ(rec.body, "yes");
}

// Replies from the other side are outside input: each broken one ends the
// request with its status, once, and nothing hangs.
TEST_F(BaseHTTPRequestTest, BrokenReplies) {
    struct Case {
        const char* name;
        std::string bytes;
        Ending ending;
        int want;
    };
    // A clean close before any byte gives BADRESPONSE, while a reset gives CONNERROR. With
    // max_body 1000, a Content-Length of 5000 is refused from the header alone, and 3000 bytes
    // with no length are refused once they pass the limit. The chunk size has 17 hex digits, which
    // is more than 64 bits. With no length, a clean close ends the body and the request succeeds.
    const Case cases[] = {
        {"no status line", "garbage\r\n\r\n", Ending::kStayOpen, Status::BADRESPONSE},
        {"closed before a byte", "", Ending::kClose, Status::BADRESPONSE},
        {"reset before a byte", "", Ending::kReset, Status::CONNERROR},
        {"header block over limit",
         "HTTP/1.1 200 OK\r\nX: " + std::string(HTTPResponseParser::kMaxHeaderBytes + 10, 'h'),
         Ending::kStayOpen, Status::BADRESPONSE},
        {"chunk size overflowing",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1FFFFFFFFFFFFFFFF\r\n",
         Ending::kStayOpen, Status::BADRESPONSE},
        {"announced body over limit", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n",
         Ending::kStayOpen, Status::TOOLARGE},
        {"streamed body over limit", "HTTP/1.1 200 OK\r\n\r\n" + std::string(3000, 'b'),
         Ending::kStayOpen, Status::TOOLARGE},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort", Ending::kClose,
         Status::BADRESPONSE},
        {"body until close", "HTTP/1.1 200 OK\r\n\r\nwhole", Ending::kClose, Status::SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec = Exchange(c.bytes, c.ending, Params());
        EXPECT_EQ(BaseHTTPRequest::StatusToString(rec.status),
                  BaseHTTPRequest::StatusToString(c.want));
        // The stay-open cases leave the accepted connection open; it is closed here so that the
        // next case's accept starts fresh.
        if (conn_ >= 0) {
            close(conn_);
            conn_ = -1;
        }
    }
}

// A reset anywhere inside a response never passes for a complete one.
TEST_F(BaseHTTPRequestTest, ResetAtAnyByte) {
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody";
    // Each cut stops short of the full reply, even the cut at the last body byte, and a reset
    // follows it; the outcome may be either failure status depending on how far the client got,
    // but never SUCCESS.
    for (size_t cut = 0; cut < reply.size(); ++cut) {
        SCOPED_TRACE("reset after " + std::to_string(cut) + " bytes");
        Recorder rec = Exchange(reply.substr(0, cut), Ending::kReset, Params());
        EXPECT_TRUE(rec.status == Status::CONNERROR || rec.status == Status::BADRESPONSE)
            << BaseHTTPRequest::StatusToString(rec.status);
    }
}

TEST_F(BaseHTTPRequestTest, SilentServerTimesOut) {
    Recorder rec;
    // A one-second time-out with a server that reads the request but never answers.
    auto request = requester_.Request(&rec, Params(1));
    AcceptAndRead();
    ASSERT_TRUE(RunUntil([&] { return rec.calls > 0; }, 1000));
    EXPECT_EQ(rec.status, Status::TIMEDOUT);
    // The error text quotes the request's own time-out, 1 here, not a fixed value.
    EXPECT_EQ(request->ErrorText(), "Request timed out (1 seconds)");
}

TEST_F(BaseHTTPRequestTest, ResponseStartedButUnfinishedTimesOutAsIncomplete) {
    Recorder rec;
    auto request = requester_.Request(&rec, Params(1));
    AcceptAndRead();
    // With no Content-Length the open connection never ends the body, and because the status line
    // has arrived, the time-out is reported as COMPLETETIMEOUT instead of TIMEDOUT.
    Answer("HTTP/1.1 200 OK\r\n\r\npartial", Ending::kStayOpen);
    ASSERT_TRUE(RunUntil([&] { return rec.calls > 0; }, 1000));
    EXPECT_EQ(rec.status, Status::COMPLETETIMEOUT);
    // What arrived stays readable, for callers that wait for a marker.
    EXPECT_EQ(rec.body, "partial");
}

TEST_F(BaseHTTPRequestTest, NothingListeningCannotConnect) {
    close(listener_);
    // Closing the listener and putting an unbound socket in its place leaves nothing listening on
    // port_, while TearDown still has a descriptor to close.
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    Recorder rec;
    auto request = requester_.Request(&rec, Params());
    // The refused connect is reported only from the loop, and the check comes before any pass.
    EXPECT_EQ(rec.calls, 0);  // never from inside Request
    ASSERT_TRUE(RunUntil([&] { return rec.calls > 0; }));
    EXPECT_EQ(rec.status, Status::CANTCONNECT);
}

// Without a resolver a name cannot be looked up; like every failure before
// the exchange, it is reported from the loop.
TEST_F(BaseHTTPRequestTest, NameWithoutResolverFailsFromTheLoop) {
    auto p = Params();
    // requester_ was built without a DNS object, so a host name that is not a numeric address
    // cannot be resolved.
    p.address = "not-an-address";
    Recorder rec;
    auto request = requester_.Request(&rec, std::move(p));
    EXPECT_EQ(rec.calls, 0);
    ASSERT_TRUE(RunUntil([&] { return rec.calls > 0; }));
    EXPECT_EQ(rec.status, Status::DNSFAIL);
}

TEST_F(BaseHTTPRequestTest, HostNamesAreLookedUp) {
    // A temporary hosts file maps a name to loopback, so the lookup needs no network; the
    // temporary file is removed at the end.
    char path[] = "/tmp/vorn-peer-hosts-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string hosts = "127.0.0.1 standin.test\n";
    ASSERT_EQ(write(fd, hosts.data(), hosts.size()), ssize_t(hosts.size()));
    close(fd);
    DNSResolver::Settings settings;
    settings.hosts_file = path;
    settings.resolv_conf = "";
    settings.query_timeout_ms = 500;
    std::unique_ptr<DNS> dns = DNS::Create(mx_.get(), &queue_, settings);
    BaseHTTPRequester resolving(mx_.get(), &queue_, dns.get());

    auto p = Params();
    p.address = "standin.test";
    Recorder rec;
    auto request = resolving.Request(&rec, std::move(p));
    // Right after Request the status is still DNSRESOLVE, because the lookup finishes later in the
    // loop.
    EXPECT_EQ(request->status(), Status::DNSRESOLVE);
    AcceptAndRead();
    Answer("HTTP/1.1 204 No Content\r\n\r\n", Ending::kStayOpen);
    ASSERT_TRUE(RunUntil([&] { return rec.calls > 0; }));
    EXPECT_EQ(rec.status, Status::SUCCESS);
    EXPECT_EQ(rec.http_status, 204);

    auto q = Params();
    q.address = "nowhere.test";
    Recorder none;
    // The name is not in the hosts file, so the lookup fails and is reported as DNSFAIL.
    auto unknown = resolving.Request(&none, std::move(q));
    ASSERT_TRUE(RunUntil([&] { return none.calls > 0; }));
    EXPECT_EQ(none.status, Status::DNSFAIL);
    // The requests are released first, then the resolver they were made through, and only then is
    // the hosts file removed.
    request.reset();
    unknown.reset();
    dns.reset();
    unlink(path);
}

TEST_F(BaseHTTPRequestTest, CancelledRequestIsNeverReported) {
    Recorder rec;
    auto request = requester_.Request(&rec, Params(1));
    AcceptAndRead();
    // The cancel comes after the connection is accepted; the answer and close that follow, and the
    // one-second timer, must not produce a callback.
    request->Cancel();
    Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", Ending::kClose);
    for (int i = 0; i < 150; ++i) Pass();
    EXPECT_EQ(rec.calls, 0);
}

// Every cut of a reply fed through an in-memory connection, the server
// ending its side or resetting the connection after it: only the whole
// reply succeeds, and every cut ends the request, once.
TEST(BaseHTTPRequestInMemory, EveryCutOfAReply) {
    // One reply uses Content-Length and the other chunked encoding, so every cut is checked under
    // both ways of framing a body.
    const std::string replies[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n",
    };
    for (const std::string& reply : replies) {
        // The loop includes cut == reply.size(), the only cut that holds a whole reply; that reply
        // succeeds even when a reset follows, since the response was complete before it.
        for (size_t cut = 0; cut <= reply.size(); ++cut) {
            for (bool reset : {false, true}) {
                SCOPED_TRACE(reply.substr(0, 40) + " cut at " + std::to_string(cut) +
                             (reset ? ", reset" : ", ended"));
                MemoryMultiplexer mx;
                Queue queue;
                BaseHTTPRequester requester(&mx, &queue);
                std::shared_ptr<MemoryStream> stream;
                // The socket reads what the stream is fed and writes into the stream's output, so
                // the exchange runs with no real connection and no timer.
                auto socket = mx.NewSocket(stream);
                BaseHTTPRequester::Params p;
                p.host = "tm";
                p.path = "/brix/stateoftheworld";
                Recorder rec;
                // RequestOver sends over the given socket; Host carries p.host as given, with no
                // port, as the output check below shows.
                auto request = requester.RequestOver(&rec, std::move(p), std::move(socket));
                stream->Feed(reply.substr(0, cut));
                // A few polls flush the request and take in the fed bytes before the input is
                // ended.
                for (int i = 0; i < 5; ++i) mx.Poll(0, 0);
                EXPECT_EQ(stream->TakeOutput(),
                          "GET /brix/stateoftheworld HTTP/1.1\r\nHost: tm\r\n"
                          "Connection: close\r\n\r\n");
                if (reset)
                    stream->Reset();
                else
                    stream->EndInput();
                // Polling stops as soon as the first delivery arrives; the ASSERT then requires
                // exactly one.
                for (int i = 0; i < 5 && rec.calls == 0; ++i) {
                    mx.Poll(0, 0);
                    queue.Process();
                }
                ASSERT_EQ(rec.calls, 1);
                int want = cut == reply.size() ? Status::SUCCESS
                           : reset             ? Status::CONNERROR
                                               : Status::BADRESPONSE;
                EXPECT_EQ(BaseHTTPRequest::StatusToString(rec.status),
                          BaseHTTPRequest::StatusToString(want));
                if (want == Status::SUCCESS) {
                    EXPECT_EQ(rec.body, "body");
                }
            }
        }
    }
}

// A TLS requester whose server accepts the connection and then says
// nothing: the handshake never completes, and the time-out ends it.
class PinnedRequester : public BaseHTTPRequester {
  public:
    using BaseHTTPRequester::BaseHTTPRequester;
    std::unique_ptr<TLSClientContext> context;
    // Secure requests get a TLS client socket built on the test's context, which trusts only the
    // certificate made for this test.
    std::unique_ptr<NetworkSocket> MakeSecureSocket(int fd, std::string& error) override {
        return TLSNetworkSocket::NewClientSocket(fd, *context, "", error);
    }
};

TEST_F(BaseHTTPRequestTest, TLSPeerStallingInHandshakeTimesOut) {
    char tmpl[] = "/tmp/vorn-peer-XXXXXX";
    // A self-signed pair is made with the openssl tool in a temporary directory; once FromFiles
    // has loaded it, the files are removed.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string base = std::string(tmpl) + "/pin";
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=pin -keyout '" +
                      base + ".private' -out '" + base + ".public' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string error;
    auto pair = X509_KeyPair::FromFiles(base + ".public", base + ".private", error);
    std::filesystem::remove_all(tmpl);
    ASSERT_TRUE(pair) << error;

    PinnedRequester tls(mx_.get(), &queue_);
    tls.context = TLSClientContext::Create(pair->GetCertificateStr(), pair.get(), error);
    ASSERT_TRUE(tls.context) << error;
    auto p = Params(1);
    p.secure = true;
    Recorder rec;
    auto request = tls.Request(&rec, std::move(p));
    // The server accepts but neither reads the hello nor answers it, so the handshake never
    // completes and only the one-second time-out can end the request.
    AcceptAndRead(false);
    ASSERT_TRUE(RunUntil([&] { return rec.calls > 0; }, 1000));
    EXPECT_EQ(rec.status, Status::TIMEDOUT);

    // And one that answers the hello with garbage cannot connect.
    close(conn_);
    conn_ = -1;
    Recorder rec2;
    auto p2 = Params(5);
    p2.secure = true;
    // This time the time-out is 5 seconds, so the CANTCONNECT below comes from the plain-text
    // reply breaking the handshake and not from the timer.
    auto request2 = tls.Request(&rec2, std::move(p2));
    AcceptAndRead(false);
    Answer("HTTP/1.1 200 OK\r\n\r\n", Ending::kStayOpen);
    ASSERT_TRUE(RunUntil([&] { return rec2.calls > 0; }));
    EXPECT_EQ(rec2.status, Status::CANTCONNECT);
}

}  // namespace
}  // namespace vorn
