/*
 * Serves the monotonic clock as fine TimePoints, a cached whole-second reading and stopwatch
 * timers. While a test TimePoint is set, it replaces both readings.
 */
#include "foundation/clock.h"

#include <time.h>

namespace vorn {
namespace {
const TimePoint* g_fixed = nullptr;
int64_t g_coarse = 0;

int64_t MonotonicMicros() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
}  // namespace

TimePoint Clock::Now() {
    if (g_fixed) return *g_fixed;
    int64_t us = MonotonicMicros();
    return TimePoint{us / 1000000, int32_t((us / 1000) % 1000)};
}

int64_t Clock::Coarse() {
    if (g_fixed) return g_fixed->sec;
    // Zero marks a cache that has never been refreshed, so the first read fills it.
    if (g_coarse == 0) RefreshCoarse();
    return g_coarse;
}

void Clock::RefreshCoarse() {
    g_coarse = g_fixed ? g_fixed->sec : MonotonicMicros() / 1000000;
}

void Clock::SetForTest(const TimePoint* fixed) {
    g_fixed = fixed;
    RefreshCoarse();
}

void Timer::Start() {
    start_us_ = MonotonicMicros();
    running_ = true;
}

void Timer::Stop() {
    if (!running_) return;
    stop_us_ = MonotonicMicros();
    running_ = false;
}

int64_t Timer::ElapsedMicros() const {
    // A running timer measures up to now; a stopped one up to its stop.
    return (running_ ? MonotonicMicros() : stop_us_) - start_us_;
}

}  // namespace vorn
