/*
 * Tests the Resource base through ResourceDir, ResourceKeyValue and ResourceDynamic: constructor
 * defaults, how a parent owns, moves, renames and destroys children, the byte-ordered sort cache,
 * Dump output, and the actions GetActionToPerform returns. CountedDir records destructions so
 * tests can tell whether the parent, the caller or a replacing node owns a node. RecordingCallback
 * records completions to show which actions call back.
 */
#include "resource/resource.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "resource/resource_action.h"
#include "resource/resource_dir.h"
#include "resource/resource_key_value.h"

namespace vorn {
namespace {

// Counts its own destruction, to show who owns a node.
class CountedDir : public ResourceDir {
  public:
    CountedDir(std::string_view name, Resource* parent, int* destroyed)
        : ResourceDir(name, parent), destroyed_(destroyed) {}
    // Increments a counter owned by the test, which must outlive the node.
    ~CountedDir() override { ++*destroyed_; }

  private:
    int* destroyed_;
};

std::vector<std::string> Names(const Resource& dir) {
    return dir.GetChildSortCache();
}

TEST(ResourceTest, ConstructorValues) {
    ResourceDir plain("plain", nullptr);
    EXPECT_EQ(plain.GetType(), Resource::Plain);
    EXPECT_EQ(plain.GetFileType(), Resource::FileDirectory);
    EXPECT_EQ(plain.GetAllowedOperations(), Resource::Read);
    EXPECT_TRUE(plain.IsListed());

    ResourceDir typed("pools", nullptr, Resource::Read | Resource::Create);
    EXPECT_TRUE(typed.CanPerformOperation(Resource::Create));
    EXPECT_FALSE(typed.CanPerformOperation(Resource::Delete));

    // ResourceKeyValue takes its type from the argument, while ResourceDynamic takes none and
    // reports Dynamic; both are FileConfig.
    ResourceKeyValue object("web", nullptr, Resource::Stored, Resource::Read | Resource::Modify);
    EXPECT_EQ(object.GetType(), Resource::Stored);
    EXPECT_EQ(object.GetFileType(), Resource::FileConfig);

    ResourceDynamic state("state", nullptr, Resource::Read);
    EXPECT_EQ(state.GetType(), Resource::Dynamic);
    EXPECT_EQ(state.GetFileType(), Resource::FileConfig);
    EXPECT_EQ(state.GetMTime(), 0);
}

TEST(ResourceTest, ChildrenAreOwnedAndReparented) {
    int destroyed = 0;
    {
        ResourceDir root("", nullptr);
        auto* a = new ResourceDir("a", &root);
        auto* b = new ResourceDir("b", &root);
        new CountedDir("x", a, &destroyed);
        EXPECT_EQ(root.GetChild("a"), a);
        EXPECT_EQ(a->GetParent(), &root);

        // Moving a child takes its subtree along.
        Resource* x = a->GetChild("x");
        // SetParent moves x out of a's table into b's, its subtree comes along, and GetPath
        // reflects the new place.
        x->SetParent(b);
        EXPECT_EQ(a->GetChild("x"), nullptr);
        EXPECT_EQ(b->GetChild("x"), x);
        EXPECT_EQ(x->GetPath().ToString(), "/b/x/");

        // Renaming moves the table entry.
        x->SetName("y");
        EXPECT_EQ(b->GetChild("x"), nullptr);
        EXPECT_EQ(b->GetChild("y"), x);

        // Detached, the caller owns it; adopted again, the parent does.
        std::unique_ptr<Resource> held = x->Detach();
        EXPECT_EQ(b->GetChild("y"), nullptr);
        EXPECT_EQ(held->GetParent(), nullptr);
        EXPECT_EQ(destroyed, 0);
        a->AdoptChild(std::move(held));
        EXPECT_EQ(a->GetChild("y"), x);
    }
    EXPECT_EQ(destroyed, 1);  // destroyed with the tree, exactly once
}

TEST(ResourceTest, DeletingAndDisplacingChildrenDestroysThem) {
    int destroyed = 0;
    ResourceDir root("", nullptr);
    new CountedDir("a", &root, &destroyed);
    root.DeleteChild("a");
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(root.GetChild("a"), nullptr);
    root.DeleteChild("absent");  // nothing happens

    // A second node under a taken name replaces (and destroys) the first.
    new CountedDir("b", &root, &destroyed);
    // The new node displaces and destroys the CountedDir, so any pointer kept to the first "b" no
    // longer refers to a live node.
    auto* second = new ResourceDir("b", &root);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(root.GetChild("b"), second);

    new CountedDir("c", second, &destroyed);
    new CountedDir("d", &root, &destroyed);
    // Clear destroys children with their subtrees: c under second and d both count, bringing the
    // total to 4.
    root.Clear();
    EXPECT_EQ(destroyed, 4);
    EXPECT_TRUE(root.GetChildren().empty());
}

TEST(ResourceTest, SortCacheIsByteOrderedAndFollowsChanges) {
    ResourceDir root("", nullptr);
    EXPECT_TRUE(Names(root).empty());
    for (const char* name : {"pools", "Pools", "pool", "\xC3\xA9t\xC3\xA9", "p_1", "p-1"}) {
        new ResourceDir(name, &root);
    }
    // Order is by raw bytes: "Pools" before "p-1" since 'P' is 0x50 and 'p' 0x70, "p-1" before
    // "p_1" since '-' is 0x2D and '_' 0x5F, and the 0xC3 lead byte puts the accented name last.
    const std::vector<std::string> want = {"Pools", "p-1",   "p_1",
                                           "pool",  "pools", "\xC3\xA9t\xC3\xA9"};
    EXPECT_EQ(Names(root), want);

    new ResourceDir("a", &root);
    EXPECT_EQ(Names(root)[1], "a");  // after "Pools": upper case sorts first
    root.GetChild("a")->SetName("zz");
    // "zz" sorts after "pools" but before the 0xC3 name, so it sits at index 5 of 7.
    EXPECT_EQ(Names(root)[5], "zz");
    root.DeleteChild("zz");
    EXPECT_EQ(Names(root), want);
    // Detaching removes the name from the cache even though the node still lives in the
    // unique_ptr.
    std::unique_ptr<Resource> pool = root.GetChild("pool")->Detach();
    EXPECT_EQ(Names(root).size(), 5u);
    delete root.GetChild("pools");  // destroying a child directly also unlists it
    EXPECT_EQ(Names(root).size(), 4u);
}

TEST(ResourceTest, DumpAndFileTypeTexts) {
    ResourceDir root("top", nullptr);
    new ResourceDir("b", &root);
    new ResourceDir("a", &root);
    // Dump prints the node's line, then one line per child in sorted order.
    EXPECT_EQ(root.Dump(), "Resource 'top' - Directory\n - Child 'a'\n - Child 'b'\n");
    EXPECT_STREQ(Resource::FileTypeToString(Resource::FileConfig), "File - config");
    EXPECT_STREQ(Resource::FileTypeToString(Resource::FileRaw), "File - raw");
    EXPECT_STREQ(Resource::FileTypeToString(Resource::FileRemoteProxy), "Remote Proxy");
    // A value outside the known file types gives nullptr rather than text.
    EXPECT_EQ(Resource::FileTypeToString(static_cast<Resource::FileType>(4)), nullptr);
}

class RecordingCallback : public ResourceActionCallback {
  public:
    void ActionComplete(const ResourceAction& action) override { completed.push_back(&action); }
    std::vector<const ResourceAction*> completed;
};

TEST(ResourceActionTest, ReadAndRefusedOperations) {
    ResourceKeyValue object("web", nullptr, Resource::Stored, Resource::Read);
    object.SetMTime(1700000000);
    RecordingCallback callback;

    // An allowed Read yields a ReadOperation that succeeds on start with the node itself as
    // result.
    auto read = object.GetActionToPerform(Resource::Read, nullptr, &callback, nullptr, nullptr);
    ASSERT_NE(dynamic_cast<ReadOperation*>(read.get()), nullptr);
    EXPECT_EQ(read->GetState(), ResourceAction::kPending);
    EXPECT_EQ(read->InternalStart(), ResourceAction::kSucceeded);
    EXPECT_EQ(read->GetState(), ResourceAction::kSucceeded);
    EXPECT_EQ(read->GetResult(), &object);
    EXPECT_TRUE(callback.completed.empty());  // not asynchronous: no callback

    // A disallowed operation still yields an action; it fails only when started, with the
    // invalid_operation error and no result.
    auto refused =
        object.GetActionToPerform(Resource::Delete, nullptr, &callback, nullptr, nullptr);
    EXPECT_EQ(refused->InternalStart(), ResourceAction::kFailed);
    EXPECT_EQ(refused->GetState(), ResourceAction::kFailed);
    EXPECT_EQ(refused->GetError().id(), "resource.invalid_operation");
    EXPECT_EQ(refused->GetError().text(),
              "You cannot perform this type of operation to this resource.");
    EXPECT_EQ(refused->GetResult(), nullptr);
}

TEST(ResourceActionTest, AsynchronousActionsCallBack) {
    ResourceDir dir("d", nullptr);
    RecordingCallback callback;
    ReadOperation read(&dir, &callback);
    // With asynchronous set, each action calls back on completion, success or failure, in the
    // order they finish.
    read.SetAsynchronous(true);
    read.InternalStart();
    ErrorOperation failed(&dir, &callback, RestError("x.y", "why"));
    failed.SetAsynchronous(true);
    failed.InternalStart();
    ASSERT_EQ(callback.completed.size(), 2u);
    EXPECT_EQ(callback.completed[0], &read);
    EXPECT_EQ(callback.completed[1], &failed);
    EXPECT_EQ(failed.GetError().id(), "x.y");
}

}  // namespace
}  // namespace vorn
