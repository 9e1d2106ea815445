// Real handshakes between the server and client wrappers over a non-blocking
// socket pair, driven from one thread by calling both ends in turn.
#include "tls/tls_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/multiplexer.h"
#include "tls/ssl_key_selector.h"
#include "tls/ticket_crypto.h"
#include "tls/tls_client_context.h"
#include "tls/tls_server_context.h"
#include "tls/x509_key_pair.h"

namespace vorn {
namespace {

// Makes a throw-away self-signed pair at `base`.public / `base`.private.
void MakeKeyPair(const std::string& base, const std::string& cn) {
    // openssl creates no directories, so the parent is made first; std::system answers 0 only when
    // the command succeeded.
    std::filesystem::create_directories(std::filesystem::path(base).parent_path());
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + cn +
                      " -keyout '" + base + ".private' -out '" + base + ".public' 2>/dev/null";
    // An ASSERT here returns only from this helper, so the caller goes on running after a failure.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Both ends of a connected, non-blocking socket pair.
struct SocketPair {
    int server = -1, client = -1;
    SocketPair() {
        int fds[2];
        // If socketpair fails, both ends stay -1 and the destructor closes nothing.
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
        server = fds[0];
        client = fds[1];
        // Non-blocking ends make Handshake, Read and Write return a want-read or want-write
        // instead of stalling the single thread that drives both sides.
        fcntl(server, F_SETFL, O_NONBLOCK);
        fcntl(client, F_SETFL, O_NONBLOCK);
    }
    // A test that closes an end early sets that end to -1, so it is not closed twice.
    ~SocketPair() {
        if (server >= 0) close(server);
        if (client >= 0) close(client);
    }
};

class TLSSocketTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // With SIGPIPE ignored, writing to a closed peer gives an error instead of killing the
        // test process.
        signal(SIGPIPE, SIG_IGN);
        char tmpl[] = "/tmp/vorn-tls-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // LoadSSLKeys reads the admin and control pairs from fixed paths under the root. The
        // "other" pair is never loaded; it serves as a wrong pin and as a mismatched key.
        MakeKeyPair(root_ + "/admin/etc/admin", "admin");
        MakeKeyPair(root_ + "/brix/etc/control/control", "control");
        MakeKeyPair(root_ + "/other", "other");
        std::string error;
        ASSERT_EQ(LoadSSLKeys(root_, error), 0) << error;
        // The selector gives the admin pair by default and the control pair for the control server
        // name.
        selector_ = std::make_shared<SSLKeySelector>(*GetAdminKeyPair(), *GetControlKeyPair());
    }
    static void TearDownTestSuite() {
        FreeSSLKeys();
        selector_.reset();
        std::filesystem::remove_all(root_);
    }

    // Answers an empty string when the files cannot be loaded.
    static std::string PEM(const std::string& base) {
        std::string error;
        auto pair = X509_KeyPair::FromFiles(base + ".public", base + ".private", error);
        return pair ? pair->GetCertificateStr() : "";
    }

    // A failure to create the context is recorded against the test and a null pointer is returned.
    std::unique_ptr<TLSServerContext> Server(const TLSSettings& settings = {},
                                             std::shared_ptr<const TicketCrypto> tickets = {}) {
        std::string error;
        auto ctx = TLSServerContext::Create(settings, std::move(tickets), error);
        EXPECT_TRUE(ctx) << error;
        return ctx;
    }

    // The client accepts only a server that presents `pinned`.
    std::unique_ptr<TLSClientContext> Client(const std::string& pinned) {
        std::string error;
        auto ctx = TLSClientContext::Create(pinned, nullptr, error);
        EXPECT_TRUE(ctx) << error;
        return ctx;
    }

    // A server and a client connection over a fresh socket pair.
    struct Connection {
        SocketPair fds;
        std::unique_ptr<TLSSocket> server, client;
    };
    // An empty server name makes the server fall back to the admin pair.
    std::unique_ptr<Connection> Connect(TLSServerContext& server, TLSClientContext& client,
                                        std::string_view server_name = "") {
        auto c = std::make_unique<Connection>();
        std::string error;
        // In Connection, fds is declared before the sockets, so the sockets are destroyed before
        // the SocketPair closes the descriptors.
        c->server = server.NewServerSocket(c->fds.server, selector_, error);
        c->client = client.NewClientSocket(c->fds.client, server_name, error);
        EXPECT_TRUE(c->server && c->client) << error;
        return c;
    }

