// Small helpers shared by the TLS layer: owning pointers for the library's
// objects, the library's error queue as text, and heap data that travels
// with a library context. Not part of the layer's public interface.
#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

namespace vorn::tls_internal {

struct FreeX509 {
    void operator()(X509* p) const { X509_free(p); }
};
struct FreePKey {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct FreeBIO {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct FreeSSLCtx {
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct FreeCipherCtx {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

using X509Ptr = std::unique_ptr<X509, FreeX509>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, FreePKey>;
using BIOPtr = std::unique_ptr<BIO, FreeBIO>;
using SSLCtxPtr = std::unique_ptr<SSL_CTX, FreeSSLCtx>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, FreeCipherCtx>;

// Empties the calling thread's error queue and returns the reason of the
// earliest entry, or `fallback` when the queue was empty. The earliest entry
// is the cause; later ones only say where it surfaced.
std::string TakeErrorText(std::string_view fallback);

// Heap data owned by an SSL_CTX: freed by the library when the last
// reference to the context goes, so connections made from a context keep
// its rules even after their creator has moved on to a newer context.
struct ContextData {
    virtual ~ContextData() = default;
};
// Hands `data` to `ctx` (which then owns it). Returns false when the library
// could not store it; `data` is deleted in that case.
bool AttachContextData(SSL_CTX* ctx, ContextData* data);
ContextData* GetContextData(const SSL_CTX* ctx);

// DER encoding of a certificate ("" when it cannot be encoded).
std::string CertificateDER(X509* cert);

}  // namespace vorn::tls_internal
