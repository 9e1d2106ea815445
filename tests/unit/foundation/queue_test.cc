/*
 * Checks Queue timing against a fake clock. The fixture points Clock at now_ (1000 s, 0 ms) before
 * each test, and Set moves it. Recorder is a QueueObject that logs the argument of each event and
 * can reinsert itself, so a test can see which entries ran, in what order, and when. The tests
 * cover due times, running only what is due, FirstTime's wait bound, entries added while Process
 * runs, and Delete and Reschedule.
 */
#include "foundation/queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn {
namespace {

struct Recorder : QueueObject {
    std::vector<int> fired;
    Queue* requeue_into = nullptr;
    // When requeue_into is set, each event reinserts the entry with argument plus 100 and no
    // delay.
    void QueueEvent(int arg) override {
        fired.push_back(arg);
        if (requeue_into) requeue_into->Insert("again", this, arg + 100, 0);
    }
};

class QueueTest : public ::testing::Test {
  protected:
    void SetUp() override { Set(1000, 0); }
    // Clearing the clock pointer keeps later tests from reading this fixture's now_ after it is
    // gone.
    void TearDown() override { Clock::SetForTest(nullptr); }
    void Set(int64_t sec, int32_t msec) {
        now_ = TimePoint{sec, msec};
        Clock::SetForTest(&now_);
    }
    TimePoint now_;
};

// The due time is now plus the delay, with milliseconds carrying into seconds, so 1500 ms gives
// 1001.500. A whole second on the fine clock (0 s, 1000 ms) lands one millisecond later, at
// 1001.001, while a coarse 3 s lands exactly on 1003.000. Only rows with milliseconds are fine,
// which gives a FineCount of 3.
TEST_F(QueueTest, MillisecondsCarryAndZeroRemainderWaitsOneMore) {
    struct Case {
        int sec, msec;
        TimePoint due;
    };
    const Case cases[] = {
        {0, 1500, {1001, 500}},  // 1.5 s
        {0, 1000, {1001, 1}},    // whole second on the fine clock: one extra ms
        {2, 999, {1002, 999}},
        {3, 0, {1003, 0}},  // coarse
    };
    Queue q;
    Recorder r;
    for (const Case& c : cases) {
        QueueEntry* e = q.Insert("t", &r, 0, c.sec, c.msec);
        EXPECT_EQ(e->due, c.due) << c.sec << "s " << c.msec << "ms";
        EXPECT_EQ(e->fine, c.msec > 0);
    }
    EXPECT_EQ(q.FineCount(), 3u);
}

TEST_F(QueueTest, RunsInDueOrderOnlyWhenDue) {
    Queue q;
    Recorder r;
    q.Insert("b", &r, 2, 0, 1500);
    q.Insert("a", &r, 1, 1, 0);
    q.Insert("c", &r, 3, 2, 0);
    q.Process();
    EXPECT_TRUE(r.fired.empty());
    Set(1001, 0);
    q.Process();
    EXPECT_EQ(r.fired, (std::vector<int>{1}));
    Set(1001, 499);
    q.Process();
    EXPECT_EQ(r.fired.size(), 1u);
    Set(1001, 500);
    q.Process();
    Set(1002, 0);
    q.Process();
    EXPECT_EQ(r.fired, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(q.Empty());
}

// FirstTime only ever lowers the wait it is given: it leaves 3 s alone on an empty queue, gives 0
// s 250 ms for the pending entry, and clamps to zero once that entry is overdue.
TEST_F(QueueTest, FirstTimeLowersTheWaitOnly) {
    Queue q;
    Recorder r;
    int s = 3, ms = 0;
    q.FirstTime(s, ms);
    EXPECT_EQ(s, 3);  // empty queue: untouched
    q.Insert("x", &r, 0, 0, 250);
    q.FirstTime(s, ms);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(ms, 250);
    Set(1005, 0);  // long overdue: never negative
    q.FirstTime(s, ms);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(ms, 0);
}

// An entry inserted with no delay during Process does not run in that same call. It runs on the
// next one, with argument 101.
TEST_F(QueueTest, EntriesAddedWhileProcessingWaitForTheNextCall) {
    Queue q;
    Recorder r;
    r.requeue_into = &q;
    q.Insert("x", &r, 1, 0);
    q.Process();
    EXPECT_EQ(r.fired, (std::vector<int>{1}));
    r.requeue_into = nullptr;
    q.Process();
    EXPECT_EQ(r.fired, (std::vector<int>{1, 101}));
}

// Reschedule counts from the current time, so b moves to 1005 and c alone fires at 1001. Deleted a
// never fires.
TEST_F(QueueTest, DeleteAndReschedule) {
    Queue q;
    Recorder r;
    QueueEntry* a = q.Insert("a", &r, 1, 1);
    QueueEntry* b = q.Insert("b", &r, 2, 1);
    q.Insert("c", &r, 3, 1);
    q.Delete(a);
    q.Reschedule(b, 5);
    Set(1001, 0);
    q.Process();
    EXPECT_EQ(r.fired, (std::vector<int>{3}));
    Set(1006, 0);
    q.Process();
    EXPECT_EQ(r.fired, (std::vector<int>{3, 2}));
}

}  // namespace
}  // namespace vorn
