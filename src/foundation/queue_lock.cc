/*
 * holder_ points at the one live handle, and waiting tickets form a doubly linked list from head_
 * to tail_. When the last reference to a handle drops, its destructor calls Released, which passes
 * a fresh handle to the head ticket; a ticket destroyed while waiting unlinks itself.
 */
#include "foundation/queue_lock.h"

#include <cstdio>

namespace vorn {

QueueLock::LockHandle::~LockHandle() {
    if (lock_) lock_->Released();
}

QueueLock::QueueTicket::~QueueTicket() {
    if (queued_) lock_->Unlink(this);
}

QueueLock::~QueueLock() {
    // Handles that outlive the lock must not call back into it.
    if (holder_) holder_->lock_ = nullptr;
    // Tickets still in line are marked so their destructors skip Unlink.
    for (QueueTicket* t = head_; t; t = t->next_) t->queued_ = false;
}

Future<QueueLock::Handle>* QueueLock::GetLock(bool front) {
    if (!holder_) {
        holder_ = new LockHandle(this);
        // The free lock is taken at once, and the handle's first reference rides in the promise.
        return new Promise<Handle>(Handle(holder_));
    }
    auto* t = new QueueTicket(this);
    t->queued_ = true;
    if (front) {
        t->next_ = head_;
        if (head_) head_->prev_ = t;
        head_ = t;
        if (!tail_) tail_ = t;
    } else {
        t->prev_ = tail_;
        if (tail_) tail_->next_ = t;
        tail_ = t;
        if (!head_) head_ = t;
    }
    ++length_;
    return t;
}

void QueueLock::Unlink(QueueTicket* t) {
    if (t->prev_)
        t->prev_->next_ = t->next_;
    else
        head_ = t->next_;
    if (t->next_)
        t->next_->prev_ = t->prev_;
    else
        tail_ = t->prev_;
    t->prev_ = t->next_ = nullptr;
    t->queued_ = false;
    --length_;
}

void QueueLock::Released() {
    holder_ = nullptr;
    if (!head_) return;
    QueueTicket* t = head_;
    // Unlinked before Complete so the ticket is out of the line whatever its result does.
    Unlink(t);
    holder_ = new LockHandle(this);
    // The ticket's result holds the new handle's first reference; delivery is
    // immediate unless the ticket is still starting.
    t->Complete(Handle(holder_));
}

std::string QueueLock::DumpState() const {
    char buf[64];
    snprintf(buf, sizeof buf, "%p", static_cast<void*>(holder_));
    return std::string("QueueLock( '") + name_ + "' ) - Holder: " + buf +
           ", QueueLength: " + std::to_string(length_);
}

}  // namespace vorn
