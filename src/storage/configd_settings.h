// The daemon's own settings, one row each in VORN_CONFIGD_SETTINGS below. A
// row says the setting's key, the kind of value, the file that holds it,
// what the daemon does when it changes while running and, only for a key
// that no configuration schema declares, its default.
//
// Every other default is the one the key's schema declares, taken at run
// time in the form a file would store it. So the default that GET shows,
// what a file holds once the value is written and what the daemon runs with
// are one value: writing the value GET shows as the default changes nothing.
//
// To add a setting, add one row; its accessor (ConfigDSettings::Name()) and
// its key in the configuration library follow from the row.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class ConfigFile;
class ConfigMetadata;
class ConfigValue;

// Where a setting is kept, under the configuration directory, and the
// configuration type whose schema declares its default.
enum class SettingFile {
    kGlobal,    // settings.cfg: ResourceGlobalSettings
    kLocalTM,   // brixs/<local traffic manager>: ResourceTrafficManager
    kSecurity,  // security: ResourceSecuritySettings
};

// The kind of value, and the type its accessor returns.
enum class SettingKind {
    kUInt,     // unsigned
    kBoolean,  // bool
    kString,   // std::string
    kList,     // std::vector<std::string>
};

// What the running daemon does when a setting changes on disk. A setting
// without a reaction is read afresh on each use.
enum class SettingReaction {
    kNone,
    kStopWhenOff,      // false stops the REST API
    kFlushAuthCache,   // the cache of authentication results is emptied
    kReapplyTLS,       // the TLS settings of the REST port are put in force again
    kRestartNeeded,    // takes effect at the next start; a warning says so
    kMoveListeners,    // the listening sockets are lowered and raised again
    kReloadAllowList,  // the allow list of clients is rebuilt
    kRerouteLogs,      // the fallback log file and the audit routing are set again
    kRecheckFirewall,  // the application firewall's state is asked for again
};

// The default column of a row whose key a schema declares.
inline constexpr const char* kSchemaDefault = nullptr;

