// One parsed configuration file of a ConfigSection: its raw text, the
// values of its declared keys, and the parse errors found in it.
//
// Line syntax: blank lines and lines whose first non-blank byte is "#" are
// skipped; any other line is "<key><blanks><value>", with blanks (bytes of
// value 32 or less) stripped from both ends of the line. A key "name@sub"
// stores the value under "sub" inside the glob key "name". When a key
// occurs twice, the later line wins.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/config_value.h"

namespace vorn {

class ConfigSection;

// One parse error: the line it was found on, the key as written (empty for
// a malformed line), its message tag and its text.
struct ConfigParseError {
    int line = 0;
    std::string key;
    std::string tag;
    std::string text;
};

class ConfigFile {
  public:
    // `section` supplies the declared keys and may be null (then every key
    // is unknown). Nothing is parsed until Parse() is called.
    ConfigFile(const ConfigSection* section, std::string name, std::string text);

    // Parses the raw text anew. Errors never stop parsing: the offending line
    // is skipped. When `report` is set they are recorded in Errors().
    void Parse(bool report);

    const std::string& Name() const { return name_; }
    const std::string& Text() const { return text_; }
    const ConfigSection* Section() const { return section_; }
    // False when a mandatory key is missing.
    bool Valid() const { return valid_; }
    const std::vector<ConfigParseError>& Errors() const { return errors_; }

    // Size and modification time recorded when the file was read.
    off_t Size() const { return size_; }
    const timespec& ModTime() const { return mtime_; }
    void SetStat(off_t size, const timespec& mtime) {
        size_ = size;
        mtime_ = mtime;
    }

    // The stored value of a key, else its declared default, else null (an
    // undeclared key, or a missing mandatory one). For a glob key the first
    // form gives the ConfigValueGlob (null when no entry is present) and the
    // second the entry for `sub` or the key's default.
    const ConfigValue* GetValue(std::string_view key) const;
    const ConfigValue* GetValue(std::string_view key, std::string_view sub) const;

    // Typed accessors over GetValue. When there is no value, or it is of
    // another kind, they answer 0, false, an empty string or an empty list.
    int32_t GetInt(std::string_view key) const;
    int32_t GetInt(std::string_view key, std::string_view sub) const;
    uint32_t GetUInt(std::string_view key) const;
    uint32_t GetUInt(std::string_view key, std::string_view sub) const;
    bool GetBoolean(std::string_view key) const;
    bool GetBoolean(std::string_view key, std::string_view sub) const;
    double GetDouble(std::string_view key) const;
    double GetDouble(std::string_view key, std::string_view sub) const;
    const std::string& GetString(std::string_view key) const;
    const std::string& GetString(std::string_view key, std::string_view sub) const;
    const std::vector<std::string>& GetList(std::string_view key) const;
    const std::vector<std::string>& GetList(std::string_view key, std::string_view sub) const;
    const ConfigValueGlob* GetGlob(std::string_view key) const;
    const ConfigValue* GetGlob(std::string_view key, std::string_view sub) const;

    // Whether the key's value here differs from that in `old`, an older
    // version of this file; defaults count as values, so writing a key with
    // its default value is no change. A null `old` stands for an absent file.
    bool Changed(std::string_view key, const ConfigFile* old) const;
    // Whether the key is written in this file (for a glob key without `sub`:
    // with any sub-name).
    bool KeyExists(std::string_view key) const;
    bool KeyExists(std::string_view key, std::string_view sub) const;
    // Whether the key is written in any file currently loaded in this
    // file's section (this one included).
    bool KeyExistsAnywhere(std::string_view key) const;
    // Whether the key was written in `old` and is no longer written here.
    bool KeyDeleted(std::string_view key, const ConfigFile* old) const;

  private:
    friend class ConfigSection;
    void Raise(bool report, int line, std::string_view key, std::string_view tag, std::string text);

    const ConfigSection* section_;
    std::string name_;
    std::string text_;
    std::map<std::string, std::unique_ptr<ConfigValue>, std::less<>> values_;
    std::vector<ConfigParseError> errors_;
    off_t size_ = 0;
    timespec mtime_{};
    bool valid_ = false;
    // Whether the errors were already logged / returned by ReportErrors.
    bool logged_ = false;
    bool reported_ = false;
};

}  // namespace vorn
