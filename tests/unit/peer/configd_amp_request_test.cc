// Internal requests against the traffic-manager stand-in, a real process
// listening on loopback, plain or TLS, driven by this test's loop.
#include "peer/configd_amp_request.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/clock.h"
#include "peer/configd_listenip_cache.h"
#include "support/loopback_listener.h"
#include "tls/x509_key_pair.h"

#ifndef VORN_SUPPORT_DIR
#error "VORN_SUPPORT_DIR names the directory of the stand-in programs"
#endif

namespace vorn {
namespace {

// Writes base.private and base.public as a self-signed pair with the given common name, creating
// the parent directory first.
void MakeKeyPair(const std::string& base, const std::string& cn) {
    std::filesystem::create_directories(std::filesystem::path(base).parent_path());
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + cn +
                      "' -keyout '" + base + ".private' -out '" + base + ".public' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// A file that is missing or cannot be read comes back as an empty string, so polling a log that is
// not there yet finds nothing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search moves on by one character, so overlapping matches are each counted.
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Records each delivery with the loop pass it came in.
struct Caller : ConfigdAmpReqCallback {
    int calls = 0;
    unsigned status = 0;
    std::string body;
    int pass = -1;
    const int* pass_counter = nullptr;
    void requestComplete(const ConfigdAmpRequest*, unsigned s, std::string& b) override {
        ++calls;
        status = s;
        body = b;
        pass = pass_counter ? *pass_counter : -1;
    }
};

class AmpTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        signal(SIGPIPE, SIG_IGN);
        char tmpl[] = "/tmp/vorn-amp-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        for (auto d : {"/brix/conf/brixs", "/brix/internal", "/brix/log"})
            std::filesystem::create_directories(home_ + d);
        MakeKeyPair(home_ + "/admin/etc/admin", "admin");
        MakeKeyPair(home_ + "/brix/etc/control/control", "control");
        MakeKeyPair(home_ + "/other", "other");
        std::string error;
        ASSERT_EQ(LoadSSLKeys(home_, error), 0) << error;
    }
    static void TearDownTestSuite() {
        FreeSSLKeys();
        std::filesystem::remove_all(home_);
    }

    void SetUp() override {
        // Each test starts with the commkey rewritten, since one test deletes it, with no knobs,
        // and on a fresh free port.
        std::ofstream(home_ + "/brix/conf/commkey") << "0123abcd\n";
        std::filesystem::remove(home_ + "/brix/internal/tm-standin.knobs");
        std::filesystem::remove(log_);
        endpoint_.port = FreeLoopbackPort();
    }
    void TearDown() override {
        factory_.reset();
        StopStandin();
        mx_->RunDeferredDeletes();
    }

    // Starts the stand-in on that bind address, presenting the control key
    // pair or another one.
    void StartStandin(const std::string& bind, bool other_pair = false) {
        endpoint_.bind_ip = bind;
        std::ofstream(home_ + "/brix/conf/brixs/tm1")
            << "cluster_comms!port\t" << endpoint_.port << "\ncluster_comms!bind_ip\t" << bind
            << "\n";
        std::filesystem::remove(home_ + "/brix/global.cfg");
        std::filesystem::create_symlink("conf/brixs/tm1", home_ + "/brix/global.cfg");
        // Removing the old log means the wait below sees only this start's "listening" line.
        std::filesystem::remove(log_);
        std::string prog = std::string(VORN_SUPPORT_DIR) + "/vorn-tm-standin";
        std::string other = home_ + "/other";
        standin_ = fork();
        if (standin_ == 0) {
            if (other_pair)
                execl(prog.c_str(), prog.c_str(), home_.c_str(), "--keypair", other.c_str(),
                      nullptr);
            else
                execl(prog.c_str(), prog.c_str(), home_.c_str(), nullptr);
            // If exec fails, the child leaves at once with _exit and does not go on running the
            // test's own code.
            _exit(127);
        }
        for (int i = 0; i < 500 && Count(Log(), "listening") == 0; ++i) usleep(10000);
        ASSERT_NE(Count(Log(), "listening"), 0u) << "the stand-in did not start";
    }
    void StopStandin() {
        if (standin_ <= 0) return;
        kill(standin_, SIGTERM);
        int status;
        waitpid(standin_, &status, 0);
        standin_ = -1;
    }
    void Knobs(const std::string& text) {
        std::ofstream(home_ + "/brix/internal/tm-standin.knobs") << text;
    }
    std::string Log() const { return ReadFile(log_); }

