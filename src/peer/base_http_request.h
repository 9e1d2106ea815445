// The generic asynchronous HTTP client of the main loop: one request per
// connection, connected without blocking, plain or TLS, its response read
// under a size limit and a time-out. It carries the internal requests to
// the local traffic manager and the forwarding of requests to other
// members, which differ only in the TLS they speak (see MakeSecureSocket).
//
// Every way an exchange can end is one transport status, reported once to
// the request's handler; nothing here throws, blocks or logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/future.h"
#include "foundation/ip_addr.h"
#include "foundation/multiplexer.h"
#include "foundation/network_socket.h"
#include "foundation/queue.h"
#include "peer/http_response_parser.h"

namespace vorn {

class DNS;

class BaseHTTPRequest;

// Opens a non-blocking stream socket and starts connecting it to `address`
// (with its port), from `source` when one is given. Answers the descriptor,
// whose writability tells that the connection is made (SO_ERROR says how it
// went), or -1 with `error`.
int StartConnect(const IPAddr& address, std::string& error, const IPAddr* source = nullptr);

// The transport statuses: value, name and error text (the text of TIMEDOUT
// and COMPLETETIMEOUT ends with the time-out in seconds).
#define VORN_HTTP_REQUEST_STATUSES(X)                         \
    X(NOTSTARTED, "Internal error: HTTP request not sent")    \
    X(DNSRESOLVE, "Internal error: DNS resolving")            \
    X(DNSFAIL, "Failed to lookup host name using DNS")        \
    X(INPROGRESS, "Internal error: HTTP request in progress") \
    X(SUCCESS, "")                                            \
    X(TIMEDOUT, "Request timed out")                          \
    X(COMPLETETIMEOUT, "Request did not complete in time")    \
    X(BADRESPONSE, "Bad response received from server")       \
    X(CONNERROR, "Connection error to server")                \
    X(TOOLARGE, "Response too large from server")             \
    X(CANTCONNECT, "Failed to connect to server")

class BaseHTTPResponseHandler {
  public:
    virtual ~BaseHTTPResponseHandler() = default;
    // Called once when the exchange ends. `http_status` is the response's
    // status code, 0 when no status line was read. The handler must not
    // destroy the request here; Release() defers that to the loop.
    virtual void ProcessHTTPResponse(BaseHTTPRequest* request, int status, int http_status) = 0;
};

class BaseHTTPRequester {
  public:
    enum Method { METHOD_GET, METHOD_POST, METHOD_PUT, METHOD_DELETE, METHOD_HEAD };
    static const char* MethodName(Method method);

    // No limit asked for still stops here, so that a server cannot make the
    // daemon hold an unbounded body.
    static constexpr size_t kAbsoluteMaxBody = size_t(64) << 20;

    struct Params {
        int timeout_seconds = 10;
        // A numeric IPv4 or IPv6 address, or a host name looked up through
        // the process's resolver.
        std::string address;
        unsigned port = 0;
        bool secure = false;
        std::string host;  // the Host field; the address when empty
        std::string path = "/";
        Method method = METHOD_GET;
        bool resendable = false;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        bool http10 = false;
        size_t max_body = kAbsoluteMaxBody;
    };

    // Host names are looked up through `dns`; without one, a request to a
    // name (not an address) ends DNSFAIL.
    BaseHTTPRequester(Multiplexer* mx, Queue* queue, DNS* dns = nullptr)
        : mx_(mx), queue_(queue), dns_(dns) {}
    virtual ~BaseHTTPRequester() = default;

    // Starts a request; the handler hears of its end. The caller owns the
    // request (see BaseHTTPRequest::Release). A request that cannot even
    // begin (an address that is not one, no descriptor) reports its status
    // from the loop like any other, never from inside this call.
    std::unique_ptr<BaseHTTPRequest> Request(BaseHTTPResponseHandler* handler, Params params);
    // The same over a connection already made (one kept from an earlier
    // exchange); the request takes it over, and the address, port and
    // secure flag of `params` are not used.
    std::unique_ptr<BaseHTTPRequest> RequestOver(BaseHTTPResponseHandler* handler, Params params,
                                                 std::unique_ptr<NetworkSocket> connected);

