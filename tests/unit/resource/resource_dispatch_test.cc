/*
 * Tests request dispatch over a small in-memory resource tree. The cases cover path parsing with
 * percent-decoding and resolving a method and path to a target node, operation and creation flag.
 * They also cover permission checks that weigh what the node allows against what the user holds,
 * and helpers for Allow headers, success statuses and Location values. The DispatchTree fixture
 * builds a fresh tree for each test. Resolve parses into the fixture's shared ResourcePath before
 * resolving, so a test can inspect `path` after each call.
 */
#include "resource/resource_dispatch.h"

#include <gtest/gtest.h>

#include <string>

#include "resource/resource_dir.h"
#include "resource/resource_key_value.h"
#include "resource/resource_path.h"
#include "resource/resource_symlink.h"

namespace vorn {
namespace {

// A directory that accepts POST, so that anonymous creation can be tested under /uploads/.
class PostableDir : public ResourceDir {
  public:
    using ResourceDir::ResourceDir;
    bool IsPostAllowed(const HTTPContext*) const override { return true; }
};

// A node built with the FileRemoteProxy kind and all operations; a path beneath it resolves to
// "Invalid resource URI".
class RemoteNode : public Resource {
  public:
    RemoteNode(std::string_view name, Resource* parent)
        : Resource(name, parent, Stored, FileRemoteProxy, kAllOperations) {}
};

class DispatchTree : public ::testing::Test {
  protected:
    // Each node attaches to the parent passed to its constructor, so the unnamed ones can still be
    // reached by path.
    DispatchTree() {
        pools = new ResourceDir("pools", &root, Resource::Read | Resource::Create);
        web = new ResourceKeyValue("web", pools, Resource::Stored,
                                   Resource::Read | Resource::Modify | Resource::Delete);
        uploads = new PostableDir("uploads", &root, Resource::Read | Resource::Create);
        new RemoteNode("remote", &root);
        // One link names a path that does not exist and the other names the pools node, covering
        // both a broken link and a followed one.
        new ResourceSymLink("dangling", &root, "/gone");
        new ResourceSymLink("alias", &root, *pools);
    }

    // Fails the test if the text does not parse, then resolves it. `path` keeps the parsed result
    // for later checks.
    RequestTarget Resolve(int method, std::string_view text) {
        RestError error;
        EXPECT_EQ(ParseRequestPath(text, path, error, &root), 0) << text;
        return ResolveRequestTarget(method, text, path, nullptr);
    }

