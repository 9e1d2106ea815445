// The TLS form of an accepted socket as the HTTP layer drives it: through
// Read, Write, GetSocketIOState and HasPendingInput only, against a client
// wrapper on the other end of a non-blocking socket pair.
#include "tls/tls_network_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/multiplexer.h"
#include "tls/ssl_key_selector.h"
#include "tls/tls_client_context.h"
#include "tls/tls_server_context.h"
#include "tls/x509_key_pair.h"

namespace vorn {
namespace {

class TLSNetworkSocketTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        signal(SIGPIPE, SIG_IGN);
        char tmpl[] = "/tmp/vorn-tlsns-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        for (const char* base : {"/admin/etc/admin", "/brix/etc/control/control"}) {
            std::string path = root_ + base;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::string cmd =
                "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=t"
                " -keyout '" +
                path + ".private' -out '" + path + ".public' 2>/dev/null";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        }
        std::string error;
        ASSERT_EQ(LoadSSLKeys(root_, error), 0) << error;
        selector_ = std::make_shared<SSLKeySelector>(*GetAdminKeyPair(), *GetControlKeyPair());
        server_ctx_ = TLSServerContext::Create(TLSSettings{}, nullptr, error).release();
        client_ctx_ =
            TLSClientContext::Create(GetAdminKeyPair()->GetCertificateStr(), nullptr, error)
                .release();
        ASSERT_TRUE(server_ctx_ && client_ctx_) << error;
    }
    static void TearDownTestSuite() {
        delete server_ctx_;
        delete client_ctx_;
        selector_.reset();
        FreeSSLKeys();
        std::filesystem::remove_all(root_);
    }

    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        client_fd_ = fds[1];
        std::string error;
        server_ = TLSNetworkSocket::NewServerSocket(fds[0], *server_ctx_, selector_, error);
        client_ = client_ctx_->NewClientSocket(client_fd_, "", error);
        ASSERT_TRUE(server_ && client_) << error;
    }
    void TearDown() override {
        client_.reset();
        server_.reset();
        close(client_fd_);
    }

    // Drives the handshake from both ends, the server only through Read as
    // the HTTP layer does; true when the server's Read stops blocking on it.
    bool Handshake() {
        char c;
        for (int i = 0; i < 100; ++i) {
            client_->Handshake();
            ssize_t n = server_->Read(&c, 1);
            if (n == NetworkSocket::kError) return false;
            if (client_->HandshakeDone() && server_->tls().HandshakeDone()) return true;
        }
        return false;
    }

    // Everything the client sends, read by the server in `chunk` bytes,
    // both ends pumped in turn.
    std::string Send(const std::string& data, size_t chunk) {
        size_t sent = 0;
        std::string got;
        std::vector<char> buf(chunk);
        for (int i = 0; i < 10000 && got.size() < data.size(); ++i) {
            size_t n = 0;
            if (sent < data.size() &&
                client_->Write(data.data() + sent, data.size() - sent, n) == TLSResult::kOk)
                sent += n;
            ssize_t r;
            while ((r = server_->Read(buf.data(), chunk)) > 0) got.append(buf.data(), size_t(r));
            if (r != NetworkSocket::kWouldBlock) break;
        }
        return got;
    }

    static inline std::string root_;
    static inline std::shared_ptr<const SSLKeySelector> selector_;
    static inline TLSServerContext* server_ctx_ = nullptr;
    static inline TLSClientContext* client_ctx_ = nullptr;

    int client_fd_ = -1;
    std::unique_ptr<TLSNetworkSocket> server_;
    std::unique_ptr<TLSSocket> client_;
};

