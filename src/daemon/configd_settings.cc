/*
 * Keeps the daemon's configuration keys in one global record that is created on first use. Declare
 * sets up two sections: the global settings file and the traffic managers' files. It gives each
 * key a default and then calls ConfigSection::Init. Scan reloads both sections from disk, and the
 * change callbacks keep the cached fd limit up to date and may set ConfigD::stop_requested. Each
 * accessor reads the current file, or falls back to the declared default when nothing is declared
 * or loaded.
 */
#include "daemon/configd_settings.h"

#include <memory>

#include "daemon/configd.h"
#include "foundation/log.h"
#include "storage/config_key.h"
#include "storage/config_section.h"

namespace vorn {
namespace {

// Defaults used both when the keys are declared and by the accessors whenever no file is loaded,
// so both paths give the same answer.
constexpr unsigned kDefaultMaxFDs = 1048576;
constexpr unsigned kMinMaxFDs = 100;
constexpr unsigned kDefaultRestPort = 9070;
constexpr unsigned kDefaultBlockForFutureMax = 4;

struct Declared {
    std::unique_ptr<ConfigSection> settings, tms;
    std::vector<std::unique_ptr<ConfigKey>> keys;
    std::string tm_name;
    unsigned maxfds = kDefaultMaxFDs;
    unsigned started_maxfds = 0;
    int block_override = -1;
};
// Stays null until Declare or SetBlockForFutureMax, and every reader checks it first.
Declared* g = nullptr;

const ConfigFile* SettingsFile() {
    return g ? g->settings->GetFile("settings.cfg") : nullptr;
}
const ConfigFile* LocalTMFile() {
    // An empty tm_name, set by nothing or by SetLocalTMName(""), makes every local-TM accessor
    // return its default.
    return g && !g->tm_name.empty() ? g->tms->GetFile(g->tm_name) : nullptr;
}

// A key counts as changed when it differs from the old version, or when
// the file itself came or went.
bool KeyChanged(const ConfigFile* now, const ConfigFile* old, std::string_view key) {
    // On a first load `old` is null, so every key counts as changed and a too-low value is
    // reported once; after that it is reported only when the key's value differs.
    return !now || !old || now->Changed(key, old);
}

void SettingsChanged(ConfigSection&, const ConfigFile* now, const ConfigFile* old) {
    if (!now) return;
    unsigned v = now->GetUInt("rest!maxfds");
    // For example, a configured 50 logs the error and stores 100 in g->maxfds.
    if (v < kMinMaxFDs) {
        if (KeyChanged(now, old, "rest!maxfds"))
            Error(SERIOUS, "REST API maxfds too low, raising to 100", "restmaxfdstoolow");
        v = kMinMaxFDs;
    }
    g->maxfds = v;
    // Only in phase 2 do changes act: turning REST off requests a stop, and an fd limit that
    // differs from started_maxfds just warns.
    if (ConfigD::Phase() == 2) {
        if (!now->GetBoolean("rest!enabled")) ConfigD::stop_requested = 1;
        if (g->maxfds != g->started_maxfds && KeyChanged(now, old, "rest!maxfds"))
            Error(WARN, "The REST API must be restarted to apply the new maximum FD limit.",
                  "restrequiresrestart");
    }
}

void TMsChanged(ConfigSection&, const ConfigFile* now, const ConfigFile*) {
    // Changes to other members' files are ignored; only the file named by SetLocalTMName matters.
    if (!now || now->Name() != g->tm_name) return;
    if (ConfigD::Phase() == 2 && !now->GetBoolean("allow_update")) ConfigD::stop_requested = 1;
}

// Keys are owned by g->keys so they live as long as the sections they were registered with.
template <typename K, typename... A>
void Key(ConfigSection& s, std::string_view name, A&&... def) {
    g->keys.push_back(std::make_unique<K>(s, name, std::forward<A>(def)...));
}

}  // namespace

void ConfigDSettings::Declare() {
    // Repeated calls do nothing, so SetBlockForFutureMax may call this freely.
    if (g) return;
    g = new Declared;
    g->settings = std::make_unique<ConfigSection>("settings.cfg", 30, SettingsChanged, true, true);
    g->tms = std::make_unique<ConfigSection>("brixs", 40, TMsChanged, true, true);
    ConfigSection& s = *g->settings;
    Key<UIntConfigKey>(s, "rest!maxfds", kDefaultMaxFDs);
    Key<BooleanConfigKey>(s, "rest!enabled", true);
    Key<BooleanConfigKey>(s, "config!storage_shared", false);
    Key<UIntConfigKey>(s, "rest!block_for_future_max", kDefaultBlockForFutureMax);
    Key<StringConfigKey>(s, "log!log_file", "");
    ConfigSection& t = *g->tms;
    Key<BooleanConfigKey>(t, "allow_update", true);
    Key<UIntConfigKey>(t, "rest!port", kDefaultRestPort);
    Key<ListConfigKey>(t, "rest!bindips", std::vector<std::string>{"*"});
    ConfigSection::Init();
}

void ConfigDSettings::Scan(const std::string& confdir) {
    if (!g) return;
    // Sections are named relative to the directory above conf/.
    std::string location = confdir.substr(0, confdir.rfind('/'));
    g->settings->CheckForNewConfig(location);
    g->tms->CheckForNewConfig(location);
    g->settings->LogNewErrors();
    g->tms->LogNewErrors();
    // Records the limit from the first scan only, as the baseline for the restart warning.
    if (g->started_maxfds == 0) g->started_maxfds = g->maxfds;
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
    // The default of -1 means no override; any non-negative value set by SetBlockForFutureMax wins
    // over the file.
    if (g && g->block_override >= 0) return g->block_override;
    const ConfigFile* f = SettingsFile();
    return f ? int(f->GetUInt("rest!block_for_future_max")) : int(kDefaultBlockForFutureMax);
}

void ConfigDSettings::SetBlockForFutureMax(int seconds) {
    Declare();
    g->block_override = seconds;
}

std::string ConfigDSettings::LogFile() {
    const ConfigFile* f = SettingsFile();
    return f ? f->GetString("log!log_file") : std::string();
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
