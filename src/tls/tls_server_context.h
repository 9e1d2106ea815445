// The server side of the REST port's TLS: one library context built from
// the administrators' settings, from which every accepted connection's TLS
// socket is made.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "tls/openssl_util.h"
#include "tls/ticket_crypto.h"
#include "tls/tls_settings.h"
#include "tls/tls_socket.h"

namespace vorn {

class SSLKeySelector;

// What the last SetGlobalTlsOptions put in force. A setting that could not
// be taken leaves the value that was in force before.
struct TLSOptionsInForce {
    unsigned versions = kVersionTLS1_2 | kVersionTLS1_3;  // TLSVersionBit set
    std::string ciphers;
    std::string signature_algorithms;
    std::string elliptic_curves;
    bool honor_fallback_scsv = true;
    bool insert_extra_fragment = false;
    int rehandshake_policy = kRehandshakeSafe;
    unsigned min_rehandshake_interval_ms = 0;
    unsigned dh_key_length = 2048;
    unsigned max_handshake_message_size = 102400;
    int security_level = 0;  // the library's security level in use

    // A stable digest of the fields above.
    std::string Fingerprint() const;
};

class TLSServerContext {
  public:
    // Builds the context and applies `settings` as SetGlobalTlsOptions does.
    // `tickets` (may be null) seals session tickets; without it, or while it
    // holds no current key, no tickets are issued and sessions resume from
    // the server's session cache. Returns null with `error` only when the
    // library cannot make a context.
    static std::unique_ptr<TLSServerContext> Create(const TLSSettings& settings,
                                                    std::shared_ptr<const TicketCrypto> tickets,
                                                    std::string& error);

    // Puts new settings in force for connections accepted from now on;
    // connections already open keep the rules they started with. Values
    // outside what is accepted are ignored (logged at WARN) and leave the
    // previous value in force:
    //   - protocol versions: SSL 3.0 is not offered by this build; a set
    //     without any offered version is ignored. Versions between the
    //     lowest and highest enabled that are disabled stay disabled.
    //   - cipher, signature-algorithm and curve lists that the library
    //     refuses; an empty list means the library's default.
    //   - a renegotiation policy word other than always, never, safe or
    //     rfc5746; a Diffie-Hellman length other than 1024, 2048, 3072 or
    //     4096; a maximum handshake message size above 0xFFFFFF.
    // The library always refuses a client's inappropriate version fallback,
    // so switching admin!honor_fallback_scsv off changes nothing; switching
    // it on needs no cache flush of its own, since any change of settings
    // starts a new session context (below).
    // The settings form the server's session context: a session negotiated
    // under other settings is never resumed under these, whether from the
    // cache or from a ticket. Returns 0, or -1 with `error` when the library
    // could not make a context (the previous one stays in force).
    int SetGlobalTlsOptions(const TLSSettings& settings, std::string& error);

    // Forgets every cached session and every ticket issued so far.
    void EmptySessionCache();
    long SessionCacheSize() const;

    // Wraps an accepted, non-blocking descriptor as a server connection
    // that presents the key pair `selector` chooses. The selector is shared
    // so that it outlives a listening socket that is closed while its
    // connections go on. Returns null with `error` when the library fails.
    std::unique_ptr<TLSSocket> NewServerSocket(int fd,
                                               std::shared_ptr<const SSLKeySelector> selector,
                                               std::string& error);

    const TLSOptionsInForce& options() const { return in_force_; }
    SSL_CTX* native() const { return ctx_.get(); }

  private:
    explicit TLSServerContext(std::shared_ptr<const TicketCrypto> tickets)
        : tickets_(std::move(tickets)) {}
    TLSOptionsInForce Merge(const TLSSettings& settings) const;
    tls_internal::SSLCtxPtr Build(TLSOptionsInForce& options, std::string& error) const;
    void SetSessionContext();

    std::shared_ptr<const TicketCrypto> tickets_;
    tls_internal::SSLCtxPtr ctx_;
    TLSOptionsInForce in_force_;
    unsigned generation_ = 0;  // bumped when the cache is emptied
};

}  // namespace vorn
