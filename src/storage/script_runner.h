// Runs one helper script of the installation as a child process: the
// request's data goes to its standard input as one line of double-quoted
// fields, its standard output comes back as a table of "key<TAB>value"
// lines, and a script still running after the time limit is killed with
// its whole process group. Nothing passes through a shell: the script is
// executed directly, with no arguments.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/daemon_context.h"
#include "foundation/process_runner.h"

namespace vorn {

using ScriptResults = std::map<std::string, std::string>;

class ScriptRunnerCallback {
  public:
    virtual ~ScriptRunnerCallback() = default;
    // Exit status 0.
    virtual void ScriptRunnerSuccess(ScriptResults& results) = 0;
    // Any other status; kTimedOut when the script ran out of time.
    virtual void ScriptRunnerFailure(int status, ScriptResults& results) = 0;
};

class ScriptRunner : public ProcessRunner {
  public:
    static constexpr int kTimeLimitSeconds = 30;
    // The status reported for a script that ran out of time.
    static constexpr int kTimedOut = 2;

    // `callback` is told once, from inside the runner's own handlers: it
    // must not destroy the runner while it is being told (it defers that to
    // the queue). Destroying the runner kills a script still running.
    ScriptRunner(const DaemonContext& ctx, std::string_view name, ScriptRunnerCallback* callback,
                 int time_limit_seconds = kTimeLimitSeconds);

    // Starts the script at `path` with `fields` on its standard input.
    // 0, or -1 when it cannot be started (ErrorText() says why).
    int StartScript(const std::string& path, const std::vector<std::string>& fields);

    // The standard-input line: each field in double quotes, separated by a
    // TAB, no line break at the end. Inside the quotes a backslash, a double
    // quote, a TAB, a line feed and a carriage return are written as \\,
    // \", \t, \n and \r, so that no field can end early or break the line.
    static std::string QuoteFields(const std::vector<std::string>& fields);
    // The output as a table: blanks around the whole are trimmed, then
    // each line "key<TAB>value" is an entry; lines without a TAB are
    // skipped.
    static ScriptResults ParseResults(std::string_view output);

  protected:
    void ProgramFinished() override;
    void ProgramTimedOut() override;
    bool SetupEnvironment() override;

  private:
    ScriptRunnerCallback* callback_;
    std::string home_;
    bool reported_ = false;
};

}  // namespace vorn
