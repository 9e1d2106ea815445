/*
 * Tests the rules for delivering futures. A result given inside StartWork waits for the queue,
 * while a later one reaches every registered callback at once. A future deletes itself after
 * delivery, or when its last callback is destroyed, taking any queued delivery with it. The alive
 * counter that ManualFuture keeps is how each test sees that self-deletion. Further tests check
 * that an AllAggregateFuture finishes once all its sub-futures have ended, and that QueueLock
 * hands its handle to waiters in line, with front requests first and cancelled waiters removed.
 */
#include "foundation/future.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/queue_lock.h"

namespace vorn {
namespace {

// A future finished by hand, or at once inside StartWork.
class ManualFuture : public Future<int> {
  public:
    // alive counts the live instances. A complete_at_start of zero or more makes StartWork
    // complete with that value; -1 means the test finishes the future by hand.
    explicit ManualFuture(int* alive = nullptr, int complete_at_start = -1)
        : alive_(alive), at_start_(complete_at_start) {
        if (alive_) ++*alive_;
    }
    ~ManualFuture() override {
        if (alive_) --*alive_;
    }
    // Make the protected Complete and Fail reachable from the tests.
    void Finish(int v) { Complete(v); }
    void Break(int code, std::string_view msg) { Fail(code, msg); }

  protected:
    void StartWork() override {
        if (at_start_ >= 0) Complete(at_start_);
    }

