// Runs a child program with its standard input, output and error on pipes
// watched by the multiplexer, with an optional time-out. Output is collected
// until both pipes are closed; the program counts as finished only when it
// has been reaped and its output drained.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "foundation/multiplexer.h"
#include "foundation/queue.h"

namespace vorn {

class ProcessRunner : public MXMultiWorker, public QueueObject {
  public:
    ProcessRunner(Multiplexer* mx, Queue* queue, std::string_view name, int timeout_seconds);
    ~ProcessRunner() override;

    // Starts argv[0] with those arguments (a bare name is searched on PATH).
    // Nothing is handed to a shell. Returns 0, or -1 with the reason in
    // ErrorText().
    int Start(const std::vector<std::string>& arguments);

    // Text written to the child's standard input once it runs; the pipe is
    // closed when everything queued has been written.
    void AddInput(std::string_view text);
    // Signals the child and its process group.
    void Kill(int signal);
    // Cancels the time-out, kills and closes the pipes; the exit is still
    // reaped through IsProcessRunnerPID.
    void Abort(int signal);
    void Pause();
    void Unpause();
    void ResetTimeout();
    void SetNewCwd(std::string_view dir) { cwd_ = dir; }
    void SetSignalOnParentTermination(int signal) { parent_death_signal_ = signal; }
    // Waits without the loop until the child is reaped (0) or the time is
    // up (-1), sleeping at most 100 ms between tries.
    int WaitForUpto(int seconds);
    // Makes a finished runner usable again.
    virtual void Reset();

    pid_t pid() const { return pid_; }
    bool Running() const { return pid_ != 0; }
    int ExitStatus() const { return status_; }
    bool TimedOut() const { return timed_out_; }
    const std::string& OutputText() const { return output_; }
    const std::string& ErrorText() const { return error_; }
    const std::string& name() const { return name_; }

    // Called by the loop for every reaped child; true when it was a runner's.
    static bool IsProcessRunnerPID(pid_t pid, int status);
    // Once per second: finds runners whose exit went unnoticed.
    static void CheckAllRunnersLive();
    static size_t RunnerCount();

    void QueueEvent(int) override;
    void Read(int fd) override;
    void Write(int fd) override;
    void Except(int fd) override { Read(fd); }

  protected:
    virtual void GotMoreOutput() {}
    virtual void SentMoreInput() {}
    virtual void ProgramFinished() {}
    virtual void ProgramTimedOut() {}
    // Runs in the child before exec; false aborts the start.
    virtual bool SetupEnvironment() { return true; }

  private:
    void Reaped(int status);
    bool DrainFD(int& fd, std::string& into);
    void ClosePipe(int& fd);
    void MaybeFinished();

    Multiplexer* mx_;
    Queue* queue_;
    std::string name_;
    int timeout_;
    std::string cwd_;
    int parent_death_signal_ = 0;
    pid_t pid_ = 0;
    int status_ = -1;
    QueueEntry* timeout_entry_ = nullptr;
    int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
    std::string input_;
    std::string output_, error_;
    bool timed_out_ = false;
    bool looked_dead_ = false;
    bool reaped_ = false;
    bool finished_reported_ = false;
    bool paused_ = false;
};

}  // namespace vorn