    // Calls both ends' Handshake in turn until both are done or one fails.
    static bool Handshake(Connection& c) {
        // The starting values only need to differ from kOk, so both ends are called on the first
        // pass. The client goes first because it sends the first flight.
        TLSResult s = TLSResult::kWantRead, k = TLSResult::kWantWrite;
        for (int i = 0; i < 100; ++i) {
            // An end that has finished is not called again while the other one catches up.
            if (k != TLSResult::kOk) k = c.client->Handshake();
            if (s != TLSResult::kOk) s = c.server->Handshake();
            if (s == TLSResult::kError || k == TLSResult::kError) return false;
            if (s == TLSResult::kOk && k == TLSResult::kOk) return true;
        }
        // 100 passes without success or failure counts as a stall and fails the test.
        ADD_FAILURE() << "handshake did not finish";
        return false;
    }

    // Moves `data` from one end to the other, pumping both; returns what
    // arrived.
    static std::string Transfer(TLSSocket& from, TLSSocket& to, const std::string& data) {
        std::string got;
        size_t sent = 0;
        char buf[4096];
        for (int i = 0; i < 10000 && got.size() < data.size(); ++i) {
            size_t n = 0;
            if (sent < data.size()) {
                // Writes accept partial progress, and `sent` advances by what was taken. The
                // reader is then drained, so the writer finds room again.
                TLSResult r = from.Write(data.data() + sent, data.size() - sent, n);
                if (r == TLSResult::kError) break;
                sent += n;
            }
            TLSResult r;
            while ((r = to.Read(buf, sizeof buf, n)) == TLSResult::kOk) got.append(buf, n);
            // Anything other than want-read, such as the peer closing, ends the transfer early,
            // and the shorter result fails the comparison.
            if (r != TLSResult::kWantRead) break;
        }
        return got;
    }

