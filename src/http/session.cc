/*
 * Keeps one process-wide table of reference-counted sessions, keyed by user name and client
 * address, that all the static methods share. GetSession looks up the key and either reuses the
 * session or puts a new one in its place, writing the audit start and end lines as it goes. Each
 * use of a session pushes its expiry forward through ResetTimeout. ExpireSessions, run
 * periodically, drops sessions whose expiry has passed, and CloseAllSessions empties the table at
 * shut-down.
 */
#include "http/session.h"

#include <unordered_map>
#include <vector>

#include "foundation/audit_log.h"
#include "foundation/clock.h"
#include "storage/configd_settings.h"

namespace vorn {

namespace {

// Session::user_sessions: the live sessions by MakeKey.
std::unordered_map<std::string, KPtr<Session>>& Sessions() {
    // A function-local static is built on first use, so the table exists before any static method
    // reaches it.
    static std::unordered_map<std::string, KPtr<Session>> sessions;
    return sessions;
}

}  // namespace

Session::Session(const SessionUser& user, std::string client_ip)
    : user_(user),
      client_ip_(std::move(client_ip)),
      description_(AuditLog::IdentityFields(user_.name(), user_.group(), user_.authenticator(),
                                            client_ip_)) {}

// RefCounted is built afresh rather than copied, so the copy starts with its own reference count
// and does not share the count of `other`.
Session::Session(const Session& other)
    : RefCounted(),
      user_(other.user_),
      client_ip_(other.client_ip_),
      description_(other.description_),
      expiry_(other.expiry_) {}

Session::~Session() = default;

std::string Session::MakeKey(std::string_view user, std::string_view client_ip) {
    std::string key(user);
    key += '\t';
    key += client_ip;
    return key;
}

unsigned Session::IdleSeconds(unsigned user_timeout, unsigned session_timeout) {
    // For example, (0, 900) gives 900, (300, 900) gives 300, and (1200, 900) gives 900, so a
    // user's time-out can only shorten the configured one.
    return user_timeout > 0 && user_timeout <= session_timeout ? user_timeout : session_timeout;
}

void Session::ResetTimeout() {
    // The configured time-out is read again on each call, so a changed setting applies from the
    // next request of each session.
    expiry_ = Clock::Coarse() + IdleSeconds(user_.timeout(), ConfigDSettings::HTTPSessionTimeout());
}

KPtr<Session> Session::GetSession(const SessionUser& user, const std::string& client_ip) {
    auto& sessions = Sessions();
    std::string key = MakeKey(user.name(), client_ip);
    auto it = sessions.find(key);
    if (it != sessions.end() && it->second->user_ == user) {
        // The same identity; a changed time-out of its group applies from
        // now on.
        it->second->user_ = user;
        it->second->ResetTimeout();
        return it->second;
    }
    // A new session is built here both when the key is absent and when it holds a different
    // identity.
    KPtr<Session> session(new Session(user, client_ip));
    if (it != sessions.end()) {
        // Another identity under the same name and address: the old session
        // is over.
        AuditLog::Log_sessionend(it->second->AuditIdentity());
        // Only the table's reference is replaced; requests still holding the old session keep it
        // alive until they finish.
        it->second = session;
    } else {
        sessions.emplace(std::move(key), session);
    }
    // The start line is written only after the session is in the table, and after the end line of
    // any session it replaced.
    AuditLog::Log_sessionstart(session->AuditIdentity());
    session->ResetTimeout();
    return session;
}

Session* Session::Find(std::string_view user, std::string_view client_ip) {
    auto it = Sessions().find(MakeKey(user, client_ip));
    // The result is a raw pointer and takes no reference, so it stays usable only while the table
    // or some other holder keeps the session.
    return it == Sessions().end() ? nullptr : it->second.get();
}

size_t Session::SessionCount() {
    return Sessions().size();
}

void Session::ExpireSessions() {
    const int64_t now = Clock::Coarse();
    auto& sessions = Sessions();
    for (auto it = sessions.begin(); it != sessions.end();) {
        // An expiry equal to the current coarse second counts as passed.
        if (it->second->expiry_ <= now) {
            AuditLog::Log_sessionend(it->second->AuditIdentity());
            // erase returns the next iterator, so the loop can go on without invalidating `it`.
            it = sessions.erase(it);
        } else {
            ++it;
        }
    }
}

void Session::CloseAllSessions() {
    // Taken out of the table first: a session freed here must not find the
    // table half-changed.
    std::unordered_map<std::string, KPtr<Session>> ending;
    // After the swap the table is already empty while the end lines are written, and the sessions
    // lose the table's references when `ending` goes out of scope.
    ending.swap(Sessions());
    for (auto& [key, session] : ending) AuditLog::Log_sessionend(session->AuditIdentity());
}

}  // namespace vorn
