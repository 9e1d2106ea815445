/*
 * Tests user authentication, which has two paths. The local account read from brix/etc/sd_info is
 * checked in process and answered during the call. Any other login runs the program
 * brix/bin/restd-auth, which reads one input line and prints one answer, and the callback is
 * answered from the run loop. AuthenticateUser returns 1 when it has already answered and 0 when
 * the answer is pending. Successes are cached per user and password until their expiry, identical
 * pending requests share one run, a run gets 30 seconds, and shutdown answers every waiter with
 * internal.shutdown. Each test's script appends its input to root/runs, so the tests can see what
 * the program was given.
 */
#include "http/session_user.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "foundation/clock.h"
#include "foundation/daemon_context.h"
#include "foundation/log.h"
#include "foundation/multiplexer.h"
#include "foundation/process_runner.h"
#include "foundation/queue.h"
#include "support/run_loop.h"

namespace vorn {
namespace {

// Records the one answer a request gets.
class Waiter : public SessionUserCallback {
  public:
    // Counting answers lets Authenticate assert that exactly one callback arrived per request.
    void UserAuthenticateSuccess(const SessionUser& user, AuthAsyncState state) override {
        ++answers;
        ok.emplace(user);
        // kAsync marks an answer delivered from the loop after a program run, as opposed to one
        // given inside AuthenticateUser itself.
        async = state == AuthAsyncState::kAsync;
    }
    void UserAuthenticateFailure(const std::string& user, const RestError& error,
                                 AuthAsyncState state) override {
        ++answers;
        failed_user = user;
        error_id = error.id();
        async = state == AuthAsyncState::kAsync;
    }
    int answers = 0;
    std::optional<SessionUser> ok;
    std::string failed_user, error_id;
    bool async = false;
};

// Discards all messages, keeping test output free of authentication logging.
class NullLogger : public Logger {
  public:
    void Log(int, std::string_view, const Tags&) override {}
};

class SessionUserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/sessionuserXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // One mkdir -p creates the root's brix directory and both subdirectories.
        ASSERT_EQ(system(("mkdir -p '" + root_ + "/brix/bin' '" + root_ + "/brix/etc'").c_str()),
                  0);
        // crypt_r with a "$6$" salt yields a SHA-512 crypt string; crypt_data must start zeroed.
        struct crypt_data data {};
        std::ofstream(root_ + "/brix/etc/sd_info")
            << "# local account\nusername  admin\npassword\t"
            << crypt_r("adm1n pw", "$6$testsalt$", &data) << "\n";
        ctx_.mx = mx_.get();
        ctx_.queue = &queue_;
        ctx_.home = root_;
        // Must follow the file write, because the account is read from disk here; TearDown loads a
        // nonexistent path to clear it.
        SDInfo::Load(root_);
        SetGlobalLogger(&quiet_);
    }
    void TearDown() override {
        SessionUser::ShutdownAuthentication();
        // The run count must reach zero before the directory holding the script and runs file is
        // removed.
        RunUntil([] { return ProcessRunner::RunnerCount() == 0; });
        SDInfo::Load("/nonexistent");
        Clock::SetForTest(nullptr);
        SetGlobalLogger(nullptr);
        ASSERT_EQ(system(("rm -rf '" + root_ + "'").c_str()), 0);
    }
    // The authenticator: a script that logs each run's input, then runs body.
    void Authenticator(const std::string& body) {
        const std::string path = root_ + "/brix/bin/restd-auth";
        // The input is appended before body runs, so every run is recorded even when body fails,
        // sleeps or prints nothing.
        std::ofstream(path) << "#!/bin/sh\ncat >> '" << root_ << "/runs'\n" << body << "\n";
        // The script is run as a program, so it needs execute permission.
        chmod(path.c_str(), 0755);
    }
    std::string Runs() {
        std::ifstream in(root_ + "/runs");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Runs the loop's steps until done(), for at most `passes` (10 ms each).
    template <typename F>
    void RunUntil(F done, int passes = 500) {
        // Each pass is 10 ms, so the default 500 passes allow about five seconds.
        RunLoopUntil(*mx_, queue_, done, passes);
    }
    // Authenticates and waits for the answer.
    void Authenticate(const std::string& user, const std::string& password, Waiter& w) {
        SessionUser::AuthenticateUser(ctx_, user, password, "10.0.0.1", &w);
        RunUntil([&] { return w.answers > 0; });
        // Zero answers means the wait ran out, and more than one means a request was answered
        // twice.
        ASSERT_EQ(w.answers, 1);
    }

    std::string root_;
    std::unique_ptr<Multiplexer> mx_ = Multiplexer::Create(1024, Multiplexer::kPoll);
    Queue queue_;
    DaemonContext ctx_;
    NullLogger quiet_;
};

TEST_F(SessionUserTest, AuthenticatorAnswers) {
    struct Case {
        const char* output;
        const char* error_id;  // empty: success
        const char* failed_user;
        const char* group;
        unsigned timeout;
    };
    const Case cases[] = {
        {"echo 'SUCCESS\tldap\tops\t1'", "", "", "ops", 60},
        {"echo 'SUCCESS\tldap\tops\t-3'", "", "", "ops", 0},
        {"echo 'FAILURE\tinvalid'", "auth.invalid", "bob", "", 0},
        // This reason names no user.
        {"echo 'FAILURE\tinvalid_no_local'", "auth.invalid", "", "", 0},
        {"echo 'FAILURE'", "auth.error", "bob", "", 0},
        {"echo 'SUCCESS\tldap\tops\t1\textra'", "auth.error", "bob", "", 0},
        {"echo '  SUCCESS\tldap\tops\t2  '", "", "", "ops", 120},
        {"exit 3", "auth.error", "bob", "", 0},
    };
    int n = 0;
    // The fourth field is the user's time-out in minutes: 1 gives 60 and 2 gives 120, while -3
    // gives 0. Spaces around the line are ignored. An extra field, a bare FAILURE, or an exit with
    // no output gives auth.error. A failure reason of invalid_no_local reports no user name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        Authenticator(c.output);
        Waiter w;
        // A new password each time: nothing comes from the cache.
        Authenticate("bob", "pw" + std::to_string(++n), w);
        // Every answer here comes from a program run, so none is given during the call.
        EXPECT_TRUE(w.async);
        if (*c.error_id) {
            EXPECT_FALSE(w.ok);
            EXPECT_EQ(w.error_id, c.error_id);
            EXPECT_EQ(w.failed_user, c.failed_user);
        } else {
            ASSERT_TRUE(w.ok);
            EXPECT_EQ(w.ok->name(), "bob");
            EXPECT_EQ(w.ok->authenticator(), "ldap");
            EXPECT_EQ(w.ok->group(), c.group);
            EXPECT_EQ(w.ok->timeout(), c.timeout);
        }
    }
    // The program reads one line: user, the password in Base64, the client.
    EXPECT_EQ(Runs().substr(0, 22), "bob\tcHcx\t10.0.0.1\nbob\t");
    // Once every case is answered, no run is left in flight.
    EXPECT_EQ(SessionUser::ActiveRuns(), 0u);
}

