/*
 * Tests ResourceSymLink, a node that stands in for a target and forwards children, sort order and
 * modification time to it. The target is either a node given directly or a path resolved on each
 * lookup. A link to a node finds it again by path, so it dangles while the target is deleted and
 * picks up a replacement created at the same place. Resolution gives nullptr on chains longer than
 * 255 hops and on cycles. The unlisted ResourceHiddenSymLink and WildcardDir, which answers
 * unknown names with its "*" child, are checked as well.
 */
#include "resource/resource_symlink.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "resource/resource_dir.h"
#include "resource/resource_key_value.h"

namespace vorn {
namespace {

class SymLinkTree : public ::testing::Test {
  protected:
    SymLinkTree() {
        target = new ResourceDir("target", &root, Resource::Read | Resource::Create);
        // A distinct mtime lets the forwarding test tell the target's value from a default.
        target->SetMTime(1234);
        new ResourceDir("b", target);
        new ResourceDir("a", target);
    }

    ResourceDir root{"", nullptr};
    Resource* target;
};

TEST_F(SymLinkTree, ForwardsToTheTarget) {
    auto* link = new ResourceSymLink("link", &root, *target);
    // A link made from a node reports type Plain and forwards the target's file type and allowed
    // operations.
    EXPECT_EQ(link->GetType(), Resource::Plain);
    EXPECT_EQ(link->GetFileType(), Resource::FileDirectory);
    EXPECT_EQ(link->GetAllowedOperations(), Resource::Read | Resource::Create);
    EXPECT_TRUE(link->IsListed());

    EXPECT_EQ(link->GetSymlinkResource(), target);
    EXPECT_EQ(link->GetSymlinkedRealResource(), target);
    EXPECT_EQ(link->GetChild("a"), target->GetChild("a"));
    // GetChildren returns the target's own container, not a copy.
    EXPECT_EQ(&link->GetChildren(), &target->GetChildren());
    EXPECT_EQ(link->GetChildSortCache(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(link->GetMTime(), 1234);
    EXPECT_EQ(target->GetSymlinkedRealResource(), target);
}

TEST_F(SymLinkTree, SurvivesTargetRecreatedAndDanglesWhenGone) {
    auto* link = new ResourceSymLink("link", &root, *target);
    // With the target gone, every forwarded call falls back to empty: no children, an empty sort
    // cache and mtime 0.
    root.DeleteChild("target");
    EXPECT_EQ(link->GetSymlinkResource(), nullptr);
    EXPECT_EQ(link->GetSymlinkedRealResource(), nullptr);
    EXPECT_EQ(link->GetChild("a"), nullptr);
    EXPECT_TRUE(link->GetChildren().empty());
    EXPECT_TRUE(link->GetChildSortCache().empty());
    EXPECT_EQ(link->GetMTime(), 0);

    auto* again = new ResourceDir("target", &root);
    EXPECT_EQ(link->GetSymlinkedRealResource(), again);
}

TEST_F(SymLinkTree, LinkByPathResolvesOnceTheTargetExists) {
    auto* link = new ResourceSymLink("later", &root, "/not_yet/inner");
    // A link made from a path reports Stored and Read only, even before any target exists.
    EXPECT_EQ(link->GetType(), Resource::Stored);
    EXPECT_EQ(link->GetFileType(), Resource::FileDirectory);
    EXPECT_EQ(link->GetAllowedOperations(), Resource::Read);
    EXPECT_EQ(link->GetSymlinkedRealResource(), nullptr);

    auto* inner = new ResourceDir("inner", new ResourceDir("not_yet", &root));
    EXPECT_EQ(link->GetSymlinkedRealResource(), inner);

    // A target that does not parse never resolves.
    auto* bad = new ResourceSymLink("bad", &root, "/a/../b");
    EXPECT_EQ(bad->GetSymlinkedRealResource(), nullptr);
}

TEST_F(SymLinkTree, ChainsStopAfter255Hops) {
    // link_i points at link_{i+1}; the last link points at the target.
    auto build_chain = [this](const std::string& prefix, int links) -> Resource* {
        const Resource* next = target;
        Resource* first = nullptr;
        for (int i = links - 1; i >= 0; --i) {
            first = new ResourceSymLink(prefix + std::to_string(i), &root, *next);
            next = first;
        }
        return first;
    };
    EXPECT_EQ(build_chain("ok", 255)->GetSymlinkedRealResource(), target);
    // 255 links still reach the target; one more makes resolution give nullptr.
    EXPECT_EQ(build_chain("long", 256)->GetSymlinkedRealResource(), nullptr);
}

TEST_F(SymLinkTree, CyclesResolveToNothing) {
    auto* a = new ResourceSymLink("a", &root, "/b");
    new ResourceSymLink("b", &root, "/a");
    EXPECT_EQ(a->GetSymlinkedRealResource(), nullptr);

    // A target reached through the link itself must not recurse.
    auto* self = new ResourceSymLink("self", &root, "/self/x");
    EXPECT_EQ(self->GetSymlinkResource(), nullptr);
    EXPECT_EQ(self->GetChild("x"), nullptr);
}

TEST_F(SymLinkTree, HiddenLinksAreUnlistedButReachable) {
    // A "/" inside the name is accepted, and GetChild finds the link by its whole name.
    auto* hidden = new ResourceHiddenSymLink("disk/name", &root, *target);
    EXPECT_FALSE(hidden->IsListed());
    EXPECT_EQ(root.GetChild("disk/name"), hidden);
    EXPECT_EQ(hidden->GetSymlinkedRealResource(), target);
}

TEST_F(SymLinkTree, WildcardDirAnswersAnyName) {
    auto* wild = new WildcardDir("wild", &root);
    // An exact child name wins over "*", which serves every other name.
    EXPECT_EQ(wild->GetChild("anything"), nullptr);  // no "*" child yet
    auto* star = new ResourceDir("*", wild);
    auto* fixed = new ResourceDir("fixed", wild);
    EXPECT_EQ(wild->GetChild("anything"), star);
    EXPECT_EQ(wild->GetChild("fixed"), fixed);
}

}  // namespace
}  // namespace vorn
