// The authenticated user a request acts for, as the resource tree and the
// audit log see it.
#pragma once

#include <string>

namespace vorn {

class SessionUser;

class Session {
  public:
    Session(const SessionUser& user, std::string client_ip);

    const std::string& UserName() const { return user_; }
    const std::string& Group() const { return group_; }
    const std::string& Authenticator() const { return authenticator_; }
    const std::string& ClientIP() const { return client_ip_; }
    // The identity fields of the audit log ("\tuser=...\tgroup=...").
    std::string AuditIdentity() const;

    // Installs AuditIdentity as the identity of configuration changes.
    static void InstallAuditIdentity();

  private:
    std::string user_, group_, authenticator_, client_ip_;
};

}  // namespace vorn
