#include "http/request_admission.h"

#include <strings.h>

#include "resource/http_context.h"
#include "resource/resource.h"
#include "resource/resource_dir.h"
#include "resource/resource_dispatch.h"

namespace vorn {

namespace {

// Records a refusal and answers its status. `close` refusals lose the
// framing of the stream (or are meant to end the connection), so keep-alive
// is switched off.
int Refuse(Admission& a, int status, RestError error, bool close = false) {
    a.status = status;
    a.error = std::move(error);
    if (close) a.keep_alive = false;
    return status;
}

int Refuse(Admission& a, const RestErrorDef& def, std::string_view value = {}, bool close = false) {
    return Refuse(a, def.status, def.Make(value), close);
}

// The node the path reaches, links followed; null when none.
Resource* ReachedNode(const ResourcePath& path) {
    Resource* node = path.LastResolved();
    return node ? node->GetSymlinkedRealResource() : nullptr;
}

bool PostAllowed(const Admission& a) {
    Resource* node = a.resource_path.Exists() ? ReachedNode(a.resource_path) : nullptr;
    if (!node) return false;
    HTTPContext context(&a.query_params);
    return node->IsPostAllowed(&context);
}

// The checks in their order; 0 when all pass.
int Decide(const RequestHead& head, const RestError& refusal, const AdmissionSettings& settings,
           Resource* root, Admission& a) {
    const HTTPHeaders& h = head.headers;
    RestError err;
    if (refusal.IsSet()) return Refuse(a, rest_errors::kAuthIpRestricted.status, refusal, true);
    if (CheckBodyFraming(h, a.framing, err) != 0) {
        // Whether a body follows, and where it would end, is unknown.
        a.body = BodyPlan::kAbandon;
        return Refuse(a, 400, err, true);
    }
    a.close_after = a.framing.close_after;
    a.keep_alive = DecideKeepAlive(head.version, h);

    std::string_view path, query;
    bool has_query = false;
    SplitURI(h.uri(), path, query, has_query);
    a.path = std::string(path);
    a.query = std::string(query);
    if (has_query && a.query_params.ParseParamString(a.query) != 0)
        return Refuse(a, rest_errors::kInvalidQueryString);
    if (ParseRequestPath(a.path, a.resource_path, err, root) != 0) return Refuse(a, 400, err);
    // The answer and the body of a forwarded request are the target's to
    // judge: their types are not checked here.
    a.proxy = a.resource_path.IsProxyPath();

    if (head.method == HttpMethod::kUnknown)
        return Refuse(a, rest_errors::kInvalidMethod, h.method());
    DecideRawContent(head, a.resource_path, a.raw, a.raw_type);
    if ((!a.proxy && CheckAccept(h, a.raw, a.raw_type, err) != 0) ||
        NegotiateResponseEncoding(h, a.encoding, err) != 0)
        return Refuse(a, 406, err);
    if (head.method == HttpMethod::kPut && !a.proxy &&
        CheckContentType(h, a.raw, a.raw_type, err) != 0)
        return Refuse(a, 415, err);
    if (ParseHeaderAuthorization(h, err, a.user, a.password) != 0) return Refuse(a, 401, err);

    bool read_body = false;
    int status = 0;
    if (PlanRequestBody(head.method, a.proxy || PostAllowed(a), a.framing, h, read_body, status,
                        err) != 0)
        return Refuse(a, status, err, err.id() == rest_errors::kUnexpectedBody.id);
    // A body that cannot be stored is not worth reading: refused on its
    // declared length, and the connection closes.
    if (read_body && !a.raw && !a.proxy && a.framing.content_length >= 0 &&
        static_cast<unsigned long long>(a.framing.content_length) >
            settings.max_resource_body_length)
        return Refuse(a, rest_errors::kBodyMaxSize, {}, true);
    a.body = read_body ? BodyPlan::kRead : BodyPlan::kNone;
    return 0;
}

}  // namespace

void DecideRawContent(const RequestHead& head, const ResourcePath& path, bool& raw,
                      std::string& raw_type) {
    raw = false;
    raw_type.clear();
    Resource* node = ReachedNode(path);
    if (!node) return;
    const bool sends_body = head.method == HttpMethod::kPut || head.method == HttpMethod::kPost;
    std::vector<std::string> types;
    if (path.Exists() && !(sends_body && node->IsDirectory())) {
        raw = node->GetFileType() == Resource::FileRaw;
        types = node->GetAllowedRawTypes();
    } else if (const auto* dir = dynamic_cast<const ResourceDir*>(node)) {
        // The body creates a child of this directory.
        raw = dir->GetChildFileType() == Resource::FileRaw;
        types = dir->GetChildAllowedRawTypes();
    }
    if (!types.empty()) raw_type = types.front();
    if (raw || raw_type.empty()) return;
    if (sends_body) {
        const std::string* type = head.headers.Get("Content-Type");
        raw = type && type->size() >= raw_type.size() &&
              strncasecmp(type->c_str(), raw_type.c_str(), raw_type.size()) == 0;
    } else {
        raw = AcceptNamesType(head.headers, raw_type);
    }
}

Admission AdmitRequest(const RequestHead& head, const RestError& refusal,
                       const AdmissionSettings& settings, Resource* root) {
    Admission a;
    if (Decide(head, refusal, settings, root, a) == 0) return a;
    if (a.body == BodyPlan::kNone && a.framing.HasBody())
        a.body = a.keep_alive ? BodyPlan::kDiscard : BodyPlan::kAbandon;
    // The credentials of a refused request are of no further use.
    a.user.clear();
    a.password.clear();
    return a;
}

}  // namespace vorn
