// What a node may know of the request it acts for. The connection fills it
// and keeps it alive for the life of the request's action.
#pragma once

#include <string>

namespace vorn {

class QueryParams;

class HTTPContext {
  public:
    explicit HTTPContext(const QueryParams* query = nullptr) : query_(query) {}
    // The request's query parameters ("expert_keys" and the like); null when
    // there are none to give.
    const QueryParams* Query() const { return query_; }
    // Who asks, in the form the audit log writes ("\tUSER=...\tGROUP=...");
    // empty when nobody is authenticated.
    const std::string& AuditIdentity() const { return audit_identity_; }
    void SetAuditIdentity(std::string identity) { audit_identity_ = std::move(identity); }
    // The request's method (numbered as in resource/resource_dispatch.h) and
    // whether its content is the node's raw form rather than a document.
    int Method() const { return method_; }
    bool RawContent() const { return raw_; }
    void SetRequest(int method, bool raw) {
        method_ = method;
        raw_ = raw;
    }

  private:
    const QueryParams* query_;
    std::string audit_identity_;
    int method_ = 0;
    bool raw_ = false;
};

// The query of a context that may be null.
inline const QueryParams* QueryOf(const HTTPContext* context) {
    return context ? context->Query() : nullptr;
}

// The audit identity of a context that may be null.
inline std::string AuditIdentityOf(const HTTPContext* context) {
    return context ? context->AuditIdentity() : std::string();
}

}  // namespace vorn
