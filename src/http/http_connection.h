// One accepted client connection of the REST port: it reads requests, checks
// their heads, has the user authenticated, waits for the reload gate and the
// commit lock where needed, processes the request and writes the response,
// keeping the connection alive between requests where allowed.
#pragma once

#include <memory>
#include <set>
#include <string>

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
                       public ResourceActionCallback,
                       public Deletable {
  public:
    // Listed once; StateName gives their names for logs and the fatal dump.
    enum State {
        READING_HEADERS,
        AUTHORIZING_USER,
        PROXYING_REQUEST,
        READING_BODY,
        READ_BODY_PAUSED,
        RELOADING_CONFIG,
        GET_COMMIT_LOCK,
        PROCESSING_REQUEST,
        CREATE_RESPONSE,
        RUNNING_ACTION,
        WRITING_RESPONSE,
        WRITING_PAUSED,
        DISCARDING_BODY,
        KEEPALIVE,
    };
    static const char* StateName(int state);

    // The loop and the commit lock that every connection uses.
    static void Setup(Multiplexer* mx, Queue* queue, QueueLock* commit_lock);

    // Takes over an accepted socket. With a refusal, the first request is
    // answered 403 with that error and the connection then closes.
    static void NewConnection(std::unique_ptr<NetworkSocket> socket, const RestError* refusal);
    // Once per second: closes idle connections.
    static void CheckTimeouts();
    // Forbids keep-alive from now on and closes idle connections; true when
    // the daemon shuts down.
    static void DrainConnections(bool shutting_down);
    static void CloseAllConnections();
    // The reload finished: requests waiting for it go on.
    static void ConfigurationReadFromDisk();
    static size_t ConnectionCount() { return all_requests.size(); }
    static size_t ActiveRequests();
    static std::string DumpConnectionInfo();
    // The REST port; connections whose local port differs close after
    // their response.
    static void SetRestPort(unsigned port) { rest_port_ = port; }

    ~HTTPConnection() override;

    void Read(int fd) override;
    void Write(int fd) override;
    void Except(int) override { Close("Socket error"); }
    void QueueEvent(int) override;

    void UserAuthenticateSuccess(const SessionUser& user, AuthAsyncState state) override;
    void UserAuthenticateFailure(const std::string& user, const RestError& error,
                                 AuthAsyncState state) override;
    void FutureComplete(const Future<QueueLock::Handle>&, int,
                        const QueueLock::Handle& handle) override;
    void ActionComplete(const ResourceAction& action) override;

    std::string Describe() const;

  private:
    HTTPConnection(std::unique_ptr<NetworkSocket> socket, const RestError* refusal);

    void ContinueStateMachine();
    bool StepReadingHeaders();
    bool StepReadingBody();
    bool StepReloadingConfig();
    bool StepProcessingRequest();
    bool StepCreateResponse();
    bool StepWriting();
    bool StepDiscardingBody();
    // Decodes the request body into incoming_ for a create or modify of
    // `node`; false when an error has been sent.
    bool ParseIncoming(Resource& node, bool creation);
    // Starts the action of the operation on `node`.
    bool StartAction(Resource& node);
    void SendDocument(int status, const Resource& node, std::string extra_headers);
    // How the audit log names the object of a refused request.
    std::string AuditObject(const Resource& node, bool creation) const;
    // Tells the traffic manager and the cluster of a successful change.
    void AnnounceChange() const;

    bool ParseHeaders();
    void StartAuthentication();
    void AfterAuthentication();
    void GetCommitLock();
    void SendResponse(int status, std::string extra_headers, std::string_view content_type,
                      std::unique_ptr<MessageBodySender> body);
    void SendError(int status, const RestError& error, const Resource* node = nullptr);
    // The operations the user may perform on a node.
    uint32_t UserOperations(const Resource& node) const;
    std::string Identity() const;
    void SendError(const RestErrorDef& def, std::string_view value = {}) {
        SendError(def.status, def.Make(value));
    }
    void RequestEnded(const std::string& reason);
    void ResetRequest();
    void Close(const std::string& reason);
    void FlushOutput();
    void UpdateRegistration();
    size_t ReadLimit() const;

    std::unique_ptr<NetworkSocket> socket_;
    std::string in_;
    std::string out_;
    size_t out_pos_ = 0;
    State state_ = READING_HEADERS;
    int64_t last_activity_ = 0;
    bool dead_ = false;
    QueueEntry* wake_ = nullptr;

    RequestParser parser_;
    RequestHead head_;
    BodyFraming framing_;
    ResponseEncoding encoding_ = ResponseEncoding::kIdentity;
    std::string path_, query_;
    ResourcePath resource_path_;
    QueryParams query_params_;
    std::string user_, password_;
    bool keep_alive_ = true;
    bool close_after_ = false;
    bool body_expected_ = false;
    bool body_read_ = false;
    std::unique_ptr<MessageBodyReceiver> receiver_;
    std::unique_ptr<MessageBodySender> sender_;
    QueueLock::Handle lock_;
    bool lock_wanted_ = false;
    std::unique_ptr<SessionUser> user_identity_;
    KPtr<Session> session_;
    // The operation under way, its decoded body and its action. The action
    // and the commit lock outlive a client that goes away while the action
    // runs: the connection then waits for the action before it is deleted.
    Resource::Operation operation_ = Resource::Read;
    std::unique_ptr<IncomingResourceBase> incoming_;
    std::unique_ptr<ResourceAction> action_;
    HTTPContext context_{&query_params_};
    RestError refusal_;

    static std::set<HTTPConnection*> all_requests;
    static bool drain_connections;
    static unsigned rest_port_;
};

}  // namespace vorn
