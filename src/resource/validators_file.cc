/*
 * Checks that property values name acceptable files. The filename validators judge only the shape
 * of a name with two fixed patterns. The IsFile validators build a path from prefix_, the value
 * and suffix_, expand %vornhome%, and make the path absolute. They then confine it to a root taken
 * from the prefix and stat it for existence, regularity and the wanted execute bit. List variants
 * apply the same check to each element and report the first failure through Verdict.
 */
#include "resource/validators_file.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "foundation/fatal.h"
#include "foundation/process.h"
#include "resource/validator_regex.h"

namespace vorn {

namespace {

// CanonicalizePath replaces this leading marker with the daemon's home directory.
constexpr std::string_view kVornHome = "%vornhome%";

// The file-name patterns, compiled once on first use.
const ValidatorRegex& BadFilenamePattern() {
    // This is a function-local static, so it is compiled once on first call. The pattern is fixed,
    // so a compile failure is fatal.
    static const ValidatorRegex regex = [] {
        ValidatorRegex r;
        std::string error;
        // The pattern refuses leading or trailing whitespace and a trailing slash. " a", "a " and
        // "dir/" fail, while "a b" passes.
        if (r.Compile("^\\s+|\\s+$|/$", error) != 0) VORN_FATAL("File-name pattern: " + error);
        return r;
    }();
    return regex;
}

const ValidatorRegex& AbsoluteFilenamePattern() {
    static const ValidatorRegex regex = [] {
        ValidatorRegex r;
        std::string error;
        // "%" is not special here, so "/x" and "%vornhome%/x" pass and "x" fails.
        if (r.Compile("^(/|%vornhome%)", error) != 0) VORN_FATAL("File-name pattern: " + error);
        return r;
    }();
    return regex;
}

// The real path (symbolic links resolved), or empty when it cannot be had.
std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer)) return {};
    return buffer;
}

