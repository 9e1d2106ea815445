// An accepted connection of the REST port that speaks TLS, behind the same
// NetworkSocket calls as a plain one, so that the HTTP layer moves bytes
// without knowing which it has.
//
// The handshake runs first, inside the first Read (or Write) calls: each
// call does what the descriptor allows now and answers kWouldBlock until
// the handshake is done; GetSocketIOState tells the caller which readiness
// to wait for, which may be the opposite direction of the call it wants to
// make (a handshake flight to send before anything can be read, or a
// renegotiation to read before a response can be written). A failed
// handshake makes the call answer kError; it costs nothing beyond this
// socket and is logged at INFO, at most once a second.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "foundation/network_socket.h"
#include "tls/tls_socket.h"

namespace vorn {

class SSLKeySelector;
class TLSServerContext;
class TLSClientContext;

class TLSNetworkSocket : public NetworkSocket {
  public:
    // Takes over `fd`, an accepted, non-blocking descriptor, as the server
    // side of a TLS connection that presents the key pair `selector`
    // chooses. Returns null with `error` when the library cannot make the
    // connection; the descriptor is closed then.
    static std::unique_ptr<TLSNetworkSocket> NewServerSocket(
        int fd, TLSServerContext& context, std::shared_ptr<const SSLKeySelector> selector,
        std::string& error);
    // Takes over `fd`, a connected or connecting non-blocking descriptor,
    // as the client side of a TLS connection made by `context`; the
    // handshake runs inside the first Write (or Read) calls as above, and
    // its failure is the caller's to report. Returns null with `error` when
    // the library cannot make the connection; the descriptor is closed then.
    static std::unique_ptr<TLSNetworkSocket> NewClientSocket(int fd, TLSClientContext& context,
                                                             std::string_view server_name,
                                                             std::string& error);
    ~TLSNetworkSocket() override;

    ssize_t Read(char* buf, size_t len) override;
    ssize_t Write(const char* buf, size_t len) override;
    int GetSocketIOState(int wanted) const override;
    bool HasPendingInput() const override;
    bool IsTLS() const override { return true; }

    const TLSSocket& tls() const { return *tls_; }
    // The number of handshake failures logged and left unlogged so far
    // (process-wide), for tests of the log's rate limit.
    static unsigned long HandshakeFailures();

  private:
    explicit TLSNetworkSocket(int fd) : NetworkSocket(fd) {}
    // Runs the handshake until it is done (true), or until it waits or
    // fails (false, with the answer for the caller in `result`).
    bool HandshakeDone(ssize_t& result);
    // The answer for a read or write that did not complete.
    ssize_t NotDone(TLSResult r, int& blocked_on);

    std::unique_ptr<TLSSocket> tls_;
    bool handshake_done_ = false;
    bool failed_ = false;
    bool client_ = false;
    // What the handshake, the last read and the last write wait for.
    int handshake_wants_;
    int read_wants_;
    int write_wants_;
};

}  // namespace vorn
