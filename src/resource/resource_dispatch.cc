/*
 * Turns a parsed request into a target node and operation, then into the permission verdict,
 * success status and header values that the connection sends. ResolveRequestTarget runs first and
 * may rewrite the path in place. CheckOperationPermitted is applied to the node and operation it
 * picks, and the remaining helpers format the reply. Refusals travel as a status plus a RestError,
 * built by Refuse from one error definition.
 */
#include "resource/resource_dispatch.h"

#include "resource/resource_path.h"

namespace vorn {

namespace {

// Each refusal takes both its status and its message from one error definition, with `value`
// filling the message.
RequestTarget Refuse(const RestErrorDef& def, std::string_view value = {}) {
    RequestTarget target;
    target.status = def.status;
    target.error = def.Make(value);
    return target;
}

}  // namespace

std::string_view RequestMethodName(int method) {
    switch (method) {
        case kMethodGet:
            return "GET";
        case kMethodHead:
            return "HEAD";
        case kMethodPost:
            return "POST";
        case kMethodPut:
            return "PUT";
        case kMethodDelete:
            return "DELETE";
        case kMethodOptions:
            return "OPTIONS";
    }
    // Any other number, kMethodUnknown included, falls through to here.
    return "UNKNOWN";
}

int ParseRequestPath(std::string_view raw_path, ResourcePath& path, RestError& error,
                     Resource* root) {
    std::string unescaped;
    if (URLUnescape(raw_path, unescaped) != 0 || path.CreateFromString(unescaped, root) != 0) {
        // Cleared so that on failure a caller never holds a path that is half parsed or half
        // resolved against the root.
        path.Clear();
        error = rest_errors::kInvalidPath.Make(raw_path);
        return -1;
    }
    return 0;
}

RequestTarget ResolveRequestTarget(int method, std::string_view raw_path, ResourcePath& path,
                                   const HTTPContext* context) {
    path.RefreshResources();
    // Paths to other members are forwarded before dispatch gets here.
    if (path.IsProxyPath()) return Refuse(rest_errors::kProxyPathNotFound);

    Resource* last = path.LastResolved();
    Resource* node = last != nullptr ? last->GetSymlinkedRealResource() : nullptr;
    if (node == nullptr) return Refuse(rest_errors::kResourceNotValid, path.ToString());

    const bool exists = path.Exists();
    // Computed before the switch because PUT picks Create or Modify from it; POST may recompute it
    // after extending the path.
    bool creation = !exists && path.IsCreationPath();
    RequestTarget target;
    switch (method) {
        case kMethodGet:
        case kMethodHead:
        case kMethodOptions:
            if (!exists) return Refuse(rest_errors::kResourceNotFound, path.ToString());
            target.operation = Resource::Read;
            break;
        case kMethodDelete:
            if (!exists) return Refuse(rest_errors::kResourceNotFound, path.ToString());
            target.operation = Resource::Delete;
            break;
        case kMethodPut:
            if (!exists && !creation) return Refuse(rest_errors::kCannotCreate);
            target.operation = creation ? Resource::Create : Resource::Modify;
            break;
        case kMethodPost:
            if (!exists && !creation) return Refuse(rest_errors::kCannotCreate);
            if (!node->IsPostAllowed(context)) return Refuse(rest_errors::kMethodNotAllowed);
            target.operation = Resource::Create;
            // A POST to "/a/pools/" becomes a create at "/a/pools/ANONPOSTRESOURCENAME", while
            // `node` stays the directory that performs the create.
            if (!raw_path.empty() && raw_path.back() == '/') {
                ResourcePath named;
                if (named.CreatePathChild(path, kAnonPostResourceName) != 0) {
                    return Refuse(rest_errors::kInvalidPath, raw_path);
                }
                path = std::move(named);
                // Re-read from the extended path rather than assumed true.
                creation = path.IsCreationPath();
            }
            break;
        default:
            return Refuse(rest_errors::kInvalidMethod, RequestMethodName(method));
    }
    target.node = node;
    target.creation = creation;
    return target;
}

PermissionCheck CheckOperationPermitted(const Resource& node, Resource::Operation op,
                                        uint32_t user_operations, int method) {
    PermissionCheck check;
    const bool user_may = (user_operations & op) != 0;
    // HEAD and OPTIONS never set an audit entry, even when the user lacks the privilege.
    if (!user_may && method != kMethodHead && method != kMethodOptions) {
        check.audit = op == Resource::Read ? RefusalAudit::kRead : RefusalAudit::kChange;
    }
    // The node's own mask is checked first, so an operation the node never supports answers
    // resource.invalid_operation, even to a user without the privilege.
    if (!node.CanPerformOperation(op)) {
        check.status = rest_errors::kInvalidOperation.status;
        check.error = rest_errors::kInvalidOperation.Make();
    } else if (!user_may) {
        check.status = rest_errors::kAccessDenied.status;
        check.error = rest_errors::kAccessDenied.Make(RequestMethodName(method));
    }
    return check;
}

std::string AllowHeaderValue(uint32_t user_operations) {
    std::string value;
    auto add = [&value](std::string_view methods) {
        if (!value.empty()) value += ", ";
        value += methods;
    };
    // Read plus Delete gives "GET, HEAD, DELETE"; Create alone gives "PUT", because POST is never
    // named here.
    if (user_operations & Resource::Read) add("GET, HEAD");
    if (user_operations & (Resource::Create | Resource::Modify)) add("PUT");
    if (user_operations & Resource::Delete) add("DELETE");
    return value;
}

std::string IncomingResourceName(const ResourcePath& path, const Resource& node, bool creation) {
    // For an anonymous POST the creation path ends in kAnonPostResourceName, so that is the name
    // given.
    return creation ? path.LastName() : node.GetName();
}

int SuccessStatus(Resource::Operation op, bool raw) {
    switch (op) {
        case Resource::Read:
            return 200;
        case Resource::Create:
            return 201;
        case Resource::Modify:
            return raw ? 204 : 200;
        case Resource::Delete:
            return 204;
    }
    // Reached only for a value outside the four operations.
    return 200;
}

std::string LocationValue(const Resource& result, const ResourcePath& request_path) {
    // The request path was resolved before the operation changed the tree;
    // a copy is resolved afresh.
    ResourcePath base(request_path);
    ResourcePath path;
    path.CreateFromResource(result, base);
    return path.GetURLEncoded();
}

}  // namespace vorn
