/*
 * Serves one REST API client connection as a state machine, driven by socket readiness and by
 * asynchronous callbacks. Read and Write move bytes between the socket and in_/out_;
 * ContinueStateMachine then calls Step until the state stops changing. A request passes through
 * parsing and admission, authentication, body reading, the wait for a configuration reload and the
 * commit lock, the resource action and the response, then keep-alive, discarding or a lingering
 * close; forwarded requests go to another member instead. The static set all_requests holds every
 * live connection for timeouts, draining and closing.
 */
#include "http/http_connection.h"

#include <cstring>
#include <ctime>

#include "cluster/tm_config_replicate.h"
#include "cluster/tm_config_update.h"
#include "foundation/audit_log.h"
#include "foundation/clock.h"
#include "foundation/fatal.h"
#include "foundation/log.h"
#include "http/group_privileges.h"
#include "http/http_date.h"
#include "http/request_admission.h"
#include "http/storage_manager.h"
#include "peer/proxy.h"
#include "peer/resource_proxy.h"
#include "resource/json_format.h"
#include "resource/key_selector.h"
#include "resource/property_json.h"
#include "resource/resource_dir.h"
#include "resource/resource_dispatch.h"
#include "resource/resource_listing.h"
#include "storage/configd_settings.h"
#include "storage/disk_writer.h"
#include "storage/resource_config.h"
#include "storage/resource_config_dir.h"

