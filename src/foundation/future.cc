/*
 * Holds the one process-wide queue for futures; FutureQueue fails fatally if SetFutureQueue was
 * never given one.
 */
#include "foundation/future.h"

namespace vorn {
namespace {
Queue* g_queue = nullptr;
}

void SetFutureQueue(Queue* queue) {
    g_queue = queue;
}

Queue* FutureQueue() {
    VORN_ASSERT(g_queue != nullptr);
    return g_queue;
}

}  // namespace vorn
