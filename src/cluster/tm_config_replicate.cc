/*
 * Replicates committed configuration through a six-state machine around one process-wide
 * TMConfigReplicate. Each outside event (a change, a timer, the commit lock's future, the runner's
 * packing line or its end) enters through Dispatch, which asks the current state object for its
 * answer. Apply then moves state_, running each new state's OnEntry until one stays put, and only
 * afterwards tells observers. States act through the replicator's helpers for timers, lock,
 * program and the changed-during-replication flag, and the runner is owned through runner_.
 */
#include "cluster/tm_config_replicate.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/log.h"
#include "foundation/multiplexer.h"
#include "foundation/process.h"
#include "foundation/value_codec.h"
#include "storage/configd_settings.h"

namespace vorn {

TMConfigReplicate* TMConfigReplicate::instance_ = nullptr;

namespace {

using Next = TMCRStateBase::Next;
using Handle = KPtr<QueueLock::LockHandle>;

// ---- the states --------------------------------------------------------

class TMCRStateNoChangeToReplicate : public TMCRStateBase {
  public:
    Next ChangeToConfig(TMConfigReplicate&) override {
        return {TMConfigReplicate::kWaitForReplicateDelay};
    }
    const char* Name() const override { return "NoChangeToReplicate"; }
};

// Gathers a burst: the absolute timer runs from the first change, the lull
// timer from the latest; whichever fires first ends the wait.
class TMCRStateWaitForReplicateDelay : public TMCRStateBase {
  public:
    // Only the absolute timer starts on entry; the lull timer starts with the second change. A
    // change at 0 s and another at 2 s arm the absolute timer at 0 s and the lull timer at 2 s,
    // while a lone change waits for the absolute timer alone.
    Next OnEntry(TMConfigReplicate& r) override {
        r.StartAbsoluteTimer();
        return {};
    }
    // StartLullTimer deletes a pending lull entry first, so each further change pushes the lull
    // deadline back.
    Next ChangeToConfig(TMConfigReplicate& r) override {
        r.StartLullTimer();
        return {};
    }
    Next LullTimerExpired(TMConfigReplicate& r) override { return AskForLock(r); }
    Next AbsoluteTimerExpired(TMConfigReplicate& r) override { return AskForLock(r); }
    const char* Name() const override { return "WaitForReplicateDelay"; }

