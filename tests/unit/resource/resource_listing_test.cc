/*
 * Tests WriteDirectoryListing, which writes a JSON object with a "children" array of name and href
 * pairs for a directory's listed children. The ListingTree fixture builds a small tree under an
 * empty-named root, with a listed link tm1 to local_tm and a hidden link pool_files to pools. List
 * parses the request text against that root before listing. Hrefs are built from the request path
 * rather than the node's own location, which lets a listing reached through a link keep the link's
 * name.
 */
#include "resource/resource_listing.h"

#include <gtest/gtest.h>

#include <string>

#include "resource/resource_dir.h"
#include "resource/resource_key_value.h"
#include "resource/resource_path.h"
#include "resource/resource_symlink.h"

namespace vorn {
namespace {

class ListingTree : public ::testing::Test {
  protected:
    ListingTree() {
        // Nodes given a parent are attached to it on construction and owned by it, so root's
        // destructor frees everything allocated here.
        auto* api = new ResourceDir("api", &root);
        pools = new ResourceDir("pools", api, Resource::Read | Resource::Create);
        status = new ResourceDir("status", api);
        local = new ResourceDir("local_tm", status);
        new ResourceDir("statistics", local);
        new ResourceDynamic("state", local, Resource::Read);
        new ResourceSymLink("tm1", status, *local);
        new ResourceHiddenSymLink("pool_files", api, *pools);
    }

    // The request text only shapes the hrefs; the node listed is dir, which need not be the node
    // the text resolves to.
    std::string List(const Resource& dir, std::string_view request) {
        ResourcePath path;
        EXPECT_EQ(path.CreateFromString(request, &root), 0);
        std::string out;
        WriteDirectoryListing(dir, path, out);
        return out;
    }

    ResourceDir root{"", nullptr};
    Resource* pools;
    Resource* status;
    Resource* local;
};

TEST_F(ListingTree, EmptyDirectory) {
    EXPECT_EQ(List(*pools, "/api/pools/"), R"({"children":[]})");
}

TEST_F(ListingTree, ChildrenInOrderWithDirectorySlashes) {
    new ResourceKeyValue("web", pools, Resource::Stored, Resource::Read | Resource::Modify);
    new ResourceKeyValue("a b\"c", pools, Resource::Stored, Resource::Read);
    // Same bytes with or without the final "/" in the request.
    for (const char* request : {"/api/pools", "/api/pools/"}) {
        // Names sort by bytes, so "a b\"c" comes first; the name is JSON-escaped while the href is
        // percent-encoded, and neither leaf gets a trailing "/" because neither allows Create.
        EXPECT_EQ(List(*pools, request),
                  R"({"children":[{"name":"a b\"c","href":"/api/pools/a%20b%22c"},)"
                  R"({"name":"web","href":"/api/pools/web"}]})");
    }
    EXPECT_EQ(List(root, "/"), R"({"children":[{"name":"api","href":"/api/"}]})");
}

TEST_F(ListingTree, HiddenNodesAreLeftOut) {
    // pool_files is left out because it is a hidden link.
    EXPECT_EQ(List(*root.GetChild("api"), "/api/"),
              R"({"children":[{"name":"pools","href":"/api/pools/"},)"
              R"({"name":"status","href":"/api/status/"}]})");
}

TEST_F(ListingTree, ChildrenUnderALinkKeepTheLinkName) {
    EXPECT_EQ(List(*local, "/api/status/tm1/"),
              R"({"children":[{"name":"state","href":"/api/status/tm1/state"},)"
              R"({"name":"statistics","href":"/api/status/tm1/statistics/"}]})");
    EXPECT_EQ(List(*local, "/api/status/local_tm"),
              R"({"children":[{"name":"state","href":"/api/status/local_tm/state"},)"
              R"({"name":"statistics","href":"/api/status/local_tm/statistics/"}]})");
    EXPECT_EQ(List(*status, "/api/status/"),
              R"({"children":[{"name":"local_tm","href":"/api/status/local_tm/"},)"
              R"({"name":"tm1","href":"/api/status/tm1/"}]})");
}

TEST_F(ListingTree, MembersBeforeChildren) {
    ResourcePath path;
    ASSERT_EQ(path.CreateFromString("/api/pools/", &root), 0);
    std::string out;
    // The optional callback writes extra members into the same object, and they appear before
    // "children".
    WriteDirectoryListing(*pools, path, out, [](JSONWriter& json) {
        json.Key("child_schema").BeginObject().EndObject();
    });
    EXPECT_EQ(out, R"({"child_schema":{},"children":[]})");
}

}  // namespace
}  // namespace vorn
