/*
 * Implements the fixed-chunk resampler's bookkeeping. The constructor sizes the work buffers for
 * the largest chunk, set_step_scale retunes the integer step, and process_chunk lays out one
 * kernel position per output frame before a subclass's render computes the samples. Callers pass
 * exactly input_frames_next() frames per chunk, and pass_through() serves the unit-step case
 * without rendering. Both paths keep the last history_frames_ input frames at the front of the
 * work buffers, so successive calls read one continuous stream.
 */
#include "audio/resampler.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace lk {

Status Resampler::check_rates(std::uint32_t input_rate, std::uint32_t output_rate) {
    if (input_rate == 0 || output_rate == 0) {
        return fail("Resampler sample rates must be positive.");
    }
    // Widened to 64 bits so out * kMaxRatio cannot wrap for any 32-bit rate; for example 44100 to
    // 48000 passes, while 1000 to 300000 fails because 1000 x 256 = 256000 is below 300000.
    const std::uint64_t in = input_rate;
    const std::uint64_t out = output_rate;
    if (in > out * kMaxRatio || out > in * kMaxRatio) {
        return fail(fmt::format(
            "Resampling from {} Hz to {} Hz is outside the supported ratio range of 1/{} to {}.",
            input_rate, output_rate, kMaxRatio, kMaxRatio));
    }
    return {};
}

Resampler::Resampler(std::uint32_t input_rate, std::uint32_t output_rate, std::size_t taps_before,
                     std::size_t taps_after)
    : input_rate_(input_rate),
      output_rate_(output_rate),
      taps_before_(taps_before),
      taps_after_(taps_after),
      history_frames_(taps_before + taps_after + 1),
      denominator_(std::uint64_t{output_rate} * kStepUnits),
      step_(std::uint64_t{input_rate} * kStepUnits),
      step_whole_(step_ / denominator_),
      step_remainder_(step_ % denominator_),
      positions_(kChunkFrames) {
    // The first chunk needs floor(511 x step) + taps_after + 1 frames; a later
    // one at most ceil(512 x step) + 1, with the step at its largest scale.
    const double step =
        static_cast<double>(input_rate) / output_rate * (1.0 + kMaxStepScaleDeviation);
    const auto first =
        static_cast<std::uint64_t>(static_cast<double>(kChunkFrames - 1) * step) + taps_after + 1;
    const auto later =
        static_cast<std::uint64_t>(std::ceil(static_cast<double>(kChunkFrames) * step)) + 1;
    // The larger bound sizes both work buffers once, behind the history, so every chunk's input
    // copy fits.
    input_frames_max_ = static_cast<std::size_t>(std::max(first, later));
    work_left_.assign(history_frames_ + input_frames_max_, 0.0f);
    work_right_.assign(history_frames_ + input_frames_max_, 0.0f);
}

void Resampler::set_step_scale(double scale) {
    // NaN would come through std::clamp unchanged, so it is mapped to the plain ratio first.
    if (std::isnan(scale)) {
        scale = 1.0;
    }
    step_scale_ = std::clamp(scale, 1.0 - kMaxStepScaleDeviation, 1.0 + kMaxStepScaleDeviation);
    const std::uint64_t plain = std::uint64_t{input_rate_} * kStepUnits;
    // A scale of exactly 1 uses the integer product itself, so with equal rates step_ equals
    // denominator_ exactly, as passes_through() requires.
    step_ =
        step_scale_ == 1.0
            ? plain
            : static_cast<std::uint64_t>(std::llround(static_cast<double>(plain) * step_scale_));
    step_whole_ = step_ / denominator_;
    step_remainder_ = step_ % denominator_;
}

void Resampler::pass_through(std::span<const float> left, std::span<const float> right) {
    // The work buffers' first history_frames_ frames become the last ones passed.
    const auto keep = [this](std::vector<float>& work, std::span<const float> input) {
        const std::size_t history = history_frames_;
        // With less input than the history, the old history shifts left by the input's size and
        // the input fills its tail; e.g. history 9, input 3: frames 3..8 move to 0..5 and the
        // input lands at 6..8.
        if (input.size() >= history) {
            std::copy(input.end() - static_cast<std::ptrdiff_t>(history), input.end(),
                      work.begin());
            return;
        }
        const auto fresh = static_cast<std::ptrdiff_t>(input.size());
        std::copy(work.begin() + fresh, work.begin() + static_cast<std::ptrdiff_t>(history),
                  work.begin());
        std::copy(input.begin(), input.end(),
                  work.begin() + static_cast<std::ptrdiff_t>(history) - fresh);
    };
    keep(work_left_, left);
    keep(work_right_, right);
    // Both counters advance together, so passes_through() still holds afterwards.
    next_index_ += left.size();
    consumed_ += left.size();
}

std::size_t Resampler::input_frames_next() const {
    // The input frame under the chunk's last output position, plus the look-ahead, minus what is
    // already consumed; with equal rates the first chunk asks for 511 + taps_after + 1 = 512 +
    // taps_after frames, and each later one for exactly 512.
    const std::uint64_t last_index =
        next_index_ + (next_fraction_ + (kChunkFrames - 1) * step_) / denominator_;
    return static_cast<std::size_t>(last_index + taps_after_ + 1 - consumed_);
}

Status Resampler::process_chunk(std::span<const float> left, std::span<const float> right,
                                std::span<float> out_left, std::span<float> out_right) {
    const std::size_t needed = input_frames_next();
    if (left.size() != needed || right.size() != needed) {
        return fail(fmt::format("Resampler expected {} input frames per channel but got {} and {}.",
                                needed, left.size(), right.size()));
    }
    if (out_left.size() < kChunkFrames || out_right.size() < kChunkFrames) {
        return fail(
            fmt::format("Resampler output needs room for {} frames per channel.", kChunkFrames));
    }
    std::copy(left.begin(), left.end(),
              work_left_.begin() + static_cast<std::ptrdiff_t>(history_frames_));
    std::copy(right.begin(), right.end(),
              work_right_.begin() + static_cast<std::ptrdiff_t>(history_frames_));

    // Work index 0 holds input frame consumed_ - history_frames_.
    const auto denominator = static_cast<double>(denominator_);
    for (TapPosition& position : positions_) {
        // Work index history_frames_ holds input frame consumed_, so input frame next_index_ sits
        // at history_frames_ + next_index_ - consumed_ and the kernel starts taps_before_ earlier;
        // before the first chunk the zeroed history supplies the silence ahead of frame 0.
        position.first_tap =
            static_cast<std::size_t>(next_index_ + history_frames_ - consumed_) - taps_before_;
        position.frac = static_cast<double>(next_fraction_) / denominator;
        next_index_ += step_whole_;
        next_fraction_ += step_remainder_;
        if (next_fraction_ >= denominator_) {
            next_fraction_ -= denominator_;
            ++next_index_;
        }
    }
    render(positions_, work_left_.data(), work_right_.data(), out_left.data(), out_right.data());

    // Keep the last history_frames_ frames for the next chunk.
    const auto keep_from = static_cast<std::ptrdiff_t>(needed);
    const auto keep_to = static_cast<std::ptrdiff_t>(needed + history_frames_);
    std::copy(work_left_.begin() + keep_from, work_left_.begin() + keep_to, work_left_.begin());
    std::copy(work_right_.begin() + keep_from, work_right_.begin() + keep_to, work_right_.begin());
    consumed_ += needed;
    return {};
}

}  // namespace lk
