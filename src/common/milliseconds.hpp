#pragma once

// The one home of the millisecond figures in logs and events: elapsed time on
// the monotonic clock, and wall-clock time since the Unix epoch (0 when the
// clock is set before it).

#include <chrono>
#include <cstdint>

namespace lk {

using MonotonicClock = std::chrono::steady_clock;

// Milliseconds from `from` to `to` (negative when `to` is earlier).
inline double milliseconds_between(MonotonicClock::time_point from, MonotonicClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Milliseconds from `start` to now.
inline double milliseconds_since(MonotonicClock::time_point start) {
    return milliseconds_between(start, MonotonicClock::now());
}

// Wall-clock milliseconds since the Unix epoch, with their fraction.
double wall_clock_epoch_ms();

// Wall-clock whole milliseconds since the Unix epoch.
std::uint64_t wall_clock_epoch_whole_ms();

}  // namespace lk
