/*
 * Sends internal HTTP requests to an endpoint supplied by a callback, lets callers asking the same
 * thing share one exchange, and hands each caller the result on a turn of the loop of its own. The
 * factory's Create either joins a Started request or builds one, and then startRequest sends it
 * through the factory's requester. The result arrives through ProcessHTTPResponse, or through the
 * terminator poll in QueueEvent, and both lead to Conclude. Conclude schedules SendNextComplete,
 * which serves one originator per queue event and then calls completeRequest. Remove unlists the
 * request, clears its queue entries and defers its deletion to the multiplexer.
 */
#include "peer/configd_amp_request.h"

#include <algorithm>
#include <ctime>

#include "foundation/clock.h"
#include "foundation/file_io.h"
#include "foundation/log.h"
#include "tls/tls_client_context.h"
#include "tls/tls_network_socket.h"
#include "tls/x509_key_pair.h"

namespace vorn {

// Set by createFactory and cleared by destroyFactory; getFactoryState reads it to tell whether a
// factory exists.
ConfigdAmpFactory* ConfigdAmpFactory::factory_ = nullptr;

namespace {

// Built from the same macro list as the State enum, so the names sit in enum order and StateName
// can index by the enum value.
constexpr const char* kStateNames[] = {
#define VORN_AMP_STATE_TEXT(name) #name,
    VORN_AMP_REQUEST_STATES(VORN_AMP_STATE_TEXT)
#undef VORN_AMP_STATE_TEXT
};

// The communication key: the file's content without the line end, which
// could not travel in a header field anyway. "" when unreadable.
std::string ReadCommKey(const std::string& conf_dir) {
    std::string key;
    ReadWholeFileOptions options;
    // Any non-zero return from ReadWholeFile with these options gives the empty key, which
    // startRequest treats as a failure to send.
    options.regular_only = true;
    options.max_size = 4096;
    if (ReadWholeFile(conf_dir + "/commkey", key, options) != 0) return "";
    // Only trailing LF, CR and space are stripped: "abc \r\n" becomes "abc", while leading and
    // inner characters stay.
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' '))
        key.pop_back();
    return key;
}

}  // namespace

// --- ConfigdHttpRequester ---

ConfigdHttpRequester::~ConfigdHttpRequester() = default;

// On both failure paths the descriptor is handed to a local NetworkSocket that goes out of scope
// as nullptr is returned.
std::unique_ptr<NetworkSocket> ConfigdHttpRequester::MakeSecureSocket(int fd, std::string& error) {
    const X509_KeyPair* control = GetControlKeyPair();
    if (control == nullptr) {
        NetworkSocket closer(fd);
        error = "The control key pair is not loaded";
        return nullptr;
    }
    // Both sides present the one control certificate of this host, so
    // the pin is that certificate; the context follows it if it is
    // reloaded.
    std::string cert = control->CertificateBase64();
    // The context is rebuilt only when there is none or the certificate text differs from the one
    // it was built with.
    if (!context_ || cert != context_cert_) {
        context_ = TLSClientContext::Create(cert, control, error);
        // The cached certificate is kept only beside a live context, so after a failed build the
        // next call tries again.
        context_cert_ = context_ ? cert : "";
        if (!context_) {
            NetworkSocket closer(fd);
            return nullptr;
        }
    }
    return TLSNetworkSocket::NewClientSocket(fd, *context_, "", error);
}

// --- ConfigdAmpRequest ---

const char* ConfigdAmpRequest::StateName(State state) {
    // The array is indexed directly, so state must be one of the four enumerated values.
    return kStateNames[state];
}

ConfigdAmpRequest::ConfigdAmpRequest(ConfigdAmpFactory* factory, std::string command,
                                     BaseHTTPRequester::Method method, std::string body,
                                     std::vector<std::pair<std::string, std::string>> headers)
    : factory_(factory),
      command_(std::move(command)),
      method_(method),
      body_(std::move(body)),
      headers_(std::move(headers)) {}

ConfigdAmpRequest::~ConfigdAmpRequest() {
    // The factory clears the timers of the requests it hands to the loop,
    // so only a request deleted with the factory still holds any.
    if (poll_) factory_->queue()->Delete(poll_);
    if (send_next_) factory_->queue()->Delete(send_next_);
    // An exchange still held when the request is destroyed is cancelled.
    if (http_) http_->Cancel();
}