    static inline std::string root_;
    static inline std::shared_ptr<const SSLKeySelector> selector_;
};

// Names are matched case-insensitively and as a whole: the control name with a suffix, or any
// other name, gets the admin pair.
TEST_F(TLSSocketTest, ServerNameSelectsTheKeyPair) {
    auto server = Server();
    const X509_KeyPair& admin = *GetAdminKeyPair();
    const X509_KeyPair& control = *GetControlKeyPair();
    const struct {
        std::string_view name;
        const X509_KeyPair& want;
    } cases[] = {
        {"", admin},
        {kControlServerName, control},
        {"CONTROL.Cluster.Invalid", control},
        {"control.cluster.invalid.example.com", admin},
        {"admin.example.com", admin},
    };
    for (const auto& c : cases) {
        // The client pins the pair it expects, so a wrong choice fails here.
        auto client = Client(c.want.GetCertificateStr());
        auto conn = Connect(*server, *client, c.name);
        ASSERT_TRUE(Handshake(*conn)) << c.name << ": " << conn->client->ErrorText();
        // The certificate the client received is compared byte for byte with the expected pair's
        // DER.
        EXPECT_EQ(conn->client->PeerCertificateDER(), c.want.CertificateDER()) << c.name;
        // The server reports the name exactly as the client sent it, empty included.
        EXPECT_EQ(conn->server->ServerName(), c.name);
    }
}

TEST_F(TLSSocketTest, ClientRefusesAnyCertificateButThePinnedOne) {
    auto server = Server();
    // The pin may be given as Base64 of the DER, as members publish it.
    auto client = Client(GetControlKeyPair()->CertificateBase64());
    // With no server name the server presents the admin certificate, which does not match the
    // control pin.
    auto conn = Connect(*server, *client);  // no server name: admin pair
    EXPECT_FALSE(Handshake(*conn));
    EXPECT_EQ(conn->client->ErrorText(),
              "TLS handshake failed: the server's certificate is not the expected one");
    // A failed socket asks for no I/O at all, so a multiplexer would not wake it again.
    EXPECT_EQ(conn->client->GetSocketIOState(), 0);

    // A pin on a certificate the server never holds fails even when the control name is sent.
    auto other = Client(PEM(root_ + "/other"));
    conn = Connect(*server, *other, kControlServerName);
    EXPECT_FALSE(Handshake(*conn));

    auto right = Client(GetControlKeyPair()->CertificateBase64());
    conn = Connect(*server, *right, kControlServerName);
    EXPECT_TRUE(Handshake(*conn)) << conn->client->ErrorText();

    std::string error;
    // Create checks the pin up front and refuses text that is not a certificate.
    EXPECT_FALSE(TLSClientContext::Create("not a certificate", nullptr, error));
    EXPECT_EQ(error, "The expected server certificate could not be read");
}

TEST_F(TLSSocketTest, ProtocolVersionsFollowTheSettings) {
    auto client = Client(GetAdminKeyPair()->GetCertificateStr());
    const struct {
        bool tls1_2, tls1_3;
        int want;
    } cases[] = {
        {true, true, TLS1_3_VERSION},
        {true, false, TLS1_2_VERSION},
        {false, true, TLS1_3_VERSION},
    };
    // A server allowing both versions negotiates 1.3; one allowing only 1.2 makes both ends report
    // 1.2.
    for (const auto& c : cases) {
        TLSSettings settings;
        settings.support_tls1_2 = c.tls1_2;
        settings.support_tls1_3 = c.tls1_3;
        auto server = Server(settings);
        auto conn = Connect(*server, *client);
        ASSERT_TRUE(Handshake(*conn)) << conn->server->ErrorText();
        EXPECT_EQ(conn->server->VersionNumber(), c.want);
        EXPECT_EQ(conn->client->VersionNumber(), c.want);
    }
    // A client that cannot go below TLS 1.3 is refused by a server whose
    // settings stop at 1.2.
    TLSSettings only12;
    only12.support_tls1_3 = false;
    auto server = Server(only12);
    auto conn = Connect(*server, *client);
    // native() exposes the library handle, so the test can raise the client's minimum version
    // beyond what TLSClientContext offers.
    SSL_set_min_proto_version(conn->client->native(), TLS1_3_VERSION);
    EXPECT_FALSE(Handshake(*conn));
}

TEST_F(TLSSocketTest, CipherListAcceptsStandardNames) {
    TLSSettings settings;
    settings.support_tls1_3 = false;
    // One comma-separated list mixes a standard name with the SSL_ prefix and a TLS 1.3 suite
    // name. With 1.3 off, the 1.2 suite is chosen and reported under the library's name.
    settings.ssl3_ciphers = "SSL_ECDHE_RSA_WITH_AES_256_GCM_SHA384, TLS_AES_128_GCM_SHA256";
    auto server = Server(settings);
    auto client = Client(GetAdminKeyPair()->GetCertificateStr());
    auto conn = Connect(*server, *client);
    ASSERT_TRUE(Handshake(*conn)) << conn->server->ErrorText();
    EXPECT_EQ(conn->server->CipherName(), "ECDHE-RSA-AES256-GCM-SHA384");
}

TEST_F(TLSSocketTest, GarbageFailsTheHandshakeAndCostsNothingElse) {
    auto server = Server();
    // Plain HTTP, then a handshake record whose body is cut short.
    const std::string inputs[] = {
        "GET / HTTP/1.1\r\nHost: example\r\n\r\n",
        std::string("\x16\x03\x01\x00\x05\x01\x00\x00\x01\x00", 10),  // truncated hello body
    };
    for (const std::string& bytes : inputs) {
        SocketPair fds;
        std::string error;
        auto conn = server->NewServerSocket(fds.server, selector_, error);
        ASSERT_TRUE(conn);
        // A fresh server socket waits to read the client's first flight.
        EXPECT_EQ(conn->GetSocketIOState(), kMXRead);
        EXPECT_EQ(conn->Handshake(), TLSResult::kWantRead);
        ASSERT_EQ(write(fds.client, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        EXPECT_EQ(conn->Handshake(), TLSResult::kError);
        EXPECT_FALSE(conn->ErrorText().empty());
        // After the failure it asks for neither read nor write.
        EXPECT_EQ(conn->GetSocketIOState(), 0);
        // Once failed, it stays failed without touching the library again.
        size_t n;
        char buf[8];
        EXPECT_EQ(conn->Read(buf, sizeof buf, n), TLSResult::kError);
    }
    // A client that hangs up half-way fails the same way.
    {
        SocketPair fds;
        std::string error;
        auto conn = server->NewServerSocket(fds.server, selector_, error);
        // Closing the client end gives the server end-of-file in the middle of the handshake.
        close(fds.client);
        fds.client = -1;
        EXPECT_EQ(conn->Handshake(), TLSResult::kError);
    }
    // The failed attempts left nothing in the session cache, and the same context still completes
    // a normal handshake afterwards.
    EXPECT_EQ(server->SessionCacheSize(), 0);
    auto client = Client(GetAdminKeyPair()->GetCertificateStr());
    auto conn = Connect(*server, *client);
    EXPECT_TRUE(Handshake(*conn));
}

TEST_F(TLSSocketTest, DataFlowsBothWaysAndCloseIsSeen) {
    auto server = Server();
    auto client = Client(GetAdminKeyPair()->GetCertificateStr());
    auto conn = Connect(*server, *client);
    ASSERT_TRUE(Handshake(*conn));
    // Far more than a socket buffer holds, so writes must wait for reads.
    std::string big(1 << 20, '\0');
    // Multiplying by 31 varies the bytes within each 256, and the i >> 12 term shifts the pattern
    // every 4096 bytes, so a chunk delivered in the wrong place would not match.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 31 + (i >> 12));
    EXPECT_EQ(Transfer(*conn->client, *conn->server, big), big);
    EXPECT_EQ(Transfer(*conn->server, *conn->client, "HTTP/1.1 200 OK\r\n\r\n"),
              "HTTP/1.1 200 OK\r\n\r\n");

    char buf[16];
    size_t n;
    // With everything read, the server waits for readability only.
    EXPECT_EQ(conn->server->Read(buf, sizeof buf, n), TLSResult::kWantRead);
    EXPECT_EQ(conn->server->GetSocketIOState(), kMXRead);
    EXPECT_EQ(conn->client->Shutdown(), TLSResult::kOk);
    // A closing alert from the peer shows as kClosed, not as an error.
    EXPECT_EQ(conn->server->Read(buf, sizeof buf, n), TLSResult::kClosed);
}

TEST_F(TLSSocketTest, IgnoredSettingsKeepThePreviousValue) {
    TLSSettings settings;
    settings.ssl3_diffie_hellman_key_length = 3072;
    settings.ssl3_allow_rehandshake = "never";
    settings.ssl_max_handshake_message_size = 4096;
    settings.ssl3_ciphers = "ECDHE-RSA-AES128-GCM-SHA256";
    auto server = Server(settings);
    // The options are copied, because options() returns a reference that changes when new settings
    // are applied.
    const TLSOptionsInForce before = server->options();
    ASSERT_EQ(before.dh_key_length, 3072u);
    ASSERT_EQ(before.rehandshake_policy, kRehandshakeNever);

    // Every field is out of range or unknown. These are a DH length of 1536, the policy
    // "sometimes", a size one past 0xFFFFFF, a cipher list with an unknown name, an unknown curve,
    // and no protocol version at all.
    TLSSettings bad = settings;
    bad.ssl3_diffie_hellman_key_length = 1536;
    bad.ssl3_allow_rehandshake = "sometimes";
    bad.ssl_max_handshake_message_size = 0x1000000;
    bad.ssl3_ciphers = "ECDHE-RSA-AES128-GCM-SHA256:NO-SUCH-CIPHER";
    bad.ssl_elliptic_curves = "P-999";
    bad.support_tls1_2 = bad.support_tls1_3 = false;
    std::string error;
    // Refused values do not make SetGlobalTlsOptions fail; each one keeps what was in force.
    ASSERT_EQ(server->SetGlobalTlsOptions(bad, error), 0) << error;
    const TLSOptionsInForce& after = server->options();
    EXPECT_EQ(after.dh_key_length, 3072u);
    EXPECT_EQ(after.rehandshake_policy, kRehandshakeNever);
    EXPECT_EQ(after.max_handshake_message_size, 4096u);
    EXPECT_EQ(after.ciphers, before.ciphers);
    EXPECT_EQ(after.elliptic_curves, "");
    EXPECT_EQ(after.versions, before.versions);
    // The unchanged fingerprint confirms that nothing in force moved.
    EXPECT_EQ(after.Fingerprint(), before.Fingerprint());

    // The edges that are taken.
    bad.ssl3_diffie_hellman_key_length = 4096;
    // 0xFFFFFF is taken while 0x1000000 was refused, and 4096 is taken where 1536 was refused.
    bad.ssl_max_handshake_message_size = 0xFFFFFF;
    bad.ssl3_allow_rehandshake = "rfc5746";
    ASSERT_EQ(server->SetGlobalTlsOptions(bad, error), 0);
    EXPECT_EQ(server->options().dh_key_length, 4096u);
    EXPECT_EQ(server->options().max_handshake_message_size, 0xFFFFFFu);
    EXPECT_EQ(server->options().rehandshake_policy, kRehandshakeRFC5746);
    // Legacy versions lower the library's security level so that they work.
    EXPECT_GT(server->options().security_level, 0);
    // Both 1.2 and 1.3 are still off, so turning on TLS 1 leaves exactly kVersionTLS1 in force,
    // and the security level drops to 0.
    bad.support_tls1 = true;
    ASSERT_EQ(server->SetGlobalTlsOptions(bad, error), 0);
    EXPECT_EQ(server->options().versions, unsigned(kVersionTLS1));
    EXPECT_EQ(server->options().security_level, 0);
}

// Resumes the client's last session on a new connection to `server`.
bool Resumes(TLSServerContext& server, TLSClientContext& client, SSL_SESSION* session,
             const std::shared_ptr<const SSLKeySelector>& selector) {
    SocketPair fds;
    std::string error;
    auto s = server.NewServerSocket(fds.server, selector, error);
    auto c = client.NewClientSocket(fds.client, "", error);
    // The option is cleared, so the client may offer the session's ticket; then the earlier
    // session is offered for resumption.
    SSL_clear_options(c->native(), SSL_OP_NO_TICKET);
    SSL_set_session(c->native(), session);
    // Up to 50 passes, stopping once both ends are done; if either end fails, the answer is false.
    for (int i = 0; i < 50 && !(s->HandshakeDone() && c->HandshakeDone()); ++i) {
        if (c->Handshake() == TLSResult::kError || s->Handshake() == TLSResult::kError)
            return false;
    }
    // Resumption counts only when both ends report it.
    bool reused = c->SessionReused() && s->SessionReused();
    // Only sessions closed with an alert stay resumable.
    c->Shutdown();
    s->Shutdown();
    return reused;
}

TEST_F(TLSSocketTest, SessionsResumeOnlyUnderTheSameSettings) {
    // The same script runs once with the server's session cache and once with tickets sealed by
    // TicketCrypto.
    for (bool with_tickets : {false, true}) {
        SCOPED_TRACE(with_tickets ? "tickets" : "session cache");
        auto tickets = std::make_shared<TicketCrypto>();
        TicketKeyName name;
        name.fill(7);
        // The expiry is taken from the real clock, because the server is not given the test's
        // time.
        tickets->keys().AddKey(name, std::string(64, 'q'), time(nullptr) + 3600);
        TLSSettings settings;
        // Staying on TLS 1.2 keeps the session and its ticket within the handshake itself, so the
        // session can be taken right after Handshake.
        settings.support_tls1_3 = false;
        auto server = Server(settings, with_tickets ? tickets : nullptr);
        auto client = Client(GetAdminKeyPair()->GetCertificateStr());

        auto conn = Connect(*server, *client);
        SSL_clear_options(conn->client->native(), SSL_OP_NO_TICKET);
        ASSERT_TRUE(Handshake(*conn));
        // The connection is closed with an alert before the session is taken, so the session stays
        // resumable.
        conn->client->Shutdown();
        // SSL_get1_session returns a reference, which the test releases with SSL_SESSION_free.
        SSL_SESSION* session = SSL_get1_session(conn->client->native());
        ASSERT_NE(session, nullptr);
        // With tickets the session carries one; with the cache it carries none.
        EXPECT_EQ(SSL_SESSION_has_ticket(session), with_tickets ? 1 : 0);

        EXPECT_TRUE(Resumes(*server, *client, session, selector_));
        // A newer ticket key takes over sealing; the older one still opens.
        name.fill(8);
        tickets->keys().AddKey(name, std::string(64, 'r'), time(nullptr) + 3600);
        EXPECT_TRUE(Resumes(*server, *client, session, selector_));

        // The cache is emptied, and resumption is expected to fail in both modes.
        server->EmptySessionCache();
        EXPECT_EQ(server->SessionCacheSize(), 0);
        EXPECT_FALSE(Resumes(*server, *client, session, selector_));

        // A session made under other settings is not resumed either.
        auto fresh = Connect(*server, *client);
        SSL_clear_options(fresh->client->native(), SSL_OP_NO_TICKET);
        ASSERT_TRUE(Handshake(*fresh));
        fresh->client->Shutdown();
        SSL_SESSION_free(session);
        session = SSL_get1_session(fresh->client->native());
        EXPECT_TRUE(Resumes(*server, *client, session, selector_));
        // Changing the cipher list through SetGlobalTlsOptions stops sessions made under the
        // earlier settings from resuming.
        settings.ssl3_ciphers = "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384";
        std::string error;
        ASSERT_EQ(server->SetGlobalTlsOptions(settings, error), 0);
        EXPECT_FALSE(Resumes(*server, *client, session, selector_));
        SSL_SESSION_free(session);
    }
}

// A TicketCrypto with no keys is installed; handshakes still succeed at TLS 1.3 and at 1.2, and
// data still flows afterwards.
TEST_F(TLSSocketTest, TicketHookWithoutKeysStillHandshakes) {
    auto tickets = std::make_shared<TicketCrypto>();
    auto server = Server({}, tickets);
    auto client = Client(GetAdminKeyPair()->GetCertificateStr());
    for (bool tls13 : {true, false}) {
        auto conn = Connect(*server, *client);
        if (!tls13) SSL_set_max_proto_version(conn->client->native(), TLS1_2_VERSION);
        SSL_clear_options(conn->client->native(), SSL_OP_NO_TICKET);
        ASSERT_TRUE(Handshake(*conn)) << conn->server->ErrorText();
        EXPECT_EQ(Transfer(*conn->server, *conn->client, "ping"), "ping");
    }
}

// "safe" with a 60000 ms minimum interval refuses because the renegotiation follows the first
// handshake at once, while interval 0 lets safe and always pass.
TEST_F(TLSSocketTest, RenegotiationFollowsThePolicy) {
    const struct {
        const char* policy;
        unsigned interval_ms;
        bool allowed;
    } cases[] = {
        {"safe", 0, true},
        {"always", 0, true},
        {"never", 0, false},
        {"safe", 60000, false},
    };
    auto client = Client(GetAdminKeyPair()->GetCertificateStr());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.policy) + " " + std::to_string(c.interval_ms));
        TLSSettings settings;
        settings.support_tls1_3 = false;  // TLS 1.3 has no renegotiation
        settings.ssl3_allow_rehandshake = c.policy;
        settings.ssl3_min_rehandshake_interval = c.interval_ms;
        auto server = Server(settings);
        auto conn = Connect(*server, *client);
        ASSERT_TRUE(Handshake(*conn));
        // SSL_renegotiate only schedules the renegotiation; the client's Handshake calls send the
        // new hello.
        ASSERT_EQ(SSL_renegotiate(conn->client->native()), 1);
        // The server only sees the new hello when it reads.
        bool failed = false;
        char buf[16];
        size_t n;
        // The loop ends when the renegotiation completes, when either end fails, or after 50
        // passes.
        for (int i = 0; i < 50 && SSL_renegotiate_pending(conn->client->native()); ++i) {
            TLSResult k = conn->client->Handshake();
            TLSResult s = conn->server->Read(buf, sizeof buf, n);
            if (k == TLSResult::kError || s == TLSResult::kError) {
                failed = true;
                break;
            }
        }
        // Allowed means it finished with no error. A refusal shows up as an error or as a
        // renegotiation still pending.
        EXPECT_EQ(!failed && !SSL_renegotiate_pending(conn->client->native()), c.allowed);
    }
}

