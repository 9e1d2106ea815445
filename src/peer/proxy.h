// A forwarding target: where requests for another cluster member (or for a
// local service shown inside the tree) are sent, and how. Reference
// counted: the tree node holds it, and so does every connection forwarding
// to it, so replacing a node's target never pulls it from under a request
// in flight.
#pragma once

#include <memory>
#include <string>

#include "foundation/daemon_context.h"
#include "foundation/ip_addr.h"
#include "foundation/kptr.h"

namespace vorn {

class HTTPHeaders;
class ProxyBodySource;
class ProxyConnection;
class ProxyFuture;
class TLSClientContext;

class Proxy : public RefCounted {
  public:
    // `certificate` (Base64 of the DER, or PEM) is the one certificate a
    // secure target may present; it is not used for a plain one.
    Proxy(const IPAddr& address, unsigned port, bool secure, std::string certificate);
    ~Proxy() override;

    // Starts forwarding a client's request: `connection` is set to the new
    // connection, and the answer comes through the future returned, which
    // the caller registers with and starts on the queue of `ctx`. `body` is
    // null for a request without a body.
    ProxyFuture* ForwardRequest(const DaemonContext& ctx, const HTTPHeaders& headers,
                                ProxyBodySource* body, KPtr<ProxyConnection>& connection);

    const IPAddr& address() const { return address_; }
    unsigned port() const { return port_; }
    bool secure() const { return secure_; }
    const std::string& certificate() const { return certificate_; }
    // Whether the two send requests to the same place in the same way.
    bool SameTarget(const Proxy& other) const;
    // "https://<host>:<port>" (the host in brackets for IPv6).
    std::string BaseURL() const;

    // The TLS client context that pins the certificate, made on first use;
    // null with `error` when the certificate cannot be read.
    TLSClientContext* ClientContext(std::string& error);

  private:
    IPAddr address_;
    unsigned port_;
    bool secure_;
    std::string certificate_;
    std::unique_ptr<TLSClientContext> tls_;
};

}  // namespace vorn
