/*
 * Loads a certificate chain and its private key from PEM text or files into an X509_KeyPair, which
 * holds one reference to each library object. It checks that the key matches the first certificate
 * and installs the pair on a server connection or a client context. The first certificate in the
 * PEM text becomes the leaf, and the rest become the chain sent with it. LoadSSLKeys reads two
 * pairs from fixed paths under a root directory into file-level globals. GetAdminKeyPair and
 * GetControlKeyPair return these, and FreeSSLKeys releases them.
 */
#include "tls/x509_key_pair.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>

#include "foundation/base64.h"
#include "foundation/file_io.h"
#include "tls/openssl_util.h"

namespace vorn {

using tls_internal::BIOPtr;
using tls_internal::PKeyPtr;
using tls_internal::TakeErrorText;
using tls_internal::X509Ptr;

namespace {

int ReadFile(const std::string& path, std::string& out, std::string& error) {
    if (ReadWholeFile(path, out) == 0) return 0;
    // The message relies on ReadWholeFile leaving errno set when it fails.
    error = "Failed to read '" + path + "': " + std::strerror(errno);
    return -1;
}

// Keys are never encrypted on disk; refusing a passphrase keeps the library
// from asking on the terminal, which would block the daemon.
int NoPassphrase(char*, int, int, void*) {
    return -1;
}

BIOPtr MemoryBIO(std::string_view text) {
    // The BIO reads the text in place without copying it, so the viewed memory must outlive the
    // BIO; in Parse both live to the end of the call.
    return BIOPtr(BIO_new_mem_buf(text.data(), int(text.size())));
}

}  // namespace

// The object takes over the one reference each argument carries.
X509_KeyPair::X509_KeyPair(X509* cert, STACK_OF(X509) * chain, EVP_PKEY* key)
    : cert_(cert), chain_(chain), key_(key) {}

// A copy shares the same objects. It raises their reference counts, and X509_chain_up_ref makes a
// new stack whose certificates are each up-referenced.
X509_KeyPair::X509_KeyPair(const X509_KeyPair& other)
    : cert_(other.cert_), chain_(X509_chain_up_ref(other.chain_)), key_(other.key_) {
    X509_up_ref(cert_);
    EVP_PKEY_up_ref(key_);
}

X509_KeyPair::~X509_KeyPair() {
    X509_free(cert_);
    sk_X509_pop_free(chain_, X509_free);
    EVP_PKEY_free(key_);
}

std::unique_ptr<X509_KeyPair> X509_KeyPair::FromFiles(const std::string& public_path,
                                                      const std::string& private_path,
                                                      std::string& error) {
    std::string chain_pem, key_pem;
    // Each ReadFile failure has already filled `error`.
    if (ReadFile(public_path, chain_pem, error) != 0) return nullptr;
    if (ReadFile(private_path, key_pem, error) != 0) return nullptr;
    auto pair = Parse(chain_pem, key_pem, "'" + public_path + "'", "'" + private_path + "'", error);
    // Private key text is not left lying around in freed memory.
    OPENSSL_cleanse(key_pem.data(), key_pem.size());
    return pair;
}

std::unique_ptr<X509_KeyPair> X509_KeyPair::FromPEM(std::string_view chain_pem,
                                                    std::string_view key_pem, std::string_view what,
                                                    std::string& error) {
    // The same `what` names both the chain and the key in messages.
    return Parse(chain_pem, key_pem, what, what, error);
}

std::unique_ptr<X509_KeyPair> X509_KeyPair::Parse(std::string_view chain_pem,
                                                  std::string_view key_pem,
                                                  std::string_view chain_name,
                                                  std::string_view key_name, std::string& error) {
    ERR_clear_error();
    BIOPtr chain_bio = MemoryBIO(chain_pem);
    BIOPtr key_bio = MemoryBIO(key_pem);
    STACK_OF(X509)* chain = sk_X509_new_null();
    if (!chain_bio || !key_bio || chain == nullptr) {
        // sk_X509_free accepts null, so this is correct whichever allocation failed.
        sk_X509_free(chain);
        error = "Out of memory reading " + std::string(chain_name);
        return nullptr;
    }
    X509Ptr leaf;
    // The first certificate read becomes the leaf, and each later one is pushed onto the chain in
    // file order.
    while (X509* cert = PEM_read_bio_X509(chain_bio.get(), nullptr, NoPassphrase, nullptr)) {
        if (!leaf) {
            leaf.reset(cert);
        } else if (sk_X509_push(chain, cert) == 0) {
            X509_free(cert);
            sk_X509_pop_free(chain, X509_free);
            error = "Out of memory reading " + std::string(chain_name);
            return nullptr;
        }
    }
    // Running out of input ends the loop with "no start line"; anything
    // else is a damaged certificate.
    unsigned long last = ERR_peek_last_error();
    // A file of two certificates ends cleanly with "no start line", while truncated base64 leaves
    // a different error and is refused.
    bool clean_end = last == 0 || (ERR_GET_LIB(last) == ERR_LIB_PEM &&
                                   ERR_GET_REASON(last) == PEM_R_NO_START_LINE);
    if (!leaf || !clean_end) {
        sk_X509_pop_free(chain, X509_free);
        error = "Failed to parse the certificate chain in " + std::string(chain_name) + ": " +
                (clean_end ? (ERR_clear_error(), std::string("no certificate found"))
                           : TakeErrorText("invalid certificate"));
        return nullptr;
    }
    ERR_clear_error();
    // Only the first private key in the key text is read.
    PKeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, NoPassphrase, nullptr));
    if (!key) {
        sk_X509_pop_free(chain, X509_free);
        error = "Failed to parse the private key in " + std::string(key_name) + ": " +
                TakeErrorText("no private key found");
        return nullptr;
    }
    // The key must belong to the leaf's public key; chain certificates are not checked against it.
    if (X509_check_private_key(leaf.get(), key.get()) != 1) {
        ERR_clear_error();
        sk_X509_pop_free(chain, X509_free);
        error = "The private key in " + std::string(key_name) +
                " does not match the certificate in " + std::string(chain_name);
        return nullptr;
    }
    // Ownership of the leaf and key moves from their smart pointers into the new object.
    return std::unique_ptr<X509_KeyPair>(new X509_KeyPair(leaf.release(), chain, key.release()));
}

