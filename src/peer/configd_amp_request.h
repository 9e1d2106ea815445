// Internal requests to the local traffic manager's service on its
// cluster-communication port: statistics, state, the listen addresses and
// the application firewall's state all come from there.
//
// The factory de-duplicates by command, so callers asking for the same
// thing at once share one exchange; every caller hears of the result in a
// turn of the loop of its own. Transport failures never surface as errors
// here: they become HTTP-like status codes (408, 413, 500, 503) that each
// caller turns into its own REST error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/multiplexer.h"
#include "foundation/queue.h"
#include "peer/base_http_request.h"

namespace vorn {

class ConfigdAmpRequest;
class TLSClientContext;

class ConfigdAmpReqCallback {
  public:
    virtual ~ConfigdAmpReqCallback() = default;
    // The result: the response's status and body, or the status and text a
    // transport failure maps to. The body may be taken (moved from).
    virtual void requestComplete(const ConfigdAmpRequest* request, unsigned status,
                                 std::string& body) = 0;
};

// Where the local traffic manager's service listens, from its
// cluster-communication settings: the port (0 when not set) and the bind
// address ("*" for every address).
struct AmpEndpoint {
    unsigned port = 0;
    std::string bind_ip = "*";
};

// The requester of internal requests: TLS towards the traffic manager
// presents this host's control key pair and accepts only a server that
// presents the same control certificate.
class ConfigdHttpRequester : public BaseHTTPRequester {
  public:
    using BaseHTTPRequester::BaseHTTPRequester;
    ~ConfigdHttpRequester() override;
    std::unique_ptr<NetworkSocket> MakeSecureSocket(int fd, std::string& error) override;

  private:
    std::unique_ptr<TLSClientContext> context_;
    std::string context_cert_;  // the control certificate context_ pins
};

class ConfigdAmpFactory;

class ConfigdAmpRequest : public BaseHTTPResponseHandler, public QueueObject, public Deletable {
  public:
#define VORN_AMP_REQUEST_STATES(X) \
    X(Initialised)                 \
    X(Started)                     \
    X(Stopping)                    \
    X(Complete)
    enum State {
#define VORN_AMP_STATE_ENUM(name) name,
        VORN_AMP_REQUEST_STATES(VORN_AMP_STATE_ENUM)
#undef VORN_AMP_STATE_ENUM
    };
    static const char* StateName(State state);

    // The first accepted body size; a larger answer is asked for again.
    static constexpr size_t kInitialMaxBody = size_t(1) << 20;
    static constexpr int kTimeoutSeconds = 10;
    // A streamed answer is searched for its terminator this long after the
    // start, and then at this interval.
    static constexpr int kFirstPollMillis = 50;
    static constexpr int kPollMillis = 500;

    ~ConfigdAmpRequest() override;

    const std::string& command() const {
        return command_;
    }
    State state() const {
        return state_;
    }
    size_t originator_count() const {
        return originators_.size();
    }
    unsigned result_status() const {
        return result_status_;
    }
    size_t max_body() const {
        return max_body_;
    }
    // Requests are shared by command; a POST also by its body, since one
    // command then asks different questions (the counters of one resource
    // or of another).
    bool IsSameRequest(const std::string& command, BaseHTTPRequester::Method method,
                       const std::string& body) const {
        return command == command_ && method == method_ &&
               (method != BaseHTTPRequester::METHOD_POST || body == body_);
    }
    // "Cmd:<command>, State:<state>, Originators:<n>, ST:<start>, ET:<end>".
    std::string DebugState() const;

    // The status and body given to callers for a transport status.
    static std::pair<unsigned, std::string> MapResult(int transport_status, int http_status,
                                                      std::string body);

    void ProcessHTTPResponse(BaseHTTPRequest* request, int status, int http_status) override;
    void QueueEvent(int argument) override;

  private:
    friend class ConfigdAmpFactory;
    enum Event { kPollTerminator = 1, kSendNext = 2 };