  private:
    int* alive_;
    int at_start_;
};

struct Log : FutureCallback<int> {
    std::vector<std::string> events;
    void FutureComplete(const Future<int>&, int id, const int& v) override {
        events.push_back("ok " + std::to_string(id) + "=" + std::to_string(v));
    }
    void FutureFailed(const Future<int>&, int id, int code, std::string_view msg) override {
        events.push_back("fail " + std::to_string(id) + " " + std::to_string(code) + " " +
                         std::string(msg));
    }
};

class FutureTest : public ::testing::Test {
  protected:
    Queue queue_;
};

TEST_F(FutureTest, CompletionInsideStartWorkWaitsForTheQueue) {
    int alive = 0;
    Log log;
    auto* f = new ManualFuture(&alive, 7);
    // Completes inside StartWork, so the delivery is queued and the log stays empty until Process
    // runs.
    f->RegisterAndStart(queue_, &log, 3);
    EXPECT_TRUE(log.events.empty());
    EXPECT_EQ(alive, 1);
    queue_.Process();
    EXPECT_EQ(log.events, (std::vector<std::string>{"ok 3=7"}));
    EXPECT_EQ(alive, 0);  // deleted itself after delivery
}

TEST_F(FutureTest, LaterCompletionDeliversAtOnceToEveryCallbackInOrder) {
    int alive = 0;
    Log a, b;
    auto* f = new ManualFuture(&alive);
    f->Register(&a, 1);
    f->Register(&b, 2);
    f->Start(queue_);
    // Failing after Start delivers at once, inside this call, to both callbacks, and the future is
    // then deleted.
    f->Break(42, "nope");
    EXPECT_EQ(a.events, (std::vector<std::string>{"fail 1 42 nope"}));
    EXPECT_EQ(b.events, (std::vector<std::string>{"fail 2 42 nope"}));
    EXPECT_EQ(alive, 0);
}

TEST_F(FutureTest, LastCallbackGoingAwayCancelsTheFuture) {
    int alive = 0;
    auto* a = new Log;
    auto* b = new Log;
    auto* f = new ManualFuture(&alive);
    f->Register(a, 1);
    f->Register(b, 2);
    f->Start(queue_);
    // Destroying a callback takes it off the future. The future lives while any callback remains.
    delete a;
    EXPECT_EQ(alive, 1);  // b still waits
    delete b;
    EXPECT_EQ(alive, 0);

    // A cancelled future with a queued delivery takes the entry with it.
    auto* c = new Log;
    (new ManualFuture(&alive, 1))->RegisterAndStart(queue_, c);
    // Completing at start left one delivery in the queue.
    EXPECT_EQ(queue_.Size(), 1u);
    delete c;
    EXPECT_EQ(alive, 0);
    // Deleting the last callback removed the future and its queued entry.
    EXPECT_TRUE(queue_.Empty());
}

// Finishes with the number of completed and failed sub-futures.
class CountingAggregate : public AllAggregateFuture<std::string, int> {
  protected:
    void AllSubFuturesFinished() override {
        int ok = 0, bad = 0;
        // A result whose code is -1 counts as completed and any other code as failed, so three
        // failures give "0/3".
        for (const auto& r : Results()) (r.code == -1 ? ok : bad)++;
        Complete(std::to_string(ok) + "/" + std::to_string(bad));
    }
};

struct StringLog : FutureCallback<std::string> {
    std::vector<std::string> got;
    void FutureComplete(const Future<std::string>&, int, const std::string& v) override {
        got.push_back(v);
    }
};

TEST_F(FutureTest, AllAggregateWithNoSubFuturesFinishesOnTheNextQueueRun) {
    StringLog log;
    (new CountingAggregate)->RegisterAndStart(queue_, &log);
    EXPECT_TRUE(log.got.empty());
    queue_.Process();
    EXPECT_EQ(log.got, (std::vector<std::string>{"0/0"}));
}

TEST_F(FutureTest, AllAggregateRecordsEveryFailure) {
    int alive = 0;
    StringLog log;
    auto* agg = new CountingAggregate;
    auto* a = new ManualFuture(&alive);
    auto* b = new ManualFuture(&alive);
    auto* c = new ManualFuture(&alive);
    agg->AddSubFuture(a, 1);
    agg->AddSubFuture(b, 2);
    agg->AddSubFuture(c, 3);
    agg->RegisterAndStart(queue_, &log);
    a->Break(1, "x");
    b->Break(2, "y");
    // Still waiting: one sub-future has not ended yet.
    EXPECT_TRUE(log.got.empty());
    c->Break(3, "z");
    // The last failure completes the aggregate synchronously and frees all three sub-futures.
    EXPECT_EQ(log.got, (std::vector<std::string>{"0/3"}));
    EXPECT_EQ(alive, 0);
}

struct LockUser : FutureCallback<QueueLock::Handle> {
    LockUser(std::string n, std::vector<std::string>* order) : name(std::move(n)), order(order) {}
    void FutureComplete(const Future<QueueLock::Handle>&, int,
                        const QueueLock::Handle& h) override {
        // Keeping the handle holds the lock; resetting it passes the lock on.
        handle = h;
        order->push_back(name);
    }
    std::string name;
    std::vector<std::string>* order;
    QueueLock::Handle handle;
};

TEST_F(FutureTest, QueueLockHandsOverInOrderWithFrontFirst) {
    QueueLock lock("Commit");
    EXPECT_EQ(lock.DumpState(), "QueueLock( 'Commit' ) - Holder: (nil), QueueLength: 0");
    std::vector<std::string> order;
    LockUser first("first", &order), a("a", &order), b("b", &order), c("c", &order),
        front("front", &order);
    lock.GetLock(false)->RegisterAndStart(queue_, &first);
    // Even a free lock is granted only through the queue.
    EXPECT_TRUE(order.empty());  // a free lock still answers through the queue
    queue_.Process();
    ASSERT_EQ(order, (std::vector<std::string>{"first"}));
    lock.GetLock(false)->RegisterAndStart(queue_, &a);
    lock.GetLock(false)->RegisterAndStart(queue_, &b);
    lock.GetLock(false)->RegisterAndStart(queue_, &c);
    // A true argument puts this request ahead of the three waiting ones.
    lock.GetLock(true)->RegisterAndStart(queue_, &front);
    EXPECT_EQ(lock.QueueLength(), 4);
    // Each reset hands the lock over synchronously, filling the next user's handle before the loop
    // reaches that user, so the order becomes front, a, b and then c.
    for (LockUser* u : {&first, &front, &a, &b}) u->handle.reset();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "front", "a", "b", "c"}));
    EXPECT_EQ(lock.QueueLength(), 0);
    c.handle.reset();
    EXPECT_FALSE(lock.Held());
}

TEST_F(FutureTest, CancelledWaiterLeavesTheLine) {
    QueueLock lock("Commit");
    std::vector<std::string> order;
    LockUser holder("h", &order), b("b", &order);
    lock.GetLock(false)->RegisterAndStart(queue_, &holder);
    queue_.Process();
    auto* a = new LockUser("a", &order);
    lock.GetLock(false)->RegisterAndStart(queue_, a);
    lock.GetLock(false)->RegisterAndStart(queue_, &b);
    EXPECT_EQ(lock.QueueLength(), 2);
    // Deleting a waiting user takes its request out of the line.
    delete a;
    EXPECT_EQ(lock.QueueLength(), 1);
    holder.handle.reset();
    // The released lock skips the deleted waiter and goes straight to b.
    EXPECT_EQ(order, (std::vector<std::string>{"h", "b"}));
}

}  // namespace
}  // namespace vorn
