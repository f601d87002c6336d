#pragma once

#include <cstdint>
#include <optional>

namespace lk {

// Dynamic rate control between the emulation clock and the device clock. The
// playback buffer's fill after each burst is compared with a target, and the
// resampling step for the next burst is scaled by
//     1 + d x (2 x fill / capacity - 1),   capacity = 2 x target,
// with fill / capacity clamped to [0, 1]: a buffer at its target plays at the
// plain ratio, a fuller one consumes input a little faster (fewer output
// frames), an emptier one a little slower, by at most d. The two clocks then
// never drift apart, so the buffer neither drains nor trims in steady state.
//
// d = 0.5 %: a pitch change of at most 8.6 cents, below what listeners notice
// in game audio, yet 240 frames a second at 48 kHz, many times the drift of
// real device clocks (tens of parts per million) and enough to settle the fill
// after a start or a stall within seconds. The target is the policy's prefill,
// the level playback starts at, so the latency stays where the policy puts it
// in both modes. The fill is smoothed over about eight bursts, which keeps the
// device's period-sized reads from modulating the pitch.
//
// Owned by the runtime thread.
class AudioRateControl {
  public:
    static constexpr double kMaxDeviation = 0.005;

    explicit AudioRateControl(std::uint64_t target_frames = 0);

    // Forgets the smoothed fill (after the buffer was emptied or replaced).
    void reset(std::uint64_t target_frames);
    // Takes the fill after a burst; returns the step scale for the next one.
    double observe(std::uint64_t buffered_frames);
    [[nodiscard]] double step_scale() const { return step_scale_; }
    [[nodiscard]] std::uint64_t target_frames() const { return target_frames_; }

    // What the control saw since the last take_window(), for diagnostics.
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
    std::uint64_t target_frames_;
    std::optional<double> smoothed_fill_;
    double step_scale_ = 1.0;
    Window window_;
    double window_fill_sum_ = 0.0;
};

}  // namespace lk
