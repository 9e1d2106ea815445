/*
 * Scans sections and runs the registry that holds them. A section joins its registry when
 * constructed and leaves it when destroyed, and keys join the section through AddKey.
 * CheckForNewConfig resolves the path, lists the directory or takes the single file, and passes
 * each entry to CheckFile, which examines, reads and parses changed files into new ConfigFile
 * objects. It then drops files not seen in this scan, sorts the collected changes by name and
 * calls the notify function. The registry scans every section in turn and logs new parse errors.
 */
#include "foundation/config_section.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/config_key.h"
#include "foundation/fatal.h"
#include "foundation/file_io.h"
#include "foundation/log.h"

namespace vorn {

namespace {

constexpr std::string_view kHomeVariable = "$VORNHOME";

// Expands only a location that starts with "$VORNHOME", and only when the variable is set. A
// trailing "/" on the root is dropped unless the root is "/" itself: VORNHOME="/opt/v/" and
// "$VORNHOME/brix" give "/opt/v/brix".
std::string ExpandLocation(std::string_view location) {
    if (location.substr(0, kHomeVariable.size()) != kHomeVariable) return std::string(location);
    const char* home = getenv("VORNHOME");
    if (!home) return std::string(location);
    std::string root(home);
    if (root.size() > 1 && root.back() == '/') root.pop_back();
    return root + std::string(location.substr(kHomeVariable.size()));
}

// Without any "/" the whole path is the name.
std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

// Sections are appended in construction order, to the default registry when none is given; Init
// sorts them later.
ConfigSection::ConfigSection(std::string_view name, int order, ConfigNotify notify, bool dirflag,
                             bool ignoreUnknown, ConfigRegistry* registry)
    : name_(name),
      order_(order),
      notify_(std::move(notify)),
      dirflag_(dirflag),
      ignoreUnknown_(ignoreUnknown),
      registry_(registry ? registry : &ConfigRegistry::Default()) {
    registry_->sections_.push_back(this);
}

ConfigSection::~ConfigSection() {
    // Clearing each key's back pointer stops keys destroyed later from calling RemoveKey on this
    // section.
    for (auto& [kname, key] : keys_) key->section_ = nullptr;
    // A registry destroyed first has already set registry_ to null.
    if (registry_) {
        auto& list = registry_->sections_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

void ConfigSection::Init(ConfigRegistry* registry) {
    auto& list = (registry ? *registry : ConfigRegistry::Default()).sections_;
    // stable_sort keeps construction order among sections with equal order numbers.
    std::stable_sort(list.begin(), list.end(), [](const ConfigSection* a, const ConfigSection* b) {
        return a->order_ < b->order_;
    });
}

void ConfigSection::AddKey(ConfigKey* key) {
    if (!keys_.emplace(key->Name(), key).second)
        VORN_FATAL("Configuration key '" + key->Name() + "' declared twice in section '" + name_ +
                   "'");
}

void ConfigSection::RemoveKey(ConfigKey* key) {
    auto it = keys_.find(key->Name());
    // The entry is erased only when it is this key's own, so another key registered under the same
    // name stays.
    if (it != keys_.end() && it->second == key) keys_.erase(it);
}

const ConfigKey* ConfigSection::FindKey(std::string_view name) const {
    auto it = keys_.find(name);
    return it == keys_.end() ? nullptr : it->second;
}

const ConfigFile* ConfigSection::GetFile(std::string_view name) const {
    auto it = files_.find(name);
    return it == files_.end() ? nullptr : it->second.get();
}

// With location "/opt/v/brix": name "users" gives "/opt/v/brix/conf/users", "db/hosts" gives
// "/opt/v/brix/db/hosts", and "/etc/x" gives "/etc/x".
std::string ConfigSection::Path(std::string_view location) const {
    if (!name_.empty() && name_[0] == '/') return name_;
    std::string path(location);
    if (!path.empty() && path.back() != '/') path += '/';
    if (name_.find('/') == std::string::npos) path += "conf/";
    return path + name_;
}

void ConfigSection::LogNoDupes(const std::string& text, std::string_view tag) {
    // A text already logged by the previous scan is not logged again, but it is still recorded for
    // this scan, so it stays quiet while the problem lasts. It is logged again once a scan has
    // passed without it.
    bool repeat = nodupes_previous_.count(text) != 0;
    nodupes_current_.insert(text);
    if (!repeat) Error(WARN, text, "conferror", tag);
}

void ConfigSection::CheckFile(const std::string& path, const std::string& name, time_t prevscan,
                              std::set<std::string>& seen, std::vector<Change>& changes) {
    auto it = files_.find(name);
    ConfigFile* current = it == files_.end() ? nullptr : it->second.get();

    struct stat st;
    // lstat comes first so that a dangling link can be told apart from a missing file.
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return;  // gone: dropped by the caller
        // For any other failure the name is marked seen, so the last good version is kept.
        LogNoDupes("Failed to access " + path, "confexamerr");
        seen.insert(name);
        return;
    }
    // The target of a link is examined with stat; if that fails, the name is still marked seen and
    // the old version is kept.
    if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            LogNoDupes("Soft link " + path + " points to a non-existing file", "confexamerr");
        else
            LogNoDupes("Error examining file " + path, "confexamerr");
        seen.insert(name);
        return;
    }
    // Directories, devices and the like are not marked seen, so a loaded file replaced by one is
    // dropped as removed.
    if (!S_ISREG(st.st_mode)) return;
    seen.insert(name);

    // Modification times are compared in whole seconds by the rule below: a
    // file written in the same second as the previous scan may carry the
    // time that scan recorded, so it is read again until a later scan has
    // passed.
    if (current && current->Size() == st.st_size && SameTime(current->ModTime(), st.st_mtim) &&
        st.st_mtim.tv_sec < prevscan - 1)
        return;

    // Non-blocking and regular files only: a file swapped for a FIFO since
    // it was examined must not block the scan.
    std::string text;
    // The name is already marked seen, so after a read failure the previous version stays loaded.
    if (ReadWholeFile(path, text, {.regular_only = true}) != 0) {
        LogNoDupes("Error reading " + path, "confreaderr");
        return;
    }
    // If only the size or time changed and the text is identical, the recorded stat is refreshed
    // without reparsing or notifying.
    if (current && current->Text() == text) {
        current->SetStat(st.st_size, st.st_mtim);
        return;
    }

    // A new ConfigFile is built rather than reparsing the current one, so the notify function can
    // compare both versions.
    auto file = std::make_unique<ConfigFile>(this, name, std::move(text));
    file->SetStat(st.st_size, st.st_mtim);
    // Errors are recorded now and logged later by LogNewErrors.
    file->Parse(true);
    if (current)
        Error(INFO, "Configuration file modified", "confmod");
    else
        Error(INFO, "Configuration file added", "confadd");

    // The replaced version moves into the Change and stays alive until `changes` is destroyed,
    // after the notify calls.
    Change change{nullptr, file.get()};
    if (current) {
        change.old = std::move(it->second);
        it->second = std::move(file);
    } else {
        files_.emplace(name, std::move(file));
    }
    changes.push_back(std::move(change));
}

int ConfigSection::CheckForNewConfig(std::string_view location) {
    // An empty location falls back to the registry's location, and $VORNHOME is then expanded.
    std::string root =
        ExpandLocation(location.empty() && registry_ ? registry_->configlocation : location);
    std::string path = Path(root);
    // prevscan is the start time of the previous scan. An unchanged file is skipped only if its
    // mtime is below prevscan - 1: with prevscan 1000, an mtime of 998 is skipped and 999 is read
    // again.
    time_t prevscan = lastscan_;
    lastscan_ = time(nullptr);

    std::set<std::string> seen;
    std::vector<Change> changes;
    struct stat st;
    // A directory scan needs dirflag and a directory on disk; any other case, including a regular
    // file under dirflag, scans a single file.
    if (dirflag_ && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        int failure = 0;
        if (DIR* dir = opendir(path.c_str())) {
            // readdir returns null both at the end and on error, so errno is reset before each
            // call to tell the two apart.
            errno = 0;
            while (struct dirent* entry = readdir(dir)) {
                // Skips every entry that starts with ".", which includes "." and "..".
                if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
                errno = 0;
            }
            failure = errno;
            closedir(dir);
        } else {
            failure = errno;
        }
        if (failure) {
            LogNoDupes("Cannot read configuration section '" + name_ + "': " + strerror(failure),
                       "confdirerr");
            // Nothing is known about the directory: keep every file.
            for (const auto& [fname, file] : files_) seen.insert(fname);
        } else {
            // Sorting makes the order of reads and log lines the same from scan to scan.
            std::sort(names.begin(), names.end());
            for (const auto& entry : names)
                CheckFile(path + "/" + entry, entry, prevscan, seen, changes);
        }
    } else {
        // A single-file section keys its file by the last component of its path.
        CheckFile(path, BaseName(path), prevscan, seen, changes);
    }

    // Each loaded file not marked seen in this scan is removed; its old version goes into a Change
    // whose `now` is null.
    for (auto it = files_.begin(); it != files_.end();) {
        if (seen.count(it->first)) {
            ++it;
            continue;
        }
        changes.push_back({std::move(it->second), nullptr});
        it = files_.erase(it);
    }
    // The moved-from set is cleared so this scan's texts become the only suppression list for the
    // next scan.
    nodupes_previous_ = std::move(nodupes_current_);
    nodupes_current_.clear();

    // Removals are sorted by their old file's name; names are unique within one scan, so the order
    // is total.
    std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
        return (a.now ? a.now->Name() : a.old->Name()) < (b.now ? b.now->Name() : b.old->Name());
    });
    if (notify_) {
        for (const Change& c : changes) notify_(*this, c.now, c.old.get());
    }
    return static_cast<int>(changes.size());
}