  private:
    static Next AskForLock(TMConfigReplicate& r) {
        // Cancelling removes the timer that has not fired, so it is not left in the queue.
        r.CancelTimers();
        r.AskForCommitLock();
        return {TMConfigReplicate::kWaitForCommitLock};
    }
};

// Changes made while waiting for the lock are in the packing that follows.
class TMCRStateWaitForCommitLock : public TMCRStateBase {
  public:
    Next CommitLockAcquired(TMConfigReplicate& r, const Handle& handle) override {
        r.KeepLock(handle);
        return {TMConfigReplicate::kWaitForTarComplete};
    }
    const char* Name() const override { return "WaitForCommitLock"; }
};

// The lock is held, so no change can arrive until packing is reported.
class TMCRStateWaitForTarComplete : public TMCRStateBase {
  public:
    Next OnEntry(TMConfigReplicate& r) override {
        // When the program cannot start, the lock is let go and the machine returns to idle; the
        // gathered changes wait for the next change to begin another burst.
        if (r.StartProgram() == 0) return {};
        r.ReleaseLock();
        return {TMConfigReplicate::kNoChangeToReplicate};
    }
    Next ConfigTarComplete(TMConfigReplicate& r) override {
        r.ReleaseLock();
        return {TMConfigReplicate::kWaitForReplicationComplete,
                TMCRConfigReplicateObserver::kConfigPacked};
    }
    // A program that never reports packing holds the lock until it ends.
    Next ReplicateComplete(TMConfigReplicate& r, int) override {
        r.ReleaseLock();
        return {TMConfigReplicate::kNoChangeToReplicate,
                TMCRConfigReplicateObserver::kReplicationEnded};
    }
    const char* Name() const override { return "WaitForTarComplete"; }
};

class TMCRStateWaitForReplicationComplete : public TMCRStateBase {
  public:
    Next OnEntry(TMConfigReplicate& r) override {
        r.SetChangedDuringReplication(false);
        return {};
    }
    Next ChangeToConfig(TMConfigReplicate& r) override {
        r.SetChangedDuringReplication(true);
        return {};
    }
    Next ReplicateComplete(TMConfigReplicate& r, int) override {
        // Halting is checked first, so a change during the last run leaves
        // changed_during_replication_ set for FinalReplicate instead of starting a new wait.
        int next = r.Halting()                    ? TMConfigReplicate::kSystemHalting
                   : r.ChangedDuringReplication() ? TMConfigReplicate::kWaitForReplicateDelay
                                                  : TMConfigReplicate::kNoChangeToReplicate;
        return {next, TMCRConfigReplicateObserver::kReplicationEnded};
    }
    const char* Name() const override { return "WaitForReplicationComplete"; }
};

// Nothing more is started; a change is remembered for the final run.
class TMCRStateSystemHalting : public TMCRStateBase {
  public:
    Next OnEntry(TMConfigReplicate& r) override {
        r.CancelTimers();
        // CancelFutures drops a commit-lock request still outstanding when shutdown arrives in
        // WaitForCommitLock.
        r.CancelFutures();
        return {};
    }
    Next ChangeToConfig(TMConfigReplicate& r) override {
        r.SetChangedDuringReplication(true);
        return {};
    }
    const char* Name() const override { return "SystemHalting"; }
};

}  // namespace

// ---- the program's runner ------------------------------------------------

TMCRProcessRunner::TMCRProcessRunner(const DaemonContext& ctx, TMCRProcessRunnerObserver* observer)
    : ProcessRunner(ctx.mx, ctx.queue, "replicate-config", 0), observer_(observer) {}

void TMCRProcessRunner::GotMoreOutput() {
    // OutputText holds all output read so far, so the line is found even when it arrives split
    // across reads; the flag keeps it to one report.
    if (packed_reported_ || OutputText().find(kPackedLine) == std::string::npos) return;
    packed_reported_ = true;
    observer_->ConfigTarComplete();
}

void TMCRProcessRunner::ProgramFinished() {
    const std::string& text = ErrorText();
    std::string_view errors = TrimConfigBlanks(text);
    int result = 0;
    // Any non-blank error output counts as failure; the exit status is not consulted. For error
    // text "a\n\nb" the loop logs a and b, skips the empty middle line, and ends when at passes
    // the end, then one summary line follows.
    if (!errors.empty()) {
        size_t at = 0;
        while (at <= errors.size()) {
            size_t end = errors.find('\n', at);
            if (end == std::string_view::npos) end = errors.size();
            std::string_view line = TrimConfigBlanks(errors.substr(at, end - at));
            if (!line.empty()) Error(SERIOUS, std::string(line), "replicateerror");
            at = end + 1;
        }
        Error(SERIOUS, "Config replication failed", "replicateerror");
        result = -1;
    }
    observer_->ReplicationProcessComplete(result);
}

// ---- the replicator ------------------------------------------------------

TMConfigReplicate::TMConfigReplicate(const DaemonContext& ctx) : ctx_(ctx) {
    // states_ is indexed by StateNumber, so each object must sit at its own state's number.
    states_[kNoChangeToReplicate] = std::make_unique<TMCRStateNoChangeToReplicate>();
    states_[kWaitForReplicateDelay] = std::make_unique<TMCRStateWaitForReplicateDelay>();
    states_[kWaitForCommitLock] = std::make_unique<TMCRStateWaitForCommitLock>();
    states_[kWaitForTarComplete] = std::make_unique<TMCRStateWaitForTarComplete>();
    states_[kWaitForReplicationComplete] = std::make_unique<TMCRStateWaitForReplicationComplete>();
    states_[kSystemHalting] = std::make_unique<TMCRStateSystemHalting>();
}

TMConfigReplicate::~TMConfigReplicate() {
    CancelTimers();
    CancelFutures();
    // A program still running now has had the whole shutdown to finish.
    delete runner_;
    runner_ = nullptr;
    // Dropping the handle lets a commit lock still held go.
    lock_handle_.reset();
}

void TMConfigReplicate::OpenReplicator(const DaemonContext& ctx) {
    // A second call keeps the first replicator and its context.
    if (!instance_) instance_ = new TMConfigReplicate(ctx);
}

void TMConfigReplicate::CloseReplicator() {
    delete instance_;
    instance_ = nullptr;
}

void TMConfigReplicate::ConfigChanged() {
    if (instance_)
        instance_->Dispatch([&](TMCRStateBase& s) { return s.ChangeToConfig(*instance_); });
}

void TMConfigReplicate::SystemShuttingDown() {
    if (!instance_) return;
    instance_->halting_ = true;
    int32_t s = instance_->state_;
    // Only states that have not started the program switch to SystemHalting at once; a run in
    // progress is left to finish.
    if (s == kNoChangeToReplicate || s == kWaitForReplicateDelay || s == kWaitForCommitLock)
        instance_->Apply({kSystemHalting});
}

std::string TMConfigReplicate::getReplicateState() {
    return std::string("Replicator state : ") +
           (instance_ ? instance_->states_[instance_->state_]->Name() : "not initialised");
}

int TMConfigReplicate::getReplicateStateValue() {
    return instance_ ? instance_->state_ : -1;
}

void TMConfigReplicate::SubscribeForReplicationEvents(TMCRConfigReplicateObserver* observer) {
    // No duplicate check: an observer subscribed twice is told twice, and one unsubscribe removes
    // every copy.
    if (instance_) instance_->observers_.push_back(observer);
}

void TMConfigReplicate::UnsubscribeForReplicationEvents(TMCRConfigReplicateObserver* observer) {
    if (!instance_) return;
    auto& list = instance_->observers_;
    list.erase(std::remove(list.begin(), list.end(), observer), list.end());
}

template <typename Event>
void TMConfigReplicate::Dispatch(Event event) {
    Apply(event(*states_[state_]));
}

void TMConfigReplicate::Apply(Next next) {
    int event = next.event;
    // The loop stops on kStay or on the current state, so answering the current state does not
    // rerun its OnEntry. Example: in WaitForCommitLock the lock arrives, answering state 3; its
    // OnEntry fails to start the program and answers 0; state 0's OnEntry stays, so the machine
    // settles in 0.
    while (next.state != TMCRStateBase::kStay && next.state != state_) {
        state_ = next.state;
        next = states_[state_]->OnEntry(*this);
    }
    // Only the event of the handler's own answer is announced, and only once the state has
    // settled.
    if (event >= 0) Notify(event);
}

void TMConfigReplicate::Notify(int event) {
    // An observer may unsubscribe while being told.
    std::vector<TMCRConfigReplicateObserver*> observers = observers_;
    for (TMCRConfigReplicateObserver* o : observers)
        o->ReplicationEvent(TMCRConfigReplicateObserver::TMCRReplicationEvent(event));
}

void TMConfigReplicate::QueueEvent(int id) {
    if (id == kLullTimer) {
        // The entry has fired, so its pointer is cleared before the state can call CancelTimers on
        // it.
        lull_timer_ = nullptr;
        Dispatch([&](TMCRStateBase& s) { return s.LullTimerExpired(*this); });
    } else if (id == kAbsoluteTimer) {
        absolute_timer_ = nullptr;
        Dispatch([&](TMCRStateBase& s) { return s.AbsoluteTimerExpired(*this); });
    }
}

void TMConfigReplicate::FutureComplete(const Future<Handle>&, int, const Handle& handle) {
    Dispatch([&](TMCRStateBase& s) { return s.CommitLockAcquired(*this, handle); });
}

void TMConfigReplicate::ConfigTarComplete() {
    Dispatch([&](TMCRStateBase& s) { return s.ConfigTarComplete(*this); });
}

void TMConfigReplicate::ReplicationProcessComplete(int result) {
    // DropRunner comes first, so runner_ is already null when the state machine moves on.
    DropRunner();
    Dispatch([&](TMCRStateBase& s) { return s.ReplicateComplete(*this, result); });
}

void TMConfigReplicate::StartAbsoluteTimer() {
    // Restarting replaces any pending entry, so at most one absolute timer is queued; without
    // settings the ConfigDSettings defaults give the seconds.
    if (absolute_timer_) ctx_.queue->Delete(absolute_timer_);
    unsigned seconds =
        ctx_.settings ? ctx_.settings->ReplicateAbsolute : ConfigDSettings::ReplicateAbsolute();
    absolute_timer_ = ctx_.queue->Insert("TMConfigReplicate Absolute Timer Reset", this,
                                         kAbsoluteTimer, int(seconds));
}

void TMConfigReplicate::StartLullTimer() {
    if (lull_timer_) ctx_.queue->Delete(lull_timer_);
    unsigned seconds =
        ctx_.settings ? ctx_.settings->ReplicateLull : ConfigDSettings::ReplicateLull();
    lull_timer_ =
        ctx_.queue->Insert("TMConfigReplicate Lull Timer Reset", this, kLullTimer, int(seconds));
}

void TMConfigReplicate::CancelTimers() {
    if (lull_timer_) ctx_.queue->Delete(lull_timer_);
    if (absolute_timer_) ctx_.queue->Delete(absolute_timer_);
    lull_timer_ = absolute_timer_ = nullptr;
}

void TMConfigReplicate::AskForCommitLock() {
    // At the front: the run goes ahead of requests already waiting, which
    // would otherwise keep delaying it under steady load.
    ctx_.commit_lock->GetLock(true)->RegisterAndStart(*ctx_.queue, this);
}

std::vector<std::string> TMConfigReplicate::Command() const {
    unsigned timeout =
        ctx_.settings ? ctx_.settings->ReplicateTimeout : ConfigDSettings::ReplicateTimeout();
    // The same command serves the live runs and FinalReplicate.
    return {ctx_.home + "/brix/bin/replicate-config", "--timeout", std::to_string(timeout)};
}

int TMConfigReplicate::StartProgram() {
    auto runner = std::make_unique<TMCRProcessRunner>(ctx_, this);
    // The unique_ptr frees a runner that failed to start; runner_ is set only on success.
    if (runner->Start(Command()) != 0) {
        Error(SERIOUS, "Failed to start restreplicate process: " + runner->ErrorText(),
              "startrestreplicate");
        return -1;
    }
    runner_ = runner.release();
    return 0;
}

void TMConfigReplicate::DropRunner() {
    // Called from inside the runner's own handler: the loop deletes it once
    // that handler has returned.
    if (!runner_) return;
    // Without a multiplexer there is no loop to defer to, so the runner is deleted at once.
    if (ctx_.mx)
        ctx_.mx->DeferDelete(runner_);
    else
        delete runner_;
    runner_ = nullptr;
}

void TMConfigReplicate::FinalReplicate() {
    // Only changes recorded in changed_during_replication_ lead to a final run.
    if (!instance_ || !instance_->changed_during_replication_) return;
    std::vector<std::string> command = instance_->Command();
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Flushing before fork keeps buffered output from being written by both processes.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        Error(SERIOUS, "REST API could not perform final replicate: Could not fork child",
              "configdforkfail");
        return;
    }
    if (pid > 0) return;  // the run outlives the daemon; nobody waits for it
    // The child starts its own session, so it is not tied to the daemon's terminal or process
    // group.
    setsid();
    int null = open("/dev/null", O_RDONLY);
    if (null < 0) {
        const char text[] = "Cannot open /dev/null for reading\n";
        ssize_t n = write(2, text, sizeof text - 1);
        (void)n;
        // _exit in the child skips the parent's exit handlers and stdio buffers.
        _exit(1);
    }
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    CloseFDs(3, -1);
    execv(argv[0], argv.data());
    // Standard error is /dev/null by now; the text is for a debugger's eyes.
    fprintf(stderr, "Failed to execute replicate: %s\n", strerror(errno));
    _exit(1);
}

}  // namespace vorn
