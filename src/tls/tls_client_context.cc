/*
 * Builds one client TLS context that accepts a single pinned server certificate and makes
 * per-descriptor client connections from it. Create turns the pin into DER and configures the
 * context with no tickets, no session cache, and peer checking handed to TLSSocket::VerifyPinned.
 * It then attaches the DER to the context as ClientContextData. NewClientSocket makes one SSL per
 * descriptor from that context and sets it to connect, so the first read or write starts the
 * handshake.
 */
#include "tls/tls_client_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "foundation/base64.h"
#include "tls/context_data.h"
#include "tls/x509_key_pair.h"

namespace vorn {

using tls_internal::TakeErrorText;

namespace {

// The DER of a certificate given as PEM or as Base64 of its DER; "" when it
// is neither.
std::string PinnedDER(std::string_view text) {
    // Text containing a PEM header is parsed as PEM; anything else must decode as padded Base64
    // whose bytes parse as one DER certificate. Any failed step leaves `cert` null, and the result
    // is then empty.
    tls_internal::X509Ptr cert;
    if (text.find("-----BEGIN") != std::string_view::npos) {
        tls_internal::BIOPtr bio(BIO_new_mem_buf(text.data(), int(text.size())));
        if (bio) cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    } else {
        std::string der;
        if (Base64Decode(text, der, kBase64Padded)) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
            cert.reset(d2i_X509(nullptr, &p, long(der.size())));
        }
    }
    // A failed parse leaves entries on the thread's error queue; clearing them keeps a later
    // TakeErrorText from reporting this parse as a library failure.
    ERR_clear_error();
    return cert ? tls_internal::CertificateDER(cert.get()) : "";
}

}  // namespace

std::unique_ptr<TLSClientContext> TLSClientContext::Create(std::string_view pinned_certificate,
                                                           const X509_KeyPair* client_pair,
                                                           std::string& error) {
    std::string der = PinnedDER(pinned_certificate);
    if (der.empty()) {
        error = "The expected server certificate could not be read";
        return nullptr;
    }
    std::unique_ptr<TLSClientContext> self(new TLSClientContext);
    // Only errors raised by SSL_CTX_new should reach TakeErrorText below.
    ERR_clear_error();
    self->ctx_.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX* c = self->ctx_.get();
    if (c == nullptr) {
        error = "Could not create a TLS context: " + TakeErrorText("out of memory");
        return nullptr;
    }
    // With tickets and the session cache both off, the client never offers a saved session, so
    // every handshake is full and the server's certificate is presented each time.
    SSL_CTX_set_options(c, SSL_OP_NO_COMPRESSION | SSL_OP_NO_TICKET);
    SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                            SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
    // The cert verify callback replaces the library's own chain verification, so VerifyPinned's
    // answer alone decides, and SSL_VERIFY_PEER makes a rejection end the handshake.
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(c, TLSSocket::VerifyPinned, nullptr);
    if (client_pair != nullptr && client_pair->SetAsClientKeyPair(c) != 0) {
        error = "The client key pair could not be used";
        return nullptr;
    }
    // On any failed return `self` owns the context, so it is freed with it.
    auto* data = new tls_internal::ClientContextData;
    data->pinned_der = std::move(der);
    if (!tls_internal::AttachContextData(c, data)) {
        error = "Could not create a TLS context: " + TakeErrorText("out of memory");
        return nullptr;
    }
    return self;
}

std::unique_ptr<TLSSocket> TLSClientContext::NewClientSocket(int fd, std::string_view server_name,
                                                             std::string& error) {
    ERR_clear_error();
    ::SSL* ssl = SSL_new(ctx_.get());
    // A copy is needed because the server-name call takes a NUL-terminated string.
    std::string name(server_name);
    if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1 ||
        (!name.empty() && SSL_set_tlsext_host_name(ssl, name.c_str()) != 1)) {
        // SSL_free accepts null, so this one cleanup serves all three failures.
        SSL_free(ssl);
        error = "Could not create a TLS connection: " + TakeErrorText("out of memory");
        return nullptr;
    }
    SSL_set_connect_state(ssl);
    return std::unique_ptr<TLSSocket>(new TLSSocket(ssl, fd, false));
}

}  // namespace vorn