// Marks are kept per ConfigFile, and a changed file gets a new ConfigFile with reported_ false, so
// its errors are returned again. Without `onlynew`, no marks are read or set.
int ConfigSection::ReportErrors(std::string& out, bool onlynew) {
    int count = 0;
    for (auto& [fname, file] : files_) {
        if (onlynew && file->reported_) continue;
        for (const ConfigParseError& e : file->errors_) {
            out += fname + ": " + e.text + "\n";
            ++count;
        }
        if (onlynew) file->reported_ = true;
    }
    return count;
}

// As with ReportErrors, a reparsed file is a new object and is logged again.
void ConfigSection::LogNewErrors() {
    for (auto& [fname, file] : files_) {
        if (file->logged_) continue;
        for (const ConfigParseError& e : file->errors_) Error(WARN, e.text, "conferror", e.tag);
        file->logged_ = true;
    }
}

ConfigRegistry::~ConfigRegistry() {
    // Clearing each section's back pointer stops sections destroyed later from editing this
    // registry's list.
    for (ConfigSection* s : sections_) s->registry_ = nullptr;
}

ConfigRegistry& ConfigRegistry::Default() {
    // A function-local static, created on first use.
    static ConfigRegistry registry;
    return registry;
}

int ConfigRegistry::SetLocation(std::string_view location) {
    // On refusal, both configlocation and previouslocation stay unchanged.
    if (validatelocation && !validatelocation(location)) return -1;
    previouslocation = std::move(configlocation);
    configlocation = std::string(location);
    return 0;
}

int ConfigRegistry::CheckForNewConfig() {
    int changes = 0;
    // Sections run in the vector's order, which is ascending by order number only after
    // ConfigSection::Init.
    for (ConfigSection* s : sections_) {
        changes += s->CheckForNewConfig(configlocation);
        s->LogNewErrors();
    }
    // globalnotify runs at most once per call, after every section has been scanned and logged.
    if (changes && globalnotify) globalnotify();
    return changes;
}

}  // namespace vorn