std::string ConfigdAmpRequest::DebugState() const {
    return "Cmd:" + command_ + ", State:" + StateName(state_) +
           ", Originators:" + std::to_string(originators_.size()) +
           ", ST:" + std::to_string(start_time_) + ", ET:" + std::to_string(end_time_);
}

// Only SUCCESS passes the server's status and body through. Each transport failure gets a fixed
// code and text, and the body is dropped. For example, CANTCONNECT gives {503, "Service
// Unavailable"}, and an unlisted status 7 gives {400, "Failure! HTTP Req status : 7"}.
std::pair<unsigned, std::string> ConfigdAmpRequest::MapResult(int status, int http_status,
                                                              std::string body) {
    switch (status) {
        case BaseHTTPRequest::SUCCESS:
            return {unsigned(http_status), std::move(body)};
        case BaseHTTPRequest::TIMEDOUT:
        case BaseHTTPRequest::COMPLETETIMEOUT:
            return {408, "Request Timeout"};
        case BaseHTTPRequest::BADRESPONSE:
            return {500, "Internal Server Error"};
        case BaseHTTPRequest::CONNERROR:
        case BaseHTTPRequest::CANTCONNECT:
            return {503, "Service Unavailable"};
        case BaseHTTPRequest::TOOLARGE:
            return {413, "Request Entity Too Large"};
        default:
            return {400, "Failure! HTTP Req status : " + std::to_string(status)};
    }
}

// The endpoint is asked afresh on every send, including the larger resend after TOOLARGE. A port
// of 0 fails without a log, an unreadable key logs a warning, and both return -1 with state_
// unchanged.
int ConfigdAmpRequest::startRequest(size_t max_body) {
    AmpEndpoint where = factory_->Endpoint();
    if (where.port == 0) return -1;
    std::string key = ReadCommKey(factory_->conf_dir());
    if (key.empty()) {
        Error(WARN, "Unable to read communication key file");
        return -1;
    }
    BaseHTTPRequester::Params p;
    p.timeout_seconds = kTimeoutSeconds;
    p.address = where.bind_ip == "*" ? "127.0.0.1" : where.bind_ip;
    p.port = where.port;
    p.secure = p.address != "127.0.0.1";
    p.path = command_;
    p.method = method_;
    p.resendable = true;
    p.headers = headers_;
    // The key is added to a copy of headers_, so resends never pile up Commkey entries in the
    // stored headers.
    p.headers.emplace_back("Commkey", key);
    p.body = body_;
    p.max_body = max_body;
    // ProcessHTTPResponse compares against this to decide whether a larger retry would grow the
    // limit.
    max_body_ = max_body;
    // An earlier exchange, such as the one refused as too large, is given up before http_ is
    // replaced.
    ReleaseHTTPRequest();
    http_ = factory_->requester().Request(this, std::move(p));
    state_ = Started;
    start_time_ = time(nullptr);
    // The monotonic start drives the streaming timeout in QueueEvent, and the wall-clock
    // start_time_ only feeds DebugState.
    start_ms_ = Clock::Now().Millis();
    return 0;
}

// A callback already attached is not added again, so it hears the result once.
void ConfigdAmpRequest::AddOriginator(ConfigdAmpReqCallback* callback) {
    if (std::find(originators_.begin(), originators_.end(), callback) == originators_.end())
        originators_.push_back(callback);
}

// Every occurrence is erased, and the result is true whenever the list ends up empty, even if the
// callback was never attached.
bool ConfigdAmpRequest::RemoveOriginator(ConfigdAmpReqCallback* callback) {
    originators_.erase(std::remove(originators_.begin(), originators_.end(), callback),
                       originators_.end());
    return originators_.empty();
}

void ConfigdAmpRequest::ReleaseHTTPRequest() {
    if (http_) http_->Release(std::move(http_));
}

