// One accepted client connection of the REST port: it reads requests, checks
// their heads, has the user authenticated, waits for the reload gate and the
// commit lock where needed, processes the request and writes the response,
// keeping the connection alive between requests where allowed.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "foundation/daemon_context.h"
#include "foundation/future.h"
#include "foundation/kptr.h"
#include "foundation/multiplexer.h"
#include "foundation/network_socket.h"
#include "foundation/queue_lock.h"
#include "foundation/rest_error.h"
#include "http/content_coding.h"
#include "http/message_body.h"
#include "http/request_parser.h"
#include "http/session.h"
#include "http/session_user.h"
#include "peer/proxy_connection.h"
#include "resource/http_context.h"
#include "resource/incoming_resource.h"
#include "resource/query_params.h"
#include "resource/resource.h"
#include "resource/resource_action.h"
#include "resource/resource_path.h"

namespace vorn {

class HTTPConnection : public MXWorker,
                       public QueueObject,
                       public SessionUserCallback,
                       public FutureCallback<QueueLock::Handle>,
                       public FutureCallback<KPtr<ProxyResponse>>,
                       public ResourceActionCallback,
                       public Deletable {
  public:
    // The states of a connection, listed once: the enum and the names used in
    // logs and the fatal dump are both made from this list. Normal path:
    // READING_HEADERS -> AUTHORIZING_USER -> READING_BODY (with a body) ->
    // RELOADING_CONFIG -> GET_COMMIT_LOCK (unless a read of status) ->
    // PROCESSING_REQUEST -> RUNNING_ACTION -> CREATE_RESPONSE ->
    // WRITING_RESPONSE (-> WRITING_PAUSED while the socket is full) ->
    // KEEPALIVE or closed. Every error goes to WRITING_RESPONSE, and
    // DISCARDING_BODY swallows a body nobody wants before the next request.
    // LINGERING follows the last response of a connection that closes (an
    // error refused before the request was read whole, Connection: close):
    // the client may still be sending, and closing at once would reset the
    // connection and could lose the response. A request for another
    // cluster member goes from AUTHORIZING_USER to READING_BODY (its body
    // streams to the member) or straight to PROXYING_REQUEST, which waits
    // for the member's answer and then writes it like any response.
#define VORN_CONNECTION_STATES(X) \
    X(READING_HEADERS)            \
    X(AUTHORIZING_USER)           \
    X(PROXYING_REQUEST)           \
    X(READING_BODY)               \
    X(RELOADING_CONFIG)           \
    X(GET_COMMIT_LOCK)            \
    X(PROCESSING_REQUEST)         \
    X(CREATE_RESPONSE)            \
    X(RUNNING_ACTION)             \
    X(WRITING_RESPONSE)           \
    X(WRITING_PAUSED)             \
    X(DISCARDING_BODY)            \
    X(KEEPALIVE)                  \
    X(LINGERING)
#define VORN_STATE_ENUM(name) name,
    enum State { VORN_CONNECTION_STATES(VORN_STATE_ENUM) };
#undef VORN_STATE_ENUM
    // The state's name; any value outside the list is an internal fatal
    // error ("Unknown state").
    static const char* StateName(int state);

    // Takes over an accepted socket, served with the loop, the commit lock,
    // the settings and the tree of `ctx` (which outlives the connection).
    // With a refusal, the first request is answered 403 with that error and
    // the connection then closes.
    static void NewConnection(const DaemonContext& ctx, std::unique_ptr<NetworkSocket> socket,
                              const RestError* refusal);
    // Once per second: closes idle connections and ends lingering ones.
    static void CheckTimeouts();
    // Forbids keep-alive from now on and closes idle connections; true when
    // the daemon shuts down.
    static void DrainConnections(bool shutting_down);
    static void CloseAllConnections();
    // The reload finished: requests waiting for it go on.
    static void ConfigurationReadFromDisk();
    static size_t ConnectionCount() {
        return all_requests.size();
    }
    // Connections with a request in hand (not idle, not lingering).
    static size_t ActiveRequests();
    static std::string DumpConnectionInfo();

    // How long and how much a closing connection keeps reading (and
    // dropping) what the client still sends after an error response.
    static constexpr int kLingerQuietSeconds = 2;
    static constexpr int kLingerTotalSeconds = 5;
    static constexpr size_t kLingerMaxBytes = 1 << 20;

    ~HTTPConnection() override;

    void Read(int fd) override;
    void Write(int fd) override;
    void Except(int) override {
        Close("Socket error");
    }
    void QueueEvent(int) override;

    // Callbacks: each records its outcome and runs the state machine, whose
    // step for the waiting state takes the outcome up.
    void UserAuthenticateSuccess(const SessionUser& user, AuthAsyncState state) override;
    void UserAuthenticateFailure(const std::string& user, const RestError& error,
                                 AuthAsyncState state) override;
    void FutureComplete(const Future<QueueLock::Handle>&, int,
                        const QueueLock::Handle& handle) override;
    void ActionComplete(const ResourceAction& action) override;
    void FutureComplete(const Future<KPtr<ProxyResponse>>&, int,
                        const KPtr<ProxyResponse>& response) override;
    void FutureFailed(const Future<KPtr<ProxyResponse>>&, int, int,
                      std::string_view message) override;
    // The forwarded body's buffer has room again.
    void UnpauseSocketIO();

    std::string Describe() const;

  private:
    HTTPConnection(const DaemonContext& ctx, std::unique_ptr<NetworkSocket> socket,
                   const RestError* refusal);

    // Runs steps until one has to wait for input, output room or a
    // callback. The only place where state_ changes. Calls made while it
    // runs (a callback answering at once) return at once: the running loop
    // takes up what they recorded.
    void ContinueStateMachine();
    // One step of the current state; answers the next state, or the same
    // state to wait.
    State Step();
    State StepReadingHeaders();
    State StepAuthorizingUser();
    State StepReadingBody();
    State StepReloadingConfig();
    State StepGetCommitLock();
    State StepProcessingRequest();
    State StepRunningAction();
    State StepCreateResponse();
    State StepWriting();
    State StepWritingPaused();
    State StepDiscardingBody();
    State StepKeepAlive();
    State StepLingering();
    State StepProxyingRequest();

    // Forwards the request to the member its path names (after the user is
    // authenticated); the answer comes through FutureComplete.
    State StartProxying();
    // READING_BODY of a forwarded request: streams the body to the member.
    State StepProxyBody();
    // Writes the member's answer (or the error that stopped forwarding).
    State RelayProxyResponse();

    // Decodes the request body into incoming_ for a create or modify of
    // `node`; false with `error` set.
    bool ParseIncoming(Resource& node, bool creation, RestError& error);
    // The GET document of a node (a listing for a directory).
    State SendDocument(int status, const Resource& node, std::string extra_headers);
    // How the audit log names the object of a refused request.
    std::string AuditObject(const Resource& node, bool creation) const;
    // Tells the traffic manager and the cluster of a successful change.
    void AnnounceChange() const;
    // Whether the request may run without the commit lock: a read of a
    // status resource.
    bool NeedsCommitLock();

    // Queue a response (or an error document) and answer WRITING_RESPONSE.
    State SendResponse(int status, std::string extra_headers, std::string_view content_type,
                       std::unique_ptr<MessageBodySender> body);
    // The same with the status line's text given ("302 Found").
    State SendResponseLine(std::string_view status_line, std::string extra_headers,
                           std::string_view content_type, std::unique_ptr<MessageBodySender> body);
    State SendError(int status, const RestError& error, const Resource* node = nullptr);
    // The operations the user may perform on a node.
    uint32_t UserOperations(const Resource& node) const;
    std::string Identity() const;
    // The response has been written: the next request, a wait for it, or
    // the end of the connection.
    State RequestEnded(const std::string& reason);
    // Tells the action (if any) that its request has ended and lets it go.
    void EndAction(const std::string& reason);
    void ResetRequest();
    // Ends the connection; `reason` is kept for the dump and logged at
    // debug level.
    void Close(const std::string& reason);
    void FlushOutput();
    void UpdateRegistration();
    size_t ReadLimit() const;
    bool OutputPending() const {
        return out_pos_ < out_.size();
    }

    const DaemonContext& ctx_;
    std::unique_ptr<NetworkSocket> socket_;
    std::string in_;
    std::string out_;
    size_t out_pos_ = 0;
    State state_ = READING_HEADERS;
    int64_t last_activity_ = 0;
    bool dead_ = false;
    bool stepping_ = false;  // ContinueStateMachine is running
    std::string close_reason_;
    QueueEntry* wake_ = nullptr;
    // The client closed its sending side: requests already read are still
    // answered, then the connection closes.
    bool input_ended_ = false;
    std::string input_end_reason_;
    // LINGERING: when it began and how much has been dropped.
    int64_t linger_start_ = 0;
    size_t lingered_bytes_ = 0;

    RequestParser parser_;
    RequestHead head_;
    BodyFraming framing_;
    ResponseEncoding encoding_ = ResponseEncoding::kIdentity;
    std::string path_;
    ResourcePath resource_path_;
    QueryParams query_params_;
    std::string user_, password_;
    bool keep_alive_ = true;
    bool close_after_ = false;
    bool body_expected_ = false;
    bool body_read_ = false;
    // The content is raw bytes (see DecideRawContent), and the node's own
    // MIME type.
    bool raw_ = false;
    std::string raw_type_;
    std::unique_ptr<MessageBodyReceiver> receiver_;
    std::unique_ptr<MessageBodySender> sender_;

    // AUTHORIZING_USER: the outcome recorded by the callbacks.
    enum class AuthOutcome { kPending, kSucceeded, kFailed };
    AuthOutcome auth_outcome_ = AuthOutcome::kPending;
    RestError auth_error_;
    std::unique_ptr<SessionUser> user_identity_;
    KPtr<Session> session_;
    // GET_COMMIT_LOCK: the handle, once granted; held until the request ends.
    QueueLock::Handle lock_;

    // The operation under way, its decoded body and its action. The action
    // and the commit lock outlive a client that goes away while the action
    // runs: the connection then waits for the action before it is deleted.
    Resource::Operation operation_ = Resource::Read;
    std::unique_ptr<IncomingResourceBase> incoming_;
    std::unique_ptr<ResourceAction> action_;
    int action_result_ = ResourceAction::kPending;
    HTTPContext context_{&query_params_};
    RestError refusal_;

    // A request for another member: the connection that forwards it, the
    // body on its way there (owned by receiver_), and the answer once it
    // has come.
    bool proxying_ = false;
    KPtr<ProxyConnection> proxy_connection_;
    ProxyRequestMessageBodyReceiver* proxy_body_ = nullptr;
    KPtr<ProxyResponse> proxy_response_;

    static std::set<HTTPConnection*> all_requests;
    static bool drain_connections;
};

}  // namespace vorn
