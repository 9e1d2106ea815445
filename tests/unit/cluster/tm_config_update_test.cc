#include "cluster/tm_config_update.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace vorn {
namespace {

volatile sig_atomic_t g_hangups = 0;
volatile sig_atomic_t g_marker_seen = 0;
const char* g_marker_path = nullptr;

void CountHangup(int) {
    g_hangups = g_hangups + 1;
    struct stat st;
    if (g_marker_path && stat(g_marker_path, &st) == 0) g_marker_seen = 1;
}

class TMConfigUpdateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vorn-tmupdate-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        std::filesystem::create_directories(home_ + "/brix/internal");
        marker_ = home_ + "/brix/internal/signal";
        g_marker_path = marker_.c_str();
        g_hangups = 0;
        g_marker_seen = 0;
        struct sigaction sa {};
        sa.sa_handler = CountHangup;
        sigaction(SIGHUP, &sa, &old_);
    }
    void TearDown() override {
        sigaction(SIGHUP, &old_, nullptr);
        g_marker_path = nullptr;
        std::filesystem::remove_all(home_);
    }
    void WritePids(const std::string& text) { std::ofstream(home_ + "/brix/internal/pid") << text; }
    // Runs the loop until no notification is active, and one pass more for
    // the deferred deletion.
    void Drain() {
        for (int i = 0; i < 200 && TMConfigUpdate::ActiveUpdate(); ++i) mx_->Poll(0, 5);
        mx_->Poll(0, 0);
        ASSERT_EQ(TMConfigUpdate::ActiveUpdate(), nullptr);
    }
    // A child that SIGHUP kills. The signal stays blocked across fork() until
    // the child has dropped the test's handler: a hang-up that arrives
    // before then is held pending, not caught by the inherited handler.
    static pid_t Sleeper() {
        sigset_t hup, old;
        sigemptyset(&hup);
        sigaddset(&hup, SIGHUP);
        sigprocmask(SIG_BLOCK, &hup, &old);
        pid_t pid = fork();
        if (pid == 0) {
            signal(SIGHUP, SIG_DFL);
            sigprocmask(SIG_SETMASK, &old, nullptr);
            execlp("sleep", "sleep", "30", nullptr);
            _exit(127);
        }
        sigprocmask(SIG_SETMASK, &old, nullptr);
        return pid;
    }

    std::unique_ptr<Multiplexer> mx_ = Multiplexer::Create(1024, Multiplexer::kPoll);
    std::string home_, marker_;
    struct sigaction old_ {};
};

TEST_F(TMConfigUpdateTest, SignalsOnlyNumericFirstWordsAfterTheMarker) {
    pid_t a = Sleeper(), b = Sleeper(), unlisted = Sleeper();
    WritePids(std::to_string(a) + " zeus\n\nabc\n  \n" + std::to_string(b) + "\n0\n-1\n");
    TMConfigUpdate::InformTM(mx_.get(), home_);
    Drain();
    EXPECT_TRUE(std::filesystem::exists(marker_));
    for (pid_t p : {a, b}) {
        int status = 0;
        ASSERT_EQ(waitpid(p, &status, 0), p);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP);
    }
    int status = 0;
    EXPECT_EQ(waitpid(unlisted, &status, WNOHANG), 0);  // still running
    kill(unlisted, SIGKILL);
    waitpid(unlisted, &status, 0);
    EXPECT_EQ(g_hangups, 0);  // "0" and "-1" never reached this process group
}

TEST_F(TMConfigUpdateTest, ChangesDuringANotificationCauseExactlyOneMore) {
    WritePids(std::to_string(getpid()) + "\n");
    TMConfigUpdate::InformTM(mx_.get(), home_);
    for (int i = 0; i < 3; ++i) TMConfigUpdate::InformTM(mx_.get(), home_);
    EXPECT_TRUE(TMConfigUpdate::WaitingUpdate());
    Drain();
    EXPECT_EQ(g_hangups, 2);
    EXPECT_EQ(g_marker_seen, 1);
    EXPECT_FALSE(TMConfigUpdate::WaitingUpdate());
}

TEST_F(TMConfigUpdateTest, WithoutPidFileNobodyIsToldAndTheWaitingChangeIsDropped) {
    TMConfigUpdate::InformTM(mx_.get(), home_);
    Drain();
    EXPECT_FALSE(std::filesystem::exists(marker_));

    // The file goes away while a notification runs: the one after it finds
    // nothing and drops the change that waited.
    WritePids(std::to_string(getpid()) + "\n");
    TMConfigUpdate::InformTM(mx_.get(), home_);
    TMConfigUpdate::InformTM(mx_.get(), home_);
    mx_->Poll(0, 5);
    std::filesystem::remove(home_ + "/brix/internal/pid");
    Drain();
    EXPECT_EQ(g_hangups, 1);
    EXPECT_FALSE(TMConfigUpdate::WaitingUpdate());

    // And the next change starts afresh.
    WritePids(std::to_string(getpid()) + "\n");
    TMConfigUpdate::InformTM(mx_.get(), home_);
    Drain();
    EXPECT_EQ(g_hangups, 2);
}

TEST_F(TMConfigUpdateTest, AbandonedAtShutdownNobodyIsTold) {
    WritePids(std::to_string(getpid()) + "\n");
    TMConfigUpdate::InformTM(mx_.get(), home_);
    TMConfigUpdate::InformTM(mx_.get(), home_);
    TMConfigUpdate::Abandon();
    EXPECT_EQ(TMConfigUpdate::ActiveUpdate(), nullptr);
    EXPECT_FALSE(TMConfigUpdate::WaitingUpdate());
    for (int i = 0; i < 5; ++i) mx_->Poll(0, 5);
    EXPECT_EQ(g_hangups, 0);
}

}  // namespace
}  // namespace vorn
