#pragma once

#include <cstdint>
#include <optional>

#include "audio/shared_audio_playback_buffer.hpp"

namespace lk {

// Dynamic rate control between the emulation clock and the device clock: it
// scales the resampling step (above 1 the buffer is consumed a little faster
// than the plain ratio, below 1 a little slower, by at most kMaxDeviation) so
// that the two clocks never drift apart and the buffer neither drains nor
// trims.
//
// What it observes: the buffer's fill averaged over device time, which the
// device side integrates at every read (PlaybackFillClock). The producer
// appends in bursts (one emulated frame, or several at once on a heavy core)
// and the fill right after a burst sits above the average by about half a
// burst, by an amount that changes with the core's burst pattern; the average
// over device time does not depend on where in a burst anyone looks. Bursts
// that come while the device has not read add no observation.
//
// How it reacts, proportional-integral on the error e = (fill - reference) /
// target: scale = ratio + 2d x e, ratio += d^2 x e per target's worth of
// device frames (critically damped, time constant 1 / d targets: about 30 s
// for the Standard target at 48 kHz).
// The integral term `ratio` learns the true ratio of the two clocks, so in
// steady state the error averages zero, the fill holds at the reference, and
// the mean step scale is the true ratio, whatever the burst pattern: that is
// the pitch the game plays at. The reference is the fill the device settles
// at once playback has run for a moment after each start (the level priming
// left it at, less what the device keeps in flight), so a start asks for no
// correction and the pitch never jumps; the learned ratio survives restarts.
// The fill is smoothed over device time (time constant two targets) so that
// period-sized device reads do not modulate the pitch.
//
// A level that jumps (the device or the runtime stalled, by half a target or
// more, far beyond what drift does while the integral tracks it) or a buffer
// that dropped frames gets a new reference at the new level instead of a
// pitch change to win the frames back: the pitch stays true, and the
// policy's ceiling still bounds the latency.
//
// d = 0.5 %: a pitch change of at most 8.6 cents, many times the drift of
// real device clocks (tens of parts per million).
//
// Owned by the runtime thread.
class AudioRateControl {
  public:
    static constexpr double kMaxDeviation = 0.005;

    explicit AudioRateControl(std::uint64_t target_frames = 0);

    // Forgets everything, the learned ratio included (a new stream).
    void reset(std::uint64_t target_frames);
    // Forgets the fill history and the reference but keeps the learned ratio
    // (the buffer was emptied; the clocks are the same).
    void restart();
    // Takes the device's fill clock, the fill after a burst and the buffer's
    // dropped total; returns the step scale for the next burst.
    double observe(const PlaybackFillClock& clock, std::uint64_t buffered_frames,
                   std::uint64_t dropped_total = 0);
    [[nodiscard]] double step_scale() const { return step_scale_; }
    [[nodiscard]] double learned_ratio() const { return ratio_; }
    [[nodiscard]] std::uint64_t target_frames() const { return target_frames_; }
    // The fill the control holds, once settled after a start.
    [[nodiscard]] std::optional<double> reference_frames() const { return reference_; }

    // What the control saw since the last take_window(), for diagnostics:
    // the fill after bursts (min, max), the fill averaged over device time
    // (mean) and the step scales handed out.
    struct Window {
        std::uint64_t bursts = 0;
        std::uint64_t fill_min = 0;
        std::uint64_t fill_max = 0;
        double fill_mean = 0.0;
        double scale_min = 1.0;
        double scale_max = 1.0;
    };
    Window take_window();

  private:
    // Forgets the level (not the ratio) and takes a new reference once the
    // fill has settled again.
    void settle_again();
    void note_window(std::uint64_t buffered_frames);

    std::uint64_t target_frames_;
    double ratio_ = 1.0;  // the integral term
    double step_scale_ = 1.0;
    std::optional<PlaybackFillClock> last_clock_;
    std::optional<double> smoothed_fill_;
    std::optional<double> reference_;
    std::uint64_t frames_since_start_ = 0;
    std::uint64_t dropped_total_ = 0;  // the buffer's, at the last look
    Window window_;
    std::uint64_t window_device_frames_ = 0;
    double window_fill_integral_ = 0.0;
};

}  // namespace lk
