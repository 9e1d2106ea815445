// What the TLS layer's library callbacks need to know about the context a
// connection was made from. Not part of the layer's public interface.
#pragma once

#include <memory>
#include <string>

#include "tls/openssl_util.h"
#include "tls/ticket_crypto.h"
#include "tls/tls_settings.h"

namespace vorn::tls_internal {

struct ServerContextData : ContextData {
    int rehandshake_policy = kRehandshakeSafe;
    unsigned min_rehandshake_interval_ms = 0;
    std::shared_ptr<const TicketCrypto> tickets;
};

struct ClientContextData : ContextData {
    std::string pinned_der;  // the one certificate a server may present
};

}  // namespace vorn::tls_internal
