/*
 * Tests ResourcePath, which splits URL text into named segments below a root node, resolves them
 * one by one, and renders the path as text and in percent-encoded form. The PathTree fixture
 * mirrors the /api/tm/8.3 layout with a Create-enabled pools directory, a link tm1 to local_tm,
 * and two Create-enabled leaves of different types. With these the tests check how resolution,
 * trailing slashes and creation paths depend on node type. URLUnescape and URLEncode are the
 * codecs behind the encoded form. Paths keep names as well as nodes, so a copy or RefreshResources
 * resolves them again against the current tree.
 */
#include "resource/resource_path.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "resource/resource_dir.h"
#include "resource/resource_key_value.h"
#include "resource/resource_symlink.h"

namespace vorn {
namespace {

using namespace std::string_literals;

// /api/tm/8.3/config/active/pools/web     pools allows Read+Create
// /api/tm/8.3/status/local_tm/statistics  tm1 links to local_tm
// /api/tm/8.3/status/local_tm/counters    Dynamic with Create
// /api/tm/8.3/status/local_tm/creatable   Stored with Create
class PathTree : public ::testing::Test {
  protected:
    PathTree() {
        auto* api = new ResourceDir("api", root.get());
        auto* tm = new ResourceDir("tm", api);
        auto* version = new ResourceDir("8.3", tm);
        // config is created inline as active's parent, since no test needs a pointer to it.
        auto* active = new ResourceDir("active", new ResourceDir("config", version));
        pools = new ResourceDir("pools", active, Resource::Read | Resource::Create);
        web = new ResourceKeyValue("web", pools, Resource::Stored, Resource::Read);
        auto* status = new ResourceDir("status", version);
        local = new ResourceDir("local_tm", status);
        statistics = new ResourceDir("statistics", local);
        new ResourceDynamic("counters", local, Resource::Read | Resource::Create);
        new ResourceKeyValue("creatable", local, Resource::Stored,
                             Resource::Read | Resource::Create);
        link = new ResourceSymLink("tm1", status, *local);
    }

    ResourcePath Parse(std::string_view text) {
        ResourcePath path;
        EXPECT_EQ(path.CreateFromString(text, root.get()), 0) << text;
        return path;
    }

