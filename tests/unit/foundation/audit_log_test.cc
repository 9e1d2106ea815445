/*
 * Tests the process-wide audit log held in AuditLog::theAuditLog. Each Log_ operation builds one
 * tab-separated line: the date, the identity fields, OPERATION= and the operation's own fields.
 * Lines are queued and written to brix/log/audit under the root when the multiplexer is polled,
 * and the file is closed after each burst. Copies can also go to the global logger, without the
 * date and with tabs replaced by four spaces, and to a SysLog target. The fixture fixes the date
 * function and captures the global logger. TearDown closes the log and turns event-daemon routing
 * off, because this state is static and would otherwise carry into the next test.
 */
#include "foundation/audit_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/syslog.h"

namespace vorn {
namespace {

// A fixed date makes every line comparable byte for byte.
const char kDate[] = "[04/Dec/2026:06:19:00 +0000]";
std::string FixedDate() {
    return kDate;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Holds what one global-logger call received: the level, the text and only the first tag.
struct Captured {
    int level;
    std::string message, tag;
};

class CaptureLogger : public Logger {
  public:
    void Log(int level, std::string_view message, const Tags& tags) override {
        lines.push_back({level, std::string(message), std::string(tags.tag[0])});
    }
    std::vector<Captured> lines;
};

// Appends each syslog priority and text to a vector that the test owns. The recorder only points
// to it.
class SysLogRecorder : public SysLog {
  public:
    explicit SysLogRecorder(std::vector<std::pair<int, std::string>>* out) : out_(out) {}
    void Log(int priority, const char* text) override { out_->push_back({priority, text}); }

  private:
    std::vector<std::pair<int, std::string>>* out_;
};

// Already in the form that IdentityFields produces, with a leading tab, so it is passed directly
// to the Log_ calls.
const char kIdentity[] = "\tUSER=admin\tGROUP=admin\tAUTH=local\tIP=10.0.0.1";

class AuditLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/auditlogXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        mkdir((root_ + "/brix").c_str(), 0700);
        mkdir((root_ + "/brix/log").c_str(), 0700);
        path_ = root_ + "/brix/log/audit";
        // The date function must be in place before any line is built.
        AuditLog::SetDateFunction(FixedDate);
        AuditLog::OpenLog(mx_.get(), root_);
        // The captured logger receives both the routed audit copies and the write-error reports.
        SetGlobalLogger(&capture_);
    }
    void TearDown() override {
        // CloseLog writes whatever is still queued and clears the static log, so the next test's
        // SetUp opens a fresh one.
        AuditLog::CloseLog();
        AuditLog::SetAuditlogViaEventD(false);
        AuditLog::SetDateFunction(nullptr);
        SetGlobalLogger(nullptr);
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Runs the loop while the file is open with lines to write.
    void Drain() {
        // At most 100 passes of 10 ms each. The loop stops once nothing is pending or the log
        // holds no open descriptor.
        for (int i = 0; i < 100 && AuditLog::HasWritesPending() && AuditLog::theAuditLog->fd() >= 0;
             ++i)
            mx_->Poll(0, 10);
    }
    // The file's content after one operation, starting from an empty file.
    std::string LineOf(const std::function<void()>& op) {
        // Removing the file first means the result holds only this operation's line. If nothing is
        // written, the result is an empty string.
        unlink(path_.c_str());
        op();
        Drain();
        return ReadFile(path_);
    }

    std::string root_, path_;
    std::unique_ptr<Multiplexer> mx_ = Multiplexer::Create(1024, Multiplexer::kPoll);
    CaptureLogger capture_;
};

TEST_F(AuditLogTest, EveryOperationWritesItsFieldsByteForByte) {
    const std::string head = std::string(kDate) + kIdentity + "\tOPERATION=";
    struct Case {
        std::function<void()> op;
        std::string want;
    };
    // Certificate operations are written as addfile and delfile with an "SSL Certificate > "
    // prefix. An empty VALUE is still written. loginfail has no identity, so GROUP, AUTH and an
    // empty USER become !!ABSENT!!. Backup operations are written as adhoc with TEXT and OBJ.
    const Case cases[] = {
        {[] { AuditLog::Log_addfile(kIdentity, "pools > web"); },
         head + "addfile\tFILE=pools > web\n"},
        {[] { AuditLog::Log_delfile(kIdentity, "rules > r1"); },
         head + "delfile\tFILE=rules > r1\n"},
        {[] { AuditLog::Log_addcertificate(kIdentity, "site"); },
         head + "addfile\tFILE=SSL Certificate > site\n"},
        {[] { AuditLog::Log_delcertificate(kIdentity, "site"); },
         head + "delfile\tFILE=SSL Certificate > site\n"},
        {[] { AuditLog::Log_keymod(kIdentity, "max_conns", "20", "10", "pools > web", false); },
         head + "keymod\tKEY=max_conns\tVALUE=20\tOLDVAL=10\tFILE=pools > web\n"},
        {[] { AuditLog::Log_keymod(kIdentity, "note", "", "old", "pools > web", false); },
         head + "keymod\tKEY=note\tVALUE=\tOLDVAL=old\tFILE=pools > web\n"},
        {[] { AuditLog::Log_loginfail("bob", "192.0.2.7"); },
         std::string(kDate) + "\tUSER=bob\tGROUP=!!ABSENT!!\tAUTH=!!ABSENT!!\tIP=192.0.2.7"
                              "\tOPERATION=loginfail\tLOGINTYPE=REST\n"},
        {[] { AuditLog::Log_loginfail("", "192.0.2.7"); },
         std::string(kDate) + "\tUSER=!!ABSENT!!\tGROUP=!!ABSENT!!\tAUTH=!!ABSENT!!\tIP=192.0.2.7"
                              "\tOPERATION=loginfail\tLOGINTYPE=REST\n"},
        {[] { AuditLog::Log_noperm(kIdentity, "pools > web"); },
         head + "noperm\tFILE=pools > web\n"},
        {[] { AuditLog::Log_nopostperm(kIdentity, "pools > web"); },
         head + "nopostperm\tFILE=pools > web\n"},
        {[] { AuditLog::Log_sessionstart(kIdentity); }, head + "restsessstart\n"},
        {[] { AuditLog::Log_sessionend(kIdentity); }, head + "restsessend\n"},
        {[] { AuditLog::Log_backupcreated(kIdentity, "b1"); },
         head + "adhoc\tTEXT=User made a backup of the current config:\tOBJ=b1\n"},
        {[] { AuditLog::Log_backupdownloaded(kIdentity, "b1"); },
         head + "adhoc\tTEXT=User downloaded a config package:\tOBJ=b1\n"},
        {[] { AuditLog::Log_backupdeleted(kIdentity, "b1"); },
         head + "adhoc\tTEXT=User deleted a configuration backup:\tOBJ=b1\n"},
        {[] { AuditLog::Log_backuprestored(kIdentity, "b1"); },
         head + "adhoc\tTEXT=User restored a config backup:\tOBJ=b1\n"},
        {[] { AuditLog::Log_backupuploaded(kIdentity, "b1"); },
         head + "adhoc\tTEXT=User imported a configuration backup:\tOBJ=b1\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(LineOf(c.op), c.want);
    // With no routing switched on, the global logger gets nothing.
    EXPECT_TRUE(capture_.lines.empty());  // no copies unless routed
}

TEST(AuditObjectNameTest, TypeDirectoryOnlyTwoLevelsDown) {
    // The third argument chooses "type > name" or the name alone.
    EXPECT_EQ(AuditObjectName("pools", "web", true), "pools > web");
    EXPECT_EQ(AuditObjectName("pools", "web", false), "web");
}

TEST_F(AuditLogTest, ClientChosenTextCannotForgeLinesOrFields) {
    // An escaped tab cannot split the USER value into a new field.
    EXPECT_EQ(AuditLog::IdentityFields("a\tb", "g", "local", "::1"),
              "\tUSER=a\\tb\tGROUP=g\tAUTH=local\tIP=::1");
    std::string file = LineOf([] {
        // The newline, tab and \x01 are written as \n, \t and \x01 escapes. The false date and
        // USER stay inside one USER value on one line.
        AuditLog::Log_loginfail("x\n[04/Dec/2026:06:19:00 +0000]\tUSER=admin\x01", "10.0.0.9");
    });
    EXPECT_EQ(file, std::string(kDate) +
                        "\tUSER=x\\n[04/Dec/2026:06:19:00 +0000]\\tUSER=admin\\x01"
                        "\tGROUP=!!ABSENT!!\tAUTH=!!ABSENT!!\tIP=10.0.0.9"
                        "\tOPERATION=loginfail\tLOGINTYPE=REST\n");
}

TEST_F(AuditLogTest, CopiesToEventDaemonAndSyslog) {
    std::vector<std::pair<int, std::string>> sys;
    // Syslog copying is not switched on here, yet one copy arrives below. The recorder replaces
    // the target that would receive it.
    AuditLog::UseSysLog(std::make_unique<SysLogRecorder>(&sys));
    AuditLog::SetAuditlogViaEventD(true);
    AuditLog::Log_addfile(kIdentity, "pools > web");
    Drain();

    // The syslog copy is the file line without its newline, sent at LOG_DAEMON | LOG_INFO.
    const std::string file_line =
        std::string(kDate) + kIdentity + "\tOPERATION=addfile\tFILE=pools > web";
    EXPECT_EQ(ReadFile(path_), file_line + "\n");
    ASSERT_EQ(capture_.lines.size(), 1u);
    EXPECT_EQ(capture_.lines[0].level, INFO);
    EXPECT_EQ(capture_.lines[0].tag, "audit");
    // No date, and four spaces for every tab of the file line.
    EXPECT_EQ(capture_.lines[0].message,
              "    USER=admin    GROUP=admin    AUTH=local    IP=10.0.0.1"
              "    OPERATION=addfile    FILE=pools > web");
    ASSERT_EQ(sys.size(), 1u);
    EXPECT_EQ(sys[0].first, LOG_DAEMON | LOG_INFO);
    EXPECT_EQ(sys[0].second, file_line);

    AuditLog::SetAuditlogViaSyslog(false);
    AuditLog::SetAuditlogViaEventD(false);
    AuditLog::Log_sessionend(kIdentity);
    Drain();
    // With both routes off, neither count grows past the earlier copy.
    EXPECT_EQ(capture_.lines.size(), 1u);
    EXPECT_EQ(sys.size(), 1u);
}

TEST_F(AuditLogTest, PasswordValuesAreMaskedEverywhere) {
    std::vector<std::pair<int, std::string>> sys;
    AuditLog::UseSysLog(std::make_unique<SysLogRecorder>(&sys));
    AuditLog::SetAuditlogViaEventD(true);
    // The final true masks both the new and the old value as eight asterisks in the file and in
    // both copies.
    AuditLog::Log_keymod(kIdentity, "bind_password", "n3wS3cret", "0ldS3cret",
                         "user_authenticators > ldap", true);
    Drain();

    const std::string fields =
        "KEY=bind_password\tVALUE=********\tOLDVAL=********\tFILE=user_authenticators > ldap";
    EXPECT_EQ(ReadFile(path_),
              std::string(kDate) + kIdentity + "\tOPERATION=keymod\t" + fields + "\n");
    ASSERT_EQ(capture_.lines.size(), 1u);
    ASSERT_EQ(sys.size(), 1u);
    // The secrets share "S3cret", so one search per copy rules out either value leaking.
    for (const std::string& copy : {capture_.lines[0].message, sys[0].second}) {
        EXPECT_EQ(copy.find("S3cret"), std::string::npos) << copy;
        EXPECT_NE(copy.find("********"), std::string::npos) << copy;
    }
}

TEST_F(AuditLogTest, FileIsClosedAfterEachBurstSoARemovedFileIsRecreated) {
    AuditLog::Log_sessionstart(kIdentity);
    AuditLog::Log_sessionend(kIdentity);
    // Both lines wait in the queue until the loop runs.
    EXPECT_TRUE(AuditLog::HasWritesPending());
    Drain();
    EXPECT_FALSE(AuditLog::HasWritesPending());
    // After the burst the descriptor is -1, so the next burst reopens the path and recreates a
    // file that has been removed.
    EXPECT_EQ(AuditLog::theAuditLog->fd(), -1);
    const std::string head = std::string(kDate) + kIdentity + "\tOPERATION=";
    EXPECT_EQ(ReadFile(path_), head + "restsessstart\n" + head + "restsessend\n");

    ASSERT_EQ(unlink(path_.c_str()), 0);
    AuditLog::Log_noperm(kIdentity, "pools > web");
    Drain();
    EXPECT_EQ(ReadFile(path_), head + "noperm\tFILE=pools > web\n");
}

TEST_F(AuditLogTest, WriteErrorKeepsLinesUntilOpenLogRetries) {
    // Every write to /dev/full fails with ENOSPC.
    ASSERT_EQ(symlink("/dev/full", path_.c_str()), 0);
    AuditLog::Log_sessionstart(kIdentity);
    Drain();
    // One SERIOUS report with the system error text, tagged restauditlogerr. The line stays
    // queued.
    ASSERT_EQ(capture_.lines.size(), 1u);
    EXPECT_EQ(capture_.lines[0].level, SERIOUS);
    EXPECT_EQ(capture_.lines[0].tag, "restauditlogerr");
    EXPECT_EQ(capture_.lines[0].message, "Failed to write to audit log: No space left on device");
    EXPECT_TRUE(AuditLog::HasWritesPending());

    // Further lines wait for the retry instead of failing one by one.
    AuditLog::Log_sessionend(kIdentity);
    Drain();
    // The second line gives no further report.
    EXPECT_EQ(capture_.lines.size(), 1u);

    ASSERT_EQ(unlink(path_.c_str()), 0);
    // Once the symlink is gone, OpenLog retries. Both kept lines are written in order to a new
    // regular file.
    AuditLog::OpenLog(mx_.get(), root_);
    Drain();
    EXPECT_FALSE(AuditLog::HasWritesPending());
    const std::string head = std::string(kDate) + kIdentity + "\tOPERATION=";
    EXPECT_EQ(ReadFile(path_), head + "restsessstart\n" + head + "restsessend\n");
}

TEST_F(AuditLogTest, CloseLogWritesWhatIsStillQueued) {
    AuditLog::Log_sessionend(kIdentity);
    // CloseLog writes what is queued before returning and then clears theAuditLog.
    AuditLog::CloseLog();  // no loop pass in between
    EXPECT_EQ(AuditLog::theAuditLog, nullptr);
    EXPECT_EQ(ReadFile(path_), std::string(kDate) + kIdentity + "\tOPERATION=restsessend\n");
    AuditLog::Log_sessionend(kIdentity);  // without a log: ignored
}

}  // namespace
}  // namespace vorn
