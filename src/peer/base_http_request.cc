/*
 * Runs one HTTP exchange per request on the main loop's multiplexer. Start formats the whole
 * request text, then connects directly to a numeric address or resolves a host name first. On
 * writability, Connected checks the connection and wraps the descriptor in a plain or TLS socket.
 * Pump then sends the text and feeds what arrives into the response parser until it reports an
 * end. Every ending goes through End, which closes the socket and timer and calls the handler
 * once. Failures before the exchange starts are deferred through a queue event (FailSoon), and
 * time-outs come through the same QueueEvent.
 */
#include "peer/base_http_request.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "foundation/dns.h"

namespace vorn {

namespace {

struct StatusRow {
    const char* name;
    const char* text;
};

// Expanded from the same X-macro as the Status enum, so a status value indexes its own row;
// kStatusCount is 11.
constexpr StatusRow kStatusRows[] = {
#define VORN_HTTP_STATUS_ROW(name, text) {#name, text},
    VORN_HTTP_REQUEST_STATUSES(VORN_HTTP_STATUS_ROW)
#undef VORN_HTTP_STATUS_ROW
};
constexpr int kStatusCount = int(sizeof kStatusRows / sizeof kStatusRows[0]);

// Fills `addr` from a numeric address ("10.0.0.1", "::1" or "[::1]") and
// a port; false when the text is not an address.
bool MakeAddress(const std::string& text, unsigned port, sockaddr_storage& addr, socklen_t& len) {
    std::string_view host = text;
    // Brackets are stripped so that "[::1]" parses like "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    IPAddr ip;
    if (!IPAddr::Parse(host, ip)) return false;
    ip.set_port(uint16_t(port));
    len = ip.ToSockaddr(addr);
    return true;
}

}  // namespace

int StartConnect(const IPAddr& address, std::string& error, const IPAddr* source) {
    sockaddr_storage addr;
    socklen_t len = address.ToSockaddr(addr);
    if (len == 0) {
        error = "No address";
        return -1;
    }
    // Non-blocking, so connect returns at once; EINPROGRESS below is the normal case, and
    // writability later tells the outcome.
    int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = strerror(errno);
        return -1;
    }
    if (source != nullptr) {
        sockaddr_storage from;
        // The source is bound without a port, so the system picks a local port.
        socklen_t from_len = source->WithoutPort().ToSockaddr(from);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), from_len) != 0) {
            error = strerror(errno);
            ::close(fd);
            return -1;
        }
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 && errno != EINPROGRESS) {
        error = strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

const char* BaseHTTPRequester::MethodName(Method method) {
    switch (method) {
        case METHOD_GET:
            return "GET";
        case METHOD_POST:
            return "POST";
        case METHOD_PUT:
            return "PUT";
        case METHOD_DELETE:
            return "DELETE";
        case METHOD_HEAD:
            return "HEAD";
    }
    // Fallback for a value outside the enum.
    return "GET";
}

std::unique_ptr<NetworkSocket> BaseHTTPRequester::MakeSecureSocket(int fd, std::string& error) {
    ::close(fd);
    error = "No TLS client is configured";
    return nullptr;
}

std::unique_ptr<BaseHTTPRequest> BaseHTTPRequester::Request(BaseHTTPResponseHandler* handler,
                                                            Params params) {
    std::unique_ptr<BaseHTTPRequest> request(new BaseHTTPRequest(this, handler, std::move(params)));
    request->Start();
    return request;
}

std::unique_ptr<BaseHTTPRequest> BaseHTTPRequester::RequestOver(
    BaseHTTPResponseHandler* handler, Params params, std::unique_ptr<NetworkSocket> connected) {
    std::unique_ptr<BaseHTTPRequest> request(new BaseHTTPRequest(this, handler, std::move(params)));
    request->StartOver(std::move(connected));
    return request;
}

std::string BaseHTTPRequest::StatusToString(int status) {
    // Negative or out-of-range values get the "Unknown: " text, not a table read.
    if (status >= 0 && status < kStatusCount) return kStatusRows[status].name;
    return "Unknown: " + std::to_string(status);
}

std::string BaseHTTPRequest::StatusToError(int status, int timeout_seconds) {
    if (status == TIMEDOUT || status == COMPLETETIMEOUT)
        return std::string(kStatusRows[status].text) + " (" + std::to_string(timeout_seconds) +
               " seconds)";
    if (status >= 0 && status < kStatusCount) return kStatusRows[status].text;
    return "Internal error: Error unknown. Code " + std::to_string(status);
}

BaseHTTPRequest::BaseHTTPRequest(BaseHTTPRequester* requester, BaseHTTPResponseHandler* handler,
                                 BaseHTTPRequester::Params params)
    : MXWorker(requester->mx()),
      requester_(requester),
      handler_(handler),
      params_(std::move(params)),
      parser_(params_.max_body, params_.method == BaseHTTPRequester::METHOD_HEAD) {}

BaseHTTPRequest::~BaseHTTPRequest() {
    CloseSocket();
    // Removes a pending start-failure event so that it never reaches a destroyed request.
    if (start_failure_) requester_->queue()->Delete(start_failure_);
}

void BaseHTTPRequest::ComposeRequest() {
    const auto& p = params_;
    std::string host = p.host;
    if (host.empty()) {
        host = p.address.find(':') != std::string::npos && p.address.front() != '['
                   ? "[" + p.address + "]"
                   : p.address;
        host += ":" + std::to_string(p.port);
    }
    out_ = BaseHTTPRequester::MethodName(p.method);
    out_ += " " + p.path + (p.http10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
    out_ += "Host: " + host + "\r\n";
    for (const auto& [name, value] : p.headers) out_ += name + ": " + value + "\r\n";
    // POST and PUT always carry a length, "Content-Length: 0" when the body is empty; other
    // methods carry one only with a body.
    if (!p.body.empty() || p.method == BaseHTTPRequester::METHOD_POST ||
        p.method == BaseHTTPRequester::METHOD_PUT)
        out_ += "Content-Length: " + std::to_string(p.body.size()) + "\r\n";
    // One request per connection: the server is asked to close, and the response may end at end of
    // stream.
    out_ += "Connection: close\r\n\r\n";
    out_ += p.body;
}

void BaseHTTPRequest::Start() {
    status_ = INPROGRESS;
    phase_ = kConnecting;
    ComposeRequest();
    const auto& p = params_;

    // The request text is composed before this check, so it also exists for requests that fail
    // early.
    if (p.port == 0 || p.port > 65535) return FailSoon(CANTCONNECT, "No port");
    sockaddr_storage numeric;
    socklen_t numeric_len = 0;
    // The parsed address is only a test; Connect parses the text again.
    if (MakeAddress(p.address, p.port, numeric, numeric_len)) return Connect(p.address);
    DNS* dns = requester_->dns();
    if (dns == nullptr) return FailSoon(DNSFAIL, "No resolver");
    status_ = DNSRESOLVE;
    // The request is its own DNS callback; FutureComplete continues with the first address.
    dns->Resolve(p.address)->RegisterAndStart(*requester_->queue(), this);
    // The look-up counts against the time-out too.
    StartTimer();
}

void BaseHTTPRequest::StartOver(std::unique_ptr<NetworkSocket> connected) {
    status_ = INPROGRESS;
    ComposeRequest();
    socket_ = std::move(connected);
    // An adopted connection skips kConnecting and starts sending as soon as it is writable.
    if (!mx_->Add(this, socket_->fd(), kMXWrite)) {
        socket_.reset();
        return FailSoon(CONNERROR, "Too many open descriptors");
    }
    phase_ = kSending;
    StartTimer();
}

void BaseHTTPRequest::FutureComplete(const Future<std::vector<IPAddr>>&, int,
                                     const std::vector<IPAddr>& addresses) {
    // A request that already timed out or was cancelled ignores a late look-up.
    if (phase_ == kEnded) return;
    if (addresses.empty()) return End(DNSFAIL, "No address for " + params_.address);
    status_ = INPROGRESS;
    Connect(addresses.front().ToString());
}

void BaseHTTPRequest::FailSoon(Status status, const std::string& detail) {
    // Failures before the exchange begins are still reported from the
    // loop, so that a caller never hears of its request before it holds it.
    start_failure_status_ = status;
    detail_ = detail;
    start_failure_ = requester_->queue()->Insert("HTTPRequestStart", this, kStartFailed, 0);
}

void BaseHTTPRequest::StartTimer() {
    if (params_.timeout_seconds > 0 && !timer_)
        timer_ = requester_->queue()->Insert("HTTPRequestTimeout", this, kTimeout,
                                             params_.timeout_seconds);
}

void BaseHTTPRequest::Connect(const std::string& address) {
    std::string_view host = address;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    IPAddr ip;
    if (!IPAddr::Parse(host, ip)) return FailSoon(CANTCONNECT, "Not an address: " + address);
    ip.set_port(uint16_t(params_.port));
    std::string why;
    int fd = StartConnect(ip, why);
    if (fd < 0) return FailSoon(CANTCONNECT, why);
    // Registered for writability, which signals that the connection is complete.
    if (!mx_->Add(this, fd, kMXWrite)) {
        ::close(fd);
        return FailSoon(CANTCONNECT, "Too many open descriptors");
    }
    // Guarded inside StartTimer, so after a DNS look-up the look-up's timer keeps running rather
    // than restarting.
    StartTimer();
}

void BaseHTTPRequest::Connected() {
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR carries the outcome of the non-blocking connect; if it cannot be read, errno stands
    // in for it.
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return End(CANTCONNECT, strerror(err));
    int fd = fd_;
    if (params_.secure) {
        // The TLS socket takes the descriptor over (closing it when it
        // fails) and is registered afresh under it.
        mx_->Remove(fd);
        std::string error;
        socket_ = requester_->MakeSecureSocket(fd, error);
        if (!socket_) return End(CANTCONNECT, error);
        mx_->Add(this, socket_->fd(), kMXWrite);
    } else {
        socket_ = std::make_unique<NetworkSocket>(fd);
    }
    phase_ = kSending;
}

void BaseHTTPRequest::Read(int) {
    // Any event while connecting goes through Write, so connection completion is handled in one
    // place.
    if (phase_ == kConnecting) return Write(fd_);
    Pump();
}

void BaseHTTPRequest::Write(int) {
    if (phase_ == kConnecting) {
        Connected();
        if (phase_ == kEnded) return;
    }
    Pump();
}

void BaseHTTPRequest::Except(int) {
    if (phase_ == kConnecting) return Write(fd_);
    Pump();
}

void BaseHTTPRequest::Pump() {
    // Receiving is tried even while sending, so an early response or a reset is seen without
    // waiting for the send to finish. Registration is updated only while the exchange is still
    // running.
    if (phase_ == kSending) SendSome();
    if (phase_ == kSending || phase_ == kReceiving) ReceiveSome();
    if (phase_ == kSending || phase_ == kReceiving) UpdateRegistration();
}

void BaseHTTPRequest::SendSome() {
    while (out_pos_ < out_.size()) {
        ssize_t n = socket_->Write(out_.data() + out_pos_, out_.size() - out_pos_);
        // The rest is sent on a later writability event, from out_pos_.
        if (n == NetworkSocket::kWouldBlock) return;
        if (n <= 0) {
            // Nothing sent yet means the connection (or its TLS handshake)
            // never came up.
            return End(out_pos_ == 0 ? CANTCONNECT : CONNERROR, socket_->ErrorText());
        }
        out_pos_ += size_t(n);
    }
    phase_ = kReceiving;
    // The swap frees the request text's memory, which clear() would keep.
    std::string().swap(out_);
}

void BaseHTTPRequest::ReceiveSome() {
    char buf[16384];
    for (;;) {
        ssize_t n = socket_->Read(buf, sizeof buf);
        if (n == NetworkSocket::kWouldBlock) return;
        HTTPResponseParser::Result r;
        if (n > 0) {
            any_received_ = true;
            r = parser_.Feed(std::string_view(buf, size_t(n)));
        } else if (n == 0) {
            // End of stream lets the parser accept a body that is delimited by the connection's
            // close.
            r = parser_.End();
        } else {
            // A read error before any byte went either way means the connection never came up.
            if (phase_ == kSending && out_pos_ == 0 && !any_received_)
                return End(CANTCONNECT, socket_->ErrorText());
            return End(CONNERROR, socket_->ErrorText());
        }
        switch (r) {
            case HTTPResponseParser::Result::kMore:
                break;
            case HTTPResponseParser::Result::kDone:
                return End(SUCCESS);
            case HTTPResponseParser::Result::kBad:
                return End(BADRESPONSE);
            case HTTPResponseParser::Result::kTooLarge:
                return End(TOOLARGE);
        }
        if (n == 0) return End(BADRESPONSE);  // not reached: End() never answers kMore
    }
}

void BaseHTTPRequest::UpdateRegistration() {
    // A TLS socket may need other events than the phase suggests (for example, writability to
    // progress a read). When the socket asks for none, reading is kept so that the request still
    // hears of the close.
    int wanted = kMXRead | (phase_ == kSending ? kMXWrite : 0);
    int events = socket_->GetSocketIOState(wanted);
    if (events == 0) events = kMXRead;
    mx_->Unregister(fd_, kMXBoth);
    mx_->Register(fd_, events);
}

void BaseHTTPRequest::QueueEvent(int argument) {
    if (argument == kStartFailed) {
        start_failure_ = nullptr;
        // Passes the detail saved by FailSoon, so End keeps it.
        return End(start_failure_status_, detail_);
    }
    timer_ = nullptr;
    if (phase_ == kEnded) return;
    // Any byte received makes it COMPLETETIMEOUT: the server answered but did not finish in time.
    End(any_received_ ? COMPLETETIMEOUT : TIMEDOUT);
}

void BaseHTTPRequest::CloseSocket() {
    if (timer_) {
        requester_->queue()->Delete(timer_);
        timer_ = nullptr;
    }
    if (fd_ >= 0) {
        int fd = fd_;
        // Removed from the multiplexer before closing, so no event arrives for a descriptor that
        // is closed or about to be reused.
        mx_->Remove(fd);
        // Before the socket object exists the descriptor is ours to close.
        if (!socket_) ::close(fd);
    }
    socket_.reset();
}

void BaseHTTPRequest::End(Status status, const std::string& detail) {
    // Checked first, so a request ends once, and later events or timers cannot report it again.
    if (phase_ == kEnded) return;
    phase_ = kEnded;
    status_ = status;
    // An empty detail keeps an earlier one, such as the one from FailSoon.
    if (!detail.empty()) detail_ = detail;
    CloseSocket();
    // The handler may hand this request to the loop for deletion; nothing
    // of it is touched after the call.
    handler_->ProcessHTTPResponse(this, status_, parser_.status_code());
}

void BaseHTTPRequest::Cancel() {
    if (phase_ == kEnded) return;
    phase_ = kEnded;
    CloseSocket();
    // A pending start failure is dropped too, so a cancelled request never reaches End.
    if (start_failure_) {
        requester_->queue()->Delete(start_failure_);
        start_failure_ = nullptr;
    }
}

void BaseHTTPRequest::Release(std::unique_ptr<BaseHTTPRequest> self) {
    // Cancelled before deletion is deferred, so the handler is not called and no socket event or
    // timer reaches it in the meantime.
    Cancel();
    requester_->mx()->DeferDelete(self.release());
}

}  // namespace vorn