void ConfigdAmpRequest::ProcessHTTPResponse(BaseHTTPRequest* request, int status, int http_status) {
    // Answers from a replaced exchange, or arriving after Stop or Conclude, are ignored.
    if (request != http_.get() || state_ != Started) return;
    if (status == BaseHTTPRequest::TOOLARGE) {
        // Ask again with room for the whole answer, unless that room would
        // be no larger than what was just refused.
        auto announced = request->response().announced_length();
        // With an absolute limit L, an announced length of L/4 retries at L/2, and one between L/2
        // and L retries at L. One above L concludes with 413, and so does a missing announcement
        // once L has already been tried.
        size_t limit = BaseHTTPRequester::kAbsoluteMaxBody;
        bool retry = true;
        if (announced) {
            if (*announced > limit / 2)
                retry = *announced <= limit;
            else
                limit = size_t(*announced) * 2;
        }
        // The retry must exceed the limit just used, so a refusal at the absolute limit concludes
        // instead of looping; a failed startRequest also falls through to 413.
        if (retry && limit > max_body_ && startRequest(limit) == 0) return;
    }
    // The body is moved out of the exchange, which Conclude then releases.
    auto [code, text] = MapResult(status, http_status, std::move(request->body()));
    Conclude(code, std::move(text));
}

// Two queue events share this entry point: kSendNext delivers to the next originator, and any
// other argument is the terminator poll. Each one clears its pointer to the entry that just fired.
void ConfigdAmpRequest::QueueEvent(int argument) {
    if (argument == kSendNext) {
        send_next_ = nullptr;
        return SendNextComplete();
    }
    poll_ = nullptr;
    if (state_ != Started || !terminator_) return;
    // While the exchange is held its partial body is searched; after release, the stored result
    // body is searched.
    const std::string& so_far = http_ ? http_->body() : result_body_;
    // Once the terminator appears, the request concludes with 200 and the whole body so far,
    // whatever the server's status line said.
    if (so_far.find(*terminator_) != std::string::npos) return Conclude(200, so_far);
    // Measured from the latest start: with kTimeoutSeconds 10, a poll at 10000 ms or later
    // concludes with 408.
    if (Clock::Now().Millis() - start_ms_ >= int64_t(kTimeoutSeconds) * 1000)
        return Conclude(408, "Request Timeout");
    poll_ = factory_->queue()->Insert("ConfigdAmpPoll", this, kPollTerminator, 0, kPollMillis);
}

// Delivery is scheduled rather than done here, so no originator runs inside the response handler
// or the poll.
void ConfigdAmpRequest::Conclude(unsigned status, std::string body) {
    state_ = Complete;
    end_time_ = time(nullptr);
    result_status_ = status;
    result_body_ = std::move(body);
    if (poll_) {
        factory_->queue()->Delete(poll_);
        poll_ = nullptr;
    }
    // A streamed answer's connection stays open: done with it.
    ReleaseHTTPRequest();
    ScheduleDelivery();
}

// At most one delivery entry is pending at a time.
void ConfigdAmpRequest::ScheduleDelivery() {
    if (!send_next_)
        send_next_ = factory_->queue()->Insert("ConfigdAmpSendNext", this, kSendNext, 0);
}

void ConfigdAmpRequest::SendNextComplete() {
    // One originator per turn of the loop, each with its own copy of the
    // body. The callback may stop or start requests, this one included;
    // deletion waits for the loop, so this object outlives the call.
    if (originators_.empty()) return factory_->completeRequest(this);
    ConfigdAmpReqCallback* next = originators_.front();
    originators_.erase(originators_.begin());
    // Each originator gets a fresh copy because a callback may move from the body it is given.
    std::string body = result_body_;
    next->requestComplete(this, result_status_, body);
    if (originators_.empty())
        factory_->completeRequest(this);
    else
        ScheduleDelivery();
}

// With state_ set to Stopping, a late response is ignored by ProcessHTTPResponse and the poll
// stops.
void ConfigdAmpRequest::Stop() {
    state_ = Stopping;
    ReleaseHTTPRequest();
}

// --- ConfigdAmpFactory ---

ConfigdAmpFactory::ConfigdAmpFactory(Multiplexer* mx, Queue* queue, std::string conf_dir,
                                     EndpointSource endpoint, DNS* dns)
    : mx_(mx),
      queue_(queue),
      conf_dir_(std::move(conf_dir)),
      endpoint_(std::move(endpoint)),
      requester_(mx, queue, dns) {}

ConfigdAmpFactory::~ConfigdAmpFactory() {
    // Deleted at once rather than deferred; each destructor removes its own queue entries and
    // cancels its exchange.
    for (ConfigdAmpRequest* r : active_) delete r;
}

