/*
 * Wraps one library connection object for each socket and maps every library result onto a
 * TLSResult plus the events the caller should wait for. Handshake, Read, Write and Shutdown each
 * clear the error queue and errno, make one library call, and hand its return code to Finish.
 * Finish records want_, sets the sticky failed_ flag and keeps the first error text. The static
 * callbacks find their TLSSocket through the app data set in the constructor, and find the
 * context's rules through GetContextData. OnClientHello enforces the renegotiation policy and has
 * the selector choose a key pair by server name, OnInfo counts finished handshakes for the
 * interval check, and VerifyPinned accepts only the pinned leaf certificate.
 */
#include "tls/tls_socket.h"

#include <openssl/err.h>
#include <openssl/tls1.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>

#include "foundation/multiplexer.h"
#include "tls/context_data.h"
#include "tls/openssl_util.h"
#include "tls/ssl_key_selector.h"

namespace vorn {

using tls_internal::ClientContextData;
using tls_internal::ServerContextData;
using tls_internal::TakeErrorText;

// "unknown" is returned only for values outside the enum.
const char* TLSResultName(TLSResult result) {
    switch (result) {
        case TLSResult::kOk:
            return "ok";
        case TLSResult::kWantRead:
            return "want-read";
        case TLSResult::kWantWrite:
            return "want-write";
        case TLSResult::kClosed:
            return "closed";
        case TLSResult::kError:
            return "error";
    }
    return "unknown";
}

// A server first waits for the client's hello and a client first sends its own, hence the initial
// want_. The app data is how every callback finds this object.
TLSSocket::TLSSocket(::SSL* ssl, int fd, bool server)
    : ssl_(ssl), fd_(fd), server_(server), want_(server ? kMXRead : kMXWrite) {
    SSL_set_app_data(ssl_, this);
}

// Only the library object is freed; the descriptor is left to the caller.
TLSSocket::~TLSSocket() {
    SSL_free(ssl_);
}

// A return of 1 means success for every call this wraps. errno is saved before SSL_get_error and
// the error-text calls, which may change it.
TLSResult TLSSocket::Finish(int ret, bool handshaking) {
    if (ret == 1) {
        want_ = 0;
        return TLSResult::kOk;
    }
    int saved_errno = errno;
    int code = SSL_get_error(ssl_, ret);
    switch (code) {
        case SSL_ERROR_WANT_READ:
            want_ = kMXRead;
            return TLSResult::kWantRead;
        case SSL_ERROR_WANT_WRITE:
            want_ = kMXWrite;
            return TLSResult::kWantWrite;
        // The peer's closing alert ends a data operation as kClosed, but during a handshake it
        // falls through to the failure path.
        case SSL_ERROR_ZERO_RETURN:
            want_ = 0;
            if (!handshaking) return TLSResult::kClosed;
            break;
        default:
            break;
    }
    // From here on every operation returns kError without calling the library.
    failed_ = true;
    want_ = 0;
    std::string reason;
    // A system-call failure with an empty error queue is a transport failure. An errno of 0 means
    // the stream ended without a closing alert.
    if (code == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
        reason = saved_errno != 0 ? std::strerror(saved_errno) : "connection closed by the peer";
    } else {
        reason = TakeErrorText("protocol error");
    }
    ERR_clear_error();
    // A callback may already have said more precisely what went wrong.
    if (error_.empty()) error_ = (handshaking ? "TLS handshake failed: " : "TLS error: ") + reason;
    return TLSResult::kError;
}

TLSResult TLSSocket::Handshake() {
    if (failed_) return TLSResult::kError;
    // A renegotiation this side asked for has not started yet.
    if (SSL_is_init_finished(ssl_) && !SSL_renegotiate_pending(ssl_)) {
        want_ = 0;
        return TLSResult::kOk;
    }
    ERR_clear_error();
    // errno is zeroed so that Finish does not report a value left over from an earlier call.
    errno = 0;
    return Finish(SSL_do_handshake(ssl_), true);
}

TLSResult TLSSocket::Read(void* buffer, size_t size, size_t& got) {
    got = 0;
    if (failed_) return TLSResult::kError;
    // This is taken before the call, which may complete the handshake. It decides whether a zero
    // return is treated as a close or a handshake failure.
    bool handshaking = !SSL_is_init_finished(ssl_);
    ERR_clear_error();
    errno = 0;
    return Finish(SSL_read_ex(ssl_, buffer, size, &got), handshaking);
}

TLSResult TLSSocket::Write(const void* data, size_t size, size_t& written) {
    written = 0;
    if (failed_) return TLSResult::kError;
    bool handshaking = !SSL_is_init_finished(ssl_);
    ERR_clear_error();
    errno = 0;
    TLSResult r = Finish(SSL_write_ex(ssl_, data, size, &written), handshaking);
    // Writing after the peer's closing alert is a failure, not an end.
    if (r == TLSResult::kClosed) {
        failed_ = true;
        error_ = "TLS error: the peer has closed the connection";
        return TLSResult::kError;
    }
    return r;
}

TLSResult TLSSocket::Shutdown() {
    if (failed_) return TLSResult::kError;
    // Before the handshake has finished there is nothing to close politely.
    if (!SSL_is_init_finished(ssl_)) {
        want_ = 0;
        return TLSResult::kOk;
    }
    ERR_clear_error();
    errno = 0;
    // SSL_shutdown returns 1 when both alerts have been exchanged and 0 when only this side's has
    // been sent. Both count as done.
    int ret = SSL_shutdown(ssl_);
    // 0: our alert is out and the peer's has not arrived; we do not wait.
    if (ret >= 0) {
        want_ = 0;
        return TLSResult::kOk;
    }
    TLSResult r = Finish(ret, false);
    // A closing alert from the peer is what a shutdown expects, so kClosed becomes kOk.
    return r == TLSResult::kClosed ? TLSResult::kOk : r;
}

bool TLSSocket::HandshakeDone() const {
    return SSL_is_init_finished(ssl_) == 1;
}

size_t TLSSocket::Pending() const {
    // Zero and negative counts both give 0.
    int n = SSL_pending(ssl_);
    return n > 0 ? size_t(n) : 0;
}

std::string TLSSocket::Version() const {
    // Before the handshake finishes, the result is "" (and 0 in VersionNumber) rather than the
    // version of the method in use.
    return HandshakeDone() ? SSL_get_version(ssl_) : "";
}

int TLSSocket::VersionNumber() const {
    return HandshakeDone() ? SSL_version(ssl_) : 0;
}

std::string TLSSocket::CipherName() const {
    // This is "" until a cipher has been negotiated.
    const SSL_CIPHER* c = SSL_get_current_cipher(ssl_);
    return c != nullptr ? SSL_CIPHER_get_name(c) : "";
}

bool TLSSocket::SessionReused() const {
    return SSL_session_reused(ssl_) == 1;
}

std::string TLSSocket::PeerCertificateDER() const {
    X509* cert = SSL_get0_peer_certificate(ssl_);
    return cert != nullptr ? tls_internal::CertificateDER(cert) : "";
}

namespace {

// Reads a big-endian 16-bit value: bytes {0x01, 0x02} give 0x0102.
uint16_t U16(const unsigned char* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

// The host name of a server_name extension body, "" when there is none.
std::string HostName(const unsigned char* p, size_t len) {
    // The 2-byte list length must account for exactly the rest of the body: a 14-byte body needs
    // 12. Each entry is a type byte, a 2-byte length and the name. The first host_name entry is
    // returned, and an entry that overruns the body gives "".
    if (len < 2 || U16(p) != len - 2) return "";
    p += 2;
    len -= 2;
    while (len >= 3) {
        unsigned type = p[0];
        size_t n = U16(p + 1);
        p += 3;
        len -= 3;
        if (n > len) return "";
        if (type == TLSEXT_NAMETYPE_host_name)
            return std::string(reinterpret_cast<const char*>(p), n);
        p += n;
        len -= n;
    }
    return "";
}

// Whether the hello signals support for secure renegotiation: the
// renegotiation_info extension or the empty-renegotiation-info suite value.
bool SignalsSecureRenegotiation(::SSL* ssl) {
    const unsigned char* p;
    size_t len;
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_renegotiate, &p, &len) == 1) return true;
    // The offered suites are 2 bytes each, so the bytes are scanned in pairs.
    len = SSL_client_hello_get0_ciphers(ssl, &p);
    for (size_t i = 0; i + 1 < len; i += 2)
        if (p[i] == 0x00 && p[i + 1] == 0xFF) return true;
    return false;
}

// Whether the hello offers TLS 1.3, where renegotiation does not exist.
bool OffersTLS13(::SSL* ssl) {
    const unsigned char* p;
    size_t len;
    // The body is one length byte followed by 2-byte versions. For {4, 0x03, 0x04, 0x03, 0x03}, n
    // is 4 and the entries at offsets 1 and 3 are checked.
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_versions, &p, &len) != 1 || len < 1)
        return false;
    size_t n = p[0];
    if (n + 1 > len) return false;
    for (size_t i = 1; i + 1 <= n; i += 2)
        if (U16(p + i) == TLS1_3_VERSION) return true;
    return false;
}

}  // namespace

