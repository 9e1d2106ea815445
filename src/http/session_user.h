// Authentication of REST users: a cache keyed by user name and password
// digest, the local administrator account of sd_info, and the external
// authenticator program, of which one run serves every concurrent request
// with the same credentials.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/rest_error.h"

namespace vorn {

struct DaemonContext;

enum class AuthAsyncState { kSync = 0, kAsync = 1 };

class SessionUser {
  public:
    SessionUser(std::string name, std::string group, std::string authenticator,
                unsigned timeout_seconds);

    const std::string& name() const { return name_; }
    const std::string& group() const { return group_; }
    const std::string& authenticator() const { return authenticator_; }
    unsigned timeout() const { return timeout_; }
    int64_t expiry() const { return expiry_; }
    bool operator==(const SessionUser& o) const {
        return name_ == o.name_ && group_ == o.group_ && authenticator_ == o.authenticator_;
    }

    // Authenticates the pair for a client. Returns 1 when the callback has
    // already been called (cached or local account, or refused at once),
    // 0 when the answer comes later from the external authenticator, which
    // runs from ctx.home on the loop of `ctx`.
    static int AuthenticateUser(const DaemonContext& ctx, const std::string& user,
                                const std::string& password, const std::string& client_ip,
                                class SessionUserCallback* cb);
    static void FlushAuthenticationCache();
    // Ends running authenticator programs, failing their waiters with
    // internal.shutdown, and empties the cache.
    static void ShutdownAuthentication();
    static size_t ActiveRuns();

    // "<user>\t<16-byte MD5 of the password>"; the password itself is never
    // kept.
    static std::string GenAuthKey(const std::string& user, const std::string& password);

  private:
    std::string name_, group_, authenticator_;
    unsigned timeout_;
    int64_t expiry_;
};

class SessionUserCallback {
  public:
    virtual ~SessionUserCallback();
    virtual void UserAuthenticateSuccess(const SessionUser& user, AuthAsyncState state) = 0;
    virtual void UserAuthenticateFailure(const std::string& user, const RestError& error,
                                         AuthAsyncState state) = 0;
};

// The local administrator account: user name and crypt hash from
// $VORNHOME/brix/etc/sd_info. Group "admin", authenticator "local".
class SDInfo {
  public:
    // Re-reads the file and flushes the authentication cache. A missing or
    // unreadable file leaves no local account.
    static void Load(const std::string& root);
    // True when the pair matches the local account.
    static bool Check(const std::string& user, const std::string& password);
    static const std::string& UserName();
};

}  // namespace vorn
