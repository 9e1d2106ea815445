// The command-line parser. Options come from a table of rows; long options
// take their argument as "--name=value" or as the next word, short ones as
// the next word. Messages go to standard error, prefixed by argv[0].
#pragma once

#include <string>
#include <vector>

namespace vorn {

struct KOption {
    const char* long_name;  // without the leading "--"
    char letter;
    char prefix;  // '-'
    bool takes_argument;
};

class KGetOpt {
  public:
    KGetOpt(int argc, char** argv, std::vector<KOption> table);
    // Returns the next option's letter with its argument in arg; -1 at the
    // end; '?' for an unknown word; ':' for a missing argument.
    int Next(std::string& arg);

  private:
    int argc_;
    char** argv_;
    std::vector<KOption> table_;
    int index_ = 1;
};

}  // namespace vorn
