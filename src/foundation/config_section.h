// Configuration sections: a file, or a directory of files, of one kind under
// the configuration location, watched for change. A section declares its
// keys (ConfigKey), loads each file into a ConfigFile, and on every scan
// re-reads what changed and tells its owner through the notify function.
//
// Sections belong to a ConfigRegistry (by default the process-wide one),
// which keeps them in processing order and holds the configuration
// location. Tests create their own registry so that nothing is shared.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/config_file.h"

namespace vorn {

class ConfigKey;
class ConfigRegistry;
class ConfigSection;

// Called once per file added (`oldfile` null), changed, or removed
// (`newfile` null). Both versions stay alive for the duration of the call,
// so ConfigFile::Changed(key, oldfile) can be asked.
using ConfigNotify = std::function<void(ConfigSection& section, const ConfigFile* newfile,
                                        const ConfigFile* oldfile)>;

class ConfigSection {
  public:
    // Section names are relative to this; "$VORNHOME" at the start of a
    // location stands for the installation root taken from the environment.
    static constexpr std::string_view DEFAULT_LOCATION = "$VORNHOME/brix";

    // `name` is a path relative to the configuration location; a name
    // without "/" means "conf/" + name. With `dirflag` set the path may be a
    // directory, whose entries (except those starting with ".") are the
    // section's files, or a single regular file, whichever is on disk;
    // without it the path is always a single file. With `ignoreUnknown` set,
    // keys that are not declared are skipped without an error.
    ConfigSection(std::string_view name, int order, ConfigNotify notify, bool dirflag,
                  bool ignoreUnknown, ConfigRegistry* registry = nullptr);
    ~ConfigSection();
    ConfigSection(const ConfigSection&) = delete;
    ConfigSection& operator=(const ConfigSection&) = delete;

    // Sorts the registry's sections by ascending order number; called once
    // after all sections are declared.
    static void Init(ConfigRegistry* registry = nullptr);

    // Scans the section's file or directory under `location` (empty: the
    // registry's location) now. New and changed files are read and parsed,
    // vanished ones dropped, and the notify function is called for each,
    // in file-name order, after the section's table is up to date. A file
    // that exists but cannot be examined or read keeps its last good
    // version. Parse errors are recorded, not logged: see LogNewErrors.
    // Returns the number of files added, changed or removed.
    int CheckForNewConfig(std::string_view location = {});

    // Appends one line "<file name>: <error text>" per parse error of the
    // section's files, in file-name order, and returns how many were added.
    // With `onlynew` set, files whose errors an earlier call with `onlynew`
    // already returned are left out.
    int ReportErrors(std::string& out, bool onlynew);
    // Logs the parse errors of every file not logged before (level WARN,
    // tags "conferror" and the error's own tag).
    void LogNewErrors();

    const std::string& Name() const { return name_; }
    // The section's file or directory under `location` (no "$VORNHOME"
    // expansion).
    std::string Path(std::string_view location) const;
    int Order() const { return order_; }
    bool DirFlag() const { return dirflag_; }
    bool IgnoreUnknown() const { return ignoreUnknown_; }
    // Time of the start of the last scan (0 before the first).
    time_t LastScan() const { return lastscan_; }

    const ConfigKey* FindKey(std::string_view name) const;
    const std::map<std::string, ConfigKey*, std::less<>>& Keys() const { return keys_; }

    // Loaded files by name: the directory entry name, or for a single-file
    // section the last component of its path.
    const ConfigFile* GetFile(std::string_view name) const;
    const std::map<std::string, std::unique_ptr<ConfigFile>, std::less<>>& Files() const {
        return files_;
    }

  private:
    friend class ConfigKey;
    friend class ConfigRegistry;
    struct Change {
        std::unique_ptr<ConfigFile> old;
        const ConfigFile* now;
    };

    void AddKey(ConfigKey* key);
    void RemoveKey(ConfigKey* key);
    void CheckFile(const std::string& path, const std::string& name, time_t prevscan,
                   std::set<std::string>& seen, std::vector<Change>& changes);
    // Logs a file-access error unless the same text was logged by the
    // previous scan of this section ("nodupes").
    void LogNoDupes(const std::string& text, std::string_view tag);

    std::string name_;
    int order_;
    ConfigNotify notify_;
    bool dirflag_;
    bool ignoreUnknown_;
    std::map<std::string, std::unique_ptr<ConfigFile>, std::less<>> files_;
    std::map<std::string, ConfigKey*, std::less<>> keys_;
    time_t lastscan_ = 0;
    ConfigRegistry* registry_;
    std::set<std::string> nodupes_previous_;
    std::set<std::string> nodupes_current_;
};

// The set of sections of a process and where their files live.
class ConfigRegistry {
  public:
    ConfigRegistry() = default;
    ~ConfigRegistry();
    ConfigRegistry(const ConfigRegistry&) = delete;
    ConfigRegistry& operator=(const ConfigRegistry&) = delete;

    // The registry that sections join when none is given.
    static ConfigRegistry& Default();

    // In ascending order once ConfigSection::Init has run.
    const std::vector<ConfigSection*>& Sections() const { return sections_; }

    // Moves to a new location after asking `validatelocation` (when set);
    // the old one is kept in `previouslocation`. Returns 0, or -1 when the
    // location was refused.
    int SetLocation(std::string_view location);

    // Scans every section in order at `configlocation`, logs their new parse
    // errors and, when anything changed, calls `globalnotify` once.
    // Returns the number of files added, changed or removed.
    int CheckForNewConfig();

    std::string configlocation{ConfigSection::DEFAULT_LOCATION};
    std::string previouslocation;
    std::function<void()> globalnotify;
    std::function<bool(std::string_view location)> validatelocation;

  private:
    friend class ConfigSection;
    std::vector<ConfigSection*> sections_;
};

}  // namespace vorn
