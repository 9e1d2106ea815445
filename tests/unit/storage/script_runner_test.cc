/*
 * Tests ScriptRunner in two ways: its static QuoteFields and ParseResults helpers against tables
 * of cases, and StartScript running real shell scripts written into a temporary directory. Each
 * fixture test writes an executable script, starts it, then runs the multiplexer and queue until
 * the Outcome callback has fired. Outcome records both success and failure in the same fields, so
 * a test checks only the call count, status and parsed results. The scripts write files under
 * $VORNHOME, and the tests read those files back from the temporary directory.
 */
#include "storage/script_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <fstream>

#include "support/run_loop.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

// Each field is wrapped in double quotes and fields are joined by a tab. Double quote, backslash,
// tab, newline and carriage return are escaped with a backslash, while shell syntax such as $( )
// and backticks passes through unchanged.
TEST(ScriptRunnerText, QuoteFields) {
    struct Case {
        std::vector<std::string> fields;
        std::string line;
    };
    const Case cases[] = {
        {{"plain"}, "\"plain\""},
        {{"a b", ""}, "\"a b\"\t\"\""},
        {{"say \"hi\"", "back\\slash"}, "\"say \\\"hi\\\"\"\t\"back\\\\slash\""},
        {{"tab\there", "two\nlines\r"}, "\"tab\\there\"\t\"two\\nlines\\r\""},
        {{"$(rm -rf /) `id`"}, "\"$(rm -rf /) `id`\""},
    };
    for (const Case& c : cases) EXPECT_EQ(ScriptRunner::QuoteFields(c.fields), c.line);
}

// Blank and whitespace-only lines are dropped and leading spaces are trimmed, so " name\tweekly"
// gives key "name". A trailing \r is stripped, and lines without a tab are ignored. A line splits
// at its first tab only, so "k\tv\twith tab" gives value "v\twith tab".
TEST(ScriptRunnerText, ParseResults) {
    struct Case {
        std::string output;
        ScriptResults results;
    };
    const Case cases[] = {
        {"", {}},
        {"  \n name\tweekly\n\n", {{"name", "weekly"}}},
        {"tarfile\t/tmp/a b.tar\r\nnoise without tab\nk\tv\twith tab\n",
         {{"tarfile", "/tmp/a b.tar"}, {"k", "v\twith tab"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(ScriptRunner::ParseResults(c.output), c.results);
}

// Success is forwarded as a failure with status 0, so calls counts both kinds and status 0 means
// success; status stays -1 until the first call.
struct Outcome : ScriptRunnerCallback {
    int calls = 0;
    int status = -1;
    ScriptResults results;
    void ScriptRunnerSuccess(ScriptResults& r) override { ScriptRunnerFailure(0, r); }
    void ScriptRunnerFailure(int s, ScriptResults& r) override {
        ++calls;
        status = s;
        results = r;
    }
};

class ScriptRunnerTest : public ::testing::Test {
  protected:
    // The runner sees the fixture's multiplexer and queue, and the temporary directory as its
    // home, which the scripts reach as $VORNHOME.
    ScriptRunnerTest() {
        ctx_.mx = mx_.get();
        ctx_.queue = &queue_;
        ctx_.home = dir_.path();
    }
    // Every call overwrites the same path. Mode 0755 lets the file be executed, and the body
    // follows the shebang line.
    std::string Script(const std::string& body) {
        std::string path = dir_.path() + "/script";
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    }
    template <typename F>
    void RunUntil(F done) {
        RunLoopUntil(*mx_, queue_, done);
    }
    TempDir dir_{"script-runner"};
    std::unique_ptr<Multiplexer> mx_ = Multiplexer::Create(1024, Multiplexer::kPoll);
    Queue queue_;
    DaemonContext ctx_;
    Outcome outcome_;
};

TEST_F(ScriptRunnerTest, InputLineResultsAndStatus) {
    ScriptRunner runner(ctx_, "echo", &outcome_);
    const std::string script =
        Script("cat > \"$VORNHOME/stdin\"\nprintf 'name\\tweekly\\n'\nexit 106\n");
    // The fields become the script's standard input, checked at the end against QuoteFields. A
    // nonzero exit (106 here) reaches the failure callback as that status.
    ASSERT_EQ(runner.StartScript(script, {"week \"1\"", "d"}), 0);
    RunUntil([&] { return outcome_.calls > 0; });
    EXPECT_EQ(outcome_.calls, 1);
    EXPECT_EQ(outcome_.status, 106);
    EXPECT_EQ(outcome_.results, (ScriptResults{{"name", "weekly"}}));
    std::ifstream in(dir_.path() + "/stdin");
    std::string line((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(line, ScriptRunner::QuoteFields({"week \"1\"", "d"}));
}

TEST_F(ScriptRunnerTest, ScriptThatCannotStartIsRefused) {
    ScriptRunner runner(ctx_, "missing", &outcome_);
    // A path that does not exist starts a child that fails to exec; either
    // way the outcome is a failure, never success.
    if (runner.StartScript(dir_.path() + "/no-such-script", {}) == 0) {
        RunUntil([&] { return outcome_.calls > 0; });
        EXPECT_NE(outcome_.status, 0);
    }
}

TEST_F(ScriptRunnerTest, HangingScriptIsKilledWithItsGroup) {
    // The extra argument 1 bounds how long the script may run; this script never exits on its own,
    // so only that limit can end it.
    ScriptRunner runner(ctx_, "hang", &outcome_, 1);
    // Ignores the polite signal and leaves a child of its own behind.
    const std::string script = Script(
        "trap '' TERM\nsleep 300 &\necho $! > \"$VORNHOME/child\"\nwhile :; do sleep 1; done\n");
    ASSERT_EQ(runner.StartScript(script, {}), 0);
    RunUntil([&] { return outcome_.calls > 0; });
    EXPECT_EQ(outcome_.status, ScriptRunner::kTimedOut);
    std::ifstream in(dir_.path() + "/child");
    pid_t child = 0;
    in >> child;
    ASSERT_GT(child, 0);
    // The group was killed outright; its orphan is reaped by init (or was
    // by this process's loop), so it goes away without any help.
    bool gone = false;
    // Polls up to 500 times, 10 ms apart. The child counts as gone when its /proc stat can no
    // longer be read (empty text) or shows state Z after the closing parenthesis of its name.
    for (int i = 0; i < 500 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        gone = text.empty() || text.find(") Z") != std::string::npos;
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone);
    // The timeout and the kill still produce exactly one callback.
    EXPECT_EQ(outcome_.calls, 1);
}

}  // namespace
}  // namespace vorn
