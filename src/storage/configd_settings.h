// The daemon's own settings: keys of the global settings file and of the
// local traffic manager's file, with their defaults in one table. They are
// read through the configuration library and re-read when the files change.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class ConfigSection;
class ConfigFile;

class ConfigDSettings {
  public:
    // Declares the sections and keys; called once before the first scan.
    static void Declare();
    // Scans the configuration directory for changes; the first call loads.
    static void Scan(const std::string& confdir);
    // Points the local traffic manager's file at brixs/<name>.
    static void SetLocalTMName(const std::string& name);

    static bool SettingsLoaded();
    static bool LocalTMLoaded();

    // Global settings (settings.cfg).
    static unsigned MaxFDs();  // rest!maxfds, never below 100
    static bool RestEnabled();
    static bool StorageShared();  // config!storage_shared
    static int BlockForFutureMax();
    static void SetBlockForFutureMax(int seconds);
    static std::string LogFile();                    // log!log_file
    static unsigned MaxHTTPHeaderLen();              // rest!max_http_header_len
    static unsigned HTTPMaxWriteBuffer();            // rest!http_max_write_buffer
    static unsigned HTTPMaxResourceBodyLength();     // rest!http_max_resource_body_length
    static unsigned HTTPCompressMin();               // rest!http_compress_min
    static unsigned HTTPKeepAliveTimeout();          // rest!http_keep_alive_timeout
    static unsigned AuthTimeout();                   // rest!auth_timeout
    static unsigned HTTPSessionTimeout();            // rest!http_session_timeout
    static std::vector<std::string> ControlAllow();  // security: controlallow
    static bool AuditViaEventd();                    // auditlog!via_eventd
    static bool AuditViaSyslog();                    // auditlog!via_syslog

    // Local traffic manager (brixs/<name>).
    static bool AllowUpdate();
    static unsigned RestPort();
    static std::vector<std::string> RestBindIPs();

    // Reactions to changes of the three files, given a test of whether one
    // key changed. Set by the daemon before the first scan.
    using KeyChanged = bool (*)(std::string_view key);
    using Reaction = void (*)(KeyChanged changed);
    static void SetReactions(Reaction settings, Reaction local_tm, Reaction security);
};

}  // namespace vorn