    // Held by unique_ptr so Parse can pass root.get(); destroying it frees every node attached in
    // the constructor.
    std::unique_ptr<Resource> root = std::make_unique<ResourceDir>("", nullptr);
    Resource* pools;
    Resource* web;
    Resource* local;
    Resource* statistics;
    Resource* link;
};

// Builds "/s0" through "/s{n-1}". With the root piece, Segments(29) gives a count of 30, the most
// the parser accepts, and Segments(30) is one too many.
std::string Segments(int n) {
    std::string path;
    for (int i = 0; i < n; ++i) path += "/s" + std::to_string(i);
    return path;
}

TEST_F(PathTree, ParseRules) {
    struct Case {
        std::string in;
        int want_result;
        int want_count;
        std::string want_text;
    };
    // Count includes the root piece, so "/api/tm" counts 3. A trailing "/" is not stored and is
    // only re-added by ToString for a directory, so ".../pools/web/" prints without it. Any name
    // starting with "." fails, not just "." and "..".
    const Case cases[] = {
        {"/", 0, 1, "/"},
        {"/api/tm", 0, 3, "/api/tm/"},
        {"/api/tm/", 0, 3, "/api/tm/"},
        {"/api/tm/8.3/config/active/pools/web", 0, 8, "/api/tm/8.3/config/active/pools/web"},
        {"/api/tm/8.3/config/active/pools/web/", 0, 8, "/api/tm/8.3/config/active/pools/web"},
        {"/api//tm", 0, 4, "/api//tm"},  // the empty name never resolves
        {"/api/a.b", 0, 3, "/api/a.b"},  // a dot inside a name is fine
        {"api/tm", 0, 2, "/tm"},         // the first piece is the root's
        {Segments(29), 0, 30, Segments(29)},
        {Segments(29) + "/", 0, 30, Segments(29)},
        {Segments(30), -1, 0, ""},
        {"", -1, 0, ""},
        {"/.", -1, 0, ""},
        {"/..", -1, 0, ""},
        {"/api/../tm", -1, 0, ""},
        {"/api/.hidden", -1, 0, ""},
        {"/api/tm/..x", -1, 0, ""},
        {".api/tm", -1, 0, ""},  // the root position too
        {"./", -1, 0, ""},
    };
    // Failing cases also expect Count 0 and empty text, so a failed parse keeps no partial
    // segments.
    for (const Case& c : cases) {
        ResourcePath path;
        EXPECT_EQ(path.CreateFromString(c.in, root.get()), c.want_result) << c.in;
        EXPECT_EQ(path.Count(), c.want_count) << c.in;
        EXPECT_EQ(path.ToString(), c.want_text) << c.in;
    }
}

TEST_F(PathTree, FailedParseClearsEarlierPath) {
    ResourcePath path = Parse("/api/tm");
    EXPECT_EQ(path.CreateFromString("/api/../x", root.get()), -1);
    EXPECT_FALSE(path.IsSet());
    EXPECT_EQ(path.LastResolved(), nullptr);
}

TEST_F(PathTree, TrailingSlashAndResolution) {
    ResourcePath with = Parse("/api/tm/8.3/config/active/pools/");
    ResourcePath without = Parse("/api/tm/8.3/config/active/pools");
    EXPECT_TRUE(with.Exists());
    EXPECT_EQ(with.LastResolved(), pools);
    EXPECT_EQ(without.LastResolved(), pools);
    // The two compare equal because the trailing slash is not part of the stored segments.
    EXPECT_TRUE(with == without);
    EXPECT_EQ(with.ToString(), "/api/tm/8.3/config/active/pools/");
}

TEST_F(PathTree, TextAndEncodedForms) {
    struct Case {
        std::string in;
        std::string want_text;
        std::string want_encoded;
    };
    // A trailing slash is added only for resolved nodes that are directories or allow Create; the
    // encoded form leaves it off a Dynamic node with Create.
    const Case cases[] = {
        {"/", "/", "/"},
        // Directories end in "/".
        {"/api/tm/8.3/status/local_tm", "/api/tm/8.3/status/local_tm/",
         "/api/tm/8.3/status/local_tm/"},
        // A property node without Create does not.
        {"/api/tm/8.3/config/active/pools/web", "/api/tm/8.3/config/active/pools/web",
         "/api/tm/8.3/config/active/pools/web"},
        // With Create it does, except in the encoded form of a Dynamic node.
        {"/api/tm/8.3/status/local_tm/creatable", "/api/tm/8.3/status/local_tm/creatable/",
         "/api/tm/8.3/status/local_tm/creatable/"},
        {"/api/tm/8.3/status/local_tm/counters", "/api/tm/8.3/status/local_tm/counters/",
         "/api/tm/8.3/status/local_tm/counters"},
        // Unresolved paths get no slash; names are percent-encoded.
        {"/api/tm/8.3/config/active/pools/a b%/", "/api/tm/8.3/config/active/pools/a b%",
         "/api/tm/8.3/config/active/pools/a%20b%25"},
        {"/api/\xC3\xA9~-_.x", "/api/\xC3\xA9~-_.x", "/api/%C3%A9~-_.x"},
    };
    for (const Case& c : cases) {
        ResourcePath path = Parse(c.in);
        EXPECT_EQ(path.ToString(), c.want_text) << c.in;
        EXPECT_EQ(path.GetURLEncoded(), c.want_encoded) << c.in;
    }
}

TEST(URLCodingTest, Unescape) {
    struct Case {
        std::string in;
        int want_result;
        std::string want;
    };
    // Each "%" needs two hex digits of either case, so "%4", "a%4" and "%4g" fail; "+" stays as
    // is, "%2f" gives "/" and "%00" a NUL byte.
    const Case cases[] = {
        {"plain", 0, "plain"}, {"%41%62", 0, "Ab"},       {"%2f%2F", 0, "//"}, {"a+b", 0, "a+b"},
        {"%00", 0, "\0"s},     {"%C3%a9", 0, "\xC3\xA9"}, {"%", -1, ""},       {"%4", -1, ""},
        {"a%4", -1, ""},       {"%zz", -1, ""},           {"%4g", -1, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(URLUnescape(c.in, out), c.want_result) << c.in;
        // The output is not checked on failure.
        if (c.want_result == 0) {
            EXPECT_EQ(out, c.want) << c.in;
        }
    }
}

TEST(URLCodingTest, EncodeKeepsOnlyUnreserved) {
    EXPECT_EQ(URLEncode("AZaz09-._~"), "AZaz09-._~");
    // Every byte outside A-Z, a-z, 0-9 and "-._~" becomes %XX with upper-case hex, including "/"
    // as %2F and "%" as %25.
    EXPECT_EQ(URLEncode("a b/c?d&e=f%\x01\xFF"), "a%20b%2Fc%3Fd%26e%3Df%25%01%FF");
}

TEST_F(PathTree, CreationPaths) {
    struct Case {
        std::string in;
        bool exists;
        bool creation;
    };
    // A creation path has a missing last segment whose parent resolves and allows Create:
    // "pools/new" qualifies, "new/deeper" does not because "new" is missing, and "pools//" does
    // not because its last name is empty.
    const Case cases[] = {
        {"/api/tm/8.3/config/active/pools/web", true, false},
        {"/api/tm/8.3/config/active/pools/new", false, true},
        {"/api/tm/8.3/config/active/pools/new/deeper", false, false},
        {"/api/tm/8.3/config/active/pools//", false, false},  // no empty names
        {"/", true, false},
    };
    for (const Case& c : cases) {
        ResourcePath path = Parse(c.in);
        EXPECT_EQ(path.Exists(), c.exists) << c.in;
        EXPECT_EQ(path.IsCreationPath(), c.creation) << c.in;
    }
    ResourcePath deeper = Parse("/api/tm/8.3/config/active/pools/new/deeper");
    // LastResolved stops at the deepest node that exists; counting the root piece as 0, api is 1,
    // tm 2, 8.3 3, config 4, active 5, so pools is 6.
    EXPECT_EQ(deeper.LastResolved(), pools);
    EXPECT_EQ(deeper.LastResolvedIndex(), 6);
}

TEST_F(PathTree, ChildOfAndDepth) {
    ResourcePath base = Parse("/api/tm/8.3");
    ResourcePath below = Parse("/api/tm/8.3/config/active");
    ResourcePath other = Parse("/api/tm/8.2/config");
    // IsChildOf tests whether base is a prefix, the path itself included; DepthBelow counts the
    // extra segments and gives -1 when base is not a prefix.
    EXPECT_TRUE(below.IsChildOf(base));
    EXPECT_EQ(below.DepthBelow(base), 2);
    EXPECT_TRUE(base.IsChildOf(base));
    EXPECT_EQ(base.DepthBelow(base), 0);
    EXPECT_FALSE(base.IsChildOf(below));
    EXPECT_EQ(base.DepthBelow(below), -1);
    EXPECT_FALSE(other.IsChildOf(base));
    // An unset path is a prefix of every path.
    EXPECT_TRUE(other.IsChildOf(ResourcePath()));
}

TEST_F(PathTree, CopiesReResolveByName) {
    ResourcePath path = Parse("/api/tm/8.3/config/active/pools/web");
    pools->DeleteChild("web");
    // The copy resolves again by name, so it sees web is gone and becomes a creation path; the
    // original changes only when RefreshResources is called.
    ResourcePath copy = path;
    EXPECT_FALSE(copy.Exists());
    EXPECT_TRUE(copy.IsCreationPath());

    auto* again = new ResourceKeyValue("web", pools, Resource::Stored, Resource::Read);
    path.RefreshResources();
    EXPECT_EQ(path.LastResolved(), again);
}

TEST_F(PathTree, PathChild) {
    ResourcePath parent = Parse("/api/tm/8.3/config/active/pools/");
    ResourcePath child;
    // CreatePathChild appends one name to parent under the same naming rules as parsing.
    ASSERT_EQ(child.CreatePathChild(parent, "web"), 0);
    EXPECT_EQ(child.LastResolved(), web);
    EXPECT_EQ(child.CreatePathChild(parent, ".web"), -1);
    EXPECT_EQ(child.CreatePathChild(parent, ""), -1);

    ResourcePath full = Parse(Segments(29));
    // A 30-piece parent has no room for another segment; the failure also unsets child, dropping
    // its earlier web path.
    EXPECT_EQ(child.CreatePathChild(full, "one_more"), -1);
    EXPECT_FALSE(child.IsSet());
}

TEST_F(PathTree, ResourcePathSeenThroughLink) {
    ResourcePath own;
    own.CreateFromResource(*statistics);
    EXPECT_EQ(own.ToString(), "/api/tm/8.3/status/local_tm/statistics/");
    EXPECT_TRUE(own.Exists());

    // Listed under the link, the child keeps the link's name.
    ResourcePath base = Parse("/api/tm/8.3/status/tm1/");
    ResourcePath seen;
    // When base reaches the node's parent through the tm1 link, the path is built from base's
    // names, while LastResolved is still statistics itself.
    seen.CreateFromResource(*statistics, base);
    EXPECT_EQ(seen.ToString(), "/api/tm/8.3/status/tm1/statistics/");
    EXPECT_EQ(seen.LastResolved(), statistics);

    // A base that shares nothing with the node gives its plain path.
    ResourcePath unrelated = Parse("/api/tm/8.3/config/active/pools/");
    seen.CreateFromResource(*statistics, unrelated);
    EXPECT_EQ(seen.ToString(), "/api/tm/8.3/status/local_tm/statistics/");
}

TEST_F(PathTree, PathWithoutRootResolvesNothingUntilGivenOne) {
    ResourcePath path;
    // Without a root the text is split and checked but nothing resolves; RefreshResources with a
    // root resolves it afterwards.
    ASSERT_EQ(path.CreateFromString("/api/tm/8.3/config/active/pools/web"), 0);
    EXPECT_EQ(path.LastResolved(), nullptr);
    path.RefreshResources(root.get());
    EXPECT_EQ(path.LastResolved(), web);
}

}  // namespace
}  // namespace vorn
