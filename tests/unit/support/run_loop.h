// The main loop's steps for unit tests that own a multiplexer and a queue:
// descriptors, queued events, children that ended, deferred deletions.
#pragma once

#include <sys/wait.h>

#include "foundation/multiplexer.h"
#include "foundation/process_runner.h"
#include "foundation/queue.h"

namespace vorn {

// Runs passes of 10 ms at most until done() holds or `passes` ran;
// answers done().
template <typename F>
bool RunLoopUntil(Multiplexer& mx, Queue& queue, F done, int passes = 1000) {
    for (int i = 0; i < passes && !done(); ++i) {
        mx.Poll(0, 10);
        queue.Process();
        int status;
        pid_t pid;
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0)
            ProcessRunner::IsProcessRunnerPID(pid, status);
        mx.RunDeferredDeletes();
    }
    return done();
}

}  // namespace vorn