namespace vorn {

// Holds every connection from its registration until Close. ActiveRequests, CheckTimeouts,
// DrainConnections and ConfigurationReadFromDisk all walk it.
std::set<HTTPConnection*> HTTPConnection::all_requests;
// Once set by DrainConnections(true), no response keeps its connection alive. Nothing in this file
// clears it.
bool HTTPConnection::drain_connections = false;

namespace {
constexpr char kRealmHeader[] = "WWW-Authenticate: Basic realm=\"Pelorin Flowgate REST API\"\r\n";
// Seconds without activity before CheckTimeouts closes a connection that is neither in keep-alive
// nor forwarding.
constexpr int kIdleTimeout = 10;
// A forwarded request waits for the member, whose connection gives up after
// 20 seconds of silence: the client waits that long and a second more, so
// that it gets the time-out's error rather than a closed connection.
constexpr int kProxyIdleTimeout = 20;

// Fields of a member's answer that describe its own hop or framing: the
// response to the client sets its own.
constexpr const char* kSkippedProxyFields[] = {"Transfer-Encoding", "Server", "Date", "Connection",
                                               "Content-Length"};
constexpr std::string_view kDebugArea = "http";

// The names are built from the same state list macro, so each state's value indexes its own name.
#define VORN_STATE_NAME(name) #name,
constexpr const char* kStateNames[] = {VORN_CONNECTION_STATES(VORN_STATE_NAME)};
#undef VORN_STATE_NAME
constexpr int kStateCount = static_cast<int>(sizeof kStateNames / sizeof kStateNames[0]);
}  // namespace

// Any value outside the list is fatal; Step relies on this for a state it does not handle.
const char* HTTPConnection::StateName(int state) {
    if (state < 0 || state >= kStateCount) VORN_FATAL("Unknown state");
    return kStateNames[state];
}

void HTTPConnection::NewConnection(const DaemonContext& ctx, std::unique_ptr<NetworkSocket> socket,
                                   const RestError* refusal) {
    // The connection owns itself: Close, or ActionComplete for a closed connection, frees it
    // through DeferDelete.
    auto* conn = new HTTPConnection(ctx, std::move(socket), refusal);
    // When the multiplexer refuses the descriptor, Close runs before the connection is in
    // all_requests, so its erase there does nothing.
    if (!ctx.mx->Add(conn, conn->socket_->fd(), kMXRead)) {
        conn->Close("Too many connections");
        return;
    }
    all_requests.insert(conn);
    conn->UpdateRegistration();
}

HTTPConnection::HTTPConnection(const DaemonContext& ctx, std::unique_ptr<NetworkSocket> socket,
                               const RestError* refusal)
    : MXWorker(ctx.mx),
      ctx_(ctx),
      socket_(std::move(socket)),
      last_activity_(Clock::Coarse()),
      parser_(ctx.settings->MaxHTTPHeaderLen) {
    // The refusal is kept for every request on the connection. Each request is still parsed and
    // then answered with the refusal by way of AdmitRequest.
    if (refusal) refusal_ = *refusal;
}

HTTPConnection::~HTTPConnection() {
    all_requests.erase(this);
    // Abandoning the forward stops the member's connection from calling back into a freed object.
    if (proxy_connection_) proxy_connection_->Abandon();
    // Deleting the queue entry stops QueueEvent from running on a freed object.
    if (wake_) ctx_.queue->Delete(wake_);
}

size_t HTTPConnection::ActiveRequests() {
    // Idle connections are not counted: those in keep-alive, those lingering, and those waiting
    // for the first byte of a request.
    size_t n = 0;
    for (HTTPConnection* c : all_requests)
        if (c->state_ != KEEPALIVE && c->state_ != LINGERING &&
            !(c->state_ == READING_HEADERS && c->in_.empty()))
            ++n;
    return n;
}

std::string HTTPConnection::Describe() const {
    // "out" counts only the bytes not yet written (out_pos_ marks the sent part).
    std::string text = "Connection : " + socket_->PeerAddress() + " state " + StateName(state_) +
                       " in " + std::to_string(in_.size()) + " out " +
                       std::to_string(out_.size() - out_pos_) + " " + head_.headers.method() + " " +
                       head_.headers.uri();
    if (proxy_connection_) text += " forwarded by " + proxy_connection_->Describe();
    if (dead_) text += " closed: " + close_reason_;
    return text;
}

std::string HTTPConnection::DumpConnectionInfo() {
    std::string out;
    for (HTTPConnection* c : all_requests) out += c->Describe() + "\n";
    return out;
}

// ---- Input and output ----

size_t HTTPConnection::ReadLimit() const {
    // The bound on buffered input in each state. Headers are bound by the header limit and a body
    // by its receiver's buffer; every other state, and a body without a receiver, by the write
    // buffer size.
    switch (state_) {
        case READING_HEADERS:
        case KEEPALIVE:
            return ctx_.settings->MaxHTTPHeaderLen;
        case READING_BODY:
        case DISCARDING_BODY:
            if (receiver_) return receiver_->MaxBufferSize();
            [[fallthrough]];
        default:
            return ctx_.settings->HTTPMaxWriteBuffer;
    }
}

void HTTPConnection::Read(int) {
    if (dead_) return;
    last_activity_ = Clock::Coarse();
    char buf[16384];
    const size_t limit = ReadLimit();
    // Reads in pieces of up to 16 KiB until the buffer reaches the limit, the socket would block,
    // or the input ends.
    while (!input_ended_ && in_.size() < limit) {
        // Asks only for the room left below the limit, so in_ never grows past ReadLimit.
        ssize_t n = socket_->Read(buf, std::min(sizeof buf, limit - in_.size()));
        if (n > 0) {
            in_.append(buf, size_t(n));
            continue;
        }
        if (n == NetworkSocket::kWouldBlock) break;
        if (n == 0) {
            // The client has closed its sending side. What it sent before
            // is still answered (a client may send a request and then shut
            // its side down); the state machine closes the connection once
            // it needs input that can no longer come.
            input_ended_ = true;
            break;
        }
        Close("Read error: " + socket_->ErrorText());
        return;
    }
    // Runs even after the end of input, so that requests already buffered are still answered.
    ContinueStateMachine();
}

void HTTPConnection::Write(int) {
    if (dead_) return;
    last_activity_ = Clock::Coarse();
    FlushOutput();
    // A TLS read may wait for the socket to take a handshake flight first:
    // then this readiness is the one the read was waiting for.
    if (!dead_ && (socket_->GetSocketIOState(kMXRead) & kMXWrite)) return Read(fd_);
    if (!dead_) ContinueStateMachine();
}

void HTTPConnection::QueueEvent(int) {
    // The queue entry has been used up. Clearing it first lets UpdateRegistration insert a new one
    // if decrypted input is still waiting.
    wake_ = nullptr;
    Read(fd_);
}

void HTTPConnection::FlushOutput() {
    // Writes until everything is sent or the socket would block. out_pos_ marks the sent prefix,
    // and the buffer is reset only once all of it has gone.
    while (OutputPending()) {
        ssize_t n = socket_->Write(out_.data() + out_pos_, out_.size() - out_pos_);
        if (n > 0) {
            out_pos_ += size_t(n);
            continue;
        }
        if (n == NetworkSocket::kWouldBlock) return;
        Close("Write error: " + socket_->ErrorText());
        return;
    }
    out_.clear();
    out_pos_ = 0;
}

void HTTPConnection::UpdateRegistration() {
    if (dead_) return;
    // Interest is recomputed from the state each time: read while input is allowed and room
    // remains, write while output is pending.
    int wanted = 0;
    // While output waits for room the client is not read: a client that
    // sends requests without reading the answers is held back.
    if (state_ != WRITING_PAUSED && !input_ended_ && in_.size() < ReadLimit()) wanted |= kMXRead;
    if (OutputPending()) wanted |= kMXWrite;
    // The socket turns the wanted interest into the readiness it really waits for; Write relies on
    // this when a read needs write readiness.
    ctx_.mx->Register3(fd_, socket_->GetSocketIOState(wanted));
    // Input already decrypted by the TLS layer raises no readiness of its
    // own: come back for it on the next queue run.
    if ((wanted & kMXRead) && socket_->HasPendingInput() && !wake_)
        wake_ = ctx_.queue->Insert("HTTPRead", this, 0, 0);
}

// ---- The state machine ----

void HTTPConnection::ContinueStateMachine() {
    // Guards against re-entry. Callbacks that arrive during a step (an answer, a lock or an action
    // result at once) only record their outcome, and the outer loop takes it up.
    if (stepping_ || dead_) return;
    stepping_ = true;
    // A step that returns its own state is waiting for an event. The loop stops there, or when the
    // connection closes.
    while (!dead_) {
        const State next = Step();
        if (dead_ || next == state_) break;
        state_ = next;
    }
    stepping_ = false;
    if (dead_) return;
    // Waiting for input that the client will not send any more.
    const bool wants_input = state_ == READING_HEADERS || state_ == KEEPALIVE ||
                             state_ == READING_BODY || state_ == DISCARDING_BODY ||
                             state_ == LINGERING;
    // After the end of input, a state that still needs bytes can never move on, so the connection
    // is closed.
    if (input_ended_ && wants_input) {
        // The milder message is for a client that closed between requests; a close in the middle
        // of a request is reported as a read error.
        Close(state_ == KEEPALIVE || state_ == LINGERING ||
                      (state_ == READING_HEADERS && in_.empty())
                  ? "Client closed the connection"
                  : "Read error: Connection closed by the client");
        return;
    }
    UpdateRegistration();
}

HTTPConnection::State HTTPConnection::Step() {
    switch (state_) {
        case READING_HEADERS:
            return StepReadingHeaders();
        case AUTHORIZING_USER:
            return StepAuthorizingUser();
        case PROXYING_REQUEST:
            return StepProxyingRequest();
        case READING_BODY:
            return StepReadingBody();
        case RELOADING_CONFIG:
            return StepReloadingConfig();
        case GET_COMMIT_LOCK:
            return StepGetCommitLock();
        case PROCESSING_REQUEST:
            return StepProcessingRequest();
        case CREATE_RESPONSE:
            return StepCreateResponse();
        case RUNNING_ACTION:
            return StepRunningAction();
        case WRITING_RESPONSE:
            return StepWriting();
        case WRITING_PAUSED:
            return StepWritingPaused();
        case DISCARDING_BODY:
            return StepDiscardingBody();
        case KEEPALIVE:
            return StepKeepAlive();
        case LINGERING:
            return StepLingering();
    }
    StateName(state_);  // fatal
    return state_;
}

HTTPConnection::State HTTPConnection::StepReadingHeaders() {
    if (in_.empty()) return READING_HEADERS;
    // Set on every parse, so that a changed setting applies to the next request.
    parser_.SetMaxHeaderLength(ctx_.settings->MaxHTTPHeaderLen);
    RequestParser::Result r = parser_.Parse(in_, head_);
    if (r.status == RequestParser::Status::kNeedMore) return READING_HEADERS;
    if (r.status == RequestParser::Status::kError) {
        // The framing of the stream is lost: answer and close.
        keep_alive_ = false;
        // After a parse error nothing in the buffer can be trusted as the start of a request, so
        // all of it is dropped.
        in_.clear();
        return SendError(r.http_status, r.error);
    }
    in_.erase(0, r.consumed);

    AdmissionSettings settings;
    settings.max_resource_body_length = ctx_.settings->HTTPMaxResourceBodyLength;
    // Admission settles everything before authentication: framing, keep-alive, compression, paths,
    // query, whether the body is read or forwarded, and any refusal.
    Admission admission = AdmitRequest(head_, refusal_, settings, ctx_.root);
    // These are stored before the refusal check, because SendError needs the framing and
    // keep-alive to decide whether to swallow the body.
    framing_ = admission.framing;
    keep_alive_ = admission.keep_alive;
    if (admission.close_after) close_after_ = true;
    encoding_ = admission.encoding;
    path_ = std::move(admission.path);
    resource_path_ = std::move(admission.resource_path);
    query_params_ = std::move(admission.query_params);
    // A refused body is swallowed or abandoned by SendError, as the plan
    // says (it follows from keep-alive and the framing).
    if (!admission.Admitted()) return SendError(admission.status, admission.error);

    user_ = std::move(admission.user);
    password_ = std::move(admission.password);
    raw_ = admission.raw;
    raw_type_ = std::move(admission.raw_type);
    context_.SetRequest(static_cast<int>(head_.method), raw_);
    // A body is read only when admission planned it; otherwise receiver_ stays empty.
    body_expected_ = admission.body == BodyPlan::kRead;
    proxying_ = admission.proxy;
    if (proxying_) {
        // The body's receiver is made with the forwarding connection.
    } else if (body_expected_ && raw_) {
        // Raw bodies go straight to a file beside their destination.
        std::string tmp;
        // A raw upload whose temporary file cannot be created is refused with 500 before
        // authentication.
        int fd = DiskWriter::CreateOpenTemp(ctx_, "uploaded", tmp);
        if (fd < 0)
            return SendError(500, RestError("disk_io.write_error",
                                            "Failed to create temporary output file: '" + tmp));
        receiver_ = std::make_unique<FileMessageBodyReceiver>(framing_, fd, std::move(tmp),
                                                              ctx_.settings->HTTPMaxWriteBuffer);
    } else if (body_expected_) {
        // The same setting gives both of the string receiver's size bounds.
        receiver_ = std::make_unique<StringMessageBodyReceiver>(
            framing_, ctx_.settings->HTTPMaxResourceBodyLength,
            ctx_.settings->HTTPMaxResourceBodyLength);
    }
    // The answer may come at once (a cached or local user): the callback
    // records it and the step of AUTHORIZING_USER takes it up.
    auth_outcome_ = AuthOutcome::kPending;
    // The connection itself is the callback object; UserAuthenticateSuccess or
    // UserAuthenticateFailure records the outcome.
    SessionUser::AuthenticateUser(ctx_, user_, password_, socket_->PeerAddress(), this);
    return AUTHORIZING_USER;
}

void HTTPConnection::UserAuthenticateSuccess(const SessionUser& user, AuthAsyncState state) {
    // A late answer for a closed connection is ignored.
    if (dead_) return;
    user_identity_ = std::make_unique<SessionUser>(user);
    // A null session leaves the audit identity empty.
    session_ = Session::GetSession(user, socket_->PeerAddress());
    context_.SetAuditIdentity(session_ ? session_->AuditIdentity() : std::string());
    auth_outcome_ = AuthOutcome::kSucceeded;
    // An answer that arrives later restarts the idle clock, so the time spent authenticating is
    // not counted against the client.
    if (state == AuthAsyncState::kAsync) last_activity_ = Clock::Coarse();
    ContinueStateMachine();
}

void HTTPConnection::UserAuthenticateFailure(const std::string& user, const RestError& error,
                                             AuthAsyncState state) {
    if (dead_) return;
    // Every failed login is audited with the claimed user name and the peer address.
    AuditLog::Log_loginfail(user, socket_->PeerAddress());
    auth_error_ = error;
    auth_outcome_ = AuthOutcome::kFailed;
    if (state == AuthAsyncState::kAsync) last_activity_ = Clock::Coarse();
    ContinueStateMachine();
}

HTTPConnection::State HTTPConnection::StepAuthorizingUser() {
    switch (auth_outcome_) {
        case AuthOutcome::kPending:
            return AUTHORIZING_USER;
        case AuthOutcome::kFailed:
            // Authentication failures get 401, and SendError adds the realm header.
            return SendError(401, auth_error_);
        case AuthOutcome::kSucceeded:
            break;
    }
    // A forwarded request skips the local body, reload and lock steps; StartProxying checks
    // permissions for it.
    if (proxying_) return StartProxying();
    if (!body_expected_) return RELOADING_CONFIG;
    // The interim response is only queued here; it goes out with the next flush, before any of the
    // body is read.
    if (ExpectsContinue(head_.version, head_.headers)) out_ += "HTTP/1.1 100 Continue\r\n\r\n";
    return READING_BODY;
}

HTTPConnection::State HTTPConnection::StepReadingBody() {
    // A forwarded body is fed to the member by StepProxyBody.
    if (proxy_body_) return StepProxyBody();
    size_t used = 0;
    RestError err;
    auto st = receiver_->BodyDataReceived(in_, used, err);
    in_.erase(0, used);
    if (st == MessageBodyReceiver::Status::kError) {
        // What is left of the body cannot be told from the next request.
        keep_alive_ = false;
        // Dropping the receiver leaves the body unread, so SendError does not try to swallow it.
        receiver_.reset();
        return SendError(400, err);
    }
    if (st == MessageBodyReceiver::Status::kMore) return READING_BODY;
    // Set before FinishFile, so a 500 from it does not try to swallow the body again.
    body_read_ = true;
    if (auto* file = dynamic_cast<FileMessageBodyReceiver*>(receiver_.get());
        file && !file->FinishFile(err))
        return SendError(500, err);
    return RELOADING_CONFIG;
}

bool HTTPConnection::NeedsCommitLock() {
    // Every method other than GET, HEAD and OPTIONS takes the lock. A read takes it too, unless
    // its target exists and its real resource is Dynamic: a GET of a status node skips the lock,
    // while a GET of a configuration object waits for it.
    const bool reads = head_.method == HttpMethod::kGet || head_.method == HttpMethod::kHead ||
                       head_.method == HttpMethod::kOptions;
    if (!reads) return true;
    // Re-resolved because the tree may have changed while the user was authenticated or the body
    // was read.
    resource_path_.RefreshResources();
    Resource* node = resource_path_.Exists() ? resource_path_.LastResolved() : nullptr;
    if (node) node = node->GetSymlinkedRealResource();
    return !(node && node->GetType() == Resource::Dynamic);
}

HTTPConnection::State HTTPConnection::StepReloadingConfig() {
    // Waits while storage holds the REST API back (a reload from disk); ConfigurationReadFromDisk
    // resumes the waiting connections.
    if (!StorageManager::RestApiCanContinue(this)) return RELOADING_CONFIG;
    // Status is read without waiting behind changes to the configuration.
    if (!NeedsCommitLock()) return PROCESSING_REQUEST;
    // The lock may be granted at once: FutureComplete then records the
    // handle before the step of GET_COMMIT_LOCK looks for it.
    ctx_.commit_lock->GetLock(false)->RegisterAndStart(*ctx_.queue, this);
    return GET_COMMIT_LOCK;
}

void HTTPConnection::ConfigurationReadFromDisk() {
    // The connections are collected first, because a step may close a connection and erase it from
    // all_requests during the walk.
    std::vector<HTTPConnection*> waiting;
    for (HTTPConnection* c : all_requests)
        if (c->state_ == RELOADING_CONFIG) waiting.push_back(c);
    for (HTTPConnection* c : waiting)
        if (!c->dead_) c->ContinueStateMachine();
}

void HTTPConnection::FutureComplete(const Future<QueueLock::Handle>&, int,
                                    const QueueLock::Handle& handle) {
    if (dead_) return;
    // The handle is held until RequestEnded or Close releases it (or ActionComplete, after a close
    // while an action ran).
    lock_ = handle;
    ContinueStateMachine();
}

HTTPConnection::State HTTPConnection::StepGetCommitLock() {
    return lock_ ? PROCESSING_REQUEST : GET_COMMIT_LOCK;
}

uint32_t HTTPConnection::UserOperations(const Resource& node) const {
    // Without an authenticated identity no operation is permitted.
    return user_identity_ ? GroupPrivileges::GetAllowedOperations(*user_identity_, node) : 0;
}

std::string HTTPConnection::Identity() const {
    if (!user_identity_) return {};
    return AuditLog::IdentityFields(user_identity_->name(), user_identity_->group(),
                                    user_identity_->authenticator(), socket_->PeerAddress());
}

std::string HTTPConnection::AuditObject(const Resource& node, bool creation) const {
    // Configuration objects by their audit name ("rate > r1"), a new one by
    // the name it would have had; anything else by the request path.
    if (const auto* config = dynamic_cast<const ResourceConfig*>(&node)) return config->AuditName();
    // For example, a POST to a directory of configuration objects is audited under the name the
    // new object would get.
    if (creation && dynamic_cast<const ResourceConfigDirBase*>(&node) && resource_path_.Count() > 0)
        return AuditObjectName(node.GetName(), resource_path_.LastName(), true);
    return path_;
}

HTTPConnection::State HTTPConnection::StepProcessingRequest() {
    // Resolves the target, checks and audits permission, answers OPTIONS and directory reads
    // directly, and otherwise parses the body and starts the node's action.
    const int method = static_cast<int>(head_.method);
    RequestTarget target = ResolveRequestTarget(method, path_, resource_path_, nullptr);
    if (target.status != 0) return SendError(target.status, target.error, target.node);
    Resource& node = *target.node;
    // The user's mask for this node, from the group of the tree the node hangs in.
    const uint32_t ops = UserOperations(node);
    PermissionCheck check = CheckOperationPermitted(node, target.operation, ops, method);
    // A refusal is audited as a refused change or as a refused read, whichever the check reports,
    // even when the status that follows is not a refusal.
    if (check.audit == RefusalAudit::kChange)
        AuditLog::Log_nopostperm(Identity(), AuditObject(node, target.creation));
    if (check.audit == RefusalAudit::kRead)
        AuditLog::Log_noperm(Identity(), AuditObject(node, target.creation));
    if (check.status != 0) return SendError(check.status, check.error, &node);
    // Allow lists only the operations that the user may perform and that the node supports.
    std::string allow = "Allow: " + AllowHeaderValue(ops & node.GetAllowedOperations()) + "\r\n";
    if (head_.method == HttpMethod::kOptions) return SendResponse(200, allow, "", nullptr);
    if (target.operation == Resource::Read && node.IsDirectory()) {
        // A modification time of 0 gives no Last-Modified header.
        if (time_t mtime = node.GetMTime()) allow += "Last-Modified: " + HttpDate(mtime) + "\r\n";
        return SendDocument(200, node, std::move(allow));
    }
    operation_ = target.operation;
    // Only creation and modification carry a document; other operations start their action with a
    // null incoming resource.
    if (operation_ == Resource::Create || operation_ == Resource::Modify) {
        RestError error;
        if (!ParseIncoming(node, target.creation, error)) return SendError(400, error, &node);
    }
    action_ =
        node.CreateOperationAction(operation_, incoming_.get(), this, session_.get(), &context_);
    action_->SetHttpContext(&context_);
    // The action may finish inside InternalStart; action_result_ then already holds its outcome
    // for StepRunningAction.
    action_result_ = action_->InternalStart();
    // Only an action that answered "pending" reports through ActionComplete.
    if (action_result_ == ResourceAction::kPending) action_->SetAsynchronous(true);
    return RUNNING_ACTION;
}

bool HTTPConnection::ParseIncoming(Resource& node, bool creation, RestError& error) {
    // A raw upload is not parsed: it is named after the target and takes over the uploaded
    // temporary file.
    if (raw_) {
        // The body is in a file already: the incoming resource takes it over.
        incoming_ = IncomingResourceBase::GetIncomingResourceForPath(resource_path_, error, true);
        if (!incoming_) return false;
        std::string reason;
        if (incoming_->SetName(IncomingResourceName(resource_path_, node, creation), reason) != 0) {
            error = rest_errors::kNameInvalid.Make(reason);
            return false;
        }
        auto* raw = dynamic_cast<IncomingRawResource*>(incoming_.get());
        auto* file = dynamic_cast<FileMessageBodyReceiver*>(receiver_.get());
        // The receiver hands its temporary file to the raw resource only when both have the
        // expected types.
        if (raw && file) raw->SetTmpFilename(file->ReleaseFile());
        return true;
    }
    // An object that exists brings its own schema (single-file types have no
    // directory to ask); a new one takes its directory's.
    const ConfigMetadata* metadata =
        creation || node.IsDirectory() ? nullptr : node.GetDocumentSchema().metadata;
    if (metadata)
        incoming_ = IncomingResourceBase::GetIncomingResourceForMetadata(node.GetName(), metadata);
    else
        incoming_ = IncomingResourceBase::GetIncomingResourceForPath(resource_path_, error, false);
    if (!incoming_) return false;
    std::string reason;
    if (incoming_->SetName(IncomingResourceName(resource_path_, node, creation), reason) != 0) {
        error = rest_errors::kNameInvalid.Make(reason);
        return false;
    }
    const auto* body = dynamic_cast<const StringMessageBodyReceiver*>(receiver_.get());
    // Without a string receiver (no body was read), an empty document is deserialised.
    if (JSONFormat().Deserialise(body ? std::string_view(body->Body()) : std::string_view(),
                                 incoming_.get(), error) != 0)
        return false;
    if (auto* document = dynamic_cast<IncomingResourceCommon*>(incoming_.get()))
        JSONFormat::DropUnchangedPasswords(*document);
    return true;
}

void HTTPConnection::ActionComplete(const ResourceAction& action) {
    // Ignores reports from another action, and from an action whose outcome the step already took
    // (it finished inside InternalStart).
    if (&action != action_.get() || state_ != RUNNING_ACTION) return;
    action_result_ = action.GetState();
    // Close kept the writer place, the lock and the object for this running action; here they are
    // released in the order RequestEnded uses.
    if (dead_) {
        // The client went away while the action ran: the change still
        // counts, and now nothing holds the connection any more.
        if (action_result_ == ResourceAction::kSucceeded) AnnounceChange();
        EndAction(close_reason_);
        if (StorageManager::IsCurrentWriter(this)) StorageManager::RestApiRequestDone(this);
        lock_.reset();
        ctx_.mx->DeferDelete(this);
        return;
    }
    // The time spent running the action is not counted as idleness.
    last_activity_ = Clock::Coarse();
    ContinueStateMachine();
}

HTTPConnection::State HTTPConnection::StepRunningAction() {
    switch (action_result_) {
        case ResourceAction::kPending:
            return RUNNING_ACTION;
        case ResourceAction::kSucceeded:
            return CREATE_RESPONSE;
        default: {
            const RestError& error = action_->GetError();
            // The failure status comes from the error's id, and the action's target supplies the
            // Allow header.
            return SendError(DecideFailureStatus(error.id()), error, action_->GetTarget());
        }
    }
}

void HTTPConnection::AnnounceChange() const {
    // Reads change nothing, so nothing is told to the configuration update or to replication.
    if (operation_ == Resource::Read) return;
    TMConfigUpdate::InformTM(ctx_.mx, ctx_.home);
    TMConfigReplicate::ConfigChanged();
}

HTTPConnection::State HTTPConnection::StepCreateResponse() {
    // Announces the change before the response is built, so every successful change is announced
    // even if its response later fails.
    Resource* result = action_ ? action_->GetResult() : nullptr;
    AnnounceChange();
    std::string extra;
    // A deleted object is gone: only its directory's privileges are known.
    const Resource* allow_node = operation_ == Resource::Delete ? nullptr : result;
    if (allow_node) {
        extra +=
            "Allow: " +
            AllowHeaderValue(UserOperations(*allow_node) & allow_node->GetAllowedOperations()) +
            "\r\n";
        if (time_t mtime = allow_node->GetMTime())
            extra += "Last-Modified: " + HttpDate(mtime) + "\r\n";
    }
    if (operation_ == Resource::Create && result)
        extra += "Location: " + LocationValue(*result, resource_path_) + "\r\n";
    // The status follows from the operation and from whether the body was raw.
    const int status = SuccessStatus(operation_, raw_);
    std::string file, type;
    // An action with raw content (a file download) answers with that file and its type instead of
    // a JSON document.
    if (action_ && action_->GetRawContent(file, type)) {
        RestError error;
        std::unique_ptr<MessageBodySender> sender = FileMessageBodySender::Open(file, error);
        if (!sender) return SendError(500, error, result);
        return SendResponse(status, extra, type, std::move(sender));
    }
    // A file's content is only ever sent when asked for with GET.
    if (status == 204 || !result || result->GetFileType() == Resource::FileRaw)
        return SendResponse(status, extra, "", nullptr);
    return SendDocument(status, *result, std::move(extra));
}

HTTPConnection::State HTTPConnection::SendDocument(int status, const Resource& node,
                                                   std::string extra) {
    std::string body;
    const Resource::DocumentSchema schema = node.GetDocumentSchema();
    const ConfigMetadata* shown = schema.shown ? schema.shown : schema.metadata;
    // The schema is included only when one is known, is served, and the query asks for metadata.
    const bool with_schema =
        shown && schema.schema_served && query_params_.ContainsQuery(QueryParams::kMetadata);
    if (node.IsDirectory()) {
        std::function<void(JSONWriter&)> before_children;
        if (with_schema) {
            // The lambda captures by reference; WriteDirectoryListing calls it before the
            // children, while schema and shown are still in scope.
            before_children = [&](JSONWriter& json) {
                json.Key("metadata");
                WriteMetadataJSON(json, *shown, schema.description, {});
            };
        }
        WriteDirectoryListing(node, resource_path_, body, before_children);
    } else if (with_schema) {
        // The schema first, then the properties document's own members.
        KeySelector keys(&query_params_);
        std::string members;
        JSONFormat().SerialiseProperties(node, schema.metadata, members, keys);
        {
            JSONWriter json(body);
            json.BeginObject();
            json.Key("metadata");
            WriteMetadataJSON(json, *shown, schema.description, {});
        }
        // An object with no selected properties gets only the metadata member.
        if (!members.empty()) body += "," + members;
        body += "}";
    } else {
        JSONFormat().Serialise(node, schema.metadata, body, KeySelector(&query_params_));
    }
    return SendResponse(status, std::move(extra), "application/json",
                        std::make_unique<StringMessageBodySender>(std::move(body)));
}

HTTPConnection::State HTTPConnection::SendResponse(int status, std::string extra,
                                                   std::string_view content_type,
                                                   std::unique_ptr<MessageBodySender> body) {
    return SendResponseLine(StatusLine(status), std::move(extra), content_type, std::move(body));
}

HTTPConnection::State HTTPConnection::SendResponseLine(std::string_view status_line,
                                                       std::string extra,
                                                       std::string_view content_type,
                                                       std::unique_ptr<MessageBodySender> body) {
    // A HEAD request keeps the body's sender wrapped, so framing headers are still chosen while
    // the body itself is handled by the wrapper.
    if (head_.method == HttpMethod::kHead && body)
        body = std::make_unique<HeadMessageBodySender>(std::move(body));
    // Keep-alive needs the request to allow it, no draining, no close-after mark, and the REST
    // port; a connection that arrived on any other port is always closed after its response.
    bool ka = keep_alive_ && !drain_connections && !close_after_ &&
              socket_->LocalPort() == ctx_.rest_port;
    std::string h;
    h += VersionText(head_.version);
    h += ' ';
    h += status_line;
    h += "\r\n";
    h += extra;
    // The sender appends its framing headers (length, gzip or chunked) and receives ka; ka is read
    // again below for the Connection header and stored.
    if (body)
        body->SetHeadersAndBody(h, encoding_, ctx_.settings->HTTPCompressMin, head_.version, ka);
    else
        h += "Content-Length: 0\r\n";
    if (!ka)
        h += "Connection: close\r\n";
    else if (head_.version != HttpVersion::k11)
        h += "Connection: Keep-Alive\r\n";
    if (!content_type.empty()) {
        h += "Content-Type: ";
        h += content_type;
        h += "\r\n";
    }
    // The blank line after Date ends the head.
    h += "Date: " + HttpDate(time(nullptr)) + "\r\n\r\n";
    keep_alive_ = ka;
    out_ += h;
    sender_ = std::move(body);
    // The header bytes are only queued; StepWriting sends them and the body.
    return WRITING_RESPONSE;
}

HTTPConnection::State HTTPConnection::SendError(int status, const RestError& error,
                                                const Resource* node) {
    std::string body;
    SerialiseError(error, body);
    std::string extra;
    if (status == 401) extra += kRealmHeader;
    // A 405 always gets an Allow header, an empty list when there is no node.
    if (node || status == 405) {
        uint32_t ops = node ? UserOperations(*node) & node->GetAllowedOperations() : 0;
        extra += "Allow: " + AllowHeaderValue(ops) + "\r\n";
    }
    // A body nobody will read is swallowed so that the connection can serve
    // the next request; without keep-alive the connection lingers over it
    // after the response and then closes.
    if (!body_read_ && framing_.HasBody()) {
        if (keep_alive_)
            receiver_ = std::make_unique<DiscardMessageBodyReceiver>(
                framing_, ctx_.settings->HTTPMaxWriteBuffer);
        else
            receiver_.reset();
    }
    return SendResponse(status, extra, "application/json",
                        std::make_unique<StringMessageBodySender>(std::move(body)));
}

HTTPConnection::State HTTPConnection::StepWriting() {
    // Each round fills out_ from the sender until about max_out bytes, then flushes, and pauses
    // when the socket cannot take more.
    const size_t max_out = ctx_.settings->HTTPMaxWriteBuffer;
    for (;;) {
        // The sender is asked for more only while less than max_out is buffered, so a large body
        // is produced only as fast as it drains.
        if (sender_ && sender_->BodyDataRemaining() && out_.size() < max_out &&
            !sender_->SendData(out_, max_out)) {
            Close("Failed to encode response body");
            return state_;
        }
        FlushOutput();
        if (dead_) return state_;
        // Output still pending waits in WRITING_PAUSED, where reading is switched off; Write
        // resumes once the socket takes it.
        if (OutputPending()) return WRITING_PAUSED;
        if (!sender_ || !sender_->BodyDataRemaining()) break;
    }
    // A receiver remains here only when SendError left a discarding receiver for the unread body.
    if (receiver_ && !body_read_) return DISCARDING_BODY;
    return RequestEnded("");
}

HTTPConnection::State HTTPConnection::StepWritingPaused() {
    return OutputPending() ? WRITING_PAUSED : WRITING_RESPONSE;
}

HTTPConnection::State HTTPConnection::StepDiscardingBody() {
    size_t used = 0;
    RestError err;
    auto st = receiver_->BodyDataReceived(in_, used, err);
    in_.erase(0, used);
    if (st == MessageBodyReceiver::Status::kError) {
        // A malformed discarded body leaves the stream unframed, so the connection closes at once.
        Close("Discarded body was malformed: " + err.text());
        return state_;
    }
    if (st == MessageBodyReceiver::Status::kMore) return DISCARDING_BODY;
    body_read_ = true;
    return RequestEnded("");
}

HTTPConnection::State HTTPConnection::StepKeepAlive() {
    // A request already buffered (pipelined) is parsed at once.
    return in_.empty() ? KEEPALIVE : READING_HEADERS;
}

HTTPConnection::State HTTPConnection::StepLingering() {
    // Lingering input is counted and dropped; past kLingerMaxBytes the connection closes,
    // otherwise CheckTimeouts ends it.
    lingered_bytes_ += in_.size();
    in_.clear();
    if (lingered_bytes_ > kLingerMaxBytes) Close("Lingering close: the client kept sending");
    return LINGERING;
}

void HTTPConnection::EndAction(const std::string& reason) {
    // The action is told the reason (empty when the response completed) before being freed.
    if (!action_) return;
    action_->RequestComplete(reason);
    action_.reset();
}

HTTPConnection::State HTTPConnection::RequestEnded(const std::string& reason) {
    // Releases the action, the writer place and the lock, then reuses the connection, closes it,
    // or lingers.
    EndAction(reason);
    if (StorageManager::IsCurrentWriter(this)) StorageManager::RestApiRequestDone(this);
    lock_.reset();
    // A non-empty reason always closes; the other conditions match those SendResponseLine used for
    // its Connection header.
    const bool again = reason.empty() && keep_alive_ && !drain_connections && !close_after_ &&
                       socket_->LocalPort() == ctx_.rest_port;
    if (again) {
        ResetRequest();
        // A request already buffered goes straight to parsing.
        return in_.empty() ? KEEPALIVE : READING_HEADERS;
    }
    // After the end of input there is nothing to linger for.
    if (!reason.empty() || input_ended_) {
        Close(reason.empty() ? "Response complete; client closed the connection" : reason);
        return state_;
    }
    // The response is complete and the connection is not kept alive, but the
    // client may still be sending (a request refused before its body, an
    // over-long head, pipelined requests). Closing with unread input would
    // reset the connection, and the client could lose the response before
    // reading it. So the write side is shut down (the client sees the end of
    // the response) and whatever still arrives is read and dropped until
    // the client closes, goes quiet, or exceeds the bounds of kLinger*.
    ResetRequest();
    socket_->ShutdownWrite();
    linger_start_ = Clock::Coarse();
    lingered_bytes_ = 0;
    return LINGERING;
}

void HTTPConnection::ResetRequest() {
    // The forwarding connection lets go of the body before its receiver goes.
    if (proxy_connection_) proxy_connection_->Abandon();
    proxy_connection_.reset();
    // Cancels a pending answer from a member, so it cannot be taken for the next request.
    FutureCallback<KPtr<ProxyResponse>>::CancelFutures();
    proxy_response_.reset();
    proxy_body_ = nullptr;
    proxying_ = false;
    parser_.Reset();
    head_ = RequestHead();
    framing_ = BodyFraming();
    encoding_ = ResponseEncoding::kIdentity;
    path_.clear();
    resource_path_ = ResourcePath();
    query_params_ = QueryParams();
    user_.clear();
    password_.clear();
    body_expected_ = body_read_ = false;
    raw_ = false;
    raw_type_.clear();
    context_.SetRequest(0, false);
    receiver_.reset();
    sender_.reset();
    auth_outcome_ = AuthOutcome::kPending;
    auth_error_ = RestError();
    user_identity_.reset();
    session_.reset();
    context_.SetAuditIdentity({});
    action_.reset();
    action_result_ = ResourceAction::kPending;
    incoming_.reset();
    operation_ = Resource::Read;
}

void HTTPConnection::Close(const std::string& reason) {
    // Closing twice is harmless; only the first reason is kept.
    if (dead_) return;
    dead_ = true;
    close_reason_ = reason;
    if (DebugLevel(kDebugArea) > 0)
        Error(INFO,
              "HTTP connection from " + socket_->PeerAddress() + " closed in " + StateName(state_) +
                  ": " + reason,
              Tags{"httpclose"}, ctx_.logger);
    // An action that is still writing keeps its place as a writer, the
    // commit lock and this object until it reports (ActionComplete ends
    // them), so that no reload or other change runs beside it.
    const bool action_running =
        state_ == RUNNING_ACTION && action_ && action_result_ == ResourceAction::kPending;
    if (!action_running) {
        EndAction(reason);
        if (StorageManager::IsCurrentWriter(this)) StorageManager::RestApiRequestDone(this);
    }
    // A connection still queued to become a writer is withdrawn.
    if (StorageManager::IsPendingWriter(this)) StorageManager::RestApiRequestAbandoned(this);
    // Cancelling the lock and forwarding futures means no later completion reaches this object.
    FutureCallback<QueueLock::Handle>::CancelFutures();
    FutureCallback<KPtr<ProxyResponse>>::CancelFutures();
    if (proxy_connection_) proxy_connection_->Abandon();
    all_requests.erase(this);
    if (fd_ >= 0) ctx_.mx->Remove(fd_);
    socket_->Close();
    // The object stays allocated for the running action; ActionComplete releases the lock and
    // frees it.
    if (action_running) return;
    lock_.reset();
    ctx_.mx->DeferDelete(this);
}

// ---- Forwarding to another member ----

namespace {
// GET, HEAD, OPTIONS and every other method count as reads for the permission check.
Resource::Operation ProxiedOperation(HttpMethod method) {
    switch (method) {
        case HttpMethod::kPost:
            return Resource::Create;
        case HttpMethod::kPut:
            return Resource::Modify;
        case HttpMethod::kDelete:
            return Resource::Delete;
        default:
            return Resource::Read;
    }
}
}  // namespace

HTTPConnection::State HTTPConnection::StartProxying() {
    // The tree may have changed while the user was authenticated. An older
    // API version reaches a member's node through a link.
    resource_path_.RefreshResources();
    // When nothing resolves, or the real resource is not a proxy node with a proxy, the answer is
    // 404.
    Resource* reached = resource_path_.LastResolved();
    auto* node =
        dynamic_cast<ResourceProxy*>(reached ? reached->GetSymlinkedRealResource() : nullptr);
    if (node == nullptr || node->GetProxy() == nullptr)
        return SendError(404, rest_errors::kProxyPathNotFound.Make({}));
    // A node with a permission section of its own is guarded here; the
    // members' status is guarded by the member, which authenticates the
    // same user with the credentials forwarded to it.
    if (!node->GetPermissionRequired().empty()) {
        const int method = static_cast<int>(head_.method);
        PermissionCheck check = CheckOperationPermitted(*node, ProxiedOperation(head_.method),
                                                        UserOperations(*node), method);
        if (check.audit == RefusalAudit::kChange) AuditLog::Log_nopostperm(Identity(), path_);
        if (check.audit == RefusalAudit::kRead) AuditLog::Log_noperm(Identity(), path_);
        if (check.status != 0) return SendError(check.status, check.error, node);
    }
    std::unique_ptr<ProxyRequestMessageBodyReceiver> body;
    if (body_expected_) {
        if (ExpectsContinue(head_.version, head_.headers)) out_ += "HTTP/1.1 100 Continue\r\n\r\n";
        // The callback restarts the state machine when the forwarding connection has taken bytes
        // and made room.
        body = std::make_unique<ProxyRequestMessageBodyReceiver>(
            framing_, ctx_.settings->HTTPMaxWriteBuffer, [this] { UnpauseSocketIO(); });
    }
    // The forwarding connection gets a raw pointer; receiver_ owns the receiver until ResetRequest
    // or a body error.
    proxy_body_ = body.get();
    ProxyFuture* future =
        node->GetProxy()->ForwardRequest(ctx_, head_.headers, proxy_body_, proxy_connection_);
    receiver_ = std::move(body);
    // The answer never comes inside this call: a future that completes
    // while starting delivers through the queue.
    future->RegisterAndStart(*ctx_.queue, this);
    // Without a body the connection just waits for the member's answer.
    return body_expected_ ? READING_BODY : PROXYING_REQUEST;
}

HTTPConnection::State HTTPConnection::StepProxyBody() {
    // An answer that came during the body ends the body reading at once.
    if (proxy_response_) return RelayProxyResponse();
    const size_t room = proxy_body_->Room();
    if (room == 0) return READING_BODY;  // UnpauseSocketIO resumes
    size_t used = 0;
    RestError err;
    // At most `room` bytes are offered, so the forwarding buffer never holds more than it can
    // take.
    auto st = receiver_->BodyDataReceived(std::string_view(in_).substr(0, room), used, err);
    in_.erase(0, used);
    // On a bad body the forward is abandoned and cancelled, and its pointer cleared, before the
    // receiver is freed.
    if (st == MessageBodyReceiver::Status::kError) {
        keep_alive_ = false;
        if (proxy_connection_) proxy_connection_->Abandon();
        proxy_connection_.reset();
        FutureCallback<KPtr<ProxyResponse>>::CancelFutures();
        proxy_body_ = nullptr;
        receiver_.reset();
        return SendError(400, err);
    }
    if (st == MessageBodyReceiver::Status::kFinished) body_read_ = true;
    // The member may answer at once (or fail) while taking the bytes.
    proxy_body_->NotifySink();
    if (proxy_response_) return RelayProxyResponse();
    return body_read_ ? PROXYING_REQUEST : READING_BODY;
}

void HTTPConnection::UnpauseSocketIO() {
    // Only a connection waiting to feed a forwarded body reacts to room opening up.
    if (dead_ || state_ != READING_BODY) return;
    ContinueStateMachine();
}

void HTTPConnection::FutureComplete(const Future<KPtr<ProxyResponse>>&, int,
                                    const KPtr<ProxyResponse>& response) {
    if (dead_) return;
    proxy_response_ = response;
    last_activity_ = Clock::Coarse();
    ContinueStateMachine();
}

void HTTPConnection::FutureFailed(const Future<KPtr<ProxyResponse>>&, int, int,
                                  std::string_view message) {
    if (dead_) return;
    // A failure becomes a response that holds only an error, which RelayProxyResponse answers with
    // 502.
    proxy_response_ = KPtr<ProxyResponse>(new ProxyResponse);
    proxy_response_->error = RestError(
        "proxy.read_failed", "Failed to read from internal REST service: " + std::string(message));
    last_activity_ = Clock::Coarse();
    ContinueStateMachine();
}

HTTPConnection::State HTTPConnection::StepProxyingRequest() {
    return proxy_response_ ? RelayProxyResponse() : PROXYING_REQUEST;
}

HTTPConnection::State HTTPConnection::RelayProxyResponse() {
    // The answer is moved out, so a later step cannot relay it twice.
    KPtr<ProxyResponse> response = std::move(proxy_response_);
    proxy_connection_.reset();
    proxy_body_ = nullptr;
    // An answer that came before the whole body leaves the rest unreadable, so the connection will
    // close.
    if (!body_read_ && framing_.HasBody()) {
        // The member answered before the whole body came; the rest of it
        // cannot be told from a next request any more.
        keep_alive_ = false;
        receiver_.reset();
    }
    if (response->Failed()) return SendError(502, response->error);
    std::string extra;
    // For example, a member's "Content-Length: 42" or "Server" field is dropped; every other
    // field, Content-Type included, passes through unchanged.
    for (const auto& [name, value] : response->headers) {
        bool skipped = false;
        for (const char* field : kSkippedProxyFields)
            skipped = skipped || EqualsNoCase(name, field);
        if (!skipped) extra += name + ": " + value + "\r\n";
    }
    // The member's reason phrase is kept as it is. Without one the standard line is used (200
    // gives StatusLine(200)), and failing that the bare number.
    std::string line = std::to_string(response->status);
    if (!response->reason.empty())
        line += " " + response->reason;
    else if (!StatusLine(response->status).empty())
        line = std::string(StatusLine(response->status));
    std::unique_ptr<MessageBodySender> body;
    // An empty body from the member means no sender, so the response gets "Content-Length: 0".
    if (!response->body.empty())
        body = std::make_unique<StringMessageBodySender>(std::move(response->body));
    return SendResponseLine(line, std::move(extra), "", std::move(body));
}

void HTTPConnection::CheckTimeouts() {
    const int64_t now = Clock::Coarse();
    std::vector<HTTPConnection*> expired;
    for (HTTPConnection* c : all_requests) {
        // Authentication and running actions wait on other parts, so they never time out here.
        if (c->state_ == AUTHORIZING_USER || c->state_ == RUNNING_ACTION) continue;
        if (c->state_ == LINGERING) {
            // A lingering connection ends after kLingerQuietSeconds of silence or
            // kLingerTotalSeconds in all, whichever comes first.
            if (now - c->last_activity_ > kLingerQuietSeconds ||
                now - c->linger_start_ > kLingerTotalSeconds)
                expired.push_back(c);
            continue;
        }
        // For example, a forwarded request idle for 21 seconds is closed, while one outside
        // keep-alive and forwarding closes after 11.
        int64_t limit = c->state_ == KEEPALIVE ? c->ctx_.settings->HTTPKeepAliveTimeout
                        : c->proxying_         ? kProxyIdleTimeout
                                               : kIdleTimeout;
        if (now - c->last_activity_ > limit) expired.push_back(c);
    }
    // Closed after the walk, because Close erases from all_requests.
    for (HTTPConnection* c : expired)
        c->Close(c->state_ == LINGERING ? "Lingering close finished" : "Timed out");
}

void HTTPConnection::DrainConnections(bool shutting_down) {
    if (shutting_down) drain_connections = true;
    std::vector<HTTPConnection*> all(all_requests.begin(), all_requests.end());
    for (HTTPConnection* c : all) {
        // Idle connections close at once; any other is marked, so that it closes after its current
        // response.
        if (c->state_ == KEEPALIVE || (c->state_ == READING_HEADERS && c->in_.empty()))
            c->Close(shutting_down ? "REST API shutting down" : "HTTP client restrictions changed");
        else
            c->close_after_ = true;
    }
}

void HTTPConnection::CloseAllConnections() {
    // A copy is walked, because each Close erases from all_requests.
    std::vector<HTTPConnection*> all(all_requests.begin(), all_requests.end());
    for (HTTPConnection* c : all) c->Close("Closing all connections");
}

}  // namespace vorn