void ConfigdAmpFactory::createFactory(Multiplexer* mx, Queue* queue, std::string conf_dir,
                                      EndpointSource endpoint, DNS* dns) {
    // A second createFactory destroys the previous factory together with all its requests.
    destroyFactory();
    factory_ = new ConfigdAmpFactory(mx, queue, std::move(conf_dir), std::move(endpoint), dns);
}

void ConfigdAmpFactory::destroyFactory() {
    delete factory_;
    factory_ = nullptr;
}

ConfigdAmpRequest* ConfigdAmpFactory::createRequest(
    ConfigdAmpReqCallback* callback, const std::string& command, BaseHTTPRequester::Method method,
    const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers) {
    return Create(callback, command, nullptr, method, body, headers);
}

ConfigdAmpRequest* ConfigdAmpFactory::createRequest(
    ConfigdAmpReqCallback* callback, const std::string& command, const std::string& terminator,
    BaseHTTPRequester::Method method, const std::string& body,
    const std::vector<std::pair<std::string, std::string>>& headers) {
    return Create(callback, command, &terminator, method, body, headers);
}

ConfigdAmpRequest* ConfigdAmpFactory::Create(
    ConfigdAmpReqCallback* callback, const std::string& command, const std::string* terminator,
    BaseHTTPRequester::Method method, const std::string& body,
    const std::vector<std::pair<std::string, std::string>>& headers) {
    // Only a request still on its way is shared: one whose result is being
    // handed out would give the newcomer an answer older than its question.
    for (ConfigdAmpRequest* r : active_) {
        if (r->state_ == ConfigdAmpRequest::Started && r->IsSameRequest(command, method, body)) {
            r->AddOriginator(callback);
            // A joining caller's terminator replaces any earlier one on the shared request.
            if (terminator) r->terminator_ = *terminator;
            return r;
        }
    }
    auto* r = new ConfigdAmpRequest(this, command, method, body, headers);
    if (terminator) r->terminator_ = *terminator;
    r->AddOriginator(callback);
    // A request that cannot be sent is deleted before it is listed, so its callback is never
    // called.
    if (r->startRequest(ConfigdAmpRequest::kInitialMaxBody) != 0) {
        delete r;
        return nullptr;
    }
    if (r->terminator_)
        r->poll_ = queue_->Insert("ConfigdAmpPoll", r, ConfigdAmpRequest::kPollTerminator, 0,
                                  ConfigdAmpRequest::kFirstPollMillis);
    active_.push_back(r);
    return r;
}

void ConfigdAmpFactory::stopRequest(ConfigdAmpRequest* request, ConfigdAmpReqCallback* callback) {
    // Requests not listed are ignored, and while other originators remain the request continues.
    if (std::find(active_.begin(), active_.end(), request) == active_.end()) return;
    if (!request->RemoveOriginator(callback)) return;
    // Nobody waits any more: a request on its way is stopped, and one being
    // handed out is finished.
    if (request->state_ != ConfigdAmpRequest::Complete) request->Stop();
    Remove(request);
}

void ConfigdAmpFactory::completeRequest(ConfigdAmpRequest* request) {
    Remove(request);
}

// A request not listed is left alone, so a second removal does nothing.
void ConfigdAmpFactory::Remove(ConfigdAmpRequest* request) {
    auto it = std::find(active_.begin(), active_.end(), request);
    if (it == active_.end()) return;
    active_.erase(it);
    // Removal may happen inside the request's own callbacks: the loop
    // deletes it after the pass.
    if (request->poll_) {
        queue_->Delete(request->poll_);
        request->poll_ = nullptr;
    }
    if (request->send_next_) {
        queue_->Delete(request->send_next_);
        request->send_next_ = nullptr;
    }
    // The request is removed from the list and its queue entries are cleared before it reaches the
    // multiplexer's deferred deletion.
    mx_->DeferDelete(request);
}

std::string ConfigdAmpFactory::getFactoryState() {
    if (!factory_) return "Active AMP Requests : Not initialised";
    return "Active AMP Requests : " + std::to_string(factory_->active_.size());
}

std::string ConfigdAmpFactory::getFirstReqState() {
    // The cursor lives on the factory, so there is one walk at a time, restarted here.
    debug_cursor_ = 0;
    return getNextReqState();
}

std::string ConfigdAmpFactory::getNextReqState() {
    if (debug_cursor_ >= active_.size()) return "";
    return active_[debug_cursor_++]->DebugState();
}

}  // namespace vorn