    // The root has an empty name and no parent and sits at the top of every path.
    ResourceDir root{"", nullptr};
    Resource* pools;
    Resource* web;
    Resource* uploads;
    ResourcePath path;
};

TEST_F(DispatchTree, MethodsAndPaths) {
    struct Case {
        int method;
        std::string path;
        int want_status;
        std::string want_id;
        std::string want_text;
        Resource::Operation want_op;
        bool want_creation;
    };
    // PUT modifies an existing node and creates one for an absent name under a directory that
    // allows Create. GET, HEAD and OPTIONS all map to Read. A missing node gives 404, while PUT
    // under a missing parent or with an empty last segment gives 403. POST on a directory that
    // refuses it gives 405, and a dangling link gives 500.
    const Case cases[] = {
        {kMethodGet, "/pools/web", 0, "", "", Resource::Read, false},
        {kMethodHead, "/pools/", 0, "", "", Resource::Read, false},
        {kMethodOptions, "/pools/web", 0, "", "", Resource::Read, false},
        {kMethodPut, "/pools/web", 0, "", "", Resource::Modify, false},
        {kMethodPut, "/pools/new", 0, "", "", Resource::Create, true},
        {kMethodDelete, "/pools/web", 0, "", "", Resource::Delete, false},
        {kMethodGet, "/alias/web", 0, "", "", Resource::Read, false},
        {kMethodGet, "/pools/missing", 404, "resource.not_found",
         "Resource '/pools/missing' does not exist", Resource::Read, false},
        {kMethodDelete, "/pools/missing", 404, "resource.not_found",
         "Resource '/pools/missing' does not exist", Resource::Read, false},
        {kMethodPut, "/nowhere/new", 403, "resource.invalid_path",
         "Cannot create a resource at this path", Resource::Read, false},
        {kMethodPut, "/pools//", 403, "resource.invalid_path",
         "Cannot create a resource at this path", Resource::Read, false},
        {kMethodPost, "/pools/", 405, "http.method_not_allowed",
         "The PUT method should be used to create and update resources rather than POST",
         Resource::Read, false},
        {kMethodGet, "/dangling", 500, "resource.not_found",
         "Resource '/dangling/' does not point to a valid resource", Resource::Read, false},
        {kMethodGet, "/remote/x", 404, "resource.not_found", "Invalid resource URI", Resource::Read,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(RequestMethodName(c.method)) + " " + c.path);
        RequestTarget target = Resolve(c.method, c.path);
        EXPECT_EQ(target.status, c.want_status);
        EXPECT_EQ(target.error.id(), c.want_id);
        EXPECT_EQ(target.error.text(), c.want_text);
        // Operation and creation are checked only on success; the error cases leave them unset.
        if (c.want_status == 0) {
            EXPECT_EQ(target.operation, c.want_op);
            EXPECT_EQ(target.creation, c.want_creation);
        }
    }
}

// For a creation the target is the parent directory, and IncomingResourceName with true takes the
// last path segment as the new name. For a modification the node itself is the target.
TEST_F(DispatchTree, TargetNodeFollowsLinksAndIsTheParentForCreation) {
    // The link is followed, so /alias resolves to the pools node itself.
    EXPECT_EQ(Resolve(kMethodGet, "/alias").node, pools);
    EXPECT_EQ(Resolve(kMethodPut, "/pools/new").node, pools);
    EXPECT_EQ(IncomingResourceName(path, *pools, true), "new");
    EXPECT_EQ(Resolve(kMethodPut, "/pools/web").node, web);
    EXPECT_EQ(IncomingResourceName(path, *web, false), "web");
}

// A POST ending in "/" on a directory that allows it appends a generated segment to the shared
// path. That segment then serves as the new resource's name.
TEST_F(DispatchTree, AnonymousPost) {
    RequestTarget target = Resolve(kMethodPost, "/uploads/");
    EXPECT_EQ(target.status, 0);
    EXPECT_EQ(target.operation, Resource::Create);
    EXPECT_TRUE(target.creation);
    EXPECT_EQ(target.node, uploads);
    EXPECT_EQ(path.ToString(), "/uploads/ANONPOSTRESOURCENAME");
    EXPECT_EQ(IncomingResourceName(path, *uploads, true), "ANONPOSTRESOURCENAME");

    // Without the final "/" the path is taken as written.
    target = Resolve(kMethodPost, "/uploads/named");
    EXPECT_TRUE(target.creation);
    EXPECT_EQ(path.LastName(), "named");
}

TEST_F(DispatchTree, RequestPathParsing) {
    struct Case {
        std::string in;
        int want_result;
        std::string want_text;
    };
    // Escapes are decoded before the path is split, so "%2F" separates segments and "%2e%2e"
    // becomes a rejected ".." segment. A bad escape or an empty string also fails with
    // http.invalid_path.
    const Case cases[] = {
        {"/pools/w%65b", 0, "/pools/web"},
        {"/pools%2Fweb", 0, "/pools/web"},  // an escaped "/" still separates
        {"/pools/%2e%2e", -1, ""},          // so does an escaped dot segment
        {"/pools/%zz", -1, ""},
        {"", -1, ""},
    };
    for (const Case& c : cases) {
        ResourcePath parsed;
        RestError error;
        EXPECT_EQ(ParseRequestPath(c.in, parsed, error, &root), c.want_result) << c.in;
        if (c.want_result == 0) {
            EXPECT_EQ(parsed.ToString(), c.want_text) << c.in;
        } else {
            EXPECT_EQ(error.id(), "http.invalid_path");
            EXPECT_EQ(error.text(), "The path '" + c.in + "' is invalid");
        }
    }
}

TEST_F(DispatchTree, Permissions) {
    struct Case {
        Resource::Operation op;
        uint32_t user;
        int method;
        int want_status;
        std::string want_id;
        std::string want_text;
        RefusalAudit want_audit;
    };
    // A node that lacks the operation gives resource.invalid_operation, and a user who lacks it
    // gives auth.access_denied. Refused changes are audited as kChange and a refused GET as kRead.
    // Refused HEAD and OPTIONS are not audited.
    const uint32_t all = Resource::kAllOperations;
    const Case cases[] = {
        {Resource::Modify, all, kMethodPut, 0, "", "", RefusalAudit::kNone},
        {Resource::Create, all, kMethodPut, 403, "resource.invalid_operation",
         "You cannot perform this type of operation to this resource.", RefusalAudit::kNone},
        {Resource::Modify, Resource::Read, kMethodPut, 403, "auth.access_denied",
         "Insufficient permissions to perform 'PUT' on this resource", RefusalAudit::kChange},
        {Resource::Delete, Resource::Read, kMethodDelete, 403, "auth.access_denied",
         "Insufficient permissions to perform 'DELETE' on this resource", RefusalAudit::kChange},
        {Resource::Read, 0, kMethodGet, 403, "auth.access_denied",
         "Insufficient permissions to perform 'GET' on this resource", RefusalAudit::kRead},
        {Resource::Read, 0, kMethodHead, 403, "auth.access_denied",
         "Insufficient permissions to perform 'HEAD' on this resource", RefusalAudit::kNone},
        {Resource::Read, 0, kMethodOptions, 403, "auth.access_denied",
         "Insufficient permissions to perform 'OPTIONS' on this resource", RefusalAudit::kNone},
        // The node's refusal wins, but the user's lack is still audited.
        {Resource::Create, Resource::Read, kMethodPut, 403, "resource.invalid_operation",
         "You cannot perform this type of operation to this resource.", RefusalAudit::kChange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(RequestMethodName(c.method));
        // Every case checks against web, which allows Read, Modify and Delete but not Create.
        PermissionCheck check = CheckOperationPermitted(*web, c.op, c.user, c.method);
        EXPECT_EQ(check.status, c.want_status);
        EXPECT_EQ(check.error.id(), c.want_id);
        EXPECT_EQ(check.error.text(), c.want_text);
        EXPECT_EQ(check.audit, c.want_audit);
    }
}

TEST(DispatchHeadersTest, AllowAndStatuses) {
    // Read yields GET and HEAD, Create or Modify yields PUT (listed once), and Delete yields
    // DELETE. No operations gives an empty string.
    EXPECT_EQ(AllowHeaderValue(Resource::kAllOperations), "GET, HEAD, PUT, DELETE");
    EXPECT_EQ(AllowHeaderValue(Resource::Read), "GET, HEAD");
    EXPECT_EQ(AllowHeaderValue(Resource::Read | Resource::Create), "GET, HEAD, PUT");
    EXPECT_EQ(AllowHeaderValue(Resource::Modify | Resource::Delete), "PUT, DELETE");
    EXPECT_EQ(AllowHeaderValue(0), "");

    // As shown, (Create, true) gives 201, Delete and (Modify, true) give 204, and Read and
    // (Modify, false) give 200.
    EXPECT_EQ(SuccessStatus(Resource::Read, false), 200);
    EXPECT_EQ(SuccessStatus(Resource::Create, true), 201);
    EXPECT_EQ(SuccessStatus(Resource::Modify, false), 200);
    EXPECT_EQ(SuccessStatus(Resource::Modify, true), 204);
    EXPECT_EQ(SuccessStatus(Resource::Delete, false), 204);
    EXPECT_EQ(RequestMethodName(kMethodUnknown), "UNKNOWN");
}

TEST_F(DispatchTree, LocationOfACreatedNode) {
    ResourcePath request;
    ASSERT_EQ(request.CreateFromString("/alias/new node", &root), 0);
    auto* created = new ResourceKeyValue("new node", pools, Resource::Stored, Resource::Read);
    // The Location follows the request path as written, keeping /alias rather than the real /pools
    // parent. Its last segment is re-escaped, so the space becomes %20.
    EXPECT_EQ(LocationValue(*created, request), "/alias/new%20node");
}

}  // namespace
}  // namespace vorn
