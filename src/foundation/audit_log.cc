/*
 * Formats audit records as tab-separated lines of a date, identity fields, an operation and its
 * details, and appends them to <root>/brix/log/audit. All writing goes through the single instance
 * theAuditLog, created by OpenLog(mx, root). Each record goes from Append to AppendLogLine, which
 * may also copy it to the event daemon and to syslog. It then queues the line in lines_ and has
 * StartWriting open the file non-blocking and register it with the multiplexer. Write drains the
 * queue and closes the file after each burst. A write failure sets failed_ until OpenLog is called
 * again, and CloseLog writes what is left synchronously before deleting the instance.
 */
#include "foundation/audit_log.h"

#include <errno.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "foundation/fatal.h"
#include "foundation/log.h"
#include "foundation/syslog.h"

namespace vorn {

AuditLog* AuditLog::theAuditLog = nullptr;

namespace {

// Kept outside the instance: the routing may be set before the log opens.
bool g_via_eventd = false;
std::string (*g_date)() = nullptr;

std::string Date() {
    // A date function set by SetDateFunction replaces the default LogDate of the current time.
    return g_date ? g_date() : LogDate(time(nullptr));
}

// A field value as written: control characters become visible escapes so
// that no value can end the line or open another field.
std::string Field(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // Bytes of 128 and above pass through unchanged. For example, byte 1 becomes "\x01", DEL
        // becomes "\x7f", and a newline becomes "\n" written as two characters.
        if (c >= 32 && c != 127) {
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string AuditObjectName(std::string_view type_dir, std::string_view name, bool depth_ok) {
    // Without depth_ok only the name is logged; otherwise "type_dir > name".
    if (!depth_ok) return std::string(name);
    std::string out(type_dir);
    out += " > ";
    out += name;
    return out;
}

AuditLog::AuditLog(Multiplexer* mx, std::string path) : MXWorker(mx), path_(std::move(path)) {}

AuditLog::~AuditLog() = default;

void AuditLog::OpenLog(Multiplexer* mx, const std::string& root) {
    // The first call creates the instance. Later calls ignore mx and root, clear failed_ and start
    // writing again whatever was queued.
    if (!theAuditLog) {
        theAuditLog = new AuditLog(mx, root + "/brix/log/audit");
        return;
    }
    theAuditLog->failed_ = false;
    theAuditLog->StartWriting();
}

void AuditLog::OpenLog() {
    // Before the first OpenLog(mx, root) there is nothing to retry.
    if (theAuditLog) OpenLog(theAuditLog->mx_, "");
}

void AuditLog::CloseLog() {
    AuditLog* log = theAuditLog;
    if (!log) return;
    // The global is cleared first, so any Append made during shutdown is ignored.
    theAuditLog = nullptr;
    if (!log->lines_.Empty()) {
        // Shutdown: the file is written synchronously, so queued lines are
        // not lost with the instance.
        if (log->fd_ < 0) {
            // Opened without O_NONBLOCK, so the remaining lines are written by a blocking write.
            int fd = open(log->path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
            if (fd >= 0) {
                if (log->lines_.WriteTo(fd) < 0) log->Failed(errno);
                close(fd);
            } else {
                log->Failed(errno);
            }
        } else if (log->lines_.WriteTo(log->fd_) < 0) {
            log->Failed(errno);
        }
    }
    log->CloseFile();
    delete log;
}

bool AuditLog::HasWritesPending() {
    return theAuditLog && !theAuditLog->lines_.Empty();
}

void AuditLog::SetAuditlogViaEventD(bool on) {
    g_via_eventd = on;
}

void AuditLog::SetAuditlogViaSyslog(bool on) {
    // Needs the instance. Turning the feature on twice keeps the existing sink.
    VORN_ASSERT(theAuditLog);
    if (!on)
        theAuditLog->syslog_.reset();
    else if (!theAuditLog->syslog_)
        theAuditLog->syslog_ = std::make_unique<SysLog>("brix_audit");
}

void AuditLog::UseSysLog(std::unique_ptr<SysLog> sink) {
    VORN_ASSERT(theAuditLog);
    theAuditLog->syslog_ = std::move(sink);
}

void AuditLog::SetDateFunction(std::string (*date)()) {
    g_date = date;
}

std::string AuditLog::IdentityFields(std::string_view user, std::string_view group,
                                     std::string_view auth, std::string_view ip) {
    // Each field starts with a tab, so this text follows the date directly in CommonLogText.
    return "\tUSER=" + Field(user) + "\tGROUP=" + Field(group) + "\tAUTH=" + Field(auth) +
           "\tIP=" + Field(ip);
}

std::string AuditLog::CommonLogText(std::string_view identity, std::string_view operation) {
    std::string line = Date();
    line += identity;
    line += "\tOPERATION=";
    line += operation;
    return line;
}

void AuditLog::Append(std::string line) {
    if (!theAuditLog) return;
    line += '\n';
    theAuditLog->AppendLogLine(std::move(line));
}

// ---- the audited operations ----

void AuditLog::Log_addfile(std::string_view identity, std::string_view object) {
    Append(CommonLogText(identity, "addfile") + "\tFILE=" + Field(object));
}

void AuditLog::Log_delfile(std::string_view identity, std::string_view object) {
    Append(CommonLogText(identity, "delfile") + "\tFILE=" + Field(object));
}

void AuditLog::Log_addcertificate(std::string_view identity, std::string_view name) {
    // Certificates are logged as addfile and delfile records whose FILE value is prefixed with
    // "SSL Certificate > ".
    Append(CommonLogText(identity, "addfile") + "\tFILE=SSL Certificate > " + Field(name));
}

void AuditLog::Log_delcertificate(std::string_view identity, std::string_view name) {
    Append(CommonLogText(identity, "delfile") + "\tFILE=SSL Certificate > " + Field(name));
}

void AuditLog::Log_keymod(std::string_view identity, std::string_view key,
                          std::string_view new_value, std::string_view old_value,
                          std::string_view object, bool is_password) {
    std::string line = CommonLogText(identity, "keymod");
    line += "\tKEY=" + Field(key);
    // For passwords both the new and the old value are replaced by kPasswordMask.
    line += "\tVALUE=" + (is_password ? std::string(kPasswordMask) : Field(new_value));
    line += "\tOLDVAL=" + (is_password ? std::string(kPasswordMask) : Field(old_value));
    line += "\tFILE=" + Field(object);
    Append(std::move(line));
}

void AuditLog::Log_loginfail(std::string_view user, std::string_view ip) {
    std::string identity =
        IdentityFields(user.empty() ? "!!ABSENT!!" : user, "!!ABSENT!!", "!!ABSENT!!", ip);
    Append(CommonLogText(identity, "loginfail") + "\tLOGINTYPE=REST");
}

void AuditLog::Log_noperm(std::string_view identity, std::string_view object) {
    Append(CommonLogText(identity, "noperm") + "\tFILE=" + Field(object));
}

void AuditLog::Log_nopostperm(std::string_view identity, std::string_view object) {
    Append(CommonLogText(identity, "nopostperm") + "\tFILE=" + Field(object));
}

void AuditLog::Log_sessionstart(std::string_view identity) {
    Append(CommonLogText(identity, "restsessstart"));
}

void AuditLog::Log_sessionend(std::string_view identity) {
    Append(CommonLogText(identity, "restsessend"));
}

void AuditLog::Log_backupcreated(std::string_view identity, std::string_view backup) {
    Append(CommonLogText(identity, "adhoc") +
           "\tTEXT=User made a backup of the current config:\tOBJ=" + Field(backup));
}

void AuditLog::Log_backupdownloaded(std::string_view identity, std::string_view backup) {
    Append(CommonLogText(identity, "adhoc") +
           "\tTEXT=User downloaded a config package:\tOBJ=" + Field(backup));
}

void AuditLog::Log_backupdeleted(std::string_view identity, std::string_view backup) {
    Append(CommonLogText(identity, "adhoc") +
           "\tTEXT=User deleted a configuration backup:\tOBJ=" + Field(backup));
}

void AuditLog::Log_backuprestored(std::string_view identity, std::string_view backup) {
    Append(CommonLogText(identity, "adhoc") +
           "\tTEXT=User restored a config backup:\tOBJ=" + Field(backup));
}

void AuditLog::Log_backupuploaded(std::string_view identity, std::string_view backup) {
    Append(CommonLogText(identity, "adhoc") +
           "\tTEXT=User imported a configuration backup:\tOBJ=" + Field(backup));
}

// ---- writing ----

void AuditLog::AppendLogLine(std::string line) {
    if (g_via_eventd) {
        // The event daemon stamps its own time, so the date field goes; its
        // lines are tab-separated, so the audit fields are spaced instead.
        std::string copy;
        size_t tab = line.find('\t');
        // Everything before the first tab (the date) is dropped; with no tab the whole line is
        // kept.
        std::string_view rest = std::string_view(line).substr(tab == std::string::npos ? 0 : tab);
        if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
        for (char c : rest) {
            if (c == '\t')
                copy += "    ";
            else
                copy += c;
        }
        Error(INFO, copy, "audit");
    }
    if (syslog_) {
        // The newline that Append added is removed for syslog.
        std::string text = line.substr(0, line.size() - 1);
        syslog_->Log(LOG_DAEMON | LOG_INFO, text.c_str());
    }
    // The line is queued even while failed_ is set; it waits there until OpenLog clears the flag.
    lines_.Push(std::move(line));
    StartWriting();
}

void AuditLog::StartWriting() {
    if (lines_.Empty() || failed_) return;
    // A file already open only needs write interest registered again.
    if (fd_ >= 0) {
        mx_->Register(fd_, kMXWrite);
        return;
    }
    // Opened for each burst of lines and closed once they are written, so
    // that a moved or removed file is created again by the next line.
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0660);
    if (fd < 0) {
        Failed(errno);
        return;
    }
    if (!mx_->Add(this, fd, kMXWrite)) {
        close(fd);
        // A rejected Add is reported as EMFILE, since errno is not set by it.
        Failed(EMFILE);
    }
}

void AuditLog::Write(int fd) {
    int r = lines_.WriteTo(fd);
    // A positive result means the queue is empty, so the file is closed until the next burst.
    if (r > 0)
        CloseFile();
    else if (r < 0)
        Failed(errno);
}

void AuditLog::CloseFile() {
    if (fd_ >= 0) mx_->Close(fd_);
}

void AuditLog::Failed(int err) {
    CloseFile();
    // While failed_ is set, StartWriting does nothing, so the error is reported once per failure
    // instead of on every line.
    failed_ = true;
    Error(SERIOUS, std::string("Failed to write to audit log: ") + strerror(err),
          "restauditlogerr");
}

}  // namespace vorn
