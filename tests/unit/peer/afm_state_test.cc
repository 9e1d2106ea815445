// The firewall state: how the traffic manager's answer is read, and when
// the cached result is asked for again.
#include "peer/afm_state.h"

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/queue.h"

namespace vorn {
namespace {

TEST(AfmStateParseTest, ReadsFlagsServiceAndVersion) {
    struct Case {
        std::string_view body;
        int rc;
        bool installed, running, enabled, rest;
        unsigned version;
    };
    const std::string_view all_yes =
        "'installed' => 'yes', 'running' => 'YES', 'enabled'=>'Yes', "
        "'restapiservice' => 'ok', 'version' => '5.0.1'";
    const Case cases[] = {
        {all_yes, 0, true, true, true, true, 1},
        // The version rule: up to 4.6, followed by '-' or '.', is too old.
        {"'version' => '4.6-12'", 0, false, false, false, false, 0},
        {"'version' => '4.6.1'", 0, false, false, false, false, 0},
        {"'version' => '3.12-1'", 0, false, false, false, false, 0},
        {"'version' => '0.9.1'", 0, false, false, false, false, 0},
        {"'version' => '4.7-2'", 0, false, false, false, false, 1},
        {"'version' => '5.0'", 0, false, false, false, false, 1},
        {"'version' => '4.60'", 0, false, false, false, false, 1},
        {"'version' => '4.6'", 0, false, false, false, false, 1},
        {"'version' => '10.1-3'", 0, false, false, false, false, 1},
        // No version reported; missing flags count as "No"; anything but
        // yes is false; the service is up only when it says OK.
        {"'installed' => 'yes'", 0, true, false, false, false, 2},
        {"'installed' => 'y', 'running' => 'no', 'restapiservice' => 'FAIL'", 0, false, false,
         false, false, 2},
        {"'restapiservice'  =>\t'OK'", 0, false, false, false, true, 2},
        // The status monitor is down: nothing is known, whatever else the
        // answer holds.
        {"Error: status monitor is not running\n'installed' => 'yes', 'version' => '5.0-1'", 0,
         false, false, false, false, 2},
        // The traffic manager's own error report.
        {"$afmerror: cannot ask the firewall", -1, false, false, false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.body));
        KPtr<AfmStateResult> result(new AfmStateResult);
        ASSERT_EQ(FutureAfmStateOp::ParseState(c.body, *result), c.rc);
        if (c.rc != 0) continue;
        EXPECT_EQ(result->installed, c.installed);
        EXPECT_EQ(result->running, c.running);
        EXPECT_EQ(result->enabled, c.enabled);
        EXPECT_EQ(result->rest_service_running, c.rest);
        EXPECT_EQ(result->version_support, c.version);
    }
}

TEST(AfmStateParseTest, ProxyWantedNeedsEveryFlagAndASupportedVersion) {
    KPtr<AfmStateResult> r(new AfmStateResult);
    ASSERT_EQ(FutureAfmStateOp::ParseState("'installed' => 'yes', 'running' => 'yes', "
                                           "'enabled' => 'yes', 'version' => '5.0-1'",
                                           *r),
              0);
    EXPECT_TRUE(r->ProxyWanted());  // whether its service answers is decided apart
    r->version_support = AfmStateResult::kUnknownVersion;
    EXPECT_FALSE(r->ProxyWanted());
    r->version_support = AfmStateResult::kSupported;
    r->running = false;
    EXPECT_FALSE(r->ProxyWanted());
}

// Without a factory every query fails at once ("Could not create AMP
// request"), which clears the result: a null result after a change is a
// query, a non-null one the firewall turning disabled.
class AfmCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        now_.sec = 1000;
        Clock::SetForTest(&now_);
        enabled_ = true;
        changes_ = queries_ = 0;
        AfmState::Reset();
        AfmState::SetHooks({&queue_, [] { return enabled_; },
                            [] {
                                ++changes_;
                                if (!AfmState::LastResult()) ++queries_;
                            }});
    }
    void TearDown() override {
        AfmState::Reset();
        Clock::SetForTest(nullptr);
    }
    void Advance(int seconds) {
        now_.sec += seconds;
        Clock::RefreshCoarse();
    }

    TimePoint now_;
    Queue queue_;
    static inline bool enabled_ = true;
    static inline int changes_ = 0, queries_ = 0;
};

TEST_F(AfmCacheTest, AsksAtMostEveryElevenSecondsUnlessForced) {
    AfmState::CheckCache(false);
    EXPECT_TRUE(AfmState::UpdatesBlocked());
    AfmState::CheckCache(true);  // one query in flight at a time
    queue_.Process();
    EXPECT_EQ(queries_, 1);
    EXPECT_FALSE(AfmState::UpdatesBlocked());
    EXPECT_EQ(AfmState::LastUpdated(), 1000);

    Advance(10);
    AfmState::CheckCache(false);
    queue_.Process();
    EXPECT_EQ(queries_, 1);
    AfmState::CheckCache(true);
    queue_.Process();
    EXPECT_EQ(queries_, 2);

    Advance(10);
    AfmState::CheckCache(false);
    queue_.Process();
    EXPECT_EQ(queries_, 2);
    Advance(1);
    AfmState::CheckCache(false);
    queue_.Process();
    EXPECT_EQ(queries_, 3);
}

TEST_F(AfmCacheTest, DisabledIsKnownWithoutAQueryAndToldOnce) {
    enabled_ = false;
    AfmState::CheckCache(true);
    EXPECT_FALSE(AfmState::UpdatesBlocked());
    ASSERT_TRUE(AfmState::LastResult());
    EXPECT_FALSE(AfmState::LastResult()->ProxyWanted());
    EXPECT_EQ(changes_, 1);
    Advance(20);
    AfmState::CheckCache(false);
    AfmState::CheckCache(true);
    queue_.Process();
    EXPECT_EQ(changes_, 1);
    EXPECT_EQ(queries_, 0);

    enabled_ = true;
    AfmState::CheckCache(false);
    queue_.Process();
    EXPECT_EQ(queries_, 1);
}

}  // namespace
}  // namespace vorn
