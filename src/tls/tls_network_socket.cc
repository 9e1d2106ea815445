#include "tls/tls_network_socket.h"

#include <openssl/ssl.h>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/multiplexer.h"
#include "tls/tls_client_context.h"
#include "tls/tls_server_context.h"

namespace vorn {

namespace {

unsigned long g_failures = 0;
int64_t g_last_logged = -1;
unsigned long g_unlogged = 0;

// Anyone can open connections and send garbage, so a failed handshake is
// ordinary: it is worth a line at the quietest level, and never more than
// one a second, so that a flood cannot fill the log.
void LogHandshakeFailure(const std::string& peer, const std::string& reason) {
    ++g_failures;
    int64_t now = Clock::Coarse();
    if (now == g_last_logged) {
        ++g_unlogged;
        return;
    }
    std::string text = "TLS connection from " + peer + " failed: " + reason;
    if (g_unlogged > 0)
        text += " (" + std::to_string(g_unlogged) + " more failed handshakes not logged)";
    g_last_logged = now;
    g_unlogged = 0;
    Error(INFO, text, "sslhandshakefail");
}

}  // namespace

std::unique_ptr<TLSNetworkSocket> TLSNetworkSocket::NewServerSocket(
    int fd, TLSServerContext& context, std::shared_ptr<const SSLKeySelector> selector,
    std::string& error) {
    std::unique_ptr<TLSNetworkSocket> s(new TLSNetworkSocket(fd));
    s->tls_ = context.NewServerSocket(fd, std::move(selector), error);
    if (!s->tls_) return nullptr;
    s->handshake_wants_ = kMXRead;
    s->read_wants_ = kMXRead;
    s->write_wants_ = kMXWrite;
    return s;
}

std::unique_ptr<TLSNetworkSocket> TLSNetworkSocket::NewClientSocket(int fd,
                                                                    TLSClientContext& context,
                                                                    std::string_view server_name,
                                                                    std::string& error) {
    std::unique_ptr<TLSNetworkSocket> s(new TLSNetworkSocket(fd));
    s->tls_ = context.NewClientSocket(fd, server_name, error);
    if (!s->tls_) return nullptr;
    s->client_ = true;
    s->handshake_wants_ = kMXWrite;
    s->read_wants_ = kMXRead;
    s->write_wants_ = kMXWrite;
    return s;
}

TLSNetworkSocket::~TLSNetworkSocket() {
    // The HTTP layer closes the descriptor before it lets go of the socket,
    // and the number may belong to another connection by now, so no
    // closing alert can be sent here. A connection that ended without a
    // TLS error is marked closed without one, which keeps its session
    // resumable for the client's next connection.
    if (tls_ && handshake_done_ && !failed_) {
        SSL_set_quiet_shutdown(tls_->native(), 1);
        SSL_shutdown(tls_->native());
    }
}

unsigned long TLSNetworkSocket::HandshakeFailures() {
    return g_failures;
}

bool TLSNetworkSocket::HandshakeDone(ssize_t& result) {
    if (failed_ || fd_ < 0) {
        result = kError;
        return false;
    }
    if (handshake_done_) return true;
    switch (tls_->Handshake()) {
        case TLSResult::kOk:
            handshake_done_ = true;
            return true;
        case TLSResult::kWantRead:
            handshake_wants_ = kMXRead;
            result = kWouldBlock;
            return false;
        case TLSResult::kWantWrite:
            handshake_wants_ = kMXWrite;
            result = kWouldBlock;
            return false;
        default:
            failed_ = true;
            error_ = tls_->ErrorText();
            if (!client_) LogHandshakeFailure(PeerAddress(), error_);
            result = kError;
            return false;
    }
}

ssize_t TLSNetworkSocket::NotDone(TLSResult r, int& blocked_on) {
    switch (r) {
        case TLSResult::kWantRead:
            blocked_on = kMXRead;
            return kWouldBlock;
        case TLSResult::kWantWrite:
            blocked_on = kMXWrite;
            return kWouldBlock;
        case TLSResult::kClosed:
            return 0;
        default:
            failed_ = true;
            error_ = tls_->ErrorText();
            return kError;
    }
}

ssize_t TLSNetworkSocket::Read(char* buf, size_t len) {
    ssize_t result = 0;
    if (!HandshakeDone(result)) return result;
    size_t got = 0;
    TLSResult r = tls_->Read(buf, len, got);
    if (r == TLSResult::kOk) {
        read_wants_ = kMXRead;
        return ssize_t(got);
    }
    return NotDone(r, read_wants_);
}

ssize_t TLSNetworkSocket::Write(const char* buf, size_t len) {
    ssize_t result = 0;
    if (!HandshakeDone(result)) return result;
    size_t written = 0;
    TLSResult r = tls_->Write(buf, len, written);
    if (r == TLSResult::kOk) {
        write_wants_ = kMXWrite;
        return ssize_t(written);
    }
    // Writing after the peer's closing alert is a failure (TLSSocket never
    // answers kClosed to a write, but a zero must not look like progress).
    if (r == TLSResult::kClosed) r = TLSResult::kError;
    return NotDone(r, write_wants_);
}

int TLSNetworkSocket::GetSocketIOState(int wanted) const {
    if (failed_ || wanted == 0) return wanted;
    // Until the handshake is done, whatever the caller wants to do waits
    // for the handshake's next step.
    if (!handshake_done_) return handshake_wants_;
    int events = 0;
    if (wanted & kMXRead) events |= read_wants_;
    if (wanted & kMXWrite) events |= write_wants_;
    return events;
}

bool TLSNetworkSocket::HasPendingInput() const {
    // Decrypted bytes not yet taken raise no readiness on the descriptor.
    // Records are read from the descriptor one at a time (no read-ahead),
    // so any later record still waits in the kernel and does raise it; a
    // partly received record must not count here, or a slow client would
    // keep the caller polling.
    return !failed_ && handshake_done_ && tls_->Pending() > 0;
}

}  // namespace vorn
