/*
 * Implements the pacer's deadline arithmetic: a timing change re-bases the origin on the pending
 * deadline, each frame start primes, advances or restarts the schedule, and sleeps target absolute
 * monotonic deadlines.
 */
#include "runtime/frame_pacer.hpp"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "common/saturating.hpp"

namespace lk {

namespace {

// steady_clock is CLOCK_MONOTONIC; sleeping to an absolute deadline on it does
// not accumulate the error of relative sleeps.
void sleep_until(FramePacer::Clock::time_point deadline) {
    // Splits the clock's offset into whole seconds and a nanosecond remainder for timespec; 5.25 s
    // gives tv_sec 5 and tv_nsec 250000000.
    const auto since_epoch = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    timespec target{};
    target.tv_sec = static_cast<time_t>(seconds.count());
    target.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
    // With an absolute target, a sleep cut short by a signal is just retried unchanged.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr) == EINTR) {
    }
}

std::chrono::duration<double> period_for(double frames_per_second, double speed) {
    // Speed is clamped first, so 60 fps at speed 3 runs at 120 fps, an 8.33 ms period; a
    // non-positive or non-finite product falls back to 60 fps.
    const double effective = frames_per_second * clamp_playback_speed(speed);
    return std::chrono::duration<double>(
        effective > 0.0 && std::isfinite(effective) ? 1.0 / effective : 1.0 / 60.0);
}

}  // namespace

double clamp_playback_speed(double speed) {
    return std::isfinite(speed) ? std::clamp(speed, 0.5, 2.0) : 1.0;
}

FramePacer::Clock::duration frame_duration_for(double frames_per_second, double speed) {
    return std::chrono::duration_cast<FramePacer::Clock::duration>(
        period_for(frames_per_second, speed));
}

FramePacer::Clock::duration FramePacer::max_lag(Clock::duration frame_duration) {
    // At 60 fps two frames are 33.3 ms, so 50 ms applies; at 20 fps the 100 ms of two frames does.
    return std::max<Clock::duration>(std::chrono::milliseconds(50), 2 * frame_duration);
}

FramePacer::FramePacer(double frames_per_second, double speed) : next_frame_at_(Clock::now()) {
    set_timing(frames_per_second, speed);
    origin_ = next_frame_at_;
}

void FramePacer::set_timing(double frames_per_second, double speed) {
    frames_per_second_ = frames_per_second;
    speed_ = clamp_playback_speed(speed);
    period_ = period_for(frames_per_second_, speed_);
    frame_duration_ = std::chrono::duration_cast<Clock::duration>(period_);
    // The deadline already set stays; later ones follow at the new period.
    origin_ = next_frame_at_;
    frames_since_origin_ = 0;
}

void FramePacer::restart() {
    primed_ = false;
    next_frame_at_ = Clock::now();
}

void FramePacer::begin_schedule_at(Clock::time_point origin) {
    origin_ = origin;
    frames_since_origin_ = 1;
    next_frame_at_ = origin_ + frame_duration_;
}

void FramePacer::wait_for_next_frame() {
    if (primed_ && Clock::now() < next_frame_at_) {
        sleep_until(next_frame_at_);
    }
    start_frame_at(Clock::now());
}

void FramePacer::start_frame_at(Clock::time_point frame_start) {
    if (!primed_) {
        primed_ = true;
        begin_schedule_at(frame_start);
        return;
    }
    // At 60 fps, a frame starting 60 ms after its deadline passes the 50 ms lag and re-bases the
    // schedule on itself.
    if (frame_start - next_frame_at_ > max_lag(frame_duration_)) {
        saturating_increment(stall_restarts_);
        begin_schedule_at(frame_start);
        return;
    }
    saturating_increment(frames_since_origin_);
    // Scaling the exact period keeps clock-tick rounding from accumulating over frames.
    next_frame_at_ = origin_ + std::chrono::duration_cast<Clock::duration>(
                                   period_ * static_cast<double>(frames_since_origin_));
}

}  // namespace lk
