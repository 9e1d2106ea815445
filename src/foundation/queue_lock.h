// An asynchronous first-in-first-out lock whose waiters are futures. The
// daemon has one, "Commit", which serialises configuration changes and
// replication. Holding any reference to the lock handle means holding the
// lock; dropping the last one passes it to the next waiter in the same turn.
#pragma once

#include <string>

#include "foundation/future.h"
#include "foundation/kptr.h"

namespace vorn {

class QueueLock {
  public:
    class LockHandle : public RefCounted {
      public:
        explicit LockHandle(QueueLock* lock) : lock_(lock) {}
        QueueLock* lock() const { return lock_; }

      private:
        friend class QueueLock;
        ~LockHandle() override;
        QueueLock* lock_;
    };
    using Handle = KPtr<LockHandle>;

    class QueueTicket : public Future<Handle> {
      public:
        explicit QueueTicket(QueueLock* lock) : lock_(lock) {}
        ~QueueTicket() override;

      protected:
        void StartWork() override {}

      private:
        friend class QueueLock;
        QueueLock* lock_;
        QueueTicket* prev_ = nullptr;
        QueueTicket* next_ = nullptr;
        bool queued_ = false;
    };

    explicit QueueLock(const char* name) : name_(name) {}
    ~QueueLock();
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;

    // A future of the lock: a promise when the lock is free (delivered on the
    // next queue run, never inside this call), otherwise a ticket at the tail
    // of the line, or at its head when front is true.
    Future<Handle>* GetLock(bool front);

    bool Held() const { return holder_ != nullptr; }
    int QueueLength() const { return length_; }
    std::string DumpState() const;
    const char* name() const { return name_; }

  private:
    void Released();
    void Unlink(QueueTicket* t);

    const char* name_;
    LockHandle* holder_ = nullptr;
    QueueTicket* head_ = nullptr;
    QueueTicket* tail_ = nullptr;
    int length_ = 0;
};

}  // namespace vorn
