// Watchers on files, children and subtrees, and stopping watchers while
// their set is being notified.
#include "storage/resource_watcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/queue.h"
#include "resource/resource_dir.h"
#include "schema/resource_rate_shaping_class.h"
#include "storage/resource_config.h"
#include "support/queue_context.h"

namespace vorn {
namespace {

// The callbacks are plain functions with no user data, so the record and the watchers they stop
// live in globals.
std::vector<std::string> g_calls;
ResourceWatcher* g_self = nullptr;
ResourceWatcher* g_other = nullptr;

void Record(const std::string& who, const Resource& r, const ResourceDiff& diff) {
    // Records who was called, for which resource and with which operation; the expectations show
    // Create as 2, Modify as 4 and Delete as 8.
    g_calls.push_back(who + ":" + r.GetName() + ":" + std::to_string(diff.operation));
}
void FileCb(const Resource& r, const ResourceDiff& d) {
    Record("file", r, d);
}
void ChildrenCb(const Resource& r, const ResourceDiff& d) {
    Record("children", r, d);
}
void AllCb(const Resource& r, const ResourceDiff& d) {
    Record("all", r, d);
}
void StopSelfCb(const Resource& r, const ResourceDiff& d) {
    Record("self", r, d);
    g_self->StopWatcher();
}
void StopOtherCb(const Resource& r, const ResourceDiff& d) {
    Record("stopper", r, d);
    if (g_other) g_other->StopWatcher();
    // Cleared after the first call, so a later notify does not stop the same watcher twice.
    g_other = nullptr;
}

class ResourceWatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResourceWatcher::Init();
        g_calls.clear();
        root_ = std::make_unique<ResourceDir>("", nullptr);
        root_->SetDaemonContext(&scope_.ctx);
        active_ = new ResourceDir("active", root_.get());
        rate_ = new ResourceDir("rate", active_);
        auto* meta = ResourceRateShapingClass::GetConfigMetadataStatic();
        a_ = new ResourceConfig("a", "/c/rate/a", rate_, meta);
        b_ = new ResourceConfig("b", "/c/rate/b", rate_, meta);
    }
    void TearDown() override {
        // The tree is destroyed before the watcher registry is shut down.
        root_.reset();
        ResourceWatcher::Shutdown();
    }

    QueueContext scope_;
    std::unique_ptr<ResourceDir> root_;
    ResourceDir* active_;
    ResourceDir* rate_;
    ResourceConfig* a_;
    ResourceConfig* b_;
};

TEST_F(ResourceWatcherTest, FileChildrenAndAllWatchersSeeTheirChanges) {
    // PathText joins the names from the root down, and the root alone is "/".
    EXPECT_EQ(ResourceWatcher::PathText(*a_), "/active/rate/a");
    EXPECT_EQ(ResourceWatcher::PathText(*root_), "/");
    ResourceWatcher::ForFile(*a_, FileCb);
    ResourceWatcher::ForChildren(*rate_, ChildrenCb);
    ResourceWatcher::ForAll(*active_, AllCb);
    ResourceWatcher::ForChildren(*active_, ChildrenCb);  // not a direct parent of a or b

    ResourceWatcher::Notify(a_, Resource::Create);
    ResourceWatcher::Notify(b_, Resource::Delete);
    // For each notify the file watcher runs first, then the parent's children watcher, then the
    // ancestor's subtree watcher.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"file:a:2", "children:a:2", "all:a:2",
                                                 "children:b:8", "all:b:8"}));

    // Applying properties notifies with the difference; an unchanged
    // apply notifies nobody.
    g_calls.clear();
    std::string error;
    // The first load changes note and notifies Modify (4) with the difference; the identical
    // second load notifies nobody.
    ASSERT_EQ(a_->LoadProperties("note\thi\n", error), 0);
    ASSERT_EQ(a_->LoadProperties("note\thi\n", error), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"file:a:4", "children:a:4", "all:a:4"}));
}

TEST_F(ResourceWatcherTest, StoppingWatchersInsideCallbacks) {
    // StopSelfCb stops its own watcher during the first notify, yet FileCb in the same set still
    // runs. On the second notify only FileCb is left.
    g_self = ResourceWatcher::ForFile(*a_, StopSelfCb);
    ResourceWatcher::ForFile(*a_, FileCb);
    ResourceWatcher::Notify(a_, Resource::Modify);
    ResourceWatcher::Notify(a_, Resource::Modify);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"self:a:4", "file:a:4", "file:a:4"}));

    // A callback stopping a later watcher of the same set: that one is not
    // called; the stopper itself stays.
    g_calls.clear();
    // The stopper is registered first, so it runs first and stops ChildrenCb before its turn, even
    // during the first notify.
    ResourceWatcher::ForChildren(*rate_, StopOtherCb);
    g_other = ResourceWatcher::ForChildren(*rate_, ChildrenCb);
    ResourceWatcher::Notify(b_, Resource::Modify);
    ResourceWatcher::Notify(b_, Resource::Modify);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"stopper:b:4", "stopper:b:4"}));
}

}  // namespace
}  // namespace vorn
