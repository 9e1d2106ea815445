#include "cluster/tm_config_replicate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/multiplexer.h"
#include "foundation/queue_lock.h"
#include "storage/configd_settings.h"
#include "support/run_loop.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

struct LogLine {
    std::string text;
    std::string tag;
    bool operator==(const LogLine&) const = default;
};

struct CaptureLogger : Logger {
    std::vector<LogLine> lines;
    void Log(int, std::string_view message, const Tags& tags) override {
        lines.push_back({std::string(message), std::string(tags.tag[0])});
    }
};

struct EventLog : TMCRConfigReplicateObserver {
    std::vector<int> events;
    void ReplicationEvent(TMCRReplicationEvent e) override { events.push_back(e); }
};

// Holds the commit lock for the test, as a REST request would.
struct LockTaker : FutureCallback<KPtr<QueueLock::LockHandle>> {
    KPtr<QueueLock::LockHandle> handle;
    void FutureComplete(const Future<KPtr<QueueLock::LockHandle>>&, int,
                        const KPtr<QueueLock::LockHandle>& h) override {
        handle = h;
    }
};

// The replication program stand-in: run N (counting from 1) appends its
// arguments to "runs", writes the packing line once the test creates
// "pack.N" and ends once the test creates "end.N", after copying "stderr.N"
// (when present) to its error output. With "nopack.N" it never reports
// packing. A run whose directory is gone ends (a detached final run
// outlives its test).
constexpr const char* kProgram = R"(#!/bin/sh
d=$(dirname "$0")
echo "$*" >> "$d/runs"
n=$(wc -l < "$d/runs")
if [ ! -e "$d/nopack.$n" ]; then
    while [ ! -e "$d/pack.$n" ]; do [ -d "$d" ] || exit 1; sleep 0.01; done
    printf 'packing...\nTar file generation'
    sleep 0.05
    printf ' successful\n'
fi
while [ ! -e "$d/end.$n" ]; do [ -d "$d" ] || exit 1; sleep 0.01; done
[ -e "$d/stderr.$n" ] && cat "$d/stderr.$n" >&2
exit 0
)";

class TMConfigReplicateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bin_ = dir_.path() + "/brix/bin";
        std::filesystem::create_directories(bin_);
        std::ofstream(bin_ + "/replicate-config") << kProgram;
        chmod((bin_ + "/replicate-config").c_str(), 0755);
        settings_.ReplicateLull = 5;
        settings_.ReplicateAbsolute = 20;
        settings_.ReplicateTimeout = 10;
        ctx_.mx = mx_.get();
        ctx_.queue = &queue_;
        ctx_.commit_lock = &lock_;
        ctx_.settings = &settings_;
        ctx_.home = dir_.path();
        Clock::SetForTest(&now_);
        SetGlobalLogger(&log_);
        TMConfigReplicate::OpenReplicator(ctx_);
        TMConfigReplicate::SubscribeForReplicationEvents(&events_);
    }
    void TearDown() override {
        // Let a program still waiting end, so that no child outlives the test.
        for (int n = 1; n <= 5; ++n)
            Touch("end." + std::to_string(n)), Touch("pack." + std::to_string(n));
        TMConfigReplicate::CloseReplicator();
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        mx_->RunDeferredDeletes();
        SetGlobalLogger(nullptr);
        Clock::SetForTest(nullptr);
    }

    int State() const { return TMConfigReplicate::getReplicateStateValue(); }
    void Touch(const std::string& name) { std::ofstream(bin_ + "/" + name) << ""; }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(bin_ + "/" + name) << text;
    }
    std::vector<std::string> Runs() const {
        std::ifstream in(bin_ + "/runs");
        std::vector<std::string> runs;
        for (std::string line; std::getline(in, line);) runs.push_back(line);
        return runs;
    }
    // Moves the clock on by whole seconds, one at a time, running what
    // falls due.
    void Advance(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            ++now_.sec;
            Clock::RefreshCoarse();
            queue_.Process();
        }
    }
    // Runs the loop (descriptors, queue, reaping) until done() holds.
    template <typename F>
    bool RunUntil(F done, int passes = 1000) {
        return RunLoopUntil(*mx_, queue_, done, passes);
    }
    bool Reaches(int state) {
        return RunUntil([&] { return State() == state; });
    }
    // Changes at the given seconds (from now), then the clock runs until the
    // program starts; answers the second at which it started.
    int StartSecond(const std::vector<int>& change_at) {
        int64_t t0 = now_.sec;
        for (int at : change_at) {
            Advance(int(t0 + at - now_.sec));
            TMConfigReplicate::ConfigChanged();
        }
        for (int i = 0; i < 100 && State() == TMConfigReplicate::kWaitForReplicateDelay; ++i)
            Advance(1);
        queue_.Process();  // the lock's delivery
        return int(now_.sec - t0);
    }
    bool LockFree() const { return !lock_.Held(); }

    TempDir dir_{"vorn-replicate"};
    std::string bin_;
    TimePoint now_{5000, 0};
    std::unique_ptr<Multiplexer> mx_ = Multiplexer::Create(1024, Multiplexer::kPoll);
    Queue queue_;
    QueueLock lock_{"Commit"};
    DaemonSettings settings_;
    DaemonContext ctx_;
    CaptureLogger log_;
    EventLog events_;
};

