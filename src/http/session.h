// Sessions of REST clients: one per user name and client address. A session
// carries the identity the audit log writes for every action of the user,
// starts with a "restsessstart" audit line and ends, with "restsessend",
// when it has been idle for its time-out, when another identity logs in
// under the same user name and address, or when the daemon shuts down.
//
// Sessions are reference counted: leaving the table ends a session for new
// requests, while requests that hold it keep it alive until they finish.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/kptr.h"
#include "http/session_user.h"

namespace vorn {

class Session : public RefCounted {
  public:
    Session(const SessionUser& user, std::string client_ip);
    // A detached copy of the identity: not in the session table, and never
    // expiring. Lets a holder that cannot share the reference keep the
    // identity for as long as it needs it.
    Session(const Session& other);
    Session& operator=(const Session&) = delete;
    ~Session() override;

    const SessionUser& User() const { return user_; }
    const std::string& UserName() const { return user_.name(); }
    const std::string& Group() const { return user_.group(); }
    const std::string& Authenticator() const { return user_.authenticator(); }
    const std::string& ClientIP() const { return client_ip_; }
    // "\tUSER=<user>\tGROUP=<group>\tAUTH=<authenticator>\tIP=<address>",
    // the identity fields of every audit line written for this session.
    const std::string& AuditIdentity() const { return description_; }
    // Coarse-clock second at which the session leaves the table.
    int64_t Expiry() const { return expiry_; }

    // The session of this user at this address: the existing one when its
    // identity (name, group, authenticator) is the same, else a new one that
    // replaces any other under the key and writes "restsessstart". Either
    // way its time-out starts again.
    static KPtr<Session> GetSession(const SessionUser& user, const std::string& client_ip);
    // "<user>\t<client address>".
    static std::string MakeKey(std::string_view user, std::string_view client_ip);
    // The registered session under the key, or null.
    static Session* Find(std::string_view user, std::string_view client_ip);
    static size_t SessionCount();

    // Seconds a session may stay idle: the user's own time-out when it is
    // set (non-zero) and not above the configured session time-out, else
    // the configured one.
    static unsigned IdleSeconds(unsigned user_timeout, unsigned session_timeout);

    // Once per second: ends every session whose time-out has passed.
    static void ExpireSessions();
    // At shut-down: ends every session.
    static void CloseAllSessions();

  private:
    // Starts the idle time-out again from now (rest!http_session_timeout).
    void ResetTimeout();

    SessionUser user_;
    std::string client_ip_;
    std::string description_;
    int64_t expiry_ = 0;
};

}  // namespace vorn