TEST_F(SessionUserTest, LocalAccountIsCheckedHereAndNeverRunsTheProgram) {
    Authenticator("echo 'SUCCESS\tother\tops\t5'");
    Waiter ok;
    // A return of 1 means the callback was called before AuthenticateUser returned.
    EXPECT_EQ(SessionUser::AuthenticateUser(ctx_, "admin", "adm1n pw", "::1", &ok), 1);
    ASSERT_TRUE(ok.ok);
    EXPECT_FALSE(ok.async);
    EXPECT_EQ(ok.ok->group(), "admin");
    EXPECT_EQ(ok.ok->authenticator(), "local");
    // The script never ran, so the runs file was never created and reads as empty.
    EXPECT_EQ(Runs(), "");

    // A wrong password, or a name differing from the account's, goes on to
    // the authenticator.
    for (auto [user, pw] : {std::pair{"admin", "adm1n pW"}, std::pair{"Admin", "adm1n pw"},
                            std::pair{"admin ", "adm1n pw"}}) {
        Waiter w;
        Authenticate(user, pw, w);
        ASSERT_TRUE(w.ok);
        // The authenticator "other" comes from the script, which shows these logins went to the
        // program.
        EXPECT_EQ(w.ok->authenticator(), "other") << user << "/" << pw;
    }
}

