// The client side: TLS connections to a server whose certificate is known
// in advance (another cluster member's control certificate, or this host's
// own). The server must present exactly that certificate; no chain, name or
// date is consulted, since the pin says more than any of them could.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <string_view>

#include "tls/openssl_util.h"
#include "tls/tls_socket.h"

namespace vorn {

class X509_KeyPair;

class TLSClientContext {
  public:
    // `pinned_certificate` is the one certificate servers may present, as
    // PEM text or as Base64 of its DER encoding. `client_pair`, when not
    // null, is presented to servers that ask for a client certificate.
    // Returns null with `error` when the certificate cannot be read or the
    // library fails.
    static std::unique_ptr<TLSClientContext> Create(std::string_view pinned_certificate,
                                                    const X509_KeyPair* client_pair,
                                                    std::string& error);

    // Wraps a connected (or connecting), non-blocking descriptor as a client
    // connection. `server_name`, when not empty, is sent in the server-name
    // extension: kControlServerName towards another member's REST port.
    // Sessions are not resumed: every connection makes a full handshake.
    std::unique_ptr<TLSSocket> NewClientSocket(int fd, std::string_view server_name,
                                               std::string& error);

    SSL_CTX* native() const { return ctx_.get(); }

  private:
    TLSClientContext() = default;
    tls_internal::SSLCtxPtr ctx_;
};

}  // namespace vorn
