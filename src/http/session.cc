#include "http/session.h"

#include "foundation/audit_log.h"
#include "http/session_user.h"
#include "storage/resource_file_ops.h"

namespace vorn {

Session::Session(const SessionUser& user, std::string client_ip)
    : user_(user.name()),
      group_(user.group()),
      authenticator_(user.authenticator()),
      client_ip_(std::move(client_ip)) {}

std::string Session::AuditIdentity() const {
    return AuditLog::IdentityFields(user_, group_, authenticator_, client_ip_);
}

void Session::InstallAuditIdentity() {
    SetSessionIdentityFunction(
        [](const Session* session) { return session ? session->AuditIdentity() : std::string(); });
}

}  // namespace vorn