// Whether `path` is `root` or lies below it.
bool IsWithin(std::string_view path, std::string_view root) {
    // For the root "/", the boundary test below would need "//", so any absolute path counts as
    // within.
    if (root == "/") return !path.empty() && path[0] == '/';
    if (path.substr(0, root.size()) != root) return false;
    // The boundary check means root "/opt/a" accepts "/opt/a" and "/opt/a/x" but not "/opt/ab".
    return path.size() == root.size() || path[root.size()] == '/';
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// File names

bool FilenameValidator::IsValidFilename(std::string_view name, bool absolute_required) {
    if (BadFilenamePattern().Search(name)) return false;
    return !absolute_required || AbsoluteFilenamePattern().Search(name);
}

Future<bool>* FilenameValidator::ValidateInternal(const ResourceProperty& value, const Resource&,
                                                  RestErrorInfoStore* errors, Queue&) const {
    const std::string& text = GetStringBase(value);
    return Verdict(IsValidFilename(text, false), value, errors, "filename.invalid",
                   "The supplied value '" + ShownValue(value) + "' is not a valid filename");
}

Future<bool>* FilenameListValidator::ValidateInternal(const ResourceProperty& value,
                                                      const Resource&, RestErrorInfoStore* errors,
                                                      Queue&) const {
    for (const std::string& name : ValidatorElements(value)) {
        if (!FilenameValidator::IsValidFilename(name, false))
            return Verdict(false, value, errors, "filenames.invalid",
                           "The supplied value '" + name + "' is not a valid filename");
    }
    return Verdict(true, value, errors, {}, {});
}

// Files

std::string IsFileValidator::CanonicalizePath(std::string_view path) {
    // An embedded NUL would cut the path short at the system calls, so it is refused; an empty
    // result always means refusal.
    if (path.find('\0') != std::string_view::npos) return {};
    std::string expanded;
    if (path.substr(0, kVornHome.size()) == kVornHome) {
        if (!GetVornHome(nullptr, expanded)) return {};
        // "%vornhome%/etc/x" becomes the home directory followed by "/etc/x".
        expanded += path.substr(kVornHome.size());
    } else {
        expanded = path;
    }
    if (expanded.empty() || expanded[0] != '/') return {};
    return FlattenPath(expanded);
}

bool IsFileValidator::IsValidFile(std::string_view value, std::string_view path,
                                  std::string_view root, Ternary executable, std::string& id,
                                  std::string& text) {
    const std::string v(value);
    const std::string canonical = CanonicalizePath(path);
    if (canonical.empty()) {
        id = "filename.badpath";
        text = "The value '" + v + "' must be an absolute " + "path or prefixed with %vornhome%";
        return false;
    }
    auto forbidden = [&] {
        id = "filename.forbiddenpath";
        text = "The supplied value '" + v + "' is not allowed.";
        return false;
    };
    // This first check is on the flattened text only, before the filesystem is touched.
    if (!root.empty() && !IsWithin(canonical, root)) return forbidden();
    struct stat st;
    // stat follows links, so a dangling link is reported as not existing.
    if (stat(canonical.c_str(), &st) != 0) {
        id = "filename.notexists";
        text = "The supplied value '" + v + "' doesn't exist.";
        return false;
    }
    if (!root.empty()) {
        // A symbolic link inside the root may point anywhere: judge where the
        // path really leads.
        const std::string real_root = RealPath(std::string(root));
        const std::string real_path = RealPath(canonical);
        if (real_root.empty() || real_path.empty() || !IsWithin(real_path, real_root))
            return forbidden();
    }
    if (!S_ISREG(st.st_mode)) {
        id = "filename.notregular";
        text = "The supplied filename '" + v + "' should be a regular file and is not.";
        return false;
    }
    // Any of the three execute bits counts. kTrue requires one, kFalse forbids all, and any other
    // value ignores them.
    const bool has_exec = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    if (executable == Ternary::kTrue && !has_exec) {
        id = "filename.notexecutable";
        text = "The supplied filename '" + v + "' should be executable and is not.";
        return false;
    }
    if (executable == Ternary::kFalse && has_exec) {
        id = "filename.executable";
        text = "The supplied filename '" + v + "' should not be executable and is.";
        return false;
    }
    return true;
}

bool IsFileValidator::AllowedRoot(std::string& root) const {
    root.clear();
    // An empty prefix gives an empty root, which skips both root checks in IsValidFile.
    if (prefix_.empty()) return true;
    std::string canonical = CanonicalizePath(prefix_);
    if (canonical.empty()) return false;
    if (IsDirectory(canonical)) {
        root = canonical;
        return true;
    }
    // A prefix such as "/opt/tools/check-" names a directory and the start
    // of a file name; a prefix ending in '/' names only a directory, which
    // must then exist.
    if (prefix_.back() == '/') return false;
    // The canonical path starts with '/', so rfind always finds one. For "/check-", slash is 0 and
    // the parent is "/". For "/opt/tools/check-", the root is "/opt/tools".
    size_t slash = canonical.rfind('/');
    std::string parent = slash == 0 ? "/" : canonical.substr(0, slash);
    if (!IsDirectory(parent)) return false;
    root = parent;
    return true;
}

bool IsFileValidator::CheckValue(std::string_view value, std::string& id, std::string& text) const {
    std::string root;
    if (!AllowedRoot(root)) {
        // The root cannot be established: refuse rather than check nothing.
        id = "filename.forbiddenpath";
        text = "The supplied value '" + std::string(value) + "' is not allowed.";
        return false;
    }
    // Prefix "/opt/tools/check-", value "disk" and suffix ".sh" give "/opt/tools/check-disk.sh".
    // Messages quote only the value.
    std::string path = prefix_ + std::string(value) + suffix_;
    return IsValidFile(value, path, root, executable_, id, text);
}

Future<bool>* IsFileValidator::ValidateInternal(const ResourceProperty& value, const Resource&,
                                                RestErrorInfoStore* errors, Queue&) const {
    std::string id, text;
    // id and text are set only on refusal, and Verdict receives them as they stand.
    bool valid = CheckValue(GetStringBase(value), id, text);
    return Verdict(valid, value, errors, id, text);
}

Future<bool>* IsFileListValidator::ValidateInternal(const ResourceProperty& value, const Resource&,
                                                    RestErrorInfoStore* errors, Queue&) const {
    std::string id, text;
    for (const std::string& element : ValidatorElements(value)) {
        // Elements after the first refused one are not checked.
        if (!CheckValue(element, id, text)) return Verdict(false, value, errors, id, text);
    }
    return Verdict(true, value, errors, {}, {});
}

}  // namespace vorn
