// Leaf validators of file names and of files on disk.
//
// The file checks confine a path to an allowed root: the path is
// canonicalised ("%vornhome%" expanded, "." and ".." flattened) and must lie
// under the root, and once it is known to exist its real path (symbolic
// links resolved) must lie under the root's real path too, so neither ".."
// nor a link can reach outside.
#pragma once

#include <string>
#include <string_view>

#include "resource/validator.h"

namespace vorn {

enum class Ternary { kUnset, kFalse, kTrue };

// A file name: no leading or trailing white space and no trailing '/'.
class FilenameValidator : public ValidatorBase {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
    // The file-name test; with `absolute_required` the name must also begin
    // with '/' or "%vornhome%".
    static bool IsValidFilename(std::string_view name, bool absolute_required);
};

// Every element of a list or set passes the file-name test. The message
// names the first element that does not.
class FilenameListValidator : public ValidatorBase {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
};

// The value names an existing regular file: the path checked is the
// prefix, the value and the suffix, confined to the directory the prefix
// names (no confinement without a prefix). The executable requirement, when
// set, demands or forbids execute permission.
class IsFileValidator : public ValidatorBase {
  public:
    void SetPathPrefix(std::string_view prefix) { prefix_ = prefix; }
    void SetPathSuffix(std::string_view suffix) { suffix_ = suffix; }
    void SetPathExecutable(Ternary executable) { executable_ = executable; }

    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;

    // "%vornhome%" at the start replaced by the installation root, then "."
    // and ".." flattened. Empty when the result would not be an absolute
    // path (or the root is unknown, or the text holds a NUL byte).
    static std::string CanonicalizePath(std::string_view path);

    // Checks `path` (already prefixed and suffixed) for the value `value`,
    // used in the messages. `root` is the allowed root as CanonicalizePath
    // gives it; empty means unconfined. True when the file is acceptable;
    // otherwise false with the error id and text.
    static bool IsValidFile(std::string_view value, std::string_view path, std::string_view root,
                            Ternary executable, std::string& id, std::string& text);

    // The allowed root for this validator's prefix, or empty when it has no
    // prefix. False when a prefix is set but names no usable directory: the
    // check then refuses every path rather than allow any.
    bool AllowedRoot(std::string& root) const;
    // The whole check of one value.
    bool CheckValue(std::string_view value, std::string& id, std::string& text) const;

  private:
    std::string prefix_;
    std::string suffix_;
    Ternary executable_ = Ternary::kUnset;
};

// Every element of a list or set passes the file check; the message is that
// of the first element that does not.
class IsFileListValidator : public IsFileValidator {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
};

}  // namespace vorn
