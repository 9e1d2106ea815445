/*
 * Walks argv one word per call to Next, which consumes the option word and, when the row takes an
 * argument and none came after '=', the following word too. Long options match only by their exact
 * full name, with no abbreviation; short options are exactly two characters, the row's prefix and
 * letter. Every word is consumed even when reported as an error, so parsing can continue.
 */
#include "foundation/kgetopt.h"

#include <cstdio>
#include <cstring>

namespace vorn {

// With argc outside 2..65535, index_ starts at argc_ and the first Next returns -1.
KGetOpt::KGetOpt(int argc, char** argv, std::vector<KOption> table)
    : argc_(argc), argv_(argv), table_(std::move(table)) {
    // A bare program name, or an absurd number of words, parses as nothing.
    if (argc_ <= 1 || argc_ > 65535) index_ = argc_;
}

int KGetOpt::Next(std::string& arg) {
    arg.clear();
    if (index_ >= argc_) return -1;
    const char* prog = argv_[0];
    const char* word = argv_[index_++];
    // "--" alone is not a long option; it is tried below as a two-character word whose letter is
    // '-'.
    if (word[0] == '-' && word[1] == '-' && word[2] != '\0') {
        const char* name = word + 2;
        const char* eq = strchr(name, '=');
        size_t len = eq ? size_t(eq - name) : strlen(name);
        for (const KOption& o : table_) {
            if (strlen(o.long_name) != len || strncmp(o.long_name, name, len) != 0) continue;
            if (!o.takes_argument) {
                if (eq) {
                    fprintf(stderr, "%s: No argument should be supplied for '%s'\n", prog, word);
                    return '?';
                }
                return o.letter;
            }
            // "--name=" gives an empty argument rather than taking the next word.
            if (eq) {
                arg = eq + 1;
                return o.letter;
            }
            if (index_ >= argc_) {
                fprintf(stderr, "%s: Missing argument for '%s'\n", prog, word);
                return ':';
            }
            arg = argv_[index_++];
            return o.letter;
        }
        fprintf(stderr, "%s: unknown argument '%s'\n", prog, word);
        return '?';
    }
    if (word[0] != '\0' && word[1] != '\0' && word[2] == '\0') {
        for (const KOption& o : table_) {
            if (word[0] != o.prefix || word[1] != o.letter) continue;
            if (!o.takes_argument) return o.letter;
            if (index_ >= argc_) {
                fprintf(stderr, "%s: Missing argument for '%c%c'\n", prog, word[0], word[1]);
                return ':';
            }
            arg = argv_[index_++];
            return o.letter;
        }
        fprintf(stderr, "%s: unknown argument '%c%c'\n", prog, word[0], word[1]);
        return '?';
    }
    // Reached by words such as "-xvalue", "-" or an empty word.
    fprintf(stderr, "%s: unknown argument '%s'\n", prog, word);
    return '?';
}

}  // namespace vorn
