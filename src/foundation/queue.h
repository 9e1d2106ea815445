// The timer queue: a binary min-heap of entries ordered by due time. Coarse
// entries (no milliseconds) compare against the cached whole-second clock,
// fine entries against the current monotonic time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/clock.h"

namespace vorn {

class QueueObject {
  public:
    virtual ~QueueObject() = default;
    virtual void QueueEvent(int argument) = 0;
};

struct QueueEntry {
    QueueObject* object = nullptr;
    int argument = 0;
    TimePoint due;
    bool fine = false;  // true when the entry was inserted with milliseconds
    const char* name = "";
    uint64_t seq = 0;  // insertion order breaks ties, so equal times run FIFO
    size_t index = 0;  // position in the heap
};

class Queue {
  public:
    explicit Queue(size_t capacity = 101);
    ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Schedules object->QueueEvent(argument) after the given delay. Milliseconds
    // above 999 carry into seconds; an entry with milliseconds whose remainder
    // is 0 waits one extra millisecond, so it stays on the fine clock. The
    // handle stays valid until the entry runs or is deleted.
    QueueEntry* Insert(const char* name, QueueObject* object, int argument, int seconds,
                       int milliseconds = 0);
    void Delete(QueueEntry* entry);
    // Moves the due time of a pending entry by that many seconds.
    void Reschedule(QueueEntry* entry, int seconds);
    // Lowers seconds/milliseconds to the time left until the first entry is
    // due; leaves them alone when the queue is empty. Never negative.
    void FirstTime(int& seconds, int& milliseconds) const;
    // Runs every entry that is due. Entries inserted while processing wait for
    // the next call once as many entries as existed at the start have run.
    void Process();
    bool Empty() const { return heap_.empty(); }
    size_t Size() const { return heap_.size(); }
    size_t FineCount() const { return fine_count_; }
    // One line per pending entry, for the fatal dump.
    std::string Describe() const;

  private:
    bool IsDue(const QueueEntry* e, const TimePoint& now) const;
    bool Less(const QueueEntry* a, const QueueEntry* b) const;
    void SiftUp(size_t i);
    void SiftDown(size_t i);
    void RemoveAt(size_t i);

    std::vector<QueueEntry*> heap_;
    size_t fine_count_ = 0;
    uint64_t next_seq_ = 0;
};

}  // namespace vorn
