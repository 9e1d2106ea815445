#include "http/http_connection.h"

#include <cstring>
#include <ctime>

#include "foundation/audit_log.h"
#include "foundation/clock.h"
#include "foundation/fatal.h"
#include "foundation/log.h"
#include "http/group_privileges.h"
#include "http/http_date.h"
#include "http/storage_manager.h"
#include "resource/json_format.h"
#include "resource/key_selector.h"
#include "resource/property_json.h"
#include "resource/resource_dir.h"
#include "resource/resource_dispatch.h"
#include "resource/resource_listing.h"
#include "storage/configd_settings.h"
#include "storage/resource_config.h"
#include "storage/resource_config_dir.h"
#include "storage/tm_config_update.h"

namespace vorn {

std::set<HTTPConnection*> HTTPConnection::all_requests;
bool HTTPConnection::drain_connections = false;
unsigned HTTPConnection::rest_port_ = 0;

namespace {
QueueLock* g_commit_lock = nullptr;
Multiplexer* g_mx = nullptr;
Queue* g_queue = nullptr;

constexpr char kRealmHeader[] = "WWW-Authenticate: Basic realm=\"Pelorin Flowgate REST API\"\r\n";
constexpr int kIdleTimeout = 10;
}  // namespace

void HTTPConnection::Setup(Multiplexer* mx, Queue* queue, QueueLock* commit_lock) {
    g_mx = mx;
    g_queue = queue;
    g_commit_lock = commit_lock;
}

const char* HTTPConnection::StateName(int state) {
    static const char* const kNames[] = {
        "READING_HEADERS",  "AUTHORIZING_USER", "PROXYING_REQUEST", "READING_BODY",
        "READ_BODY_PAUSED", "RELOADING_CONFIG", "GET_COMMIT_LOCK",  "PROCESSING_REQUEST",
        "CREATE_RESPONSE",  "RUNNING_ACTION",   "WRITING_RESPONSE", "WRITING_PAUSED",
        "DISCARDING_BODY",  "KEEPALIVE"};
    if (state < 0 || state > KEEPALIVE) VORN_FATAL("Unknown state");
    return kNames[state];
}

void HTTPConnection::NewConnection(std::unique_ptr<NetworkSocket> socket,
                                   const RestError* refusal) {
    auto* conn = new HTTPConnection(std::move(socket), refusal);
    if (!g_mx->Add(conn, conn->socket_->fd(), kMXRead)) {
        conn->Close("Too many connections");
        return;
    }
    all_requests.insert(conn);
    conn->UpdateRegistration();
}

HTTPConnection::HTTPConnection(std::unique_ptr<NetworkSocket> socket, const RestError* refusal)
    : MXWorker(g_mx),
      socket_(std::move(socket)),
      last_activity_(Clock::Coarse()),
      parser_(ConfigDSettings::MaxHTTPHeaderLen()) {
    if (refusal) refusal_ = *refusal;
}

HTTPConnection::~HTTPConnection() {
    all_requests.erase(this);
    if (wake_) g_queue->Delete(wake_);
}

size_t HTTPConnection::ActiveRequests() {
    size_t n = 0;
    for (HTTPConnection* c : all_requests)
        if (c->state_ != KEEPALIVE && !(c->state_ == READING_HEADERS && c->in_.empty())) ++n;
    return n;
}

std::string HTTPConnection::Describe() const {
    return "Connection : " + socket_->PeerAddress() + " state " + StateName(state_) + " in " +
           std::to_string(in_.size()) + " out " + std::to_string(out_.size() - out_pos_) + " " +
           head_.headers.method() + " " + head_.headers.uri();
}

std::string HTTPConnection::DumpConnectionInfo() {
    std::string out;
    for (HTTPConnection* c : all_requests) out += c->Describe() + "\n";
    return out;
}

size_t HTTPConnection::ReadLimit() const {
    switch (state_) {
        case READING_HEADERS:
        case KEEPALIVE:
            return ConfigDSettings::MaxHTTPHeaderLen();
        case READING_BODY:
        case READ_BODY_PAUSED:
        case DISCARDING_BODY:
            if (receiver_) return receiver_->MaxBufferSize();
            [[fallthrough]];
        default:
            return ConfigDSettings::HTTPMaxWriteBuffer();
    }
}

void HTTPConnection::Read(int) {
    if (dead_) return;
    last_activity_ = Clock::Coarse();
    char buf[16384];
    size_t limit = ReadLimit();
    while (in_.size() < limit) {
        ssize_t n = socket_->Read(buf, std::min(sizeof buf, limit - in_.size()));
        if (n > 0) {
            in_.append(buf, size_t(n));
            continue;
        }
        if (n == NetworkSocket::kWouldBlock) break;
        // End of stream or error: an idle connection simply ends; a request
        // in flight cannot be answered to a peer that is gone.
        Close("Read error: " + (n == 0 ? std::string("Connection closed") : socket_->ErrorText()));
        return;
    }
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
    wake_ = nullptr;
    Read(fd_);
}

void HTTPConnection::FlushOutput() {
    while (out_pos_ < out_.size()) {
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
    int wanted = 0;
    bool reading = state_ != READ_BODY_PAUSED && state_ != WRITING_PAUSED;
    if (reading && in_.size() < ReadLimit()) wanted |= kMXRead;
    if (out_pos_ < out_.size()) wanted |= kMXWrite;
    g_mx->Register3(fd_, socket_->GetSocketIOState(wanted));
    // Input already decrypted by the TLS layer raises no readiness of its
    // own: come back for it on the next queue run.
    if ((wanted & kMXRead) && socket_->HasPendingInput() && !wake_)
        wake_ = g_queue->Insert("HTTPRead", this, 0, 0);
}

void HTTPConnection::ContinueStateMachine() {
    for (;;) {
        if (dead_) return;
        bool more = false;
        switch (state_) {
            case READING_HEADERS:
                more = StepReadingHeaders();
                break;
            case AUTHORIZING_USER:
            case PROXYING_REQUEST:
            case GET_COMMIT_LOCK:
            case RUNNING_ACTION:
            case WRITING_PAUSED:
                more = false;
                break;
            case READING_BODY:
                more = StepReadingBody();
                break;
            case READ_BODY_PAUSED:
                state_ = READING_BODY;
                more = true;
                break;
            case RELOADING_CONFIG:
                more = StepReloadingConfig();
                break;
            case PROCESSING_REQUEST:
                more = StepProcessingRequest();
                break;
            case CREATE_RESPONSE:
                more = StepCreateResponse();
                break;
            case WRITING_RESPONSE:
                more = StepWriting();
                break;
            case DISCARDING_BODY:
                more = StepDiscardingBody();
                break;
            case KEEPALIVE:
                if (!in_.empty()) {
                    state_ = READING_HEADERS;
                    more = true;
                }
                break;
            default:
                StateName(state_);  // fatal
        }
        if (!more) break;
    }
    if (!dead_) UpdateRegistration();
}

bool HTTPConnection::StepReadingHeaders() {
    if (in_.empty()) return false;
    return ParseHeaders();
}

bool HTTPConnection::ParseHeaders() {
    parser_.SetMaxHeaderLength(ConfigDSettings::MaxHTTPHeaderLen());
    RequestParser::Result r = parser_.Parse(in_, head_);
    if (r.status == RequestParser::Status::kNeedMore) return false;
    if (r.status == RequestParser::Status::kError) {
        // The framing of the stream is lost: answer and close.
        keep_alive_ = false;
        in_.clear();
        SendError(r.http_status, r.error);
        return true;
    }
    in_.erase(0, r.consumed);
    const HTTPHeaders& h = head_.headers;
    RestError err;

    if (refusal_.IsSet()) {
        keep_alive_ = false;
        SendError(rest_errors::kAuthIpRestricted.status, refusal_);
        return true;
    }
    if (CheckBodyFraming(h, framing_, err) != 0) {
        keep_alive_ = false;
        SendError(400, err);
        return true;
    }
    if (framing_.close_after) close_after_ = true;
    keep_alive_ = DecideKeepAlive(head_.version, h);

    std::string_view path, query;
    bool has_query = false;
    SplitURI(h.uri(), path, query, has_query);
    path_ = std::string(path);
    query_ = std::string(query);
    if (has_query && query_params_.ParseParamString(query_) != 0) {
        SendError(rest_errors::kInvalidQueryString);
        return true;
    }
    if (ParseRequestPath(path_, resource_path_, err) != 0) {
        SendError(400, err);
        return true;
    }

    if (head_.method == HttpMethod::kUnknown) {
        SendError(rest_errors::kInvalidMethod, h.method());
        return true;
    }
    if (CheckAccept(h, false, "", err) != 0 || NegotiateResponseEncoding(h, encoding_, err) != 0) {
        SendError(406, err);
        return true;
    }
    if (head_.method == HttpMethod::kPut && CheckContentType(h, false, "", err) != 0) {
        SendError(415, err);
        return true;
    }
    if (ParseHeaderAuthorization(h, err, user_, password_) != 0) {
        SendError(401, err);
        return true;
    }
    int status = 0;
    if (PlanRequestBody(head_.method, false, framing_, h, body_expected_, status, err) != 0) {
        if (err.id() == rest_errors::kUnexpectedBody.id) keep_alive_ = false;
        SendError(status, err);
        return true;
    }
    if (body_expected_) {
        receiver_ = std::make_unique<StringMessageBodyReceiver>(
            framing_, ConfigDSettings::HTTPMaxResourceBodyLength(),
            ConfigDSettings::HTTPMaxResourceBodyLength());
    }
    StartAuthentication();
    return true;
}

void HTTPConnection::StartAuthentication() {
    state_ = AUTHORIZING_USER;
    SessionUser::AuthenticateUser(user_, password_, socket_->PeerAddress(), this);
}

void HTTPConnection::UserAuthenticateSuccess(const SessionUser& user, AuthAsyncState state) {
    if (dead_) return;
    user_identity_ = std::make_unique<SessionUser>(user);
    session_ = Session::GetSession(user, socket_->PeerAddress());
    AfterAuthentication();
    if (state == AuthAsyncState::kAsync) {
        last_activity_ = Clock::Coarse();
        ContinueStateMachine();
    }
}

void HTTPConnection::UserAuthenticateFailure(const std::string& user, const RestError& error,
                                             AuthAsyncState state) {
    if (dead_) return;
    AuditLog::Log_loginfail(user, socket_->PeerAddress());
    SendError(401, error);
    if (state == AuthAsyncState::kAsync) {
        last_activity_ = Clock::Coarse();
        ContinueStateMachine();
    }
}

void HTTPConnection::AfterAuthentication() {
    if (body_expected_) {
        if (ExpectsContinue(head_.version, head_.headers)) out_ += "HTTP/1.1 100 Continue\r\n\r\n";
        state_ = READING_BODY;
    } else {
        state_ = RELOADING_CONFIG;
    }
}

bool HTTPConnection::StepReadingBody() {
    size_t used = 0;
    RestError err;
    auto st = receiver_->BodyDataReceived(in_, used, err);
    in_.erase(0, used);
    if (st == MessageBodyReceiver::Status::kError) {
        // What is left of the body cannot be told from the next request.
        keep_alive_ = false;
        receiver_.reset();
        SendError(400, err);
        return true;
    }
    if (st == MessageBodyReceiver::Status::kMore) return false;
    body_read_ = true;
    state_ = RELOADING_CONFIG;
    return true;
}

bool HTTPConnection::StepReloadingConfig() {
    if (!StorageManager::RestApiCanContinue(this)) return false;
    GetCommitLock();
    return true;
}

void HTTPConnection::ConfigurationReadFromDisk() {
    std::vector<HTTPConnection*> waiting;
    for (HTTPConnection* c : all_requests)
        if (c->state_ == RELOADING_CONFIG) waiting.push_back(c);
    for (HTTPConnection* c : waiting)
        if (!c->dead_) c->ContinueStateMachine();
}

void HTTPConnection::GetCommitLock() {
    state_ = GET_COMMIT_LOCK;
    lock_wanted_ = true;
    g_commit_lock->GetLock(false)->RegisterAndStart(this);
}

void HTTPConnection::FutureComplete(const Future<QueueLock::Handle>&, int,
                                    const QueueLock::Handle& handle) {
    if (dead_) return;
    lock_ = handle;
    state_ = PROCESSING_REQUEST;
    ContinueStateMachine();
}

uint32_t HTTPConnection::UserOperations(const Resource& node) const {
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
    if (creation && dynamic_cast<const ResourceConfigDirBase*>(&node) && resource_path_.Count() > 0)
        return AuditObjectName(node.GetName(), resource_path_.LastName(), true);
    return path_;
}

bool HTTPConnection::StepProcessingRequest() {
    const int method = static_cast<int>(head_.method);
    RequestTarget target = ResolveRequestTarget(method, path_, resource_path_, nullptr);
    if (target.status != 0) {
        SendError(target.status, target.error, target.node);
        return true;
    }
    Resource& node = *target.node;
    const uint32_t ops = UserOperations(node);
    PermissionCheck check = CheckOperationPermitted(node, target.operation, ops, method);
    if (check.audit == RefusalAudit::kChange)
        AuditLog::Log_nopostperm(Identity(), AuditObject(node, target.creation));
    if (check.audit == RefusalAudit::kRead)
        AuditLog::Log_noperm(Identity(), AuditObject(node, target.creation));
    if (check.status != 0) {
        SendError(check.status, check.error, &node);
        return true;
    }
    std::string allow = "Allow: " + AllowHeaderValue(ops & node.GetAllowedOperations()) + "\r\n";
    if (head_.method == HttpMethod::kOptions) {
        SendResponse(200, allow, "", nullptr);
        return true;
    }
    if (target.operation == Resource::Read && node.GetFileType() == Resource::FileDirectory) {
        std::string body;
        const auto* dir = dynamic_cast<const ResourceDir*>(&node);
        std::function<void(JSONWriter&)> schema;
        const ConfigMetadata* metadata = dir ? dir->GetConfigMetadata("") : nullptr;
        if (metadata && query_params_.ContainsQuery("metadata")) {
            schema = [&](JSONWriter& json) {
                json.Key("metadata");
                WriteMetadataJSON(json, *metadata, dir->GetDescription(), {});
            };
        }
        WriteDirectoryListing(node, resource_path_, body, schema);
        std::string extra = allow;
        if (time_t mtime = node.GetMTime()) extra += "Last-Modified: " + HttpDate(mtime) + "\r\n";
        SendResponse(200, extra, "application/json",
                     std::make_unique<StringMessageBodySender>(std::move(body)));
        return true;
    }
    operation_ = target.operation;
    if ((operation_ == Resource::Create || operation_ == Resource::Modify) &&
        !ParseIncoming(node, target.creation))
        return true;
    return StartAction(node);
}

bool HTTPConnection::ParseIncoming(Resource& node, bool creation) {
    RestError err;
    // An object that exists brings its own schema (single-file types have no
    // directory to ask); a new one takes its directory's.
    const auto* config = creation ? nullptr : dynamic_cast<const ResourceConfig*>(&node);
    if (config && config->GetConfigMetadata())
        incoming_ = IncomingResourceBase::GetIncomingResourceForMetadata(
            node.GetName(), config->GetConfigMetadata());
    else
        incoming_ = IncomingResourceBase::GetIncomingResourceForPath(resource_path_, err, false);
    if (!incoming_) {
        SendError(400, err, &node);
        return false;
    }
    std::string reason;
    if (incoming_->SetName(IncomingResourceName(resource_path_, node, creation), reason) != 0) {
        SendError(rest_errors::kNameInvalid.status, rest_errors::kNameInvalid.Make(reason), &node);
        return false;
    }
    const auto* body = dynamic_cast<const StringMessageBodyReceiver*>(receiver_.get());
    if (JSONFormat().Deserialise(body ? std::string_view(body->Body()) : std::string_view(),
                                 incoming_.get(), err) != 0) {
        SendError(400, err, &node);
        return false;
    }
    if (auto* document = dynamic_cast<IncomingResourceCommon*>(incoming_.get()))
        JSONFormat::DropUnchangedPasswords(*document);
    return true;
}

bool HTTPConnection::StartAction(Resource& node) {
    action_ =
        node.CreateOperationAction(operation_, incoming_.get(), this, session_.get(), &context_);
    action_->SetHttpContext(&context_);
    switch (action_->InternalStart()) {
        case ResourceAction::kSucceeded:
            state_ = CREATE_RESPONSE;
            return true;
        case ResourceAction::kPending:
            action_->SetAsynchronous(true);
            state_ = RUNNING_ACTION;
            return false;
        default: {
            const RestError& error = action_->GetError();
            SendError(DecideFailureStatus(error.id()), error, &node);
            return true;
        }
    }
}

void HTTPConnection::ActionComplete(const ResourceAction& action) {
    if (&action != action_.get() || state_ != RUNNING_ACTION) return;
    if (dead_) {
        // The client went away while the action ran: the change still
        // counts, and now nothing holds the connection any more.
        if (action.GetState() == ResourceAction::kSucceeded) AnnounceChange();
        if (StorageManager::IsCurrentWriter(this)) StorageManager::RestApiRequestDone(this);
        lock_.reset();
        g_mx->DeferDelete(this);
        return;
    }
    last_activity_ = Clock::Coarse();
    if (action.GetState() == ResourceAction::kSucceeded) {
        state_ = CREATE_RESPONSE;
    } else {
        const RestError& error = action.GetError();
        SendError(DecideFailureStatus(error.id()), error, action.GetTarget());
    }
    ContinueStateMachine();
}

void HTTPConnection::AnnounceChange() const {
    if (operation_ == Resource::Read) return;
    TMConfigUpdate::InformTM();
    TMConfigReplicate::ConfigChanged();
}

bool HTTPConnection::StepCreateResponse() {
    Resource* result = action_ ? action_->GetResult() : nullptr;
    AnnounceChange();
    std::string extra;
    // A deleted object is gone: only its directory's privileges are known.
    const Resource* allow_node = operation_ == Resource::Delete ? nullptr : result;
    if (allow_node)
        extra +=
            "Allow: " +
            AllowHeaderValue(UserOperations(*allow_node) & allow_node->GetAllowedOperations()) +
            "\r\n";
    if (allow_node) {
        if (time_t mtime = allow_node->GetMTime())
            extra += "Last-Modified: " + HttpDate(mtime) + "\r\n";
    }
    if (operation_ == Resource::Create && result)
        extra += "Location: " + LocationValue(*result, resource_path_) + "\r\n";
    const int status = SuccessStatus(operation_, false);
    if (status == 204 || !result) {
        SendResponse(status, extra, "", nullptr);
        return true;
    }
    SendDocument(status, *result, std::move(extra));
    return true;
}

void HTTPConnection::SendDocument(int status, const Resource& node, std::string extra) {
    std::string body;
    KeySelector keys(&query_params_);
    const auto* config = dynamic_cast<const ResourceConfig*>(&node);
    const ConfigMetadata* metadata = config ? config->GetConfigMetadata() : nullptr;
    if (metadata && query_params_.ContainsQuery(QueryParams::kMetadata)) {
        // The schema first, then the properties document's own members.
        // A member of a type directory is described by its directory, a
        // single-file type by itself.
        const auto* dir = dynamic_cast<const ResourceConfigDirBase*>(node.GetParent());
        const std::string description = dir ? dir->GetDescription() : config->GetDescription();
        std::string members;
        JSONFormat().SerialiseProperties(node, metadata, members, keys);
        {
            JSONWriter json(body);
            json.BeginObject();
            json.Key("metadata");
            WriteMetadataJSON(json, *metadata, description, {});
        }
        if (!members.empty()) body += "," + members;
        body += "}";
    } else {
        JSONFormat().Serialise(node, metadata, body, keys);
    }
    SendResponse(status, std::move(extra), "application/json",
                 std::make_unique<StringMessageBodySender>(std::move(body)));
}

void HTTPConnection::SendResponse(int status, std::string extra, std::string_view content_type,
                                  std::unique_ptr<MessageBodySender> body) {
    if (head_.method == HttpMethod::kHead && body)
        body = std::make_unique<HeadMessageBodySender>(std::move(body));
    bool ka =
        keep_alive_ && !drain_connections && !close_after_ && socket_->LocalPort() == rest_port_;
    std::string h;
    h += VersionText(head_.version);
    h += ' ';
    h += StatusLine(status);
    h += "\r\n";
    h += extra;
    if (body)
        body->SetHeadersAndBody(h, encoding_, ConfigDSettings::HTTPCompressMin(), head_.version,
                                ka);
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
    h += "Date: " + HttpDate(time(nullptr)) + "\r\n\r\n";
    keep_alive_ = ka;
    out_ += h;
    sender_ = std::move(body);
    state_ = WRITING_RESPONSE;
}

void HTTPConnection::SendError(int status, const RestError& error, const Resource* node) {
    std::string body;
    SerialiseError(error, body);
    std::string extra;
    if (status == 401) extra += kRealmHeader;
    if (node || status == 405) {
        uint32_t ops = node ? UserOperations(*node) & node->GetAllowedOperations() : 0;
        extra += "Allow: " + AllowHeaderValue(ops) + "\r\n";
    }
    // A body nobody will read is swallowed so that the connection can serve
    // the next request; without keep-alive it dies with the connection.
    if (!body_read_ && framing_.HasBody()) {
        if (keep_alive_)
            receiver_ = std::make_unique<DiscardMessageBodyReceiver>(
                framing_, ConfigDSettings::HTTPMaxWriteBuffer());
        else
            receiver_.reset();
    }
    SendResponse(status, extra, "application/json",
                 std::make_unique<StringMessageBodySender>(std::move(body)));
}

bool HTTPConnection::StepWriting() {
    if (sender_ && sender_->BodyDataRemaining() &&
        out_.size() < ConfigDSettings::HTTPMaxWriteBuffer()) {
        if (!sender_->SendData(out_, ConfigDSettings::HTTPMaxWriteBuffer())) {
            Close("Failed to encode response body");
            return false;
        }
    }
    FlushOutput();
    if (dead_) return false;
    // Unsent output waits for the socket to take more; a body with more to
    // give is fetched again at once (nothing else would ask for it).
    if (out_pos_ < out_.size()) return false;
    if (sender_ && sender_->BodyDataRemaining()) return true;
    if (receiver_ && !body_read_) {
        state_ = DISCARDING_BODY;
        return true;
    }
    RequestEnded("");
    return !dead_;
}

bool HTTPConnection::StepDiscardingBody() {
    size_t used = 0;
    RestError err;
    auto st = receiver_->BodyDataReceived(in_, used, err);
    in_.erase(0, used);
    if (st == MessageBodyReceiver::Status::kError) {
        Close("Discarded body was malformed: " + err.text());
        return false;
    }
    if (st == MessageBodyReceiver::Status::kMore) return false;
    body_read_ = true;
    RequestEnded("");
    return !dead_;
}

void HTTPConnection::RequestEnded(const std::string& reason) {
    if (StorageManager::IsCurrentWriter(this)) StorageManager::RestApiRequestDone(this);
    lock_.reset();
    bool again = reason.empty() && keep_alive_ && !drain_connections && !close_after_ &&
                 socket_->LocalPort() == rest_port_;
    if (!again) {
        Close(reason);
        return;
    }
    ResetRequest();
    state_ = in_.empty() ? KEEPALIVE : READING_HEADERS;
}

void HTTPConnection::ResetRequest() {
    parser_.Reset();
    head_ = RequestHead();
    framing_ = BodyFraming();
    encoding_ = ResponseEncoding::kIdentity;
    path_.clear();
    query_.clear();
    resource_path_ = ResourcePath();
    query_params_ = QueryParams();
    user_.clear();
    password_.clear();
    body_expected_ = body_read_ = false;
    receiver_.reset();
    sender_.reset();
    lock_wanted_ = false;
    user_identity_.reset();
    session_.reset();
    action_.reset();
    incoming_.reset();
    operation_ = Resource::Read;
}

void HTTPConnection::Close(const std::string&) {
    if (dead_) return;
    dead_ = true;
    // An action that is still writing keeps its place as a writer, the
    // commit lock and this object until it reports (ActionComplete ends
    // them), so that no reload or other change runs beside it.
    const bool action_running = state_ == RUNNING_ACTION && action_;
    if (!action_running && StorageManager::IsCurrentWriter(this))
        StorageManager::RestApiRequestDone(this);
    if (StorageManager::IsPendingWriter(this)) StorageManager::RestApiRequestAbandoned(this);
    CancelFutures();
    all_requests.erase(this);
    if (fd_ >= 0) g_mx->Remove(fd_);
    socket_->Close();
    if (action_running) return;
    lock_.reset();
    g_mx->DeferDelete(this);
}

void HTTPConnection::CheckTimeouts() {
    const int64_t now = Clock::Coarse();
    std::vector<HTTPConnection*> expired;
    for (HTTPConnection* c : all_requests) {
        if (c->state_ == AUTHORIZING_USER || c->state_ == RUNNING_ACTION) continue;
        int64_t limit =
            c->state_ == KEEPALIVE ? ConfigDSettings::HTTPKeepAliveTimeout() : kIdleTimeout;
        if (now - c->last_activity_ > limit) expired.push_back(c);
    }
    for (HTTPConnection* c : expired) c->Close("Timed out");
}

void HTTPConnection::DrainConnections(bool shutting_down) {
    if (shutting_down) drain_connections = true;
    std::vector<HTTPConnection*> all(all_requests.begin(), all_requests.end());
    for (HTTPConnection* c : all) {
        if (c->state_ == KEEPALIVE || (c->state_ == READING_HEADERS && c->in_.empty()))
            c->Close(shutting_down ? "REST API shutting down" : "HTTP client restrictions changed");
        else
            c->close_after_ = true;
    }
}

void HTTPConnection::CloseAllConnections() {
    std::vector<HTTPConnection*> all(all_requests.begin(), all_requests.end());
    for (HTTPConnection* c : all) c->Close("Closing all connections");
}

}  // namespace vorn
