#include "storage/configd_settings.h"

#include <memory>

#include "foundation/config_key.h"
#include "foundation/config_section.h"
#include "foundation/log.h"

namespace vorn {
namespace {

// Every default of the daemon's own settings, in one place.
constexpr unsigned kDefaultMaxFDs = 1048576;
constexpr unsigned kMinMaxFDs = 100;
constexpr unsigned kDefaultRestPort = 9070;
constexpr unsigned kDefaultBlockForFutureMax = 4;
constexpr unsigned kDefaultMaxHTTPHeaderLen = 16384;
constexpr unsigned kDefaultHTTPMaxWriteBuffer = 262144;
constexpr unsigned kDefaultHTTPMaxResourceBodyLength = 10485760;
constexpr unsigned kDefaultHTTPCompressMin = 2048;
constexpr unsigned kDefaultHTTPKeepAliveTimeout = 30;
constexpr unsigned kDefaultAuthTimeout = 120;
constexpr unsigned kDefaultHTTPSessionTimeout = 1800;

struct Declared {
    std::unique_ptr<ConfigSection> settings, tms, security;
    std::vector<std::unique_ptr<ConfigKey>> keys;
    std::string tm_name;
    unsigned maxfds = kDefaultMaxFDs;
    int block_override = -1;
    ConfigDSettings::Reaction on_settings = nullptr, on_tm = nullptr, on_security = nullptr;
};
Declared* g = nullptr;

const ConfigFile* SettingsFile() {
    return g ? g->settings->GetFile("settings.cfg") : nullptr;
}
const ConfigFile* SecurityFile() {
    return g ? g->security->GetFile("security") : nullptr;
}
const ConfigFile* LocalTMFile() {
    return g && !g->tm_name.empty() ? g->tms->GetFile(g->tm_name) : nullptr;
}

// The change being reported to a reaction: a key counts as changed when it
// differs from the old version, or when the file itself came or went.
const ConfigFile* g_now = nullptr;
const ConfigFile* g_old = nullptr;
bool ChangedInReport(std::string_view key) {
    return !g_now || !g_old || g_now->Changed(key, g_old);
}

void Report(const ConfigFile* now, const ConfigFile* old, ConfigDSettings::Reaction reaction) {
    if (!reaction) return;
    g_now = now;
    g_old = old;
    reaction(ChangedInReport);
    g_now = g_old = nullptr;
}

void SettingsChanged(ConfigSection&, const ConfigFile* now, const ConfigFile* old) {
    if (now) {
        unsigned v = now->GetUInt("rest!maxfds");
        if (v < kMinMaxFDs) {
            if (!old || now->Changed("rest!maxfds", old))
                Error(SERIOUS, "REST API maxfds too low, raising to 100", "restmaxfdstoolow");
            v = kMinMaxFDs;
        }
        g->maxfds = v;
    }
    Report(now, old, g->on_settings);
}

void TMsChanged(ConfigSection&, const ConfigFile* now, const ConfigFile* old) {
    const ConfigFile* f = now ? now : old;
    if (f && f->Name() == g->tm_name) Report(now, old, g->on_tm);
}

void SecurityChanged(ConfigSection&, const ConfigFile* now, const ConfigFile* old) {
    Report(now, old, g->on_security);
}

template <typename K, typename... A>
void Key(ConfigSection& s, std::string_view name, A&&... def) {
    g->keys.push_back(std::make_unique<K>(s, name, std::forward<A>(def)...));
}

unsigned Setting(std::string_view key, unsigned fallback) {
    const ConfigFile* f = SettingsFile();
    return f ? f->GetUInt(key) : fallback;
}

}  // namespace

void ConfigDSettings::Declare() {
    if (g) return;
    g = new Declared;
    g->settings = std::make_unique<ConfigSection>("settings.cfg", 30, SettingsChanged, true, true);
    g->tms = std::make_unique<ConfigSection>("brixs", 40, TMsChanged, true, true);
    g->security = std::make_unique<ConfigSection>("security", 50, SecurityChanged, true, true);
    ConfigSection& s = *g->settings;
    Key<UIntConfigKey>(s, "rest!maxfds", kDefaultMaxFDs);
    Key<BooleanConfigKey>(s, "rest!enabled", true);
    Key<BooleanConfigKey>(s, "config!storage_shared", false);
    Key<UIntConfigKey>(s, "rest!block_for_future_max", kDefaultBlockForFutureMax);
    Key<StringConfigKey>(s, "log!log_file", "");
    Key<UIntConfigKey>(s, "rest!max_http_header_len", kDefaultMaxHTTPHeaderLen);
    Key<UIntConfigKey>(s, "rest!http_max_write_buffer", kDefaultHTTPMaxWriteBuffer);
    Key<UIntConfigKey>(s, "rest!http_max_resource_body_length", kDefaultHTTPMaxResourceBodyLength);
    Key<UIntConfigKey>(s, "rest!http_compress_min", kDefaultHTTPCompressMin);
    Key<UIntConfigKey>(s, "rest!http_keep_alive_timeout", kDefaultHTTPKeepAliveTimeout);
    Key<UIntConfigKey>(s, "rest!auth_timeout", kDefaultAuthTimeout);
    Key<UIntConfigKey>(s, "rest!http_session_timeout", kDefaultHTTPSessionTimeout);
    Key<BooleanConfigKey>(s, "auditlog!via_eventd", false);
    Key<BooleanConfigKey>(s, "auditlog!via_syslog", false);
    ConfigSection& t = *g->tms;
    Key<BooleanConfigKey>(t, "allow_update", true);
    Key<UIntConfigKey>(t, "rest!port", kDefaultRestPort);
    Key<ListConfigKey>(t, "rest!bindips", std::vector<std::string>{"*"});
    Key<ListConfigKey>(*g->security, "controlallow", std::vector<std::string>{});
    ConfigSection::Init();
}

void ConfigDSettings::SetReactions(Reaction settings, Reaction local_tm, Reaction security) {
    Declare();
    g->on_settings = settings;
    g->on_tm = local_tm;
    g->on_security = security;
}

void ConfigDSettings::Scan(const std::string& confdir) {
    if (!g) return;
    // Sections are named relative to the directory above conf/.
    std::string location = confdir.substr(0, confdir.rfind('/'));
    for (ConfigSection* s : {g->settings.get(), g->tms.get(), g->security.get()}) {
        s->CheckForNewConfig(location);
        s->LogNewErrors();
    }
}

void ConfigDSettings::SetLocalTMName(const std::string& name) {
    if (g) g->tm_name = name;
}

bool ConfigDSettings::SettingsLoaded() {
    return SettingsFile() != nullptr;
}
bool ConfigDSettings::LocalTMLoaded() {
    return LocalTMFile() != nullptr;
}

unsigned ConfigDSettings::MaxFDs() {
    return g ? g->maxfds : kDefaultMaxFDs;
}

bool ConfigDSettings::RestEnabled() {
    const ConfigFile* f = SettingsFile();
    return f ? f->GetBoolean("rest!enabled") : true;
}

bool ConfigDSettings::StorageShared() {
    const ConfigFile* f = SettingsFile();
    return f ? f->GetBoolean("config!storage_shared") : false;
}

int ConfigDSettings::BlockForFutureMax() {
    if (g && g->block_override >= 0) return g->block_override;
    return int(Setting("rest!block_for_future_max", kDefaultBlockForFutureMax));
}

void ConfigDSettings::SetBlockForFutureMax(int seconds) {
    Declare();
    g->block_override = seconds;
}

std::string ConfigDSettings::LogFile() {
    const ConfigFile* f = SettingsFile();
    return f ? f->GetString("log!log_file") : std::string();
}

unsigned ConfigDSettings::MaxHTTPHeaderLen() {
    return Setting("rest!max_http_header_len", kDefaultMaxHTTPHeaderLen);
}
unsigned ConfigDSettings::HTTPMaxWriteBuffer() {
    return Setting("rest!http_max_write_buffer", kDefaultHTTPMaxWriteBuffer);
}
unsigned ConfigDSettings::HTTPMaxResourceBodyLength() {
    return Setting("rest!http_max_resource_body_length", kDefaultHTTPMaxResourceBodyLength);
}
unsigned ConfigDSettings::HTTPCompressMin() {
    return Setting("rest!http_compress_min", kDefaultHTTPCompressMin);
}
unsigned ConfigDSettings::HTTPKeepAliveTimeout() {
    return Setting("rest!http_keep_alive_timeout", kDefaultHTTPKeepAliveTimeout);
}
unsigned ConfigDSettings::AuthTimeout() {
    return Setting("rest!auth_timeout", kDefaultAuthTimeout);
}
unsigned ConfigDSettings::HTTPSessionTimeout() {
    return Setting("rest!http_session_timeout", kDefaultHTTPSessionTimeout);
}

bool ConfigDSettings::AuditViaEventd() {
    const ConfigFile* f = SettingsFile();
    return f && f->GetBoolean("auditlog!via_eventd");
}

bool ConfigDSettings::AuditViaSyslog() {
    const ConfigFile* f = SettingsFile();
    return f && f->GetBoolean("auditlog!via_syslog");
}

std::vector<std::string> ConfigDSettings::ControlAllow() {
    const ConfigFile* f = SecurityFile();
    return f ? f->GetList("controlallow") : std::vector<std::string>{};
}

bool ConfigDSettings::AllowUpdate() {
    const ConfigFile* f = LocalTMFile();
    return f ? f->GetBoolean("allow_update") : true;
}

unsigned ConfigDSettings::RestPort() {
    const ConfigFile* f = LocalTMFile();
    return f ? f->GetUInt("rest!port") : kDefaultRestPort;
}

std::vector<std::string> ConfigDSettings::RestBindIPs() {
    const ConfigFile* f = LocalTMFile();
    return f ? f->GetList("rest!bindips") : std::vector<std::string>{"*"};
}

}  // namespace vorn
