// Key pairs: a certificate chain and its private key, as the TLS layer
// presents them; and the two pairs this process holds for its whole life.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

namespace vorn {

// A certificate (the first of the chain), the rest of the chain, and the
// private key that matches the certificate. Copies share the underlying
// library objects, which are never modified after loading.
class X509_KeyPair {
  public:
    X509_KeyPair(const X509_KeyPair& other);
    X509_KeyPair& operator=(const X509_KeyPair& other) = delete;
    ~X509_KeyPair();

    // Reads the chain (PEM, leaf first) from `public_path` and the private
    // key (PEM, unencrypted) from `private_path`. Returns null with `error`
    // set when a file cannot be read or parsed, or when the key does not
    // belong to the certificate. Never prompts for a passphrase.
    static std::unique_ptr<X509_KeyPair> FromFiles(const std::string& public_path,
                                                   const std::string& private_path,
                                                   std::string& error);
    // The same from texts already in memory; `what` names their origin in
    // error texts.
    static std::unique_ptr<X509_KeyPair> FromPEM(std::string_view chain_pem,
                                                 std::string_view key_pem, std::string_view what,
                                                 std::string& error);

    // Makes this pair the one `ssl` presents (server) or offers when asked
    // (client). Returns 0, or -1 when the library refuses it (for instance a
    // key too weak for the connection's security level).
    int SetAsServerKeyPair(::SSL* ssl) const;
    int SetAsClientKeyPair(SSL_CTX* ctx) const;

    // The leaf certificate as PEM text.
    std::string GetCertificateStr() const;
    // The leaf certificate as DER, and as Base64 of the DER without line
    // breaks (the form in which members publish their certificates).
    std::string CertificateDER() const;
    std::string CertificateBase64() const;

    X509* certificate() const { return cert_; }
    STACK_OF(X509) * chain() const { return chain_; }
    EVP_PKEY* key() const { return key_; }

  private:
    X509_KeyPair(X509* cert, STACK_OF(X509) * chain, EVP_PKEY* key);
    static std::unique_ptr<X509_KeyPair> Parse(std::string_view chain_pem, std::string_view key_pem,
                                               std::string_view chain_name,
                                               std::string_view key_name, std::string& error);

    X509* cert_;
    STACK_OF(X509) * chain_;
    EVP_PKEY* key_;
};

// Reads the administration pair ($VORNHOME/admin/etc/admin.public and
// admin.private) and then the control pair ($VORNHOME/brix/etc/control/
// control.public and control.private) below `root`. Returns 0, or -1 with
// the reading error text; on failure the pairs held before are kept.
int LoadSSLKeys(const std::string& root, std::string& error);
// The pairs loaded by LoadSSLKeys, or null before it succeeded and after
// FreeSSLKeys.
const X509_KeyPair* GetAdminKeyPair();
const X509_KeyPair* GetControlKeyPair();
void FreeSSLKeys();

}  // namespace vorn
