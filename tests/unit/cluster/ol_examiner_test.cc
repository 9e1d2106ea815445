/*
 * Checks that OLExaminer collects the first quoted argument of each uncommented MATCH use across
 * the named rule files, and that each way of failing records an error under the caller's key. The
 * fixture gives every test its own temporary directory with an empty "rules" subdirectory, and
 * Rule() writes one rule file into it. The examiner is built from a rules directory and a list of
 * rule names, and GetFirstParameter fills the output vector and the RestErrorInfoStore under the
 * key it is given.
 */
#include "cluster/ol_examiner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace vorn {
namespace {

// Each test gets a fresh TempDir, so rule files written by one test never reach another.
class OLExaminerTest : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directories(rules_); }
    void Rule(const std::string& name, const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the whole file is on disk
        // before any examiner reads it.
        std::ofstream(rules_ + "/" + name) << text;
    }
    TempDir tmp_{"vorn-olexam"};
    // Members are initialised in declaration order, so tmp_ must stay declared above dir_ and
    // rules_, which read its path.
    const std::string dir_ = tmp_.path();
    const std::string rules_ = dir_ + "/rules";
};

TEST_F(OLExaminerTest, FirstParametersOfUncommentedUses) {
    // Expected: spaces inside the parentheses are accepted, a MATCH after '#' is skipped whether
    // the line starts with it or not, an unquoted argument gives nothing, and the assignment form
    // counts.
    Rule("r1",
         "if( MATCH ( \"first\" ) ) {}\n"
         "# MATCH(\"commented\")\n"
         "x = 1; # then MATCH(\"trailing comment\")\n"
         "MATCH(unquoted)\n"
         "$a = MATCH(\"second\");\n");
    Rule("r2", "other(\"x\")\nMATCH(\"third\")\n");
    // Results follow the order of the names passed, so r1's two values come before r2's one.
    OLExaminer ex(rules_, {"r1", "r2"});
    std::vector<std::string> out;
    RestErrorInfoStore errors;
    ex.GetFirstParameter(OLExaminer::MATCH, out, "basic/rules", errors);
    EXPECT_EQ(out, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_FALSE(errors.HasErrorFor("basic/rules"));
}

TEST_F(OLExaminerTest, ErrorsNameTheRule) {
    struct Case {
        const char* name;
        std::string dir;
        std::string rule;
        const char* id;
        std::string text;
    };
    std::filesystem::create_directories(rules_ + "/adir");
    // Each case fails at a different step (the directory, the named file, reading a directory as a
    // file), and each has its own error id.
    const Case cases[] = {
        {"no rules directory", dir_ + "/missing", "r", "ol_examiner.no_rules",
         "Unable to open rules configuration"},
        {"no such rule", rules_, "gone", "ol_examiner.no_rule",
         "Unable to open rule 'gone' configuration"},
        {"rule not a file", rules_, "adir", "ol_examiner.no_load",
         "Unable to open rule 'adir' file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh examiner and store per case keep one case's error from satisfying the next.
        OLExaminer ex(c.dir, {c.rule});
        std::vector<std::string> out;
        RestErrorInfoStore errors;
        ex.GetFirstParameter(OLExaminer::MATCH, out, "basic/rules", errors);
        std::string id, text;
        // A failed ASSERT returns from the whole test body, so the cases after it are not run.
        ASSERT_EQ(errors.GetErrorID("basic/rules", id), 0);
        errors.GetErrorText("basic/rules", text);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(out.empty());
    }
}

}  // namespace
}  // namespace vorn