int TLSSocket::OnClientHello(::SSL* ssl, int* alert, void*) {
    // The app data is null for a connection this class did not make, and the rules are null when
    // the context is not a server's. Either case aborts the handshake.
    auto* self = static_cast<TLSSocket*>(SSL_get_app_data(ssl));
    auto* rules =
        dynamic_cast<ServerContextData*>(tls_internal::GetContextData(SSL_get_SSL_CTX(ssl)));
    if (self == nullptr || rules == nullptr) {
        *alert = SSL_AD_INTERNAL_ERROR;
        return SSL_CLIENT_HELLO_ERROR;
    }
    // A finished handshake already on this connection makes this hello a renegotiation. The
    // interval check applies under every policy, while "never" refuses outright.
    if (self->handshakes_done_ > 0) {
        // Each handshake costs the server far more than the client; the
        // minimum interval keeps a client from spending our time in a loop.
        auto since = std::chrono::steady_clock::now() - self->last_handshake_;
        if (rules->rehandshake_policy == kRehandshakeNever ||
            since < std::chrono::milliseconds(rules->min_rehandshake_interval_ms)) {
            self->error_ = "TLS handshake failed: renegotiation refused";
            *alert = SSL_AD_NO_RENEGOTIATION;
            return SSL_CLIENT_HELLO_ERROR;
        }
    } else if (rules->rehandshake_policy == kRehandshakeRFC5746 && !OffersTLS13(ssl) &&
               !SignalsSecureRenegotiation(ssl)) {
        self->error_ = "TLS handshake failed: the client does not support secure renegotiation";
        *alert = SSL_AD_HANDSHAKE_FAILURE;
        return SSL_CLIENT_HELLO_ERROR;
    }
    const unsigned char* p;
    size_t len;
    // The name is cleared at every hello, so a renegotiating hello without a name does not keep
    // the old one.
    self->server_name_.clear();
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &p, &len) == 1)
        self->server_name_ = HostName(p, len);
    // The handshake fails when there is no selector or the selector returns anything other than 0.
    if (!self->selector_ || self->selector_->SSL_HaveClientHello(ssl, self->server_name_) != 0) {
        self->error_ = "TLS handshake failed: no usable key pair for this connection";
        *alert = SSL_AD_INTERNAL_ERROR;
        return SSL_CLIENT_HELLO_ERROR;
    }
    return SSL_CLIENT_HELLO_SUCCESS;
}