// A minimal TLS 1.2 ClientHello offering one suite, optionally with the
// suite value that signals secure renegotiation.
std::string ClientHello(bool signal_secure_renegotiation) {
    // A two-byte big-endian length; for example, 300 becomes 0x01 0x2C.
    auto u16 = [](size_t n) { return std::string{char(n >> 8), char(n)}; };
    std::string suites = std::string("\xc0\x2f", 2);  // ECDHE-RSA-AES128-GCM-SHA256
    if (signal_secure_renegotiation) suites += std::string("\x00\xff", 2);
    std::string ext = std::string("\x00\x0a\x00\x04\x00\x02\x00\x17", 8) +  // P-256
                      std::string("\x00\x0b\x00\x02\x01\x00", 6) +          // uncompressed points
                      std::string("\x00\x0d\x00\x04\x00\x02\x04\x01", 8);   // rsa, sha256
    // Every length prefix is computed from the bytes that follow, so changing the suites or
    // extensions needs no manual recount.
    std::string body = std::string("\x03\x03", 2) + std::string(32, '\x42') + '\0' +
                       u16(suites.size()) + suites + std::string("\x01\x00", 2) + u16(ext.size()) +
                       ext;
    std::string handshake = std::string("\x01\x00", 2) + u16(body.size()) + body;
    return std::string("\x16\x03\x01", 3) + u16(handshake.size()) + handshake;
}