int X509_KeyPair::SetAsServerKeyPair(::SSL* ssl) const {
    // The final 1 lets this replace a certificate and key already set. A failure clears the error
    // queue and returns -1.
    if (SSL_use_cert_and_key(ssl, cert_, key_, chain_, 1) != 1) {
        ERR_clear_error();
        return -1;
    }
    return 0;
}

int X509_KeyPair::SetAsClientKeyPair(SSL_CTX* ctx) const {
    if (SSL_CTX_use_cert_and_key(ctx, cert_, key_, chain_, 1) != 1) {
        ERR_clear_error();
        return -1;
    }
    return 0;
}

std::string X509_KeyPair::GetCertificateStr() const {
    // This is the leaf only, in PEM form, or "" on any failure.
    BIOPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert_) != 1) {
        ERR_clear_error();
        return {};
    }
    char* data = nullptr;
    // The data points into the BIO's memory, so it is copied into the string before the BIO is
    // freed.
    long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(len));
}

std::string X509_KeyPair::CertificateDER() const {
    return tls_internal::CertificateDER(cert_);
}

std::string X509_KeyPair::CertificateBase64() const {
    return Base64Encode(CertificateDER());
}

namespace {

std::unique_ptr<X509_KeyPair> g_admin_pair;
std::unique_ptr<X509_KeyPair> g_control_pair;

}  // namespace

// Both pairs are loaded before either global is replaced. If the second fails, the pairs already
// in force stay, and `error` describes the failure.
int LoadSSLKeys(const std::string& root, std::string& error) {
    auto admin = X509_KeyPair::FromFiles(root + "/admin/etc/admin.public",
                                         root + "/admin/etc/admin.private", error);
    if (!admin) return -1;
    auto control = X509_KeyPair::FromFiles(root + "/brix/etc/control/control.public",
                                           root + "/brix/etc/control/control.private", error);
    if (!control) return -1;
    g_admin_pair = std::move(admin);
    g_control_pair = std::move(control);
    return 0;
}

const X509_KeyPair* GetAdminKeyPair() {
    // This is null before a successful LoadSSLKeys and after FreeSSLKeys.
    return g_admin_pair.get();
}

const X509_KeyPair* GetControlKeyPair() {
    return g_control_pair.get();
}

void FreeSSLKeys() {
    g_admin_pair.reset();
    g_control_pair.reset();
}

}  // namespace vorn