TEST_F(TLSNetworkSocketTest, HandshakeThenBytesBothWays) {
    EXPECT_TRUE(server_->IsTLS());
    char c;
    // Nothing from the client yet: the read waits, for readability.
    EXPECT_EQ(server_->Read(&c, 1), NetworkSocket::kWouldBlock);
    EXPECT_EQ(server_->GetSocketIOState(kMXRead), kMXRead);
    EXPECT_EQ(server_->GetSocketIOState(0), 0);
    ASSERT_TRUE(Handshake()) << server_->ErrorText() << client_->ErrorText();

    // Read in small pieces: what the record still holds is pending input
    // that the descriptor will never signal.
    std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ssize_t n = server_->Read(&c, 1);
    EXPECT_EQ(n, NetworkSocket::kWouldBlock);
    EXPECT_FALSE(server_->HasPendingInput());
    size_t written = 0;
    ASSERT_EQ(client_->Write(request.data(), request.size(), written), TLSResult::kOk);
    char head[5];
    ASSERT_EQ(server_->Read(head, sizeof head), ssize_t(sizeof head));
    EXPECT_TRUE(server_->HasPendingInput());
    std::string rest(64, '\0');
    n = server_->Read(rest.data(), rest.size());
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(head, sizeof head) + rest.substr(0, size_t(n)), request);
    EXPECT_FALSE(server_->HasPendingInput());

    // A large body crosses several records.
    std::string body(100000, 'x');
    for (size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i % 26);
    EXPECT_TRUE(Send(body, 3000) == body);

    std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(server_->Write(response.data(), response.size()), ssize_t(response.size()));
    std::string got(response.size(), '\0');
    size_t read = 0;
    ASSERT_EQ(client_->Read(got.data(), got.size(), read), TLSResult::kOk);
    EXPECT_EQ(got.substr(0, read), response);
    EXPECT_EQ(server_->GetSocketIOState(kMXBoth), kMXBoth);
}

TEST_F(TLSNetworkSocketTest, PeerClosingEndsTheStream) {
    ASSERT_TRUE(Handshake());
    EXPECT_EQ(client_->Shutdown(), TLSResult::kOk);
    char c;
    EXPECT_EQ(server_->Read(&c, 1), 0);

    // Without a closing alert the end of the stream is an end too.
    TearDown();
    SetUp();
    ASSERT_TRUE(Handshake());
    shutdown(client_fd_, SHUT_WR);
    EXPECT_EQ(server_->Read(&c, 1), 0);
}

TEST_F(TLSNetworkSocketTest, PlainHTTPInsteadOfAHandshakeFailsOnce) {
    unsigned long before = TLSNetworkSocket::HandshakeFailures();
    std::string junk = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(write(client_fd_, junk.data(), junk.size()), ssize_t(junk.size()));
    char c;
    EXPECT_EQ(server_->Read(&c, 1), NetworkSocket::kError);
    EXPECT_NE(server_->ErrorText().find("TLS handshake failed"), std::string::npos)
        << server_->ErrorText();
    EXPECT_EQ(TLSNetworkSocket::HandshakeFailures(), before + 1);
    // The socket stays failed and asks for nothing beyond what the caller
    // wants (the caller closes it); no further failure is counted.
    EXPECT_EQ(server_->Read(&c, 1), NetworkSocket::kError);
    EXPECT_EQ(server_->Write("x", 1), NetworkSocket::kError);
    EXPECT_EQ(TLSNetworkSocket::HandshakeFailures(), before + 1);
    EXPECT_FALSE(server_->HasPendingInput());
}

TEST_F(TLSNetworkSocketTest, AHandshakeFlightThatCannotBeSentWaitsForWritability) {
    // The client's hello is on its way, and the server's side of the pair
    // cannot take another byte.
    client_->Handshake();
    std::string fill(4096, 'f');
    while (write(server_->fd(), fill.data(), fill.size()) > 0) {
    }
    char c;
    EXPECT_EQ(server_->Read(&c, 1), NetworkSocket::kWouldBlock);
    EXPECT_EQ(server_->GetSocketIOState(kMXRead), kMXWrite);

    // Room again: the same read sends the flight and waits for the client.
    char sink[65536];
    while (read(client_fd_, sink, sizeof sink) > 0) {
    }
    EXPECT_EQ(server_->Read(&c, 1), NetworkSocket::kWouldBlock);
    EXPECT_EQ(server_->GetSocketIOState(kMXRead), kMXRead);
}

}  // namespace
}  // namespace vorn