TEST_F(SessionUserTest, CachedSuccessIsServedUntilItsExpiry) {
    TimePoint now{5000, 0};
    Clock::SetForTest(&now);
    // Ten minutes asked for; the cache keeps it for rest!auth_timeout (120).
    Authenticator("echo 'SUCCESS\tldap\tops\t10'");
    Waiter first;
    Authenticate("bob", "pw", first);
    // 5000 + 120 = 5120; the script's 10 minutes would have been 600 seconds.
    EXPECT_EQ(first.ok->expiry(), 5120);

    now.sec = 5119;
    Waiter cached;
    // The cache hit answers at once, and a different client address does not stop it.
    EXPECT_EQ(SessionUser::AuthenticateUser(ctx_, "bob", "pw", "10.0.0.2", &cached), 1);
    EXPECT_TRUE(cached.ok && !cached.async);
    Waiter other_password;
    // A different password misses the cache and runs the program, which gives the second runs
    // line.
    Authenticate("bob", "pw2", other_password);

    now.sec = 5120;
    Waiter expired;
    // At exactly the expiry second the entry is no longer served, so the program runs a third
    // time.
    Authenticate("bob", "pw", expired);
    EXPECT_TRUE(expired.async);
    // Only three lines appear; the cached request at 5119 never reached the program.
    EXPECT_EQ(Runs(), "bob\tcHc=\t10.0.0.1\nbob\tcHcy\t10.0.0.1\nbob\tcHc=\t10.0.0.1\n");
}

TEST_F(SessionUserTest, ProgramGetsThirtySecondsThenFails) {
    TimePoint now{100, 0};
    Clock::SetForTest(&now);
    Authenticator("sleep 60");
    Waiter a, b;
    // A pending request returns 0; the second identical request joins the first run instead of
    // starting another.
    EXPECT_EQ(SessionUser::AuthenticateUser(ctx_, "bob", "pw", "10.0.0.1", &a), 0);
    EXPECT_EQ(SessionUser::AuthenticateUser(ctx_, "bob", "pw", "10.0.0.1", &b), 0);
    EXPECT_EQ(SessionUser::ActiveRuns(), 1u);  // one run serves both
    now.sec = 129;
    // At 129, 29 seconds after the start at 100, no answer comes within 20 passes.
    RunUntil([&] { return a.answers > 0; }, 20);
    EXPECT_EQ(a.answers, 0);
    // At 130, the full 30 seconds have passed, so the run fails and both waiters get auth.error.
    now.sec = 130;
    RunUntil([&] { return a.answers > 0 && b.answers > 0; });
    EXPECT_EQ(a.error_id, "auth.error");
    EXPECT_EQ(b.error_id, "auth.error");
}

TEST_F(SessionUserTest, ShutdownAnswersEveryWaiterAndForgetsGoneOnes) {
    Authenticator("sleep 60");
    Waiter a;
    auto gone = std::make_unique<Waiter>();
    SessionUser::AuthenticateUser(ctx_, "bob", "pw", "10.0.0.1", &a);
    SessionUser::AuthenticateUser(ctx_, "bob", "pw", "10.0.0.1", gone.get());
    gone.reset();  // a connection that closed while waiting
    SessionUser::ShutdownAuthentication();
    // The answer arrives during ShutdownAuthentication itself; no loop turn is needed.
    EXPECT_EQ(a.error_id, "internal.shutdown");
    EXPECT_EQ(SessionUser::ActiveRuns(), 0u);
}

}  // namespace
}  // namespace vorn
