#include "audio/audio_rate_control.hpp"

#include <algorithm>
#include <cmath>

namespace lk {
namespace {

constexpr double kD = AudioRateControl::kMaxDeviation;
constexpr double kProportionalGain = 2.0 * kD;
constexpr double kIntegralGain = kProportionalGain * kProportionalGain / 4.0;
// An error this large (in targets) is a jump in the level, not clock drift,
// which the integral term holds far below it.
constexpr double kJumpTargets = 0.5;
// In targets' worth of device frames.
constexpr double kSmoothingTargets = 2.0;
constexpr double kSettleTargets = 4.0;

double clamp_scale(double scale) {
    return std::clamp(scale, 1.0 - kD, 1.0 + kD);
}

}  // namespace

AudioRateControl::AudioRateControl(std::uint64_t target_frames) : target_frames_(target_frames) {}

void AudioRateControl::reset(std::uint64_t target_frames) {
    target_frames_ = target_frames;
    ratio_ = 1.0;
    dropped_total_ = 0;
    restart();
}

void AudioRateControl::restart() {
    last_clock_.reset();
    settle_again();
}

void AudioRateControl::settle_again() {
    step_scale_ = ratio_;
    smoothed_fill_.reset();
    reference_.reset();
    frames_since_start_ = 0;
}

void AudioRateControl::note_window(std::uint64_t buffered_frames) {
    if (window_.bursts == 0) {
        window_.fill_min = window_.fill_max = buffered_frames;
        window_.scale_min = window_.scale_max = step_scale_;
    }
    ++window_.bursts;
    window_.fill_min = std::min(window_.fill_min, buffered_frames);
    window_.fill_max = std::max(window_.fill_max, buffered_frames);
    window_.scale_min = std::min(window_.scale_min, step_scale_);
    window_.scale_max = std::max(window_.scale_max, step_scale_);
}

double AudioRateControl::observe(const PlaybackFillClock& clock, std::uint64_t buffered_frames,
                                 std::uint64_t dropped_total) {
    if (dropped_total != dropped_total_) {
        // The buffer dropped frames (a trim or an overflow): a new level.
        dropped_total_ = dropped_total;
        settle_again();
    }
    if (target_frames_ == 0) {
        step_scale_ = 1.0;
        note_window(buffered_frames);
        return step_scale_;
    }
    const bool restarted = last_clock_ && clock.starts != last_clock_->starts;
    if (!last_clock_ || restarted || clock.device_frames < last_clock_->device_frames) {
        // Playback (re)started since the last look: the integral since then
        // spans the gap, so begin afresh from here.
        if (restarted) {
            restart();
        }
        last_clock_ = clock;
        note_window(buffered_frames);
        return step_scale_;
    }
    const std::uint64_t frames = clock.device_frames - last_clock_->device_frames;
    if (frames == 0) {
        note_window(buffered_frames);
        return step_scale_;  // the device has not read since: nothing new
    }
    const double integral =
        static_cast<double>(clock.twice_fill_integral - last_clock_->twice_fill_integral) / 2.0;
    last_clock_ = clock;
    window_device_frames_ += frames;
    window_fill_integral_ += integral;

    const auto target = static_cast<double>(target_frames_);
    const double elapsed = static_cast<double>(frames) / target;  // in targets
    const double mean_fill = integral / static_cast<double>(frames);
    const double weight = 1.0 - std::exp(-elapsed / kSmoothingTargets);
    smoothed_fill_ =
        smoothed_fill_ ? *smoothed_fill_ + weight * (mean_fill - *smoothed_fill_) : mean_fill;
    frames_since_start_ += frames;

    if (!reference_) {
        if (static_cast<double>(frames_since_start_) < kSettleTargets * target) {
            note_window(buffered_frames);
            return step_scale_;
        }
        reference_ = std::max(*smoothed_fill_, target / 2.0);
    }
    const double error = (*smoothed_fill_ - *reference_) / target;
    if (std::fabs(error) > kJumpTargets) {
        // The device stalled, or the runtime did: settle on the new level.
        settle_again();
        note_window(buffered_frames);
        return step_scale_;
    }
    ratio_ = clamp_scale(ratio_ + kIntegralGain * error * elapsed);
    step_scale_ = clamp_scale(ratio_ + kProportionalGain * error);
    note_window(buffered_frames);
    return step_scale_;
}

AudioRateControl::Window AudioRateControl::take_window() {
    Window taken = window_;
    if (window_device_frames_ > 0) {
        taken.fill_mean = window_fill_integral_ / static_cast<double>(window_device_frames_);
    }
    window_ = Window{};
    window_device_frames_ = 0;
    window_fill_integral_ = 0.0;
    return taken;
}

}  // namespace lk
