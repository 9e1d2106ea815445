/*
 * Collects the quoted first parameter of each use of one rule command across a list of rule files.
 * GetFirstParameter compiles the pattern once per call, checks the rules directory, then reads
 * each named rule whole and matches it line by line. Each problem is recorded in the caller's
 * error store and the scan goes on with the next rule or line, so one call can both fill `out` and
 * record errors.
 */
#include "cluster/ol_examiner.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <sys/stat.h>

#include <memory>
#include <sstream>

#include "foundation/file_io.h"

namespace vorn {

namespace {

// Any text, the command word, optional blanks, an opening parenthesis,
// optional blanks and a double-quoted parameter.
constexpr const char* kMatchPattern = R"re((.*)(MATCH)\s*\(\s*"(.+)")re";

// Deleters for unique_ptr, so the compiled pattern and its match data are freed on every return
// path of GetFirstParameter.
struct CodeFree {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct DataFree {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void OLExaminer::GetFirstParameter(OLExam_Command command, std::vector<std::string>& out,
                                   const std::string& property, RestErrorInfoStore& errors) const {
    // Only MATCH has a pattern; any other value leaves `out` and `errors` untouched.
    if (command != MATCH) return;
    int code = 0;
    PCRE2_SIZE offset = 0;
    std::unique_ptr<pcre2_code, CodeFree> re(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kMatchPattern), PCRE2_ZERO_TERMINATED, 0, &code,
                      &offset, nullptr));
    // A pattern that fails to compile ends the call without recording an error.
    if (!re) return;
    std::unique_ptr<pcre2_match_data, DataFree> md(
        pcre2_match_data_create_from_pattern(re.get(), nullptr));

    if (!IsDirectory(rules_dir_)) {
        errors.AddError(property, "ol_examiner.no_rules", "Unable to open rules configuration");
        return;
    }
    for (const std::string& name : rules_) {
        std::string path = rules_dir_ + "/" + name;
        struct stat st;
        // An empty name or one containing a slash is reported like a missing file, which keeps
        // every path inside the rules directory.
        if (name.empty() || name.find('/') != std::string::npos || stat(path.c_str(), &st) != 0) {
            errors.AddError(property, "ol_examiner.no_rule",
                            "Unable to open rule '" + name + "' configuration");
            continue;
        }
        std::string text;
        ReadWholeFileOptions options;
        options.regular_only = true;
        if (ReadWholeFile(path, text, options) != 0) {
            errors.AddError(property, "ol_examiner.no_load",
                            "Unable to open rule '" + name + "' file");
            continue;
        }
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            int rc = pcre2_match(re.get(), reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(),
                                 0, 0, md.get(), nullptr);
            if (rc < 0) continue;
            PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
            // The greedy first group makes the last MATCH on a line the one matched, and holds
            // everything before it: for `x = MATCH ( "rate" )` it is `x = ` and the parameter is
            // `rate`.
            std::string before = line.substr(ov[2], ov[3] - ov[2]);
            if (before.find('#') != std::string::npos) continue;  // commented out
            if (rc < 4 || ov[6] == PCRE2_UNSET) {
                errors.AddError(property, "ol_examiner.no_parameter",
                                "Unable to parameter on line '" + line + "'");
                continue;
            }
            out.push_back(line.substr(ov[6], ov[7] - ov[6]));
        }
    }
}

}  // namespace vorn