// X(Name, Kind, "key", File, Reaction, default): Kind, File and Reaction
// without their "k"; the default is kSchemaDefault, or the text a file would
// hold for a key that no schema declares.
#define VORN_CONFIGD_SETTINGS(X)                                                                  \
    /* Global settings */                                                                         \
    X(ConfiguredMaxFDs, UInt, "rest!maxfds", Global, RestartNeeded, kSchemaDefault)               \
    X(RestEnabled, Boolean, "rest!enabled", Global, StopWhenOff, kSchemaDefault)                  \
    X(ConfiguredBlockForFutureMax, UInt, "rest!block_for_future_max", Global, None,               \
      kSchemaDefault)                                                                             \
    X(LogFile, String, "log!log_file", Global, RerouteLogs, kSchemaDefault)                       \
    X(MaxHTTPHeaderLen, UInt, "rest!max_http_header_len", Global, None, kSchemaDefault)           \
    X(HTTPMaxWriteBuffer, UInt, "rest!http_max_write_buffer", Global, None, kSchemaDefault)       \
    X(HTTPMaxResourceBodyLength, UInt, "rest!http_max_resource_body_length", Global, None,        \
      kSchemaDefault)                                                                             \
    X(HTTPCompressMin, UInt, "rest!http_compress_min", Global, None, kSchemaDefault)              \
    X(HTTPKeepAliveTimeout, UInt, "rest!http_keep_alive_timeout", Global, None, kSchemaDefault)   \
    X(AuthTimeout, UInt, "rest!auth_timeout", Global, FlushAuthCache, kSchemaDefault)             \
    X(HTTPSessionTimeout, UInt, "rest!http_session_timeout", Global, None, kSchemaDefault)        \
    X(AuditViaEventd, Boolean, "auditlog!via_eventd", Global, RerouteLogs, kSchemaDefault)        \
    X(AuditViaSyslog, Boolean, "auditlog!via_syslog", Global, RerouteLogs, kSchemaDefault)        \
    X(SNMPUserCounters, UInt, "snmp!user_counters", Global, None, kSchemaDefault)                 \
    X(AfmEnabled, Boolean, "afm_enabled", Global, RecheckFirewall, kSchemaDefault)                \
    X(ReplicateLull, UInt, "rest!replulltime", Global, None, kSchemaDefault)                      \
    X(ReplicateAbsolute, UInt, "rest!repabstime", Global, None, kSchemaDefault)                   \
    X(ReplicateTimeout, UInt, "rest!reptimeout", Global, None, kSchemaDefault)                    \
    /* TLS of the REST port for clients other than loopback (administration) */                   \
    X(AdminSupportSSL3, Boolean, "admin!support_ssl3", Global, ReapplyTLS, kSchemaDefault)        \
    X(AdminSupportTLS1, Boolean, "admin!support_tls1", Global, ReapplyTLS, kSchemaDefault)        \
    X(AdminSupportTLS1_1, Boolean, "admin!support_tls1_1", Global, ReapplyTLS, kSchemaDefault)    \
    X(AdminSupportTLS1_2, Boolean, "admin!support_tls1_2", Global, ReapplyTLS, kSchemaDefault)    \
    X(AdminSupportTLS1_3, Boolean, "admin!support_tls1_3", Global, ReapplyTLS, kSchemaDefault)    \
    X(AdminCiphers, String, "admin!ssl3_ciphers", Global, ReapplyTLS, kSchemaDefault)             \
    X(AdminSignatureAlgorithms, String, "admin!ssl_signature_algorithms", Global, ReapplyTLS,     \
      kSchemaDefault)                                                                             \
    X(AdminEllipticCurves, List, "admin!ssl_elliptic_curves", Global, ReapplyTLS, kSchemaDefault) \
    X(AdminHonorFallbackSCSV, Boolean, "admin!honor_fallback_scsv", Global, ReapplyTLS,           \
      kSchemaDefault)                                                                             \
    X(AdminInsertExtraFragment, Boolean, "admin!insert_extra_fragment", Global, ReapplyTLS,       \
      kSchemaDefault)                                                                             \
    X(AdminAllowRehandshake, String, "admin!ssl3_allow_rehandshake", Global, ReapplyTLS,          \
      kSchemaDefault)                                                                             \
    X(AdminMinRehandshakeInterval, UInt, "admin!ssl3_min_rehandshake_interval", Global,           \
      ReapplyTLS, kSchemaDefault)                                                                 \
    X(AdminDHKeyLength, UInt, "admin!ssl3_diffie_hellman_key_length", Global, ReapplyTLS,         \
      kSchemaDefault)                                                                             \
    X(AdminMaxHandshakeMessageSize, UInt, "admin!ssl_max_handshake_message_size", Global,         \
      ReapplyTLS, kSchemaDefault)                                                                 \
    /* The local traffic manager */                                                               \
    X(AllowUpdate, Boolean, "allow_update", LocalTM, StopWhenOff, kSchemaDefault)                 \
    X(RestPort, UInt, "rest!port", LocalTM, MoveListeners, kSchemaDefault)                        \
    X(RestBindIPs, List, "rest!bindips", LocalTM, MoveListeners, kSchemaDefault)                  \
    X(ClusterCommsPort, UInt, "cluster_comms!port", LocalTM, None, kSchemaDefault)                \
    X(ClusterCommsBindIP, String, "cluster_comms!bind_ip", LocalTM, None, kSchemaDefault)         \
    X(AfmRestPort, UInt, "afm!rest_port", LocalTM, None, kSchemaDefault)                          \
    /* Security */                                                                                \
    X(ControlAllow, List, "controlallow", Security, ReloadAllowList, kSchemaDefault)

// Names the settings in code: Setting::kRestPort.
enum class Setting : int {
#define VORN_SETTING_ENUM(name, ...) k##name,
    VORN_CONFIGD_SETTINGS(VORN_SETTING_ENUM)
#undef VORN_SETTING_ENUM
};