    Multiplexer* mx() const { return mx_; }
    Queue* queue() const { return queue_; }
    DNS* dns() const { return dns_; }

    // Wraps a connecting descriptor in the TLS client socket of this
    // requester's peers (taking it over), or answers null with `error`. The
    // base has no TLS peers.
    virtual std::unique_ptr<NetworkSocket> MakeSecureSocket(int fd, std::string& error);

  private:
    Multiplexer* mx_;
    Queue* queue_;
    DNS* dns_;
};

class BaseHTTPRequest : public MXWorker,
                        public QueueObject,
                        public FutureCallback<std::vector<IPAddr>>,
                        public Deletable {
  public:
    enum Status {
#define VORN_HTTP_STATUS_ENUM(name, text) name,
        VORN_HTTP_REQUEST_STATUSES(VORN_HTTP_STATUS_ENUM)
#undef VORN_HTTP_STATUS_ENUM
    };
    // "SUCCESS", ..., or "Unknown: <value>".
    static std::string StatusToString(int status);
    // The error text of a status; `timeout_seconds` completes the texts of
    // the two time-outs.
    static std::string StatusToError(int status, int timeout_seconds);

    ~BaseHTTPRequest() override;

    // Ends the exchange without telling the handler.
    void Cancel();
    // Hands the request to the loop for deletion after the current pass.
    void Release(std::unique_ptr<BaseHTTPRequest> self);

    int status() const {
        return status_;
    }
    std::string ErrorText() const {
        return StatusToError(status_, params_.timeout_seconds);
    }
    int http_status() const {
        return parser_.status_code();
    }
    // The body so far (all of it once the status is SUCCESS); a caller
    // waiting for a streamed answer reads it while the request runs.
    const std::string& body() const {
        return parser_.body();
    }
    std::string& body() {
        return parser_.body();
    }
    const HTTPResponseParser& response() const {
        return parser_;
    }
    const BaseHTTPRequester::Params& params() const {
        return params_;
    }
    // A system or TLS error behind CANTCONNECT or CONNERROR, for debugging.
    const std::string& detail() const {
        return detail_;
    }

    void Read(int fd) override;
    void Write(int fd) override;
    void Except(int fd) override;
    void QueueEvent(int argument) override;
    void FutureComplete(const Future<std::vector<IPAddr>>& future, int id,
                        const std::vector<IPAddr>& addresses) override;

  private:
    friend class BaseHTTPRequester;
    enum Phase { kConnecting, kSending, kReceiving, kEnded };
    enum Event { kTimeout = 1, kStartFailed = 2 };

    BaseHTTPRequest(BaseHTTPRequester* requester, BaseHTTPResponseHandler* handler,
                    BaseHTTPRequester::Params params);
    void ComposeRequest();
    void Start();
    void StartOver(std::unique_ptr<NetworkSocket> connected);
    // Connects to a numeric address; failures are reported from the loop.
    void Connect(const std::string& address);
    void Connected();
    void FailSoon(Status status, const std::string& detail);
    void StartTimer();
    void Pump();
    void SendSome();
    void ReceiveSome();
    void UpdateRegistration();
    void End(Status status, const std::string& detail = "");
    void CloseSocket();

    BaseHTTPRequester* requester_;
    BaseHTTPResponseHandler* handler_;
    BaseHTTPRequester::Params params_;
    std::unique_ptr<NetworkSocket> socket_;
    Phase phase_ = kConnecting;
    Status status_ = NOTSTARTED;
    std::string out_;
    size_t out_pos_ = 0;
    HTTPResponseParser parser_;
    std::string detail_;
    QueueEntry* timer_ = nullptr;
    QueueEntry* start_failure_ = nullptr;
    Status start_failure_status_ = NOTSTARTED;
    bool any_received_ = false;
};

}  // namespace vorn
