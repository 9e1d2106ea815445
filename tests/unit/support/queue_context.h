// A daemon context with a queue of the test's own and no loop: futures
// deliver when the test (or a synchronous wait) processes the queue.
#pragma once

#include "foundation/daemon_context.h"
#include "foundation/queue.h"

namespace vorn {

struct QueueContext {
    QueueContext() { ctx.queue = &queue; }
    QueueContext(const QueueContext&) = delete;
    QueueContext& operator=(const QueueContext&) = delete;

    Queue queue;
    DaemonContext ctx;
};

}  // namespace vorn
