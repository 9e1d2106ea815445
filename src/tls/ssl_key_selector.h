// Chooses the key pair a server connection presents, from the server name
// the client asked for.
#pragma once

#include <openssl/ssl.h>

#include <string_view>

#include "tls/x509_key_pair.h"

namespace vorn {

// The server name this daemon sends when it connects to another cluster
// member's REST port, and by which it recognises such a connection. It is
// the same constant on every member, so a member never needs to know the
// name another member goes by. It lies under ".invalid", a top-level name
// reserved never to exist, so no client that uses a real host name can ask
// for it by accident.
inline constexpr std::string_view kControlServerName = "control.cluster.invalid";

class SSLKeySelector {
  public:
    SSLKeySelector(const X509_KeyPair& admin, const X509_KeyPair& control)
        : admin_(admin), control_(control) {}

    // The control pair when `server_name` is kControlServerName (names
    // compare without regard to case, as host names do); the administration
    // pair for any other name and for none.
    const X509_KeyPair& Select(std::string_view server_name) const;

    // Called once per ClientHello (initial handshake and renegotiation) with
    // the requested server name, empty when the client sent none; makes the
    // selected pair the one `ssl` presents. Returns 0, or -1 when the
    // library refused the pair.
    int SSL_HaveClientHello(::SSL* ssl, std::string_view server_name) const;

    const X509_KeyPair& admin() const { return admin_; }
    const X509_KeyPair& control() const { return control_; }

  private:
    X509_KeyPair admin_;
    X509_KeyPair control_;
};

}  // namespace vorn