TEST_F(TMConfigReplicateTest, StateTextsWithAndWithoutReplicator) {
    EXPECT_EQ(TMConfigReplicate::getReplicateState(), "Replicator state : NoChangeToReplicate");
    EXPECT_EQ(State(), 0);
    TMConfigReplicate::ConfigChanged();
    EXPECT_EQ(TMConfigReplicate::getReplicateState(), "Replicator state : WaitForReplicateDelay");
    TMConfigReplicate::CloseReplicator();
    EXPECT_EQ(TMConfigReplicate::getReplicateState(), "Replicator state : not initialised");
    EXPECT_EQ(State(), -1);
    TMConfigReplicate::ConfigChanged();  // nobody to tell: no effect
}

TEST_F(TMConfigReplicateTest, TimersGatherBurstsUpToTheAbsoluteTime) {
    struct Case {
        std::vector<int> change_at;
        int start;
    };
    const Case cases[] = {
        {{0}, 20},                                  // a single change: absolute time
        {{0, 1}, 6},                                // lull after the last change
        {{0, 10, 12}, 17},                          // each change restarts the lull
        {{0, 2, 4, 6, 8, 10, 12, 14, 16, 18}, 20},  // a steady burst: absolute time
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(StartSecond(c.change_at), c.start);
        ASSERT_TRUE(Reaches(TMConfigReplicate::kWaitForTarComplete));
        ++run;
        ASSERT_TRUE(RunUntil([&] { return Runs().size() == size_t(run); }));
        EXPECT_EQ(Runs().back(), "--timeout 10");
        Touch("pack." + std::to_string(run));
        Touch("end." + std::to_string(run));
        ASSERT_TRUE(Reaches(TMConfigReplicate::kNoChangeToReplicate));
    }
}

TEST_F(TMConfigReplicateTest, LockHeldOnlyUntilPackingAndChangeDuringDistributionRunsAgain) {
    settings_.ReplicateTimeout = 3;  // read when the program starts
    StartSecond({0});
    ASSERT_TRUE(Reaches(TMConfigReplicate::kWaitForTarComplete));
    EXPECT_TRUE(lock_.Held());
    // A request that asks now waits for the packing.
    LockTaker request;
    lock_.GetLock(false)->RegisterAndStart(queue_, &request);
    RunUntil([&] { return Runs().size() == 1; });
    EXPECT_EQ(Runs(), std::vector<std::string>{"--timeout 3"});
    EXPECT_FALSE(request.handle);

    Touch("pack.1");
    ASSERT_TRUE(Reaches(TMConfigReplicate::kWaitForReplicationComplete));
    RunUntil([&] { return bool(request.handle); });
    EXPECT_TRUE(request.handle);
    EXPECT_EQ(events_.events, std::vector<int>{0});
    // The request's change arrives while the program distributes.
    TMConfigReplicate::ConfigChanged();
    request.handle.reset();
    Touch("end.1");
    ASSERT_TRUE(Reaches(TMConfigReplicate::kWaitForReplicateDelay));
    EXPECT_EQ(events_.events, (std::vector<int>{0, 1}));

    // The second run comes with fresh timers.
    EXPECT_EQ(StartSecond({}), 20);
    ASSERT_TRUE(RunUntil([&] { return Runs().size() == 2; }));
    Touch("pack.2");
    Touch("end.2");
    ASSERT_TRUE(Reaches(TMConfigReplicate::kNoChangeToReplicate));
    EXPECT_EQ(events_.events, (std::vector<int>{0, 1, 0, 1}));
    EXPECT_TRUE(LockFree());
    EXPECT_TRUE(log_.lines.empty());
}

TEST_F(TMConfigReplicateTest, ProgramThatNeverReportsPackingKeepsTheLockUntilItEnds) {
    Touch("nopack.1");
    StartSecond({0});
    ASSERT_TRUE(RunUntil([&] { return Runs().size() == 1; }));
    RunUntil([] { return false; }, 30);  // time to say anything it would
    EXPECT_EQ(State(), TMConfigReplicate::kWaitForTarComplete);
    EXPECT_TRUE(lock_.Held());
    TMConfigReplicate::ConfigChanged();  // cannot happen under the lock; ignored
    Touch("end.1");
    ASSERT_TRUE(Reaches(TMConfigReplicate::kNoChangeToReplicate));
    EXPECT_TRUE(LockFree());
    EXPECT_EQ(events_.events, std::vector<int>{1});
}

