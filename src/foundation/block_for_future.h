// Waiting synchronously for a future, for the few places that must have its
// outcome before they return (loading the configuration from disk): the
// waiter runs the loop itself until the future has delivered.
#pragma once

#include <cstdint>

#include "foundation/clock.h"
#include "foundation/daemon_context.h"
#include "foundation/future.h"
#include "foundation/queue.h"

namespace vorn {

enum BlockFutureResults { kBlockFinished = 0, kBlockFinishedLate = 1, kBlockTimedOut = 2 };

// Starts `future` on the loop of `ctx` and runs that loop until the future
// has delivered, for at most `max_seconds` whole seconds. kBlockFinished:
// finished before the time ran out; kBlockFinishedLate: finished in the pass
// in which it ran out; kBlockTimedOut: timed out (the future is cancelled).
// Without a loop to run (ctx.loop_pass null) only the queue is processed,
// and a bounded number of passes stands for the time.
template <typename T>
int BlockForFuture(const DaemonContext& ctx, Future<T>* future, int64_t max_seconds) {
    constexpr int kQueueOnlyPasses = 100000;
    bool done = false;
    auto* waiter = new IgnoreFutureResult<T>(&done);
    future->RegisterAndStart(*ctx.queue, waiter);
    const int64_t start = Clock::Coarse();
    int result = kBlockFinished;
    for (int pass = 0; !done; ++pass) {
        const bool out_of_time =
            ctx.loop_pass ? Clock::Coarse() - start > max_seconds : pass >= kQueueOnlyPasses;
        if (ctx.loop_pass)
            ctx.loop_pass(0, 10);
        else
            ctx.queue->Process();
        if (out_of_time) {
            result = done ? kBlockFinishedLate : kBlockTimedOut;
            break;
        }
    }
    delete waiter;  // cancels the future if it is still pending
    return result;
}

}  // namespace vorn
