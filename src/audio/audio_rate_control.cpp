#include "audio/audio_rate_control.hpp"

#include <algorithm>

namespace lk {
namespace {

constexpr double kSmoothing = 1.0 / 8.0;

}  // namespace

AudioRateControl::AudioRateControl(std::uint64_t target_frames) : target_frames_(target_frames) {}

void AudioRateControl::reset(std::uint64_t target_frames) {
    target_frames_ = target_frames;
    smoothed_fill_.reset();
    step_scale_ = 1.0;
}

double AudioRateControl::observe(std::uint64_t buffered_frames) {
    const auto fill = static_cast<double>(buffered_frames);
    smoothed_fill_ =
        smoothed_fill_ ? *smoothed_fill_ + kSmoothing * (fill - *smoothed_fill_) : fill;
    if (target_frames_ == 0) {
        step_scale_ = 1.0;
    } else {
        const double capacity = 2.0 * static_cast<double>(target_frames_);
        const double level = std::clamp(*smoothed_fill_ / capacity, 0.0, 1.0);
        step_scale_ = 1.0 + kMaxDeviation * (2.0 * level - 1.0);
    }
    if (window_.bursts == 0) {
        window_.fill_min = window_.fill_max = buffered_frames;
        window_.scale_min = window_.scale_max = step_scale_;
    }
    ++window_.bursts;
    window_.fill_min = std::min(window_.fill_min, buffered_frames);
    window_.fill_max = std::max(window_.fill_max, buffered_frames);
    window_.scale_min = std::min(window_.scale_min, step_scale_);
    window_.scale_max = std::max(window_.scale_max, step_scale_);
    window_fill_sum_ += fill;
    return step_scale_;
}

AudioRateControl::Window AudioRateControl::take_window() {
    Window taken = window_;
    if (taken.bursts > 0) {
        taken.fill_mean = window_fill_sum_ / static_cast<double>(taken.bursts);
    }
    window_ = Window{};
    window_fill_sum_ = 0.0;
    return taken;
}

}  // namespace lk
