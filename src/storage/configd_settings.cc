/*
 * Gives typed, read-only access to the daemon's settings, which live in three watched
 * configuration files: the global settings file, the local traffic manager's file and the security
 * file. Each setting is a row of a table generated from VORN_CONFIGD_SETTINGS, and its default
 * comes from the file's schema or from the row. Declare must run first: it creates the sections
 * and keys and resolves every default, and Scan then loads the files. A read returns the loaded
 * file's value or else the default. When a file changes, the section callbacks refresh the cached
 * snapshot and then call the reaction registered for that file.
 */
#include "storage/configd_settings.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include "foundation/config_key.h"
#include "foundation/config_section.h"
#include "foundation/config_value.h"
#include "foundation/fatal.h"
#include "foundation/log.h"
#include "foundation/rest_error.h"
#include "foundation/value_codec.h"
#include "resource/property_metadata.h"
#include "resource/resource_property_encoder.h"
#include "schema/resource_global_settings.h"
#include "schema/resource_security_settings.h"
#include "schema/resource_traffic_manager.h"

namespace vorn {
namespace {

constexpr SettingRow kRows[] = {
#define VORN_SETTING_ROW(name, kind, key, file, reaction, def) \
    {Setting::k##name,                                         \
     key,                                                      \
     SettingKind::k##kind,                                     \
     SettingFile::k##file,                                     \
     SettingReaction::k##reaction,                             \
     def},
    VORN_CONFIGD_SETTINGS(VORN_SETTING_ROW)
#undef VORN_SETTING_ROW
};
// Row i describes Setting(i), so Row() and the Defaults arrays are indexed by the enum value with
// no search.
constexpr size_t kRowCount = std::size(kRows);

constexpr bool RowsInSettingOrder() {
    for (size_t i = 0; i < kRowCount; ++i)
        if (size_t(kRows[i].setting) != i) return false;
    return true;
}
static_assert(RowsInSettingOrder(), "row i must describe Setting(i)");

// MaxFDs never reports less than this; a configured value below it is raised to it.
constexpr unsigned kMinMaxFDs = 100;

// The schema's default of `meta` as a file would store it; the empty text
// for a property without one (such a key is simply not written).
std::string StoredDefault(const PropertyMetadata& meta) {
    RestErrorInfoStore errors;
    std::unique_ptr<ResourceProperty> value = meta.CreateDefault(errors);
    std::string text;
    if (value) ConfigFileEncoder::EncodeProperty(*value, &meta, text);
    return text;
}

// `text` read as a key of `kind` reads it from a file; null when it does not
// read. Unlike a file, a default may be empty: the empty string or list.
std::unique_ptr<ConfigValue> ReadAs(SettingKind kind, std::string_view text) {
    // UInt rejects empty text, a leading '-', and anything outside 0..4294967295, so "-0" and
    // "4294967296" both yield null. String accepts any text, so a string default can never fail
    // here.
    switch (kind) {
        case SettingKind::kUInt: {
            int64_t v;
            if (text.empty() || text[0] == '-' || !ParseConfigInteger(text, v) || v < 0 ||
                v > std::numeric_limits<uint32_t>::max())
                return nullptr;
            return std::make_unique<UIntConfigValue>(uint32_t(v));
        }
        case SettingKind::kBoolean: {
            bool v;
            if (!ParseConfigBoolean(text, v)) return nullptr;
            return std::make_unique<BooleanConfigValue>(v);
        }
        case SettingKind::kString:
            return std::make_unique<StringConfigValue>(std::string(text));
        case SettingKind::kList:
            // Empty text is taken as the empty list here and not passed to FromText.
            if (text.empty()) return std::make_unique<ListConfigValue>(std::vector<std::string>{});
            return ListConfigValue::FromText(text);
    }
    return nullptr;
}

struct Defaults {
    std::array<std::string, kRowCount> text;
    std::array<std::unique_ptr<ConfigValue>, kRowCount> value;
};

// Resolves every row's default once. A row that disagrees with the schemas
// is a fault of the build, not of the installation: it is fatal.
const Defaults& AllDefaults() {
    // The Defaults are built once, on the first call, and never freed, so references returned by
    // Default stay valid for the life of the process.
    static const Defaults* defaults = [] {
        auto* d = new Defaults;
        for (size_t i = 0; i < kRowCount; ++i) {
            const SettingRow& row = kRows[i];
            const PropertyMetadata* meta =
                ConfigDSettings::SchemaOf(row.file)->GetPropertyByStorage(row.key);
            if (meta && row.default_text)
                VORN_FATAL("Setting '" + std::string(row.key) +
                           "' is declared by its schema and must take the schema's default");
            if (!meta && !row.default_text)
                VORN_FATAL("Setting '" + std::string(row.key) +
                           "' is declared by no schema and has no default");
            // A schema property with no default gives empty text, which the check below makes
            // fatal for a UInt or Boolean row.
            d->text[i] = meta ? StoredDefault(*meta) : std::string(row.default_text);
            d->value[i] = ReadAs(row.kind, d->text[i]);
            if (!d->value[i])
                VORN_FATAL("The default '" + d->text[i] + "' of setting '" + std::string(row.key) +
                           "' does not read as its kind");
        }
        return d;
    }();
    return *defaults;
}

struct Declared {
    std::unique_ptr<ConfigSection> settings, tms, security;
    std::vector<std::unique_ptr<ConfigKey>> keys;
    std::string tm_name;
    unsigned maxfds = 0;
    // Stays -1 until SetBlockForFutureMax stores a value; BlockForFutureMax uses the stored value
    // only when it is 0 or more.
    int block_override = -1;
    ConfigDSettings::Reaction on_settings = nullptr, on_tm = nullptr, on_security = nullptr;
};
// Null until Declare; every function that can run earlier checks it.
Declared* g = nullptr;

// Only Declare calls this, after g is set, so g is not checked here.
ConfigSection* SectionOf(SettingFile file) {
    switch (file) {
        case SettingFile::kGlobal:
            return g->settings.get();
        case SettingFile::kLocalTM:
            return g->tms.get();
        case SettingFile::kSecurity:
            return g->security.get();
    }
    return nullptr;
}

// The loaded file that holds the settings of `file`, or null.
const ConfigFile* FileOf(SettingFile file) {
    if (!g) return nullptr;
    switch (file) {
        case SettingFile::kGlobal:
            return g->settings->GetFile("settings.cfg");
        case SettingFile::kLocalTM:
            // Until SetLocalTMName gives a name, the local traffic manager file reads as absent
            // and its settings take their defaults.
            return g->tm_name.empty() ? nullptr : g->tms->GetFile(g->tm_name);
        case SettingFile::kSecurity:
            return g->security->GetFile("security");
    }
    return nullptr;
}

// The value in force of a row read as `kind`.
const ConfigValue& Value(Setting setting, SettingKind kind) {
    const SettingRow& row = ConfigDSettings::Row(setting);
    // A getter of the wrong kind is fatal rather than a bad static_cast of the value.
    if (row.kind != kind) VORN_FATAL("Setting '" + std::string(row.key) + "' read as another kind");
    const ConfigFile* f = FileOf(row.file);
    const ConfigValue* v = f ? f->GetValue(row.key) : nullptr;
    // A missing file or a missing key both fall back to the resolved default.
    return v ? *v : ConfigDSettings::Default(setting);
}

std::unique_ptr<ConfigKey> MakeKey(ConfigSection& s, const SettingRow& row,
                                   const ConfigValue& def) {
    switch (row.kind) {
        case SettingKind::kUInt:
            // The static_cast matches the row's kind because ReadAs built the default as that
            // kind.
            return std::make_unique<UIntConfigKey>(
                s, row.key, static_cast<const UIntConfigValue&>(def).Value());
        case SettingKind::kBoolean:
            return std::make_unique<BooleanConfigKey>(
                s, row.key, static_cast<const BooleanConfigValue&>(def).Value());
        case SettingKind::kString:
            return std::make_unique<StringConfigKey>(
                s, row.key, static_cast<const StringConfigValue&>(def).Value());
        case SettingKind::kList:
            return std::make_unique<ListConfigKey>(
                s, row.key, static_cast<const ListConfigValue&>(def).Value());
    }
    return nullptr;
}

// The change being reported to a reaction: a key counts as changed when it
// differs from the old version, or when the file itself came or went.
const ConfigFile* g_now = nullptr;
// Set only while a reaction runs inside Report, because ChangedInReport is passed as a plain
// function and has no other way to see the two versions.
const ConfigFile* g_old = nullptr;
bool ChangedInReport(std::string_view key) {
    return !g_now || !g_old || g_now->Changed(key, g_old);
}

DaemonSettings& CurrentSnapshot() {
    static DaemonSettings current = ConfigDSettings::Snapshot();
    return current;
}

void Report(const ConfigFile* now, const ConfigFile* old, ConfigDSettings::Reaction reaction) {
    // The snapshot is refreshed before the reaction runs, so a reaction that reads Current() sees
    // the new values.
    CurrentSnapshot() = ConfigDSettings::Snapshot();
    if (!reaction) return;
    g_now = now;
    g_old = old;
    reaction(ChangedInReport);
    g_now = g_old = nullptr;
}

void SettingsChanged(ConfigSection&, const ConfigFile* now, const ConfigFile* old) {
    if (now) {
        const std::string_view key = ConfigDSettings::Row(Setting::kConfiguredMaxFDs).key;
        unsigned v = ConfigDSettings::ConfiguredMaxFDs();
        // For example, a configured 50 is logged and stored as 100. The error is logged only when
        // the file is new or the key changed, not on every rescan that leaves 50 in place.
        if (v < kMinMaxFDs) {
            if (!old || now->Changed(key, old))
                Error(SERIOUS, "REST API maxfds too low, raising to 100", "restmaxfdstoolow");
            v = kMinMaxFDs;
        }
        // When the file is removed (now is null), maxfds keeps its last value.
        g->maxfds = v;
    }
    Report(now, old, g->on_settings);
}

void TMsChanged(ConfigSection&, const ConfigFile* now, const ConfigFile* old) {
    // On removal only `old` is set, so the name is taken from whichever version exists. Files of
    // other traffic managers are ignored.
    const ConfigFile* f = now ? now : old;
    if (f && f->Name() == g->tm_name) Report(now, old, g->on_tm);
}

void SecurityChanged(ConfigSection&, const ConfigFile* now, const ConfigFile* old) {
    Report(now, old, g->on_security);
}

}  // namespace

const ConfigMetadata* ConfigDSettings::SchemaOf(SettingFile file) {
    switch (file) {
        case SettingFile::kGlobal:
            return ResourceGlobalSettings::GetConfigMetadataStatic();
        case SettingFile::kLocalTM:
            return ResourceTrafficManager::GetConfigMetadataStatic();
        case SettingFile::kSecurity:
            return ResourceSecuritySettings::GetConfigMetadataStatic();
    }
    return nullptr;
}

std::span<const SettingRow> ConfigDSettings::Rows() {
    return kRows;
}

const SettingRow& ConfigDSettings::Row(Setting setting) {
    return kRows[size_t(setting)];
}

std::string ConfigDSettings::DefaultText(Setting setting) {
    return AllDefaults().text[size_t(setting)];
}

const ConfigValue& ConfigDSettings::Default(Setting setting) {
    return *AllDefaults().value[size_t(setting)];
}

void ConfigDSettings::Declare() {
    // Repeated calls do nothing, so SetReactions and SetBlockForFutureMax can call this safely.
    if (g) return;
    g = new Declared;
    g->settings = std::make_unique<ConfigSection>("settings.cfg", 30, SettingsChanged, true, true);
    g->tms = std::make_unique<ConfigSection>("brixs", 40, TMsChanged, true, true);
    g->security = std::make_unique<ConfigSection>("security", 50, SecurityChanged, true, true);
    for (const SettingRow& row : kRows)
        g->keys.push_back(MakeKey(*SectionOf(row.file), row, Default(row.setting)));
    // No file is loaded yet, so this is the default raised to at least 100.
    g->maxfds = std::max(GetUInt(Setting::kConfiguredMaxFDs), kMinMaxFDs);
    ConfigSection::Init();
}

void ConfigDSettings::SetReactions(Reaction settings, Reaction local_tm, Reaction security) {
    Declare();
    g->on_settings = settings;
    g->on_tm = local_tm;
    g->on_security = security;
}

// Returns true if any row of the given reaction class has a key that the callback reports as
// changed; false when no row has that class.
bool ConfigDSettings::Changed(KeyChanged changed, SettingReaction reaction) {
    for (const SettingRow& row : kRows)
        if (row.reaction == reaction && changed(row.key)) return true;
    return false;
}

void ConfigDSettings::Scan(const std::string& confdir) {
    if (!g) return;
    // Sections are named relative to the directory above conf/.
    std::string location = confdir.substr(0, confdir.rfind('/'));
    for (ConfigSection* s : {g->settings.get(), g->tms.get(), g->security.get()}) {
        s->CheckForNewConfig(location);
        s->LogNewErrors();
    }
    // Rebuilt after all three sections are checked, even when no callback ran.
    CurrentSnapshot() = Snapshot();
}

const DaemonSettings& ConfigDSettings::Current() {
    return CurrentSnapshot();
}

void ConfigDSettings::SetLocalTMName(const std::string& name) {
    // Before Declare the name is dropped. The file is looked up by this name on every read, so no
    // rescan is needed.
    if (g) g->tm_name = name;
}

bool ConfigDSettings::SettingsLoaded() {
    return FileOf(SettingFile::kGlobal) != nullptr;
}
const ConfigFile* ConfigDSettings::LocalTMFile() {
    return FileOf(SettingFile::kLocalTM);
}

unsigned ConfigDSettings::GetUInt(Setting setting) {
    return static_cast<const UIntConfigValue&>(Value(setting, SettingKind::kUInt)).Value();
}
bool ConfigDSettings::GetBoolean(Setting setting) {
    return static_cast<const BooleanConfigValue&>(Value(setting, SettingKind::kBoolean)).Value();
}
std::string ConfigDSettings::GetString(Setting setting) {
    return static_cast<const StringConfigValue&>(Value(setting, SettingKind::kString)).Value();
}
std::vector<std::string> ConfigDSettings::GetList(Setting setting) {
    return static_cast<const ListConfigValue&>(Value(setting, SettingKind::kList)).Value();
}

unsigned ConfigDSettings::MaxFDs() {
    // Before Declare no file can be loaded, so this is the default raised to at least 100.
    return g ? g->maxfds : std::max(ConfiguredMaxFDs(), kMinMaxFDs);
}

DaemonSettings ConfigDSettings::Snapshot() {
    DaemonSettings s;
// Each DaemonSettings field has the row's name and is filled by the getter for the row's kind.
#define VORN_SETTING_READ(name, kind, ...) s.name = Get##kind(Setting::k##name);
    VORN_CONFIGD_SETTINGS(VORN_SETTING_READ)
#undef VORN_SETTING_READ
    return s;
}

int ConfigDSettings::BlockForFutureMax() {
    if (g && g->block_override >= 0) return g->block_override;
    return int(ConfiguredBlockForFutureMax());
}

void ConfigDSettings::SetBlockForFutureMax(int seconds) {
    Declare();
    // A negative value leaves the override unused, so the configured value applies again.
    g->block_override = seconds;
}

}  // namespace vorn