TEST_F(TMConfigReplicateTest, ErrorOutputIsLoggedLineByLineThenAsFailure) {
    Write("stderr.1", "  \nmember tm-b: connection refused\n\n  member tm-c: timed out \n\n");
    StartSecond({0});
    Touch("pack.1");
    Touch("end.1");
    ASSERT_TRUE(Reaches(TMConfigReplicate::kNoChangeToReplicate));
    const std::vector<LogLine> want = {
        {"member tm-b: connection refused", "replicateerror"},
        {"member tm-c: timed out", "replicateerror"},
        {"Config replication failed", "replicateerror"},
    };
    EXPECT_EQ(log_.lines, want);
    // Blanks alone are no error.
    log_.lines.clear();
    Write("stderr.2", " \n\t\n");
    StartSecond({0});
    Touch("pack.2");
    Touch("end.2");
    ASSERT_TRUE(RunUntil([&] { return Runs().size() == 2 && State() == 0; }));
    EXPECT_TRUE(log_.lines.empty());
}

TEST_F(TMConfigReplicateTest, ProgramThatCannotStartReleasesTheLock) {
    // Without descriptors for the pipes the program cannot be started.
    rlimit old;
    getrlimit(RLIMIT_NOFILE, &old);
    rlimit low = old;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) filler.push_back(fd);
    // Room for one pipe: the first of the program's pipes is made, the
    // second is not. (The sanitizers check memory through a pipe of their
    // own, which must still be possible.)
    for (int i = 0; i < 3 && !filler.empty(); ++i) close(filler.back()), filler.pop_back();
    StartSecond({0});
    for (int fd : filler) close(fd);
    setrlimit(RLIMIT_NOFILE, &old);

    EXPECT_EQ(State(), TMConfigReplicate::kNoChangeToReplicate);
    EXPECT_TRUE(LockFree());
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0], (LogLine{"Failed to start restreplicate process: Failed to pipe: " +
                                          std::string(strerror(EMFILE)),
                                      "startrestreplicate"}));
    EXPECT_TRUE(Runs().empty());
}

TEST_F(TMConfigReplicateTest, ShutdownWhileWaitingHaltsWithoutFinalRun) {
    TMConfigReplicate::ConfigChanged();
    TMConfigReplicate::SystemShuttingDown();
    EXPECT_EQ(TMConfigReplicate::getReplicateState(), "Replicator state : SystemHalting");
    EXPECT_FALSE(TMConfigReplicate::Instance()->ChangedDuringReplication());
    Advance(30);  // the timers are gone
    EXPECT_EQ(State(), TMConfigReplicate::kSystemHalting);
    EXPECT_TRUE(Runs().empty());
    TMConfigReplicate::FinalReplicate();  // nothing waits: no run
    // A change after shutdown began is left for the detached final run.
    TMConfigReplicate::ConfigChanged();
    EXPECT_TRUE(TMConfigReplicate::Instance()->ChangedDuringReplication());
    Touch("pack.1");
    Touch("end.1");
    TMConfigReplicate::FinalReplicate();
    ASSERT_TRUE(RunUntil([&] { return Runs().size() == 1; }));
    EXPECT_EQ(Runs()[0], "--timeout 10");
}

TEST_F(TMConfigReplicateTest, ShutdownDuringDistributionLetsTheRunFinish) {
    StartSecond({0});
    Touch("pack.1");
    ASSERT_TRUE(Reaches(TMConfigReplicate::kWaitForReplicationComplete));
    TMConfigReplicate::SystemShuttingDown();
    EXPECT_EQ(State(), TMConfigReplicate::kWaitForReplicationComplete);
    TMConfigReplicate::ConfigChanged();
    Touch("end.1");
    ASSERT_TRUE(Reaches(TMConfigReplicate::kSystemHalting));
    EXPECT_EQ(events_.events, (std::vector<int>{0, 1}));
    // The change made during the last distribution is still owed.
    EXPECT_TRUE(TMConfigReplicate::Instance()->ChangedDuringReplication());
}

TEST_F(TMConfigReplicateTest, ShutdownWhileWaitingForTheLockGivesUpTheTurn) {
    LockTaker request;
    lock_.GetLock(false)->RegisterAndStart(queue_, &request);
    queue_.Process();
    ASSERT_TRUE(request.handle);
    StartSecond({0});
    EXPECT_EQ(State(), TMConfigReplicate::kWaitForCommitLock);
    TMConfigReplicate::SystemShuttingDown();
    EXPECT_EQ(State(), TMConfigReplicate::kSystemHalting);
    request.handle.reset();
    queue_.Process();
    EXPECT_TRUE(LockFree());
    EXPECT_TRUE(Runs().empty());
}

}  // namespace
}  // namespace vorn
