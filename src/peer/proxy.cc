/*
 * Holds one forwarding target's address, port, scheme and pinned certificate. It builds the
 * target's base URL, makes its TLS client context on first use, and starts forwarding by creating
 * a ProxyConnection that holds a reference to this Proxy, together with the ProxyFuture that
 * carries the answer.
 */
#include "peer/proxy.h"

#include "peer/proxy_connection.h"
#include "tls/tls_client_context.h"

namespace vorn {

// The port is kept separately, so any port carried in `address` is dropped. A plain target keeps
// no certificate, so SameTarget never tells two plain targets apart by one.
Proxy::Proxy(const IPAddr& address, unsigned port, bool secure, std::string certificate)
    : address_(address.WithoutPort()),
      port_(port),
      secure_(secure),
      certificate_(secure ? std::move(certificate) : std::string()) {}

Proxy::~Proxy() = default;

bool Proxy::SameTarget(const Proxy& other) const {
    return address_ == other.address_ && port_ == other.port_ && secure_ == other.secure_ &&
           certificate_ == other.certificate_;
}

std::string Proxy::BaseURL() const {
    std::string host = address_.IsIPv6() ? "[" + address_.ToString() + "]" : address_.ToString();
    return std::string(secure_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

TLSClientContext* Proxy::ClientContext(std::string& error) {
    // Made on first use and kept: a target's certificate changes only with
    // a new Proxy.
    if (!tls_) tls_ = TLSClientContext::Create(certificate_, nullptr, error);
    return tls_.get();
}

ProxyFuture* Proxy::ForwardRequest(const DaemonContext& ctx, const HTTPHeaders& headers,
                                   ProxyBodySource* body, KPtr<ProxyConnection>& connection) {
    connection = KPtr<ProxyConnection>(new ProxyConnection(ctx, KPtr<Proxy>(this), headers, body));
    return new ProxyFuture(connection);
}

}  // namespace vorn