    void Pass() {
        // passes_ counts loop turns, which lets Caller show in which turn each delivery came.
        ++passes_;
        mx_->Poll(0, 10);
        queue_.Process();
    }
    // `done` is asked once per pass and may have effects (an accept).
    template <typename F>
    bool RunUntil(F done, int seconds = 20) {
        // Unlike the pass-counted loop of the other tests, this wait is bounded by wall-clock
        // seconds read from Clock::Now.
        int64_t end = Clock::Now().Millis() + seconds * 1000;
        while (Clock::Now().Millis() < end) {
            if (done()) return true;
            Pass();
        }
        return false;
    }
    void Factory() {
        // The lambda reads endpoint_ each time it is called, so changes made after the factory
        // exists, such as a zero port, still take effect.
        factory_ = std::make_unique<ConfigdAmpFactory>(mx_.get(), &queue_, home_ + "/brix/conf",
                                                       [this] { return endpoint_; });
    }

    static std::string home_;
    std::string log_ = home_ + "/brix/log/tm-standin.log";
    std::unique_ptr<Multiplexer> mx_ = Multiplexer::Create(1024, Multiplexer::kPoll);
    Queue queue_;
    AmpEndpoint endpoint_;
    std::unique_ptr<ConfigdAmpFactory> factory_;
    pid_t standin_ = -1;
    int passes_ = 0;
};

std::string AmpTest::home_;

TEST_F(AmpTest, ResultMapping) {
    struct Row {
        int transport;
        int http;
        unsigned want;
        std::string body;
    };
    // On SUCCESS the HTTP code and body pass through; every other transport status maps to a fixed
    // code and reason, whatever HTTP code it came with, e.g. COMPLETETIMEOUT with 200 gives 408.
    // DNSFAIL instead quotes its own number, 2, in the text.
    const Row rows[] = {
        {BaseHTTPRequest::SUCCESS, 404, 404, "the body"},
        {BaseHTTPRequest::TIMEDOUT, 0, 408, "Request Timeout"},
        {BaseHTTPRequest::COMPLETETIMEOUT, 200, 408, "Request Timeout"},
        {BaseHTTPRequest::BADRESPONSE, 0, 500, "Internal Server Error"},
        {BaseHTTPRequest::CONNERROR, 0, 503, "Service Unavailable"},
        {BaseHTTPRequest::CANTCONNECT, 0, 503, "Service Unavailable"},
        {BaseHTTPRequest::TOOLARGE, 200, 413, "Request Entity Too Large"},
        {BaseHTTPRequest::DNSFAIL, 0, 400, "Failure! HTTP Req status : 2"},
    };
    for (const Row& r : rows) {
        auto [status, body] = ConfigdAmpRequest::MapResult(r.transport, r.http, "the body");
        EXPECT_EQ(status, r.want) << r.transport;
        EXPECT_EQ(body, r.body) << r.transport;
    }
}

TEST_F(AmpTest, PlainOnLoopbackWithTheKeyAndOneExchangeForTwoCallers) {
    StartStandin("*");
    Factory();
    EXPECT_EQ(ConfigdAmpFactory::getFactoryState(), "Active AMP Requests : Not initialised");
    Caller a, b;
    a.pass_counter = b.pass_counter = &passes_;
    // Two callers asking for the same command share one request, shown by the equal pointers and
    // "Originators:2".
    ConfigdAmpRequest* ra = factory_->createRequest(&a, "/brix/stateoftheworld");
    ConfigdAmpRequest* rb = factory_->createRequest(&b, "/brix/stateoftheworld");
    ASSERT_NE(ra, nullptr);
    EXPECT_EQ(ra, rb);
    EXPECT_EQ(factory_->getFirstReqState().rfind(
                  "Cmd:/brix/stateoftheworld, State:Started, Originators:2, ST:", 0),
              0u);
    EXPECT_EQ(factory_->getNextReqState(), "");
    ASSERT_TRUE(RunUntil([&] { return a.calls && b.calls; }));
    EXPECT_EQ(a.status, 200u);
    EXPECT_EQ(b.status, 200u);
    EXPECT_NE(a.body.find("<listenips>"), std::string::npos);
    EXPECT_EQ(a.body, b.body);
    // The shared result is handed to the two callers in different loop turns.
    EXPECT_NE(a.pass, b.pass);  // one delivery per turn of the loop
    RunUntil([&] { return factory_->ActiveCount() == 0; }, 2);
    EXPECT_EQ(factory_->ActiveCount(), 0u);
    std::string log = Log();
    EXPECT_NE(log.find("plain"), std::string::npos);
    EXPECT_EQ(Count(log, "request GET /brix/stateoftheworld commkey=ok"), 1u) << log;
}

TEST_F(AmpTest, PostedOidsAndAnswersByCommand) {
    StartStandin("127.0.0.1");
    Factory();
    Caller snmp, afm;
    ASSERT_NE(factory_->createRequest(&snmp, "/brix/snmpget", BaseHTTPRequester::METHOD_POST,
                                      "1.2.3\n40.2\n", {{"Count", "1"}}),
              nullptr);
    ASSERT_NE(factory_->createRequest(&afm, "/brix/afmstate"), nullptr);
    ASSERT_TRUE(RunUntil([&] { return snmp.calls && afm.calls; }));
    EXPECT_EQ(snmp.status, 200u);
    EXPECT_EQ(snmp.body, "1.2.3:Counter64:6\n40.2:Counter64:42\n");
    EXPECT_NE(afm.body.find("'installed' => 'no'"), std::string::npos);
}

TEST_F(AmpTest, TLSPinnedToTheControlCertificateBothWays) {
    StartStandin("127.0.0.2");
    Factory();
    Caller c;
    ASSERT_NE(factory_->createRequest(&c, "/brix/stream-status", "\n\n"), nullptr);
    ASSERT_TRUE(RunUntil([&] { return c.calls > 0; }));
    EXPECT_EQ(c.status, 200u);
    EXPECT_EQ(c.body.substr(c.body.size() - 2), "\n\n");
    EXPECT_NE(Log().find("listening 127.0.0.2:" + std::to_string(endpoint_.port) + " tls"),
              std::string::npos);

    // A server presenting any other certificate is refused.
    StopStandin();
    StartStandin("127.0.0.2", true);
    Caller refused;
    ASSERT_NE(factory_->createRequest(&refused, "/brix/stateoftheworld"), nullptr);
    ASSERT_TRUE(RunUntil([&] { return refused.calls > 0; }));
    EXPECT_EQ(refused.status, 503u);
    EXPECT_EQ(Count(Log(), "request "), 0u);
}

TEST_F(AmpTest, NoKeyNoConnection) {
    StartStandin("*");
    Factory();
    std::filesystem::remove(home_ + "/brix/conf/commkey");
    Caller c;
    // With no commkey file, createRequest returns nullptr and sends nothing.
    EXPECT_EQ(factory_->createRequest(&c, "/brix/stateoftheworld"), nullptr);
    endpoint_.port = 0;  // and no port is no request either
    std::ofstream(home_ + "/brix/conf/commkey") << "0123abcd\n";
    // The key is back, but the endpoint now has port 0, and that alone also refuses the request.
    EXPECT_EQ(factory_->createRequest(&c, "/brix/stateoftheworld"), nullptr);
    for (int i = 0; i < 20; ++i) Pass();
    EXPECT_EQ(c.calls, 0);
    EXPECT_EQ(Count(Log(), "request "), 0u);
}

TEST_F(AmpTest, SilenceAndEndlessStreamsTimeOut) {
    StartStandin("*");
    Knobs("silent /brix/stateoftheworld\nendless\n");
    Factory();
    Caller silent, stream;
    ASSERT_NE(factory_->createRequest(&silent, "/brix/stateoftheworld"), nullptr);
    ASSERT_NE(factory_->createRequest(&stream, "/brix/stream-status", "\n\n"), nullptr);
    ASSERT_TRUE(RunUntil([&] { return silent.calls && stream.calls; }, 30));
    EXPECT_EQ(silent.status, 408u);
    EXPECT_EQ(silent.body, "Request Timeout");
    EXPECT_EQ(stream.status, 408u);
}

TEST_F(AmpTest, StoppedByTheLastCallerTheRequestGoes) {
    StartStandin("*");
    Knobs("silent\n");
    Factory();
    Caller a, b;
    ConfigdAmpRequest* r = factory_->createRequest(&a, "/brix/stateoftheworld");
    factory_->createRequest(&b, "/brix/stateoftheworld");
    // The request is shared, so it stays active until its last caller stops it, and neither
    // stopped caller is called back.
    factory_->stopRequest(r, &a);
    EXPECT_EQ(factory_->ActiveCount(), 1u);
    factory_->stopRequest(r, &b);
    EXPECT_EQ(factory_->ActiveCount(), 0u);
    for (int i = 0; i < 20; ++i) Pass();
    EXPECT_EQ(a.calls + b.calls, 0);
}

// The listen-address cache asks while observed, and tells its observers
// when the addresses change.
TEST_F(AmpTest, ListenIPCacheFollowsTheTrafficManager) {
    // Tags match without regard to case, one address per line with trailing blanks dropped; with
    // no closing tag nothing is returned.
    EXPECT_EQ(ConfigdListenIPCache::ParseListenIPs("x<LISTENIPS>\n10.0.0.1\n::1 \n</ListenIPs>"),
              (std::vector<std::string>{"10.0.0.1", "::1"}));
    EXPECT_TRUE(ConfigdListenIPCache::ParseListenIPs("<listenips>1.1.1.1").empty());

    StartStandin("*");
    Knobs("listenips 192.0.2.1 192.0.2.2\n");
    Factory();
    ConfigdListenIPCache cache(factory_.get(), &queue_);
    struct Observer : ConfigdListenIPCacheCallback {
        int changes = 0;
        void ListenIPCacheChanged() override { ++changes; }
    } observer;
    cache.RegisterObserver(&observer);
    ASSERT_TRUE(RunUntil([&] { return observer.changes > 0; }));
    EXPECT_EQ(cache.GetListenIPs(), (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
    cache.DeregisterObserver(&observer);
}

// A body larger than first allowed is asked for again with room for it.
TEST_F(AmpTest, TooLargeIsRetriedWithTheAnnouncedLength) {
    // The test plays the server itself on the endpoint's port, since it must send a header whose
    // announced length goes past the first body limit.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(endpoint_.port));
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    listen(listener, 4);
    endpoint_.bind_ip = "*";
    Factory();
    Caller c;
    ConfigdAmpRequest* r = factory_->createRequest(&c, "/brix/stateoftheworld");
    ASSERT_NE(r, nullptr);
    const size_t size = ConfigdAmpRequest::kInitialMaxBody + 10;
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
    // The first exchange sends only a header announcing kInitialMaxBody+10 bytes; the request is
    // expected to ask again with a larger limit, and the second exchange sends the whole body.
    for (int exchange = 0; exchange < 2; ++exchange) {
        int conn = -1;
        ASSERT_TRUE(RunUntil([&] { return (conn = accept(listener, nullptr, nullptr)) >= 0; }));
        std::string got;
        RunUntil([&] {
            char buf[4096];
            ssize_t n = recv(conn, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got.append(buf, size_t(n));
            return got.find("\r\n\r\n") != std::string::npos;
        });
        // Each request carries the commkey from the test's conf directory.
        EXPECT_NE(got.find("Commkey: 0123abcd\r\n"), std::string::npos);
        std::string reply = head + (exchange == 0 ? "" : std::string(size, 'z'));
        size_t done = 0;
        while (done < reply.size()) {
            ssize_t n = send(conn, reply.data() + done, reply.size() - done, MSG_DONTWAIT);
            if (n > 0) done += size_t(n);
            if (n < 0 && errno != EAGAIN) break;
            Pass();
        }
        // The connection is closed only after the request has raised max_body past the announced
        // size, or after 5 seconds.
        if (exchange == 0) RunUntil([&] { return r->max_body() > size; }, 5);
        close(conn);
    }
    // Only the second, complete exchange reaches the caller, with the full body.
    ASSERT_TRUE(RunUntil([&] { return c.calls > 0; }));
    EXPECT_EQ(c.status, 200u);
    EXPECT_EQ(c.body.size(), size);
    close(listener);
}

}  // namespace
}  // namespace vorn
