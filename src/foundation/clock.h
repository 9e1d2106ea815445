// The daemon's notion of time. Timers run on a monotonic clock so that a
// change of the wall clock never fires or stalls them; the coarse clock is a
// cached whole-second reading refreshed once per loop pass, so comparing a
// coarse timer costs no system call.
#pragma once

#include <cstdint>

namespace vorn {

struct TimePoint {
    int64_t sec = 0;
    int32_t msec = 0;  // 0..999
    bool operator<(const TimePoint& o) const {
        return sec < o.sec || (sec == o.sec && msec < o.msec);
    }
    bool operator<=(const TimePoint& o) const { return !(o < *this); }
    bool operator==(const TimePoint& o) const = default;
    int64_t Millis() const { return sec * 1000 + msec; }
};

class Clock {
  public:
    // Fine reading of the monotonic clock.
    static TimePoint Now();
    // The cached whole-second reading, and its refresh.
    static int64_t Coarse();
    static void RefreshCoarse();

    // Tests drive time by hand: while set, Now() and Coarse() return the
    // given point and RefreshCoarse() copies it.
    static void SetForTest(const TimePoint* fixed);
};

// Elapsed-time measurement (used by the master's launch window and by
// statistics).
class Timer {
  public:
    void Start();
    void Stop();
    bool Running() const { return running_; }
    int64_t ElapsedSeconds() const { return ElapsedMicros() / 1000000; }
    int64_t ElapsedMillis() const { return ElapsedMicros() / 1000; }
    int64_t ElapsedMicros() const;

  private:
    int64_t start_us_ = 0;
    int64_t stop_us_ = 0;
    bool running_ = false;
};

}  // namespace vorn
