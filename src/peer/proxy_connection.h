// One request forwarded to another member's REST port (or to a local
// service the tree mirrors): the client's request head rewritten for the
// peer, its body streamed from the client connection as it arrives, the
// peer's answer read and decoded, and the outcome handed back through a
// ProxyFuture as a ProxyResponse.
//
// Every live connection is also kept in a process-wide set: the sweep run
// once a second (CheckTimeoutsAndDeletions) fails connections that have been
// idle too long and frees those that have ended, so a connection is never
// freed inside one of its own handlers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/daemon_context.h"
#include "foundation/future.h"
#include "foundation/kptr.h"
#include "foundation/multiplexer.h"
#include "foundation/network_socket.h"
#include "foundation/rest_error.h"
#include "peer/http_response_parser.h"

namespace vorn {

class HTTPHeaders;
class Proxy;
class ProxyConnection;

// What a forwarded request came to: the peer's status, reason, header
// fields and decoded body, or the error that stopped the forwarding.
class ProxyResponse : public RefCounted {
  public:
    bool Failed() const { return error.IsSet(); }

    int status = 0;
    std::string reason;  // the peer's reason phrase ("OK")
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    RestError error;
};

// The request body as the client connection receives it, seen from the
// forwarding side. The client connection fills it; the proxy connection
// drains it and says when it has drained it, so that the client connection
// reads on.
class ProxyBodySource {
  public:
    virtual ~ProxyBodySource() = default;
    // The body's length as the client declared it, -1 when it is chunked.
    virtual long long BodyLength() const = 0;
    // Bytes received and not yet taken; Take empties it.
    virtual std::string& Pending() = 0;
    virtual bool BodyComplete() const = 0;
    // The pending bytes were taken: the client connection may read more.
    virtual void BodyDrained() = 0;
    // Where the source reports new bytes (or the end of the body); null to
    // stop.
    virtual void SetSink(ProxyConnection* sink) = 0;
};

// Completes with the ProxyResponse of its connection (a failure of the
// forwarding is a response with an error, never a failed future). A future
// dropped by its caller before it delivers abandons the connection.
class ProxyFuture : public Future<KPtr<ProxyResponse>> {
  public:
    explicit ProxyFuture(KPtr<ProxyConnection> connection) : connection_(std::move(connection)) {}
    ~ProxyFuture() override;

  protected:
    void StartWork() override;

  private:
    friend class ProxyConnection;
    void Deliver(KPtr<ProxyResponse> response);

    KPtr<ProxyConnection> connection_;
};

class ProxyConnection : public RefCounted, public MXWorker {
  public:
#define VORN_PROXY_STATES(X) \
    X(CONNECTING)            \
    X(WRITING_HEADERS)       \
    X(WRITING_BODY)          \
    X(READING_HEADERS)       \
    X(READING_BODY)
#define VORN_PROXY_STATE_ENUM(name) name,
    enum State { VORN_PROXY_STATES(VORN_PROXY_STATE_ENUM) };
#undef VORN_PROXY_STATE_ENUM
    // The state's name; "???" for a value outside the list.
    static const char* StateName(int state);

    // A connection idle for longer than this fails with proxy.timeout.
    static constexpr int kIdleSeconds = 19;
    // The most of a peer's answer that is held.
    static constexpr size_t kMaxResponseBody = size_t(64) << 20;

    // `body` is null for a request without a body; it must outlive the
    // connection or be let go with Abandon().
    ProxyConnection(const DaemonContext& ctx, KPtr<Proxy> proxy, const HTTPHeaders& headers,
                    ProxyBodySource* body);
    ~ProxyConnection() override;

    // The head sent to the peer for the client's head: the request line as
    // the client sent it, every field but the hop-by-hop and framing ones
    // (Accept-Encoding, Transfer-Encoding, TE, Connection, Content-Length),
    // the body's framing ("Content-Length: <n>", "Transfer-Encoding:
    // chunked" for a body of unknown length, "Content-Length: 0" without
    // one) and "Connection: close".
    static std::string SetupRequest(const HTTPHeaders& headers, bool has_body, long long length);

    // The client connection is gone: nothing is delivered, the socket is
    // closed and the sweep frees the connection.
    void Abandon();
    // The body source has new bytes, or the body is complete.
    void BodyDataAvailable();

    State state() const {
        return state_;
    }
    bool Ended() const {
        return ended_;
    }
    const std::string& TargetURL() const {
        return url_;
    }
    std::string Describe() const;

    void Read(int fd) override;
    void Write(int fd) override;
    void Except(int fd) override;

    // Once a second: fails idle connections with proxy.timeout and frees
    // ended ones. With `shutting_down`, fails every connection still open.
    static void CheckTimeoutsAndDeletions(bool shutting_down = false);
    static size_t Count() {
        return all_.size();
    }

  private:
    friend class ProxyFuture;
    void Start(ProxyFuture* future);
    void Connect();
    void Connected();
    void Pump();
    // Moves what can go from the buffers to the socket; false when the
    // connection ended.
    bool SendSome();
    bool ReceiveSome();
    void TakeBody();
    // Logs a body that cannot be decoded, once per process.
    void LogInvalidBody(const std::string& reason);
    void UpdateRegistration();
    void ConnectionFinished();
    void ConnectionFailed(RestError error);
    void Deliver(KPtr<ProxyResponse> response);
    void CloseSocket();
    void Touch();

    const DaemonContext& ctx_;
    KPtr<Proxy> proxy_;
    ProxyFuture* future_ = nullptr;
    ProxyBodySource* body_;
    std::unique_ptr<NetworkSocket> socket_;
    int connect_fd_ = -1;  // the descriptor before the socket object exists
    State state_ = CONNECTING;
    bool ended_ = false;
    bool body_chunked_ = false;
    bool body_finished_ = false;  // the whole body is in the buffers
    bool pumping_ = false;
    bool pump_again_ = false;
    uint64_t written_ = 0;
    int64_t last_activity_ = 0;
    std::string url_;
    std::string write_buffer_;   // the head, then body bytes, on their way out
    std::string encode_buffer_;  // body bytes framed as chunks
    std::string read_buffer_;
    HTTPResponseParser parser_;

    static std::vector<KPtr<ProxyConnection>> all_;
};

}  // namespace vorn
