// Request admission: everything the connection decides from a parsed request
// head before the user is authenticated. One pure function takes the head,
// the refusal the listening socket gave the connection (if any), the settings
// it needs and the tree the path resolves against, and answers either the
// request as the connection will serve it or the error to answer with, and
// in both cases what to do with the request body. It reads no socket, no
// clock and no process-wide setting, so every malformed head is tested as a
// line of a table.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/rest_error.h"
#include "http/request_parser.h"
#include "resource/query_params.h"
#include "resource/resource_path.h"

namespace vorn {

class Resource;

// What happens to the request body.
enum class BodyPlan {
    kNone,     // the request has no body
    kRead,     // admitted: read the body into memory, then process
    kDiscard,  // refused: the error is answered and the body read and dropped,
               // so that the connection can serve the next request
    kAbandon,  // refused: the error is answered and the connection closes
               // without reading the body (its end cannot be found, or it
               // is not worth reading)
};

// The settings admission depends on.
struct AdmissionSettings {
    // rest!http_max_resource_body_length: a declared Content-Length above
    // it is refused before any of the body is read.
    size_t max_resource_body_length = 0;
};

struct Admission {
    // 0: admitted. Otherwise the status to answer with and `error`.
    int status = 0;
    RestError error;
    BodyPlan body = BodyPlan::kNone;

    // Keep-alive for the response, from the version and the Connection
    // header; refusals that lose the framing of the stream switch it off.
    bool keep_alive = true;
    // The request carried both Content-Length and chunking: the connection
    // is closed after the response.
    bool close_after = false;
    BodyFraming framing;
    ResponseEncoding encoding = ResponseEncoding::kIdentity;

    // The URI: the path as sent (before any "?"), its parsed and resolved
    // form, and the query.
    std::string path;
    std::string query;
    ResourcePath resource_path;
    QueryParams query_params;

    // The content is raw bytes (a file resource, or a resource's own raw
    // form that the request asked for), and the resource's own MIME type
    // (empty when it has none).
    bool raw = false;
    std::string raw_type;

    // The path reaches a node that stands for another member's resource:
    // the request is forwarded whole, its body streamed (not held to the
    // JSON body limit), and neither Accept nor Content-Type is checked here.
    bool proxy = false;

    // Basic credentials, to be authenticated.
    std::string user;
    std::string password;

    bool Admitted() const { return status == 0; }
};

// Decides on a parsed request head, in this order (the first failure is the
// answer):
//  1. `refusal` set (the client is not on the allow list): 403 with it,
//     keep-alive off;
//  2. body framing (Content-Length, Transfer-Encoding): 400, keep-alive off;
//  3. keep-alive from version and Connection;
//  4. the query string (400 http.invalid_query_string), then the path
//     (400 http.invalid_path), resolved against `root` (null: nothing
//     resolves);
//  5. the method (501 http.invalid_method);
//  6. whether the content is raw (DecideRawContent), then
//     Accept (406 http.invalid_accept), Accept-Encoding (406
//     http.invalid_encoding);
//  7. for PUT, Content-Type (415 http.content_type_unsupported);
//  8. Authorization (401 http.auth_required, http.auth_invalid_header,
//     http.auth_unknown);
//  9. the body by method (PlanRequestBody, with POST read where the node
//     allows it: 400 http.unexpected_body with keep-alive off, 411, 415),
//     and a declared Content-Length of a JSON body above the settings'
//     limit (400 http.body_max_size, keep-alive off). Raw bodies stream to
//     a file and are not held to that limit.
// A refused request whose body is still to come is given kDiscard when
// keep-alive is still on, else kAbandon, and so is one whose framing could
// not be read; an admitted one kRead or kNone.
// The raw side of a request on the node `path` reaches: the node's own
// MIME type (the first of its raw types; for a directory that receives a
// body, its children's), and whether the content is raw: always for a file
// resource; for a node that offers a raw form beside its document (a
// backup), when Accept names that type (GET, HEAD) or the body carries it
// (Content-Type, PUT and POST).
void DecideRawContent(const RequestHead& head, const ResourcePath& path, bool& raw,
                      std::string& raw_type);

Admission AdmitRequest(const RequestHead& head, const RestError& refusal,
                       const AdmissionSettings& settings, Resource* root = nullptr);

}  // namespace vorn