// The type in which a setting of a kind is read.
template <SettingKind K>
struct SettingValue;
template <>
struct SettingValue<SettingKind::kUInt> {
    using Type = unsigned;
};
template <>
struct SettingValue<SettingKind::kBoolean> {
    using Type = bool;
};
template <>
struct SettingValue<SettingKind::kString> {
    using Type = std::string;
};
template <>
struct SettingValue<SettingKind::kList> {
    using Type = std::vector<std::string>;
};

// The value of every setting at one moment: one member per row, named after
// it. The daemon lends ConfigDSettings::Current() to what it builds; a unit
// test fills one of its own.
struct DaemonSettings {
#define VORN_SETTING_MEMBER(name, kind, ...) SettingValue<SettingKind::k##kind>::Type name{};
    VORN_CONFIGD_SETTINGS(VORN_SETTING_MEMBER)
#undef VORN_SETTING_MEMBER
};

struct SettingRow {
    Setting setting;
    std::string_view key;
    SettingKind kind;
    SettingFile file;
    SettingReaction reaction;
    const char* default_text;  // kSchemaDefault when a schema declares the key
};

class ConfigDSettings {
  public:
    // Every row, in table order (row i is Setting(i)).
    static std::span<const SettingRow> Rows();
    static const SettingRow& Row(Setting setting);
    // The schema that declares the keys of a file.
    static const ConfigMetadata* SchemaOf(SettingFile file);

    // The default the daemon runs with, as a file would store it: the
    // schema's default for a schema-declared key, else the row's. Computed on
    // first use. A row without a default whose key its file's schema lacks,
    // a row with a default for a key the schema declares, and a default that
    // does not read as the row's kind are internal fatal errors.
    static std::string DefaultText(Setting setting);
    static const ConfigValue& Default(Setting setting);

    // Declares the sections and a key for every row; called once before the
    // first scan.
    static void Declare();
    // Scans the configuration directory for changes; the first call loads.
    static void Scan(const std::string& confdir);
    // Points the local traffic manager's file at brixs/<name>.
    static void SetLocalTMName(const std::string& name);

    static bool SettingsLoaded();
    static bool LocalTMLoaded() { return LocalTMFile() != nullptr; }
    // The local traffic manager's file as last scanned, or null.
    static const ConfigFile* LocalTMFile();

    // The value in force: the file's when the file is loaded and holds the
    // key, else the default. Asking for a setting as another kind is an
    // internal fatal error.
    static unsigned GetUInt(Setting setting);
    static bool GetBoolean(Setting setting);
    static std::string GetString(Setting setting);
    static std::vector<std::string> GetList(Setting setting);

    // Every setting's value in force now, computed afresh.
    static DaemonSettings Snapshot();
    // The snapshot as of the last scan (the defaults before the first one).
    // Every scan refreshes it, before any reaction runs, so that readers of
    // the snapshot and of the accessors agree.
    static const DaemonSettings& Current();

    // One accessor per row, named after it, returning the row kind's type.
#define VORN_SETTING_ACCESSOR(name, kind, ...) \
    static auto name() {                       \
        return Get##kind(Setting::k##name);    \
    }
    VORN_CONFIGD_SETTINGS(VORN_SETTING_ACCESSOR)
#undef VORN_SETTING_ACCESSOR

    // rest!maxfds as loaded, never below 100 (a lower value is raised, with
    // a warning when it is read).
    static unsigned MaxFDs();
    // The override of the command line when set, else the setting.
    static int BlockForFutureMax();
    static void SetBlockForFutureMax(int seconds);

    // Reactions to changes of the three files, given a test of whether one
    // key changed. Set by the daemon before the first scan.
    using KeyChanged = bool (*)(std::string_view key);
    using Reaction = void (*)(KeyChanged changed);
    static void SetReactions(Reaction settings, Reaction local_tm, Reaction security);
    // Whether a setting with `reaction` changed, by the test a reaction is
    // given.
    static bool Changed(KeyChanged changed, SettingReaction reaction);
};

}  // namespace vorn
