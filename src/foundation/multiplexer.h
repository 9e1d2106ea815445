// The event multiplexer: descriptors, the workers that own them, and one
// wait per loop pass. The table of descriptors is indexed by descriptor
// number, so every lookup is constant time.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace vorn {

enum MXEvent : int { kMXRead = 1, kMXWrite = 2, kMXBoth = 3 };

// Anything that owns descriptors registered with a multiplexer.
class MXBaseWorker {
  public:
    virtual ~MXBaseWorker() = default;
    virtual void Read(int fd) = 0;
    virtual void Write(int) {}
    virtual void Except(int fd) { EoF(fd); }
    virtual void EoF(int) {}
    // The descriptor was handed to another worker.
    virtual void FDClosed(int fd) = 0;
    // A descriptor was handed to this worker.
    virtual void FDGiven(int fd) = 0;
};

class Multiplexer;

// A worker that owns one descriptor.
class MXWorker : public MXBaseWorker {
  public:
    explicit MXWorker(Multiplexer* mx) : mx_(mx) {}
    void FDClosed(int fd) override;
    void FDGiven(int fd) override;
    int fd() const { return fd_; }

  protected:
    Multiplexer* mx_;
    int fd_ = -1;
};

// A worker that owns a set of descriptors.
class MXMultiWorker : public MXBaseWorker {
  public:
    explicit MXMultiWorker(Multiplexer* mx) : mx_(mx) {}
    void FDClosed(int fd) override { fds_.erase(fd); }
    void FDGiven(int fd) override { fds_.insert(fd); }

  protected:
    Multiplexer* mx_;
    std::unordered_set<int> fds_;
};

// Objects whose destruction must wait until the current loop pass has left
// their callbacks (a connection that ends inside its own Read).
class Deletable {
  public:
    virtual ~Deletable() = default;
};

class Multiplexer {
  public:
    enum Kind {
        kDefault = 0,
        kPoll = 1,
        kDevPoll = 2,
        kSelect = 3,
        kKEvent = 4,
        kEPoll = 5,
        kEventPort = 6
    };

    // Builds the multiplexer of the preferred kind for descriptors below
    // maxfds, falling back to poll where a kind is unavailable.
    static std::unique_ptr<Multiplexer> Create(int maxfds, int preference);

    explicit Multiplexer(int maxfds);
    virtual ~Multiplexer();

    virtual bool ContainsFD(int fd) const;
    // Waits at most that long and dispatches the ready descriptors. Objects
    // handed to DeferDelete during the pass are destroyed before it returns.
    virtual void Poll(int seconds, int milliseconds) = 0;
    // Forgets the descriptor and closes it.
    virtual void Close(int fd);
    virtual void Register(int fd, int events);
    virtual void Unregister(int fd, int events);
    virtual void Register3(int fd, int events);
    virtual bool IsRegistered(int fd, int events) const;
    // Binds a worker to a descriptor and adds events. Returns false when the
    // descriptor is beyond the multiplexer's maximum.
    virtual bool Add(MXBaseWorker* worker, int fd, int events);
    virtual void Remove(int fd);
    virtual void MoveFD(int fd, MXBaseWorker* to);

    void DeferDelete(Deletable* object);
    void RunDeferredDeletes();

    MXBaseWorker* WorkerOf(int fd) const;
    // One line per registered descriptor, for the fatal dump.
    std::string Describe() const;

  protected:
    struct Record {
        MXBaseWorker* worker = nullptr;
        int events = 0;
    };
    Record* Rec(int fd);
    const Record* Rec(int fd) const;
    // Calls the worker for the returned events of one descriptor.
    void Dispatch(int fd, bool readable, bool writable, bool error);

    int maximum_;
    int high_water_ = 0;
    std::vector<Record> records_;  // grows on demand up to maximum_ + 1
    std::vector<std::unique_ptr<Deletable>> deferred_;
};

class PollMultiplexer : public Multiplexer {
  public:
    using Multiplexer::Multiplexer;
    void Poll(int seconds, int milliseconds) override;
};

}  // namespace vorn