TEST_F(TLSSocketTest, RFC5746PolicyRefusesClientsWithoutSecureRenegotiation) {
    const struct {
        const char* policy;
        bool signal;
        bool accepted;
    } cases[] = {
        {"rfc5746", true, true},
        {"rfc5746", false, false},
        {"safe", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.policy) + (c.signal ? " with" : " without"));
        TLSSettings settings;
        settings.ssl3_allow_rehandshake = c.policy;
        auto server = Server(settings);
        SocketPair fds;
        std::string error, hello = ClientHello(c.signal);
        auto conn = server->NewServerSocket(fds.server, selector_, error);
        // The raw hello goes straight onto the socket, with no client wrapper involved.
        ASSERT_EQ(write(fds.client, hello.data(), hello.size()), ssize_t(hello.size()));
        // Accepted: the server has answered and waits for the client's next
        // flight.
        TLSResult r = conn->Handshake();
        // One Handshake call processes the whole hello. It either refuses it or answers and waits
        // for more.
        EXPECT_EQ(r, c.accepted ? TLSResult::kWantRead : TLSResult::kError) << conn->ErrorText();
        if (!c.accepted) {
            EXPECT_EQ(conn->ErrorText(),
                      "TLS handshake failed: the client does not support secure renegotiation");
        }
    }
}

