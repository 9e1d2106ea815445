/*
 * Adapts ProcessRunner to the helper scripts: StartScript queues the quoted fields as input and
 * starts the script, and the finish and timeout hooks each turn the outcome into one callback
 * call, guarded by reported_. Output is parsed only on a normal finish; a timeout reports
 * kTimedOut with an empty table.
 */
#include "storage/script_runner.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

namespace vorn {

ScriptRunner::ScriptRunner(const DaemonContext& ctx, std::string_view name,
                           ScriptRunnerCallback* callback, int time_limit_seconds)
    : ProcessRunner(ctx.mx, ctx.queue, name, time_limit_seconds),
      callback_(callback),
      home_(ctx.home) {}

int ScriptRunner::StartScript(const std::string& path, const std::vector<std::string>& fields) {
    // Queued before the start: the runner closes the pipe once what is
    // queued has been written.
    AddInput(QuoteFields(fields));
    return Start({path});
}

std::string ScriptRunner::QuoteFields(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& field : fields) {
        // For {"a b", "x\"y"} the line is "a b"<TAB>"x\"y"; an empty vector gives an empty line,
        // and an empty field gives "".
        if (!line.empty()) line += '\t';
        line += '"';
        for (char c : field) {
            switch (c) {
                case '\\':
                    line += "\\\\";
                    break;
                case '"':
                    line += "\\\"";
                    break;
                case '\t':
                    line += "\\t";
                    break;
                case '\n':
                    line += "\\n";
                    break;
                case '\r':
                    line += "\\r";
                    break;
                default:
                    line += c;
            }
        }
        line += '"';
    }
    return line;
}

ScriptResults ScriptRunner::ParseResults(std::string_view output) {
    const std::string_view blanks = " \t\r\n";
    const size_t first = output.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    output = output.substr(first, output.find_last_not_of(blanks) - first + 1);
    ScriptResults results;
    while (!output.empty()) {
        const size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        // This removes the CR of an inner CRLF line; the last line has already lost its CR to the
        // trim.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        // Splits at the first TAB, so a value may hold TABs, and a repeated key keeps its last
        // value: "k\tv\r\nnote\nk\tw" gives {k: w}, with "note" skipped.
        results[std::string(line.substr(0, tab))] = std::string(line.substr(tab + 1));
    }
    return results;
}

void ScriptRunner::ProgramFinished() {
    // Shared with ProgramTimedOut, so only the first of the two reports.
    if (reported_) return;
    reported_ = true;
    ScriptResults results = ParseResults(OutputText());
    const int status = ExitStatus();
    // A script ended by a signal is not WIFEXITED and is reported as -1.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        callback_->ScriptRunnerSuccess(results);
    else
        callback_->ScriptRunnerFailure(WIFEXITED(status) ? WEXITSTATUS(status) : -1, results);
}

void ScriptRunner::ProgramTimedOut() {
    // The runner has asked the group to terminate; a script that ignores
    // that, and everything it started, is killed outright.
    Kill(SIGKILL);
    if (reported_) return;
    reported_ = true;
    ScriptResults none;
    callback_->ScriptRunnerFailure(kTimedOut, none);
}

bool ScriptRunner::SetupEnvironment() {
    // The scripts find the installation through VORNHOME.
    return home_.empty() || setenv("VORNHOME", home_.c_str(), 1) == 0;
}

}  // namespace vorn
