/*
 * Runs real child processes through Runner, a ProcessRunner that counts its finish and time-out
 * callbacks and snapshots its output at finish. The fixture turns a poll-based Multiplexer and a
 * Queue by hand. It reaps exited children with waitpid and hands each pid and status to
 * ProcessRunner::IsProcessRunnerPID, which is how a runner learns its child ended. The tests cover
 * output read before the finish is reported, input being delivered, the liveness check catching an
 * unreaped exit, time-outs, a program that cannot start, and WaitForUpto.
 */
#include "foundation/process_runner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace vorn {
namespace {

// The counters and the snapshot are public so the tests can read what the callbacks saw.
class Runner : public ProcessRunner {
  public:
    using ProcessRunner::ProcessRunner;
    int finished = 0;
    int timed_out = 0;
    std::string output_at_finish;

  protected:
    // Taking OutputText inside the callback proves the whole output had been read before
    // ProgramFinished ran.
    void ProgramFinished() override {
        ++finished;
        output_at_finish = OutputText();
    }
    void ProgramTimedOut() override { ++timed_out; }
};

class RunnerTest : public ::testing::Test {
  protected:
    // Runs the loop's steps until done() or about five seconds pass; reaps
    // through the runner table like the daemon, unless reaping is off.
    template <typename F>
    void RunUntil(F done, bool reap = true) {
        for (int i = 0; i < 500 && !done(); ++i) {
            mx_->Poll(0, 10);
            queue_.Process();
            int status;
            pid_t pid;
            // waitpid(-1, ..., WNOHANG) collects any exited child without blocking the loop, and
            // each one goes to the runner table.
            while (reap && (pid = waitpid(-1, &status, WNOHANG)) > 0)
                ProcessRunner::IsProcessRunnerPID(pid, status);
        }
    }
    std::unique_ptr<Multiplexer> mx_ = Multiplexer::Create(1024, Multiplexer::kPoll);
    Queue queue_;
};

// The child writes 300000 bytes before exiting. Its stderr is kept apart from stdout, and exit
// code 3 comes back through ExitStatus.
TEST_F(RunnerTest, OutputIsDrainedBeforeFinish) {
    Runner r(mx_.get(), &queue_, "sh", 0);
    // Far more than a pipe holds, written before the child exits.
    ASSERT_EQ(
        r.Start({"/bin/sh", "-c", "head -c 300000 /dev/zero | tr '\\0' x; echo err >&2; exit 3"}),
        0);
    RunUntil([&] { return r.finished > 0; });
    ASSERT_EQ(r.finished, 1);
    EXPECT_EQ(r.output_at_finish.size(), 300000u);
    EXPECT_EQ(r.ErrorText(), "err\n");
    EXPECT_EQ(WEXITSTATUS(r.ExitStatus()), 3);
}

// Input is queued before Start. cat only exits once its stdin is written and then closed, so
// finished reaching 1 with the echoed text proves both steps happened.
TEST_F(RunnerTest, InputIsSentAndClosed) {
    Runner r(mx_.get(), &queue_, "cat", 0);
    r.AddInput("user\tsecret\n");
    ASSERT_EQ(r.Start({"cat"}), 0);
    RunUntil([&] { return r.finished > 0; });
    EXPECT_EQ(r.OutputText(), "user\tsecret\n");
}

// With reaping off, nothing passes the exit to the runner, so no finish is seen during the polls.
TEST_F(RunnerTest, LostChildSignalIsCaughtByTheLivenessCheck) {
    Runner r(mx_.get(), &queue_, "true", 0);
    ASSERT_EQ(r.Start({"/bin/true"}), 0);
    // Nobody reaps: the exit goes unnoticed until the periodic check.
    int polls = 0;
    RunUntil([&] { return ++polls > 30; }, false);
    EXPECT_EQ(r.finished, 0);
    // finished is only checked after two liveness checks.
    ProcessRunner::CheckAllRunnersLive();
    ProcessRunner::CheckAllRunnersLive();
    EXPECT_EQ(r.finished, 1);
}

// The runner made with 1 as its last argument gets ProgramTimedOut once for a 30-second sleep. It
// still reports the finish, and the exit status shows death by a signal.
TEST_F(RunnerTest, TimeOutAbortsTheChild) {
    Runner r(mx_.get(), &queue_, "sleep", 1);
    ASSERT_EQ(r.Start({"/bin/sleep", "30"}), 0);
    RunUntil([&] { return r.finished > 0; });
    EXPECT_EQ(r.timed_out, 1);
    EXPECT_TRUE(r.TimedOut());
    EXPECT_TRUE(WIFSIGNALED(r.ExitStatus()));
}

// Start still returns 0 for a path that cannot run. The failure arrives as ErrorText beginning
// with "Failed to run " plus the path, which the rfind at position 0 checks as a prefix.
TEST_F(RunnerTest, MissingProgramReportsWhy) {
    Runner r(mx_.get(), &queue_, "nothing", 0);
    ASSERT_EQ(r.Start({"/nonexistent/program"}), 0);
    RunUntil([&] { return r.finished > 0; });
    EXPECT_EQ(r.ErrorText().rfind("Failed to run /nonexistent/program", 0), 0u) << r.ErrorText();
}

// WaitForUpto returns 0 once the child is reaped within the given seconds and -1 otherwise. A
// limit of 0 returns -1 at once for a live sleep, and after SIGKILL the same wait succeeds.
TEST_F(RunnerTest, WaitForUptoReapsWithoutTheLoop) {
    Runner r(mx_.get(), &queue_, "true", 0);
    ASSERT_EQ(r.Start({"/bin/true"}), 0);
    EXPECT_EQ(r.WaitForUpto(5), 0);
    Runner s(mx_.get(), &queue_, "sleep", 0);
    ASSERT_EQ(s.Start({"/bin/sleep", "5"}), 0);
    EXPECT_EQ(s.WaitForUpto(0), -1);
    s.Abort(SIGKILL);
    EXPECT_EQ(s.WaitForUpto(5), 0);
}

}  // namespace
}  // namespace vorn
