/*
 * Forwards one client request to a peer over a socket registered with the multiplexer. Connect
 * starts the TCP connection, and Connected checks it and wraps it, in TLS for a secure target.
 * Pump then alternates SendSome, which writes the rewritten head and the streamed body, with
 * ReceiveSome, which feeds the peer's bytes to HTTPResponseParser. Every ending goes through
 * Deliver, which runs once, closes the socket and hands a ProxyResponse to the ProxyFuture; the
 * future drops its reference on delivery, or abandons the connection if it is destroyed first. The
 * static all_ set keeps each connection alive until the periodic sweep times it out or frees it.
 */
#include "peer/proxy_connection.h"

#include <errno.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "http/content_coding.h"
#include "http/http_headers.h"
#include "peer/base_http_request.h"
#include "peer/proxy.h"
#include "tls/ssl_key_selector.h"
#include "tls/tls_client_context.h"
#include "tls/tls_network_socket.h"

namespace vorn {

// Holds a reference to each connection from construction until CheckTimeoutsAndDeletions finds it
// ended, so a handler never runs on a freed object.
std::vector<KPtr<ProxyConnection>> ProxyConnection::all_;

namespace {

#define VORN_PROXY_STATE_TEXT(name) #name,
// Expanded from the same list as the State enum, so index n is the name of state n.
constexpr const char* kStateNames[] = {VORN_PROXY_STATES(VORN_PROXY_STATE_TEXT)};
#undef VORN_PROXY_STATE_TEXT
constexpr int kStateCount = int(sizeof kStateNames / sizeof kStateNames[0]);

// Client fields that describe the client's own hop or the body's framing on
// it; the forwarded request sets its own.
constexpr const char* kDroppedRequestFields[] = {"Accept-Encoding", "Transfer-Encoding", "TE",
                                                 "Connection", "Content-Length"};

bool IsDroppedField(const std::string& name) {
    // The comparison ignores case, so "content-length" is dropped as well.
    for (const char* dropped : kDroppedRequestFields)
        if (strcasecmp(name.c_str(), dropped) == 0) return true;
    return false;
}

RestError ConnectFailed(const std::string& url, const std::string& reason) {
    return RestError("proxy.connect_failed", "Failed to connect to internal REST service: " + url +
                                                 " with error: " + reason);
}

RestError ReadFailed(const std::string& reason) {
    return RestError("proxy.read_failed", "Failed to read from internal REST service: " + reason);
}

// Undoes the content coding of a peer's body. Answers false with `reason`
// when the body does not decode; a coding other than gzip or deflate is
// left as it is (and so is its header).
bool DecodeBody(ProxyResponse& response, std::string& reason) {
    // Only the first Content-Encoding field is looked at. A value that names several codings
    // matches none of the cases and leaves the body as it came.
    for (auto it = response.headers.begin(); it != response.headers.end(); ++it) {
        if (strcasecmp(it->first.c_str(), "Content-Encoding") != 0) continue;
        const std::string& value = it->second;
        ContentCoding coding;
        if (strcasecmp(value.c_str(), "gzip") == 0 || strcasecmp(value.c_str(), "x-gzip") == 0)
            coding = ContentCoding::kGzip;
        else if (strcasecmp(value.c_str(), "deflate") == 0)
            coding = ContentCoding::kDeflate;
        else
            return true;
        GZIPUncompress inflater(coding);
        std::string out;
        std::string_view in = response.body;
        for (;;) {
            size_t used = 0;
            size_t before = out.size();
            auto st = inflater.Uncompress(in, used, out, 65536);
            in.remove_prefix(used);
            if (st == GZIPUncompress::Status::kError) {
                reason = "corrupt " + value + " data";
                return false;
            }
            // Checked after every step, so decoding stops as soon as the output passes
            // kMaxResponseBody rather than after the whole input is expanded.
            if (out.size() > ProxyConnection::kMaxResponseBody) {
                reason = "decoded body too large";
                return false;
            }
            // Stops only once all input is consumed and either the stream reported its end or a
            // step added no output.
            if (in.empty() && (st == GZIPUncompress::Status::kEnd || out.size() == before)) break;
        }
        // Input that ran out mid-stream is rejected rather than passed on as a partial body.
        if (!inflater.AtStreamBoundary()) {
            reason = "truncated " + value + " data";
            return false;
        }
        response.body = std::move(out);
        // The body passed on is the decoded one: its coding no longer applies.
        response.headers.erase(it);
        return true;
    }
    return true;
}

}  // namespace

// ---- ProxyFuture ----

ProxyFuture::~ProxyFuture() {
    // Dropped before the answer came: nobody wants it any more.
    if (connection_) {
        // Clears the back pointer before Abandon, so nothing reaches this future after it is gone.
        connection_->future_ = nullptr;
        connection_->Abandon();
    }
}

void ProxyFuture::StartWork() {
    connection_->Start(this);
}

void ProxyFuture::Deliver(KPtr<ProxyResponse> response) {
    // Dropping the reference first makes the destructor see no connection and skip Abandon.
    connection_.reset();
    Complete(std::move(response));
}

// ---- ProxyConnection ----

const char* ProxyConnection::StateName(int state) {
    return state >= 0 && state < kStateCount ? kStateNames[state] : "???";
}

// The parser is told about HEAD requests, whose answers carry no body even when they announce a
// length. The URL is the proxy's base URL followed by the client's URI.
ProxyConnection::ProxyConnection(const DaemonContext& ctx, KPtr<Proxy> proxy,
                                 const HTTPHeaders& headers, ProxyBodySource* body)
    : MXWorker(ctx.mx),
      ctx_(ctx),
      proxy_(std::move(proxy)),
      body_(body),
      last_activity_(Clock::Coarse()),
      url_(proxy_->BaseURL() + headers.uri()),
      parser_(kMaxResponseBody, strcasecmp(headers.method().c_str(), "HEAD") == 0) {
    const long long length = body ? body->BodyLength() : 0;
    // A source that reports a negative length has no declared size, so its body goes out chunked.
    body_chunked_ = body && length < 0;
    write_buffer_ = SetupRequest(headers, body != nullptr, length);
    // Once the future lets go, this set's reference is what keeps the connection alive until the
    // sweep.
    all_.push_back(KPtr<ProxyConnection>(this));
}

ProxyConnection::~ProxyConnection() {
    CloseSocket();
}

std::string ProxyConnection::SetupRequest(const HTTPHeaders& headers, bool has_body,
                                          long long length) {
    const std::string& version = headers.version();
    // An empty client version becomes HTTP/1.1; otherwise the request line is passed on as the
    // client sent it.
    std::string out = headers.method() + " " + headers.uri() + " " +
                      (version.empty() ? std::string("HTTP/1.1") : version) + "\r\n";
    for (const auto& [name, value] : headers.fields()) {
        if (IsDroppedField(name)) continue;
        out += name + ": " + value + "\r\n";
    }
    // The framing is always stated explicitly: a 5-byte body gives "Content-Length: 5", and a
    // length of -1 gives chunked encoding.
    if (!has_body)
        out += "Content-Length: 0\r\n";
    else if (length >= 0)
        out += "Content-Length: " + std::to_string(length) + "\r\n";
    else
        out += "Transfer-Encoding: chunked\r\n";
    // The peer closes after its answer, so a response without length framing ends at the end of
    // the connection, which ReceiveSome hands to the parser's End.
    out += "Connection: close\r\n\r\n";
    return out;
}

std::string ProxyConnection::Describe() const {
    return "ProxyConnection " + url_ + " state " + StateName(state_) + (ended_ ? " ended" : "");
}

void ProxyConnection::Touch() {
    last_activity_ = Clock::Coarse();
}

void ProxyConnection::Start(ProxyFuture* future) {
    future_ = future;
    if (body_) body_->SetSink(this);
    Connect();
}

void ProxyConnection::Connect() {
    state_ = CONNECTING;
    IPAddr target = proxy_->address();
    // A port outside 1..65535 is rejected below by testing the unnarrowed value, not this 16-bit
    // copy.
    target.set_port(uint16_t(proxy_->port()));
    // A member on a loopback address other than 127.0.0.1 is another
    // installation on this host (a cluster on one machine). Connecting from
    // its own address makes it serve this daemon as it serves any other
    // member, over TLS: from 127.0.0.1 it would take us for a local client
    // and answer in plain HTTP.
    const bool same_host_member = target.IsIPv4() && target.IsLoopback() &&
                                  !(target.WithoutPort() == IPAddr::FromIPv4(0x7f000001));
    std::string error;
    int fd = proxy_->port() == 0 || proxy_->port() > 65535
                 ? -1
                 : StartConnect(target, error, same_host_member ? &target : nullptr);
    if (fd < 0) {
        if (error.empty()) error = "No port";
        return ConnectionFailed(ConnectFailed(url_, error));
    }
    // Registered for write, so that the multiplexer reports when the connect finishes and Write
    // calls Connected.
    if (!ctx_.mx->Add(this, fd, kMXWrite)) {
        ::close(fd);
        return ConnectionFailed(ConnectFailed(url_, "Too many open descriptors"));
    }
    connect_fd_ = fd;
}

void ProxyConnection::Connected() {
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR carries the outcome of the pending connect; if the query itself fails, errno stands
    // in for it.
    if (getsockopt(connect_fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return ConnectionFailed(ConnectFailed(url_, strerror(err)));
    const int fd = connect_fd_;
    if (proxy_->secure()) {
        // The TLS socket takes the descriptor over (closing it on failure)
        // and is registered afresh under it. It asks for the control
        // certificate by the placeholder name, never by the member's own.
        ctx_.mx->Remove(fd);
        // Cleared so that CloseSocket does not close a descriptor the TLS socket now owns.
        connect_fd_ = -1;
        std::string error;
        TLSClientContext* tls = proxy_->ClientContext(error);
        // No socket object owns the descriptor yet, so it is closed by hand on this path.
        if (tls == nullptr) {
            ::close(fd);
            return ConnectionFailed(ConnectFailed(url_, error));
        }
        socket_ = TLSNetworkSocket::NewClientSocket(fd, *tls, kControlServerName, error);
        if (!socket_) return ConnectionFailed(ConnectFailed(url_, error));
        if (!ctx_.mx->Add(this, socket_->fd(), kMXWrite)) {
            socket_.reset();
            return ConnectionFailed(ConnectFailed(url_, "Too many open descriptors"));
        }
    } else {
        // The plain socket keeps the registration made in Connect under the same descriptor.
        connect_fd_ = -1;
        socket_ = std::make_unique<NetworkSocket>(fd);
    }
    state_ = WRITING_HEADERS;
}

void ProxyConnection::Read(int fd) {
    // A failed connect may be reported as readable, so its outcome is checked the same way as on
    // write.
    if (state_ == CONNECTING) return Write(fd);
    Pump();
}

void ProxyConnection::Write(int) {
    if (ended_) return;
    if (state_ == CONNECTING) {
        Touch();
        Connected();
        // Connected may have failed and delivered an error, in which case nothing more is sent.
        if (ended_) return;
    }
    Pump();
}

void ProxyConnection::Except(int fd) {
    // Exceptional conditions take the read path, which surfaces any error.
    Read(fd);
}

void ProxyConnection::BodyDataAvailable() {
    if (ended_ || state_ == CONNECTING) return;
    Pump();
}

void ProxyConnection::Pump() {
    // Handing the drained body back to the client connection may bring
    // more of it at once (or end this connection): a call made meanwhile
    // only asks the running pass to look at the buffers again.
    if (pumping_) {
        pump_again_ = true;
        return;
    }
    // Keeps the connection alive through the pass, even if a nested call drops every other
    // reference.
    KPtr<ProxyConnection> hold(this);
    pumping_ = true;
    do {
        pump_again_ = false;
        // A false from SendSome or ReceiveSome means the connection ended during that step.
        if (ended_ || !socket_ || !SendSome() || !ReceiveSome()) break;
    } while (pump_again_);
    pumping_ = false;
    // Runs after every pass, so write interest follows whether bytes remain queued.
    UpdateRegistration();
}

void ProxyConnection::TakeBody() {
    if (!body_) return;
    std::string& pending = body_->Pending();
    if (!pending.empty()) {
        if (body_chunked_) {
            char size[24];
            // Frames the pending bytes as one chunk with a hex size: 26 bytes become "1a\r\n", the
            // data, then "\r\n".
            snprintf(size, sizeof size, "%zx\r\n", pending.size());
            encode_buffer_ = size;
            encode_buffer_ += pending;
            encode_buffer_ += "\r\n";
            write_buffer_ += encode_buffer_;
            encode_buffer_.clear();
        } else {
            write_buffer_ += pending;
        }
        pending.clear();
    }
    if (body_->BodyComplete()) {
        // The zero-size chunk and the empty trailer end a chunked body.
        if (body_chunked_) write_buffer_ += "0\r\n\r\n";
        body_finished_ = true;
        // The source is released once complete, so later arrivals are not reported to this
        // connection.
        body_->SetSink(nullptr);
        body_ = nullptr;
    }
}

bool ProxyConnection::SendSome() {
    for (;;) {
        if (state_ != WRITING_HEADERS && state_ != WRITING_BODY) return true;
        while (!write_buffer_.empty()) {
            ssize_t n = socket_->Write(write_buffer_.data(), write_buffer_.size());
            // Would-block leaves the rest queued, and UpdateRegistration keeps write interest
            // while it is non-empty.
            if (n == NetworkSocket::kWouldBlock) return true;
            if (n <= 0) {
                // Nothing sent yet: the connection (or its handshake) never
                // came up.
                if (written_ == 0) {
                    ConnectionFailed(ConnectFailed(url_, socket_->ErrorText()));
                } else {
                    ConnectionFailed(RestError("proxy.write_failed",
                                               "Failed to write to internal REST service: " + url_ +
                                                   " with error " + socket_->ErrorText()));
                }
                return false;
            }
            written_ += uint64_t(n);
            write_buffer_.erase(0, size_t(n));
            Touch();
        }
        if (state_ == WRITING_HEADERS) {
            // A request without a body goes straight to reading the answer once the head is out.
            state_ = body_ ? WRITING_BODY : READING_HEADERS;
            continue;
        }
        // WRITING_BODY with the buffer empty: take what the client sent.
        ProxyBodySource* source = body_;
        TakeBody();
        // BodyDrained lets the client connection read on. It may call BodyDataAvailable, which
        // only sets pump_again_ while this pass runs, or it may end this connection.
        if (source && !body_finished_) source->BodyDrained();
        if (ended_) return false;
        if (write_buffer_.empty()) {
            // With nothing pending and the body incomplete, return and wait for BodyDataAvailable
            // to pump again.
            if (body_finished_) state_ = READING_HEADERS;
            return true;
        }
    }
}

bool ProxyConnection::ReceiveSome() {
    char buf[16384];
    for (;;) {
        // Reads in 16 KiB blocks until the socket would block or the response is settled.
        ssize_t n = socket_->Read(buf, sizeof buf);
        if (n == NetworkSocket::kWouldBlock) return true;
        HTTPResponseParser::Result r;
        if (n > 0) {
            Touch();
            r = parser_.Feed(std::string_view(buf, size_t(n)));
        } else if (n == 0) {
            // The parser decides whether the end of the stream completes a body that runs until
            // close.
            r = parser_.End();
        } else {
            if (written_ == 0)
                ConnectionFailed(ConnectFailed(url_, socket_->ErrorText()));
            else
                ConnectionFailed(ReadFailed(socket_->ErrorText()));
            return false;
        }
        // A status below 200 is an interim answer; a failed head leaves none.
        const bool head_read = parser_.status_code() >= 200;
        if (head_read) {
            // A 401 fails the forwarding as an authentication problem as soon as its head is read,
            // whatever the body holds.
            if (parser_.status_code() == 401) {
                ConnectionFailed(RestError("proxy.auth_failure",
                                           "Failure with internal REST service's authentication"));
                return false;
            }
            if (state_ == READING_HEADERS) state_ = READING_BODY;
        }
        switch (r) {
            case HTTPResponseParser::Result::kMore:
                // More of the answer is needed, so reading continues until the socket would block.
                continue;
            case HTTPResponseParser::Result::kDone:
                ConnectionFinished();
                return false;
            case HTTPResponseParser::Result::kTooLarge:
                ConnectionFailed(ReadFailed("Response too large"));
                return false;
            case HTTPResponseParser::Result::kBad:
                if (n == 0) {
                    ConnectionFailed(ReadFailed("Connection closed by the peer"));
                } else if (!head_read) {
                    ConnectionFailed(ReadFailed("Invalid response headers"));
                } else {
                    LogInvalidBody("the body's framing is invalid");
                    ConnectionFailed(ReadFailed("Invalid response body"));
                }
                return false;
        }
    }
}

void ProxyConnection::LogInvalidBody(const std::string& reason) {
    // A peer that sends broken bodies would fill the log with one line per
    // request: the first says it all.
    static bool logged = false;
    if (logged) return;
    logged = true;
    Error(WARN, "Invalid response body received from internal service '" + url_ + "': " + reason,
          Tags{"configdproxyrespbad"}, ctx_.logger);
}

void ProxyConnection::UpdateRegistration() {
    if (ended_ || !socket_) return;
    int wanted = kMXRead;
    // Read interest is kept throughout, so a close or an early answer from the peer is noticed
    // even while sending.
    if ((state_ == WRITING_HEADERS || state_ == WRITING_BODY) && !write_buffer_.empty())
        wanted |= kMXWrite;
    ctx_.mx->Register3(socket_->fd(), socket_->GetSocketIOState(wanted));
}

void ProxyConnection::ConnectionFinished() {
    KPtr<ProxyResponse> response(new ProxyResponse);
    response->status = parser_.status_code();
    response->reason = parser_.reason();
    response->headers = parser_.headers();
    // The body is moved out of the parser, which is not read again after this.
    response->body = std::move(parser_.body());
    std::string reason;
    // A body that fails to decode is logged and reported as a read failure instead of a response.
    if (!DecodeBody(*response, reason)) {
        LogInvalidBody(reason);
        return ConnectionFailed(ReadFailed("Invalid response body"));
    }
    Deliver(std::move(response));
}

void ProxyConnection::ConnectionFailed(RestError error) {
    KPtr<ProxyResponse> response(new ProxyResponse);
    // Failures travel as a response with its error set, so the future itself always completes
    // normally.
    response->error = std::move(error);
    Deliver(std::move(response));
}

void ProxyConnection::Deliver(KPtr<ProxyResponse> response) {
    // Only the first outcome is delivered; later ones, such as the sweep's timeout, are ignored.
    if (ended_) return;
    ended_ = true;
    CloseSocket();
    if (body_) {
        body_->SetSink(nullptr);
        body_ = nullptr;
    }
    // future_ is cleared before the call, so a re-entrant Deliver or Abandon finds no future to
    // reach.
    if (ProxyFuture* future = std::exchange(future_, nullptr)) future->Deliver(std::move(response));
}

// Unlike Deliver, this hands nothing to a future: the connection just stops, and the sweep drops
// it.
void ProxyConnection::Abandon() {
    future_ = nullptr;
    if (body_) {
        body_->SetSink(nullptr);
        body_ = nullptr;
    }
    ended_ = true;
    CloseSocket();
}

void ProxyConnection::CloseSocket() {
    if (fd_ >= 0) ctx_.mx->Remove(fd_);
    if (connect_fd_ >= 0) {
        ::close(connect_fd_);
        connect_fd_ = -1;
    }
    socket_.reset();
}

void ProxyConnection::CheckTimeoutsAndDeletions(bool shutting_down) {
    const int64_t now = Clock::Coarse();
    // Iterates over a copy because failing a connection runs delivery callbacks that may start new
    // connections and so change all_.
    std::vector<KPtr<ProxyConnection>> all = all_;
    for (const KPtr<ProxyConnection>& c : all) {
        if (c->ended_) continue;
        // With the 19-second limit, a connection last active 20 seconds ago times out, while one
        // active 19 seconds ago does not.
        if (shutting_down || now - c->last_activity_ > kIdleSeconds)
            c->ConnectionFailed(RestError(
                "proxy.timeout", "Timed out when communicating with internal service: " + c->url_));
    }
    // Removing an ended connection drops the set's reference; it is freed unless something else
    // still holds one.
    std::erase_if(all_, [](const KPtr<ProxyConnection>& c) { return c->ended_; });
}

}  // namespace vorn
