// The audit log: one line per security-relevant action of a REST user,
// appended to <root>/brix/log/audit and, when configured, copied to the
// event daemon and to the system log.
//
// Every line is the log date, the session's identity fields, "\tOPERATION="
// and the operation name, the operation's own fields and a newline. The
// identity fields are the text the session keeps,
// "\tUSER=<user>\tGROUP=<group>\tAUTH=<authenticator>\tIP=<address>"
// (build it with IdentityFields()).
//
// Field values are written as given, except that control characters are
// written as escapes ("\n", "\r", "\t", "\xHH"): a name chosen by a client
// must never start a second audit line or add a field of its own.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "foundation/line_queue.h"
#include "foundation/multiplexer.h"

namespace vorn {

class SysLog;

class AuditLog : public MXWorker {
  public:
    // The one instance; null until the first OpenLog() and after CloseLog().
    static AuditLog* theAuditLog;

    // The first call creates the instance, writing <root>/brix/log/audit
    // through mx (which must outlive it until CloseLog()); later calls retry
    // lines that a failed write left queued. Called at start-up and once
    // per second.
    static void OpenLog(Multiplexer* mx, const std::string& root);
    // The same with the daemon's multiplexer and installation root.
    static void OpenLog();
    // Writes what is still queued, closes the file and destroys the
    // instance; the multiplexer must still exist.
    static void CloseLog();
    static bool HasWritesPending();

    // Routing of the copies, from auditlog!via_eventd and auditlog!via_syslog.
    static void SetAuditlogViaEventD(bool on);
    // Fatal before the first OpenLog().
    static void SetAuditlogViaSyslog(bool on);
    // Sends the syslog copies to this sink (tests pass a recorder); null
    // turns the syslog copy off.
    static void UseSysLog(std::unique_ptr<SysLog> sink);

    // The text of the date field; null restores the log date of the current
    // time. Tests fix it.
    static void SetDateFunction(std::string (*date)());

    // "\tUSER=<user>\tGROUP=<group>\tAUTH=<auth>\tIP=<ip>" with the values
    // escaped as field values are.
    static std::string IdentityFields(std::string_view user, std::string_view group,
                                      std::string_view auth, std::string_view ip);

    // One operation per audited event. identity is the session's identity
    // text; object is the formatted object name (see AuditObjectName).
    static void Log_addfile(std::string_view identity, std::string_view object);
    static void Log_delfile(std::string_view identity, std::string_view object);
    static void Log_addcertificate(std::string_view identity, std::string_view name);
    static void Log_delcertificate(std::string_view identity, std::string_view name);
    // With is_password set, both values are written as kPasswordMask, so
    // that a secret never reaches the file, the event daemon or syslog.
    static void Log_keymod(std::string_view identity, std::string_view key,
                           std::string_view new_value, std::string_view old_value,
                           std::string_view object, bool is_password);
    // An empty user is written as "!!ABSENT!!".
    static void Log_loginfail(std::string_view user, std::string_view ip);
    static void Log_noperm(std::string_view identity, std::string_view object);
    static void Log_nopostperm(std::string_view identity, std::string_view object);
    static void Log_sessionstart(std::string_view identity);
    static void Log_sessionend(std::string_view identity);
    static void Log_backupcreated(std::string_view identity, std::string_view backup);
    static void Log_backupdownloaded(std::string_view identity, std::string_view backup);
    static void Log_backupdeleted(std::string_view identity, std::string_view backup);
    static void Log_backuprestored(std::string_view identity, std::string_view backup);
    static void Log_backupuploaded(std::string_view identity, std::string_view backup);

    static constexpr std::string_view kPasswordMask = "********";

    ~AuditLog() override;
    void Read(int) override {}
    void Write(int fd) override;

  private:
    AuditLog(Multiplexer* mx, std::string path);

    // "<date><identity>\tOPERATION=<operation>".
    static std::string CommonLogText(std::string_view identity, std::string_view operation);
    static void Append(std::string line);
    void AppendLogLine(std::string line);
    // Opens the file if needed and lets the multiplexer write the queue.
    void StartWriting();
    void CloseFile();
    void Failed(int err);

    std::string path_;
    LineQueue lines_;      // "AuditLog::logLines"
    bool failed_ = false;  // set by a failure, cleared by the next OpenLog()
    std::unique_ptr<SysLog> syslog_;
};

// The object as the audit log names it: for an object two levels below the
// configuration root (depth_ok), "<type directory> > <name>", for example
// "pools > web"; otherwise the name alone.
std::string AuditObjectName(std::string_view type_dir, std::string_view name, bool depth_ok);

}  // namespace vorn
