// The resource side of request dispatch: which node a request acts on, the
// operation its method asks for, the refusals with their statuses, and the
// header texts that depend on the node. The connection supplies the parsed
// path, the method and the user's privileges, and sends what these answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/rest_error.h"
#include "resource/resource.h"

namespace vorn {

class HTTPContext;
class ResourcePath;

// Request methods, numbered as the HTTP front end numbers them.
inline constexpr int kMethodUnknown = 0;
inline constexpr int kMethodGet = 1;
inline constexpr int kMethodHead = 2;
inline constexpr int kMethodPost = 3;
inline constexpr int kMethodPut = 4;
inline constexpr int kMethodDelete = 5;
inline constexpr int kMethodOptions = 6;

// "GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS"; "UNKNOWN" otherwise.
std::string_view RequestMethodName(int method);

// The name a child created by POST to a directory path carries until the
// operation names it.
inline constexpr std::string_view kAnonPostResourceName = "ANONPOSTRESOURCENAME";

// Turns the path part of a request URI (before any "?") into `path`:
// URL-unescapes it, then parses and resolves it against `root` (null:
// nothing resolves). 0, or -1 with `error` "http.invalid_path" naming the
// path as sent; the status to answer with is 400.
int ParseRequestPath(std::string_view raw_path, ResourcePath& path, RestError& error,
                     Resource* root = nullptr);

// What a request acts on. `status` 0 means go on; otherwise it is the HTTP
// status to answer with and `error` says why.
struct RequestTarget {
    int status = 0;
    RestError error;
    Resource::Operation operation = Resource::Read;
    // The node that performs the operation: the deepest resolved node with
    // links followed. On a creation path that is the parent of the new node.
    Resource* node = nullptr;
    // The last path element names a node that does not exist yet.
    bool creation = false;
};

// Decides the target of a request, in order:
//  1. re-resolves `path`; a remote-proxy node reaching here is 404
//     "Invalid resource URI";
//  2. follows links from the deepest resolved node; none: 500
//     "Resource '<path>' does not point to a valid resource";
//  3. GET, HEAD, DELETE, OPTIONS need an existing path (404 "Resource
//     '<path>' does not exist"); PUT and POST an existing or creation path
//     (403 "Cannot create a resource at this path");
//  4. GET, HEAD, OPTIONS read; PUT creates on a creation path, else
//     modifies; DELETE deletes; POST creates if the node allows POST (else
//     405), and a POST to a path written with a final "/" (`raw_path`, the
//     unescaped path as sent) is given the child kAnonPostResourceName.
// `path` is updated in place (re-resolved, and extended for such a POST).
RequestTarget ResolveRequestTarget(int method, std::string_view raw_path, ResourcePath& path,
                                   const HTTPContext* context);

// How a refused operation is written to the audit log.
enum class RefusalAudit {
    kNone,    // allowed, or a HEAD or OPTIONS request
    kChange,  // a refused create, modify or delete ("nopostperm")
    kRead,    // a refused read ("noperm")
};

struct PermissionCheck {
    int status = 0;  // 0: permitted; else 403 with `error`
    RestError error;
    RefusalAudit audit = RefusalAudit::kNone;
};

// Checks `op` against the node's own mask (403 "resource.invalid_operation")
// and then against `user_operations`, the user's privileges on the node
// (403 "auth.access_denied" naming the method). `audit` is set whenever the
// user lacks the privilege, even when the node's refusal is the answer.
PermissionCheck CheckOperationPermitted(const Resource& node, Resource::Operation op,
                                        uint32_t user_operations, int method);

// The value of the Allow header for a set of privileges: "GET, HEAD" for
// Read, "PUT" for Create or Modify, "DELETE" for Delete, joined by ", ".
// Empty when none applies.
std::string AllowHeaderValue(uint32_t user_operations);

// The name an incoming document is given: the new name on a creation path,
// else the node's own name.
std::string IncomingResourceName(const ResourcePath& path, const Resource& node, bool creation);

// The status of a successful operation: Read 200, Create 201, Modify 204
// for raw content and 200 otherwise, Delete 204.
int SuccessStatus(Resource::Operation op, bool raw);

// The Location header value for a node reached by a request that addressed
// another (a creation): its encoded path as seen from the request path.
std::string LocationValue(const Resource& result, const ResourcePath& request_path);

}  // namespace vorn
