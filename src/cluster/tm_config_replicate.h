// Replication of committed changes to the other members of the cluster.
//
// The daemon does not copy files itself: it runs brix/bin/replicate-config,
// which packs the configuration directory and then distributes it. The
// replicator decides when: it gathers a burst of changes with two timers
// (a lull after the last change, bounded by an absolute time after the
// first), takes the commit lock at the front of the line so that nothing is
// half written while the program packs, lets the lock go as soon as the
// program says packing is done, and remembers changes made while the
// program distributes so that another run follows.
//
// One replicator per daemon, created by OpenReplicator with the daemon's
// context; the HTTP layer reaches it through the static ConfigChanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/daemon_context.h"
#include "foundation/future.h"
#include "foundation/process_runner.h"
#include "foundation/queue.h"
#include "foundation/queue_lock.h"

namespace vorn {

class TMConfigReplicate;

// Told when a replication run has packed the configuration (and let the
// commit lock go) and when a run has ended.
class TMCRConfigReplicateObserver {
  public:
    enum TMCRReplicationEvent { kConfigPacked = 0, kReplicationEnded = 1 };
    virtual ~TMCRConfigReplicateObserver() = default;
    virtual void ReplicationEvent(TMCRReplicationEvent event) = 0;
};

// What the replication program's runner reports to whoever started it.
class TMCRProcessRunnerObserver {
  public:
    virtual ~TMCRProcessRunnerObserver() = default;
    // The program has written the packing line to its standard output.
    virtual void ConfigTarComplete() = 0;
    // The program has ended: 0 when its error output was empty, else -1.
    virtual void ReplicationProcessComplete(int result) = 0;
};

// Runs the replication program and collects its output. The packing line
// is reported once, however the output is split into reads; error output is
// logged line by line when the program ends.
class TMCRProcessRunner : public ProcessRunner, public Deletable {
  public:
    static constexpr const char* kPackedLine = "Tar file generation successful";

    TMCRProcessRunner(const DaemonContext& ctx, TMCRProcessRunnerObserver* observer);

  protected:
    void GotMoreOutput() override;
    void ProgramFinished() override;

  private:
    TMCRProcessRunnerObserver* observer_;
    bool packed_reported_ = false;
};

// The states. Each event handler answers the state to be in next (kStay:
// no change); TMConfigReplicate::Apply alone moves between states, running
// the new state's OnEntry, which may itself move on.
class TMCRStateBase {
  public:
    static constexpr int kStay = -1;
    // The state to go to, and an observer event to announce once the
    // machine has settled there (-1: none).
    struct Next {
        int state = kStay;
        int event = -1;
    };

    virtual ~TMCRStateBase() = default;
    virtual Next OnEntry(TMConfigReplicate&) { return {}; }
    virtual Next ChangeToConfig(TMConfigReplicate&) { return {}; }
    virtual Next LullTimerExpired(TMConfigReplicate&) { return {}; }
    virtual Next AbsoluteTimerExpired(TMConfigReplicate&) { return {}; }
    virtual Next CommitLockAcquired(TMConfigReplicate&, const KPtr<QueueLock::LockHandle>&) {
        return {};
    }
    virtual Next ConfigTarComplete(TMConfigReplicate&) { return {}; }
    virtual Next ReplicateComplete(TMConfigReplicate&, int /*result*/) { return {}; }
    virtual const char* Name() const = 0;
};

class TMConfigReplicate : public QueueObject,
                          public TMCRProcessRunnerObserver,
                          public FutureCallback<KPtr<QueueLock::LockHandle>> {
  public:
    enum StateNumber : int32_t {
        kNoChangeToReplicate = 0,
        kWaitForReplicateDelay = 1,
        kWaitForCommitLock = 2,
        kWaitForTarComplete = 3,
        kWaitForReplicationComplete = 4,
        kSystemHalting = 5,
        kStateCount = 6,
    };
    // Queue event ids of the two timers.
    enum TimerId { kLullTimer = 0, kAbsoluteTimer = 1 };

    // Creates the replicator (state 0) with the daemon's context, which it
    // borrows until CloseReplicator destroys it.
    static void OpenReplicator(const DaemonContext& ctx);
    static void CloseReplicator();
    // The replicator, or null before OpenReplicator and after
    // CloseReplicator.
    static TMConfigReplicate* Instance() { return instance_; }

    // Called once for every response to a request that changed
    // configuration; does nothing without a replicator.
    static void ConfigChanged();
    // Shutdown has begun: no new run starts; one that is running finishes.
    static void SystemShuttingDown();
    // At the end of shutdown: when changes are still waiting to be
    // replicated, starts the program detached from the daemon.
    static void FinalReplicate();
    // "Replicator state : <name>", or "... not initialised".
    static std::string getReplicateState();
    // The state number, or -1 without a replicator.
    static int getReplicateStateValue();

    static void SubscribeForReplicationEvents(TMCRConfigReplicateObserver* observer);
    static void UnsubscribeForReplicationEvents(TMCRConfigReplicateObserver* observer);

    ~TMConfigReplicate() override;

    // Event entry points (from the queue, the lock's future and the runner).
    void QueueEvent(int id) override;
    void FutureComplete(const Future<KPtr<QueueLock::LockHandle>>&, int,
                        const KPtr<QueueLock::LockHandle>& handle) override;
    void ConfigTarComplete() override;
    void ReplicationProcessComplete(int result) override;

    // What the states do to the machine.
    void StartAbsoluteTimer();
    void StartLullTimer();
    void CancelTimers();
    void AskForCommitLock();
    void KeepLock(const KPtr<QueueLock::LockHandle>& handle) { lock_handle_ = handle; }
    void ReleaseLock() { lock_handle_.reset(); }
    // Starts the program; -1 (logged) when it could not be started.
    int StartProgram();
    void SetChangedDuringReplication(bool on) { changed_during_replication_ = on; }
    bool ChangedDuringReplication() const { return changed_during_replication_; }
    bool Halting() const { return halting_; }
    bool HoldsLock() const { return lock_handle_.get() != nullptr; }

    // The program and its arguments, as every run starts it.
    std::vector<std::string> Command() const;

  private:
    explicit TMConfigReplicate(const DaemonContext& ctx);
    // Hands one event to the current state and follows the state changes it
    // leads to; the only place where the state changes.
    template <typename Event>
    void Dispatch(Event event);
    void Apply(TMCRStateBase::Next next);
    void Notify(int event);
    void DropRunner();

    static TMConfigReplicate* instance_;

    const DaemonContext& ctx_;
    QueueEntry* lull_timer_ = nullptr;
    QueueEntry* absolute_timer_ = nullptr;
    std::vector<TMCRConfigReplicateObserver*> observers_;
    TMCRProcessRunner* runner_ = nullptr;
    int32_t state_ = kNoChangeToReplicate;
    std::unique_ptr<TMCRStateBase> states_[kStateCount];
    bool changed_during_replication_ = false;
    KPtr<QueueLock::LockHandle> lock_handle_;
    bool halting_ = false;
};

}  // namespace vorn
