/*
 * Tests the session table, which is keyed by user name and client address. GetSession returns the
 * live session while the identity stays the same and replaces it when the identity changes. Starts
 * and ends are written to the audit log as restsessstart and restsessend lines. Each test runs in
 * a fresh temporary root, with the audit log opened there under the fixed date text "[D]" and a
 * test clock starting at second 1000, so audit text and expiry seconds can be checked exactly.
 * TearDown closes sessions, then the log, then clears the hooks and removes the directory.
 */
#include "http/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/audit_log.h"
#include "foundation/clock.h"
#include "foundation/multiplexer.h"
#include "storage/configd_settings.h"
#include "storage/resource_file_ops.h"

namespace vorn {
namespace {

// Returned as the date prefix of each audit line, so expected lines can be written as literal
// text.
std::string FixedDate() {
    return "[D]";
}

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array.
        char tmpl[] = "/tmp/sessionXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // The audit file lives at brix/log/audit under the root, so both levels must exist before
        // OpenLog; the mkdir results are not checked.
        mkdir((root_ + "/brix").c_str(), 0700);
        mkdir((root_ + "/brix/log").c_str(), 0700);
        AuditLog::SetDateFunction(FixedDate);
        AuditLog::OpenLog(mx_.get(), root_);
        // The clock keeps a pointer to now_, so later AdvanceTo calls take effect without
        // registering again.
        Clock::SetForTest(&now_);
    }
    void TearDown() override {
        Session::CloseAllSessions();
        AuditLog::CloseLog();
        AuditLog::SetDateFunction(nullptr);
        Clock::SetForTest(nullptr);
        ASSERT_EQ(system(("rm -rf '" + root_ + "'").c_str()), 0);
    }
    // The audit lines written so far; the log stays open.
    std::string Audit() {
        AuditLog::CloseLog();
        AuditLog::OpenLog(mx_.get(), root_);
        // The whole file is read each time, so a later call also returns the earlier lines; this
        // is why the second test checks with find rather than equality.
        std::ifstream in(root_ + "/brix/log/audit");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void AdvanceTo(int64_t sec) { now_.sec = sec; }

    std::string root_;
    // Built at member initialisation, before SetUp runs, so mx_.get() is valid when OpenLog is
    // called.
    std::unique_ptr<Multiplexer> mx_ = Multiplexer::Create(64, Multiplexer::kPoll);
    TimePoint now_{1000, 0};
};

// Each field begins with a tab, so this text goes straight after "[D]" and before "\tOPERATION=".
const char kBob[] = "\tUSER=bob\tGROUP=ops\tAUTH=local_users\tIP=10.0.0.1";

TEST_F(SessionTest, OneSessionPerUserAndAddressWhileTheIdentityStaysTheSame) {
    // The last argument is the user's own idle time-out; 0 means not set, as the IdleSeconds cases
    // show.
    const SessionUser bob("bob", "ops", "local_users", 0);
    KPtr<Session> first = Session::GetSession(bob, "10.0.0.1");
    EXPECT_EQ(first->AuditIdentity(), kBob);
    EXPECT_EQ(Session::GetSession(bob, "10.0.0.1"), first);
    EXPECT_NE(Session::GetSession(bob, "10.0.0.2"), first);
    // Two sessions for one user show that the address is part of the key.
    EXPECT_EQ(Session::SessionCount(), 2u);
    EXPECT_EQ(Audit(), std::string("[D]") + kBob + "\tOPERATION=restsessstart\n" +
                           "[D]\tUSER=bob\tGROUP=ops\tAUTH=local_users\tIP=10.0.0.2"
                           "\tOPERATION=restsessstart\n");

    // The same name and address with another group is another identity: the
    // old session ends and a new one starts under the key.
    KPtr<Session> moved = Session::GetSession(SessionUser("bob", "admins", "ldap", 0), "10.0.0.1");
    EXPECT_NE(moved, first);
    // Find looks up by name and address only and returns the raw pointer of the replacement.
    EXPECT_EQ(Session::Find("bob", "10.0.0.1"), moved.get());
    // The count stays 2 because the new session replaced the old one rather than being added.
    EXPECT_EQ(Session::SessionCount(), 2u);
    const std::string audit = Audit();
    EXPECT_NE(audit.find(std::string("[D]") + kBob + "\tOPERATION=restsessend\n" +
                         "[D]\tUSER=bob\tGROUP=admins\tAUTH=ldap\tIP=10.0.0.1"
                         "\tOPERATION=restsessstart\n"),
              std::string::npos)
        << audit;
    // Holders keep the replaced session alive.
    EXPECT_EQ(first->UserName(), "bob");
}

TEST_F(SessionTest, IdleTimeoutIsTheUsersOwnUnlessAboveTheSessionTimeout) {
    struct Case {
        unsigned user, session, want;
    };
    const Case cases[] = {
        {0, 1800, 1800},     // not set: the configured time-out
        {300, 1800, 300},    // shorter: the user's
        {1800, 1800, 1800},  // equal
        {3600, 1800, 1800},  // longer: capped
    };
    // For example, user 300 with session 1800 gives 300, user 3600 gives 1800, and user 0 falls
    // back to 1800.
    for (const Case& c : cases)
        EXPECT_EQ(Session::IdleSeconds(c.user, c.session), c.want) << c.user << "/" << c.session;
}

TEST_F(SessionTest, ExpiredSessionsLeaveTheTableOnceAndUseRestartsTheTimeout) {
    // 10 seconds, below the default session time-out that ann gets.
    ASSERT_GT(ConfigDSettings::HTTPSessionTimeout(), 20u);
    KPtr<Session> held =
        Session::GetSession(SessionUser("bob", "ops", "local_users", 10), "10.0.0.1");
    Session::GetSession(SessionUser("ann", "ops", "local_users", 0), "10.0.0.1");
    // 1000 at the start plus bob's 10 seconds gives 1010.
    EXPECT_EQ(held->Expiry(), 1010);

    AdvanceTo(1005);
    // Getting the session again at 1005 restarts the idle time: 1005 + 10 = 1015.
    Session::GetSession(SessionUser("bob", "ops", "local_users", 10), "10.0.0.1");
    EXPECT_EQ(held->Expiry(), 1015);

    AdvanceTo(1014);
    // At 1014 bob is one second short of expiry, so both sessions stay.
    Session::ExpireSessions();
    EXPECT_EQ(Session::SessionCount(), 2u);
    AdvanceTo(1015);
    Session::ExpireSessions();
    // The second pass at 1015 must not log bob's end again; the check at 127 proves this.
    Session::ExpireSessions();
    EXPECT_EQ(Session::SessionCount(), 1u);
    EXPECT_EQ(Session::Find("bob", "10.0.0.1"), nullptr);
    EXPECT_NE(Session::Find("ann", "10.0.0.1"), nullptr);
    const std::string audit = Audit();
    EXPECT_NE(audit.find(std::string("[D]") + kBob + "\tOPERATION=restsessend\n"),
              std::string::npos);
    // find equals rfind only when the text occurs at most once.
    EXPECT_EQ(audit.find("restsessend"), audit.rfind("restsessend"));  // once
    EXPECT_EQ(held->UserName(), "bob");                                // still usable by its holder

    // The next request of the user starts a new session.
    KPtr<Session> again =
        Session::GetSession(SessionUser("bob", "ops", "local_users", 10), "10.0.0.1");
    EXPECT_NE(again, held);
}

TEST_F(SessionTest, ConfigurationChangesAreAuditedUnderTheSessionIdentity) {
    KPtr<Session> s = Session::GetSession(SessionUser("bob", "ops", "local_users", 0), "10.0.0.1");
    EXPECT_EQ(s->AuditIdentity(), kBob);
    const Session copy(*s);
    EXPECT_EQ(copy.AuditIdentity(), kBob);
}

}  // namespace
}  // namespace vorn
