// A small reader of rule files: it finds the first parameter of every use
// of one rule command in a list of rules, for the state resources that
// report what the rules refer to. Commented-out uses do not count.
#pragma once

#include <string>
#include <vector>

#include "foundation/rest_error.h"

namespace vorn {

class OLExaminer {
  public:
    enum OLExam_Command { MATCH };

    // `rules_dir` is the directory of the rule configuration (conf/rules);
    // `rules` the names of the rules to examine.
    OLExaminer(std::string rules_dir, std::vector<std::string> rules)
        : rules_dir_(std::move(rules_dir)), rules_(std::move(rules)) {}

    // Appends to `out` the quoted first parameter of every uncommented use
    // of `command` in the rules, in rule order and line order. Problems are
    // recorded in `errors` against `property`; the rules that can be read
    // are still examined.
    void GetFirstParameter(OLExam_Command command, std::vector<std::string>& out,
                           const std::string& property, RestErrorInfoStore& errors) const;

  private:
    std::string rules_dir_;
    std::vector<std::string> rules_;
};

}  // namespace vorn
