// Telling the local traffic manager that its configuration changed: its
// processes read the files themselves, and a hang-up makes them read them
// again. Their process identifiers come from a file the traffic manager
// keeps, read without blocking through the loop.
//
// Notifications run one at a time. A change announced while one runs sets
// the waiting flag, and the whole burst is covered by one more
// notification when the running one ends: never more than two in a row.
#pragma once

#include <string>

#include "foundation/multiplexer.h"

namespace vorn {

class TMConfigUpdate : public MXWorker, public Deletable {
  public:
    // Called for every response to a request that changed configuration.
    // `home` is the installation root, whose brix/internal/pid lists the
    // traffic manager's processes.
    static void InformTM(Multiplexer* mx, const std::string& home);

    // At shutdown: a running notification is dropped with its file, and
    // a waiting one forgotten.
    static void Abandon();

    // The running notification (null when none) and whether another one
    // waits for it to end. For tests and the fatal dump.
    static const TMConfigUpdate* ActiveUpdate() { return active_update; }
    static bool WaitingUpdate() { return waiting_update; }

    ~TMConfigUpdate() override;
    void Read(int fd) override;
    void EoF(int fd) override { Read(fd); }
    void Except(int fd) override { Read(fd); }

  private:
    TMConfigUpdate(Multiplexer* mx, std::string home);
    static void StartNew(Multiplexer* mx, const std::string& home);
    void Start();
    // The file has been read whole: mark, then signal every process named.
    void SignalProcesses();
    // Ends this notification and, when `again` and a change waits, starts
    // the next one. Deletes this object.
    void Finished(bool again);

    static TMConfigUpdate* active_update;
    static bool waiting_update;

    std::string home_;
    std::string text_;
};

}  // namespace vorn