// A failed load reports the first missing file and leaves the pairs loaded earlier in place.
TEST_F(TLSSocketTest, LoadSSLKeysReportsTheFileAndKeepsThePairsHeld) {
    std::string held = GetAdminKeyPair()->CertificateDER();
    std::string error;
    EXPECT_EQ(LoadSSLKeys(root_ + "/missing", error), -1);
    EXPECT_EQ(error, "Failed to read '" + root_ +
                         "/missing/admin/etc/admin.public': No such file or directory");
    EXPECT_EQ(GetAdminKeyPair()->CertificateDER(), held);

    EXPECT_FALSE(X509_KeyPair::FromFiles(root_ + "/admin/etc/admin.public",
                                         root_ + "/other.private", error));
    // A key that does not match its certificate is refused, and the message names both files.
    EXPECT_EQ(error, "The private key in '" + root_ +
                         "/other.private' does not match the certificate in '" + root_ +
                         "/admin/etc/admin.public'");
    // A key file given as the certificate fails while parsing the chain; a certificate given as
    // the key fails while parsing the key.
    EXPECT_FALSE(
        X509_KeyPair::FromFiles(root_ + "/other.private", root_ + "/other.private", error));
    EXPECT_NE(error.find("Failed to parse the certificate chain in"), std::string::npos) << error;
    EXPECT_FALSE(X509_KeyPair::FromFiles(root_ + "/other.public", root_ + "/other.public", error));
    EXPECT_NE(error.find("Failed to parse the private key in"), std::string::npos) << error;
}

}  // namespace
}  // namespace vorn