    ConfigdAmpRequest(ConfigdAmpFactory* factory, std::string command,
                      BaseHTTPRequester::Method method, std::string body,
                      std::vector<std::pair<std::string, std::string>> headers);
    // Sends the request with that body limit; -1 when it cannot be sent.
    int startRequest(size_t max_body);
    void AddOriginator(ConfigdAmpReqCallback* callback);
    // True when that was the last originator.
    bool RemoveOriginator(ConfigdAmpReqCallback* callback);
    void Conclude(unsigned status, std::string body);
    void ScheduleDelivery();
    void SendNextComplete();
    void Stop();
    void ReleaseHTTPRequest();

    ConfigdAmpFactory* factory_;
    std::string command_;
    BaseHTTPRequester::Method method_;
    std::string body_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::vector<ConfigdAmpReqCallback*> originators_;
    State state_ = Initialised;
    std::unique_ptr<BaseHTTPRequest> http_;
    unsigned result_status_ = 0;
    std::string result_body_;
    std::optional<std::string> terminator_;
    int64_t start_ms_ = 0;  // monotonic, for the streaming limit
    time_t start_time_ = 0, end_time_ = 0;
    size_t max_body_ = kInitialMaxBody;
    QueueEntry* poll_ = nullptr;
    QueueEntry* send_next_ = nullptr;
};

class ConfigdAmpFactory {
  public:
    using EndpointSource = std::function<AmpEndpoint()>;

    // `conf_dir` holds the file commkey; `endpoint` says where the traffic
    // manager listens, asked afresh for every request; a host name there is
    // looked up through `dns`.
    ConfigdAmpFactory(Multiplexer* mx, Queue* queue, std::string conf_dir, EndpointSource endpoint,
                      DNS* dns = nullptr);
    ~ConfigdAmpFactory();

    // The process's factory, made with the main loop and destroyed at
    // shutdown; null outside that time.
    static void createFactory(Multiplexer* mx, Queue* queue, std::string conf_dir,
                              EndpointSource endpoint, DNS* dns = nullptr);
    static ConfigdAmpFactory* getFactory() { return factory_; }
    static void destroyFactory();

    // Attaches `callback` to the request for `command`, sending it unless
    // the same command is already on its way. With a terminator, the answer
    // counts as complete once the body holds it (for answers streamed on a
    // connection that stays open). Null when the request cannot be sent.
    ConfigdAmpRequest* createRequest(
        ConfigdAmpReqCallback* callback, const std::string& command,
        BaseHTTPRequester::Method method = BaseHTTPRequester::METHOD_GET,
        const std::string& body = "",
        const std::vector<std::pair<std::string, std::string>>& headers = {});
    ConfigdAmpRequest* createRequest(
        ConfigdAmpReqCallback* callback, const std::string& command, const std::string& terminator,
        BaseHTTPRequester::Method method = BaseHTTPRequester::METHOD_GET,
        const std::string& body = "",
        const std::vector<std::pair<std::string, std::string>>& headers = {});
    // Detaches one callback; a request left without callbacks is stopped.
    void stopRequest(ConfigdAmpRequest* request, ConfigdAmpReqCallback* callback);
    // Removes a finished request.
    void completeRequest(ConfigdAmpRequest* request);

    // Debugging texts: "Active AMP Requests : <n>" (or ": Not initialised"
    // without a factory), and one line per request, "" after the last.
    static std::string getFactoryState();
    std::string getFirstReqState();
    std::string getNextReqState();

    size_t ActiveCount() const { return active_.size(); }
    ConfigdHttpRequester& requester() { return requester_; }
    Multiplexer* mx() const { return mx_; }
    Queue* queue() const { return queue_; }
    const std::string& conf_dir() const { return conf_dir_; }
    AmpEndpoint Endpoint() const { return endpoint_(); }

  private:
    ConfigdAmpRequest* Create(ConfigdAmpReqCallback* callback, const std::string& command,
                              const std::string* terminator, BaseHTTPRequester::Method method,
                              const std::string& body,
                              const std::vector<std::pair<std::string, std::string>>& headers);
    void Remove(ConfigdAmpRequest* request);

    static ConfigdAmpFactory* factory_;
    Multiplexer* mx_;
    Queue* queue_;
    std::string conf_dir_;
    EndpointSource endpoint_;
    ConfigdHttpRequester requester_;
    std::vector<ConfigdAmpRequest*> active_;  // owned
    size_t debug_cursor_ = 0;
};

}  // namespace vorn
