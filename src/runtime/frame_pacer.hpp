#pragma once

#include <chrono>
#include <cstdint>

namespace lk {

// Clamps a playback speed to [0.5, 2.0]; a value that is not finite counts as 1.0.
double clamp_playback_speed(double speed);

// Paces frame starts to the core's rate times the playback speed. Deadlines
// advance by whole frame periods from a fixed origin, so the long-run rate is
// the core's rate however late the thread wakes: a frame that starts late runs
// at once and the frames after it catch up without sleeping. Only a frame that
// starts more than max_lag() behind its deadline (a real stall: a suspended
// machine, a core that took 200 ms) restarts the schedule from its own start,
// so a stall is never made up with a burst of fast frames. Owned by the frame
// loop on the runtime thread.
class FramePacer {
  public:
    using Clock = std::chrono::steady_clock;

    FramePacer(double frames_per_second, double speed);

    // Recomputes the frame duration for a new rate or speed; the schedule
    // goes on from the next deadline with the new period.
    void set_timing(double frames_per_second, double speed);
    // The next frame starts at once and the schedule is measured from it.
    void restart();
    // Sleeps (to an absolute deadline) until the next frame may start, then
    // starts it.
    void wait_for_next_frame();
    // The schedule step of wait_for_next_frame for a frame that starts at
    // `frame_start` (after any sleep): primes, keeps or restarts the schedule
    // and sets the next deadline.
    void start_frame_at(Clock::time_point frame_start);

    // How far behind its deadline a frame may start and still keep the
    // schedule: 50 ms, or two frames when frames are longer than 25 ms.
    // Virtual machines and busy desktops wake late by several milliseconds
    // often and by 20-30 ms now and then; 50 ms covers that with room, and
    // catching it up means at most three back-to-back frames at 60 fps, which
    // the audio buffer (160 ms target) absorbs without a gap or a trim.
    [[nodiscard]] static Clock::duration max_lag(Clock::duration frame_duration);

    [[nodiscard]] Clock::duration frame_duration() const { return frame_duration_; }
    [[nodiscard]] double frames_per_second() const { return frames_per_second_; }
    [[nodiscard]] double speed() const { return speed_; }
    [[nodiscard]] bool primed() const { return primed_; }
    [[nodiscard]] Clock::time_point next_frame_at() const { return next_frame_at_; }
    // Schedules restarted because a frame started too far behind (saturating).
    [[nodiscard]] std::uint64_t stall_restarts() const { return stall_restarts_; }

  private:
    void begin_schedule_at(Clock::time_point origin);

    std::chrono::duration<double> period_{};  // exact, for the deadlines
    Clock::duration frame_duration_{};        // period_ rounded to the clock's tick
    Clock::time_point origin_;                // deadline of frame 0 of this schedule
    std::uint64_t frames_since_origin_ = 0;   // the next deadline is origin_ + n x period_
    Clock::time_point next_frame_at_;
    double frames_per_second_ = 60.0;
    double speed_ = 1.0;
    bool primed_ = false;
    std::uint64_t stall_restarts_ = 0;
};

// 1 / (fps x speed) seconds when that is positive and finite, else 1/60 s.
FramePacer::Clock::duration frame_duration_for(double frames_per_second, double speed);

}  // namespace lk