void TLSSocket::OnInfo(const ::SSL* ssl, int where, int) {
    // Only the end of a handshake is counted; all other events return here.
    if ((where & SSL_CB_HANDSHAKE_DONE) == 0) return;
    auto* self = static_cast<TLSSocket*>(SSL_get_app_data(ssl));
    if (self == nullptr) return;
    ++self->handshakes_done_;
    self->last_handshake_ = std::chrono::steady_clock::now();
}

// A certificate is accepted only when the leaf's DER equals the pinned bytes exactly; on a match 1
// is returned with no further chain check. An empty pin rejects every certificate.
int TLSSocket::VerifyPinned(X509_STORE_CTX* store, void*) {
    auto* ssl = static_cast<::SSL*>(
        X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* pin =
        ssl != nullptr
            ? dynamic_cast<ClientContextData*>(tls_internal::GetContextData(SSL_get_SSL_CTX(ssl)))
            : nullptr;
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (pin != nullptr && leaf != nullptr && !pin->pinned_der.empty() &&
        tls_internal::CertificateDER(leaf) == pin->pinned_der)
        return 1;
    // The error code set here is the one the library reports for the rejected certificate.
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    if (auto* self = ssl != nullptr ? static_cast<TLSSocket*>(SSL_get_app_data(ssl)) : nullptr)
        self->error_ = "TLS handshake failed: the server's certificate is not the expected one";
    return 0;
}

}  // namespace vorn
