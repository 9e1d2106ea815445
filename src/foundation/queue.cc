/*
 * Keeps timed callbacks in a binary min-heap of heap-allocated entries, each recording its own
 * heap index so Delete and Reschedule reach it directly. Insert sets the due time and sifts up,
 * Process pops due entries from the root, and FirstTime tells the caller how long it may wait.
 * fine_count_ follows every insert and every RemoveAt.
 */
#include "foundation/queue.h"

#include <algorithm>

namespace vorn {

Queue::Queue(size_t capacity) {
    heap_.reserve(capacity);
}

Queue::~Queue() {
    for (QueueEntry* e : heap_) delete e;
}

QueueEntry* Queue::Insert(const char* name, QueueObject* object, int argument, int seconds,
                          int milliseconds) {
    auto* e = new QueueEntry;
    e->object = object;
    e->argument = argument;
    e->name = name ? name : "";
    e->seq = next_seq_++;
    // Example: seconds 2 with milliseconds 2500 becomes 4 and 500, while 3000 becomes 5 and 0,
    // then 1. Zero or negative milliseconds take the coarse branch.
    if (milliseconds > 0) {
        seconds += milliseconds / 1000;
        milliseconds %= 1000;
        if (milliseconds == 0) milliseconds = 1;
        TimePoint now = Clock::Now();
        // The millisecond sum can pass 999 and carries: now {10, 800} plus 500 ms gives 1300, so
        // due is {11 + seconds, 300}.
        int64_t ms = now.msec + milliseconds;
        e->due = TimePoint{now.sec + seconds + ms / 1000, int32_t(ms % 1000)};
        e->fine = true;
        ++fine_count_;
    } else {
        // A negative delay is clamped, so the entry is due at the current coarse second.
        e->due = TimePoint{Clock::Coarse() + std::max(seconds, 0), 0};
    }
    e->index = heap_.size();
    heap_.push_back(e);
    SiftUp(e->index);
    return e;
}

void Queue::Delete(QueueEntry* entry) {
    if (!entry) return;
    RemoveAt(entry->index);
    delete entry;
}

void Queue::Reschedule(QueueEntry* entry, int seconds) {
    entry->due.sec += seconds;
    // The shift may be negative, so the entry may need to move either way.
    SiftUp(entry->index);
    SiftDown(entry->index);
}

void Queue::FirstTime(int& seconds, int& milliseconds) const {
    if (heap_.empty()) return;
    // Coarse entries fall due when the monotonic second reaches theirs, so
    // the wait is measured against the fine clock in both cases.
    int64_t left = heap_[0]->due.Millis() - Clock::Now().Millis();
    if (left < 0) left = 0;
    int64_t mine = int64_t(seconds) * 1000 + milliseconds;
    // Only lowers the caller's values: 1500 ms left against a 5 second wait gives 1 and 500.
    if (left < mine) {
        seconds = int(left / 1000);
        milliseconds = int(left % 1000);
    }
}

bool Queue::IsDue(const QueueEntry* e, const TimePoint& now) const {
    if (e->fine) return e->due <= now;
    return e->due.sec <= Clock::Coarse();
}

void Queue::Process() {
    // Refreshed first so coarse entries are judged against the current second.
    Clock::RefreshCoarse();
    size_t budget = heap_.size();
    TimePoint now = Clock::Now();
    while (budget > 0 && !heap_.empty() && IsDue(heap_[0], now)) {
        --budget;
        QueueEntry* e = heap_[0];
        // The entry is freed before its callback, so the callback may insert or delete entries,
        // but the handle it was given is already invalid.
        RemoveAt(0);
        QueueObject* object = e->object;
        int argument = e->argument;
        delete e;
        object->QueueEvent(argument);
    }
}

std::string Queue::Describe() const {
    std::string out;
    for (const QueueEntry* e : heap_) {
        out += e->name;
        out += " due ";
        out += std::to_string(e->due.sec);
        out += e->fine ? "." + std::to_string(e->due.msec) : "";
        out += '\n';
    }
    return out;
}

bool Queue::Less(const QueueEntry* a, const QueueEntry* b) const {
    if (a->due == b->due) return a->seq < b->seq;
    return a->due < b->due;
}

void Queue::SiftUp(size_t i) {
    while (i > 0) {
        size_t parent = (i - 1) / 2;
        if (!Less(heap_[i], heap_[parent])) break;
        std::swap(heap_[i], heap_[parent]);
        heap_[i]->index = i;
        heap_[parent]->index = parent;
        i = parent;
    }
}

void Queue::SiftDown(size_t i) {
    const size_t n = heap_.size();
    for (;;) {
        size_t l = 2 * i + 1, r = l + 1, m = i;
        if (l < n && Less(heap_[l], heap_[m])) m = l;
        if (r < n && Less(heap_[r], heap_[m])) m = r;
        if (m == i) break;
        std::swap(heap_[i], heap_[m]);
        heap_[i]->index = i;
        heap_[m]->index = m;
        i = m;
    }
}

void Queue::RemoveAt(size_t i) {
    QueueEntry* e = heap_[i];
    if (e->fine) --fine_count_;
    QueueEntry* last = heap_.back();
    heap_.pop_back();
    if (i < heap_.size()) {
        heap_[i] = last;
        last->index = i;
        SiftUp(i);
        // SiftUp may have moved the entry, hence last->index rather than i.
        SiftDown(last->index);
    }
}

}  // namespace vorn
