#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"

namespace lk {

// A two-channel resampler that runs in fixed output chunks: every chunk
// produces exactly kChunkFrames output frames and consumes a varying number of
// input frames, which input_frames_next() announces beforehand.
//
// Output frames step through the input by input_rate / output_rate frames,
// tracked exactly in integers (no drift over long runs). The step may be
// scaled by a factor close to 1 (set_step_scale) so that a caller can nudge
// the effective ratio, as dynamic rate control does; a scale of exactly 1 is
// the plain ratio. Input before the first frame counts as silence, so output
// frame 0 is aligned with input frame 0; the kernel's look-ahead is what the
// first chunk asks for in addition.
//
// Equal rates are allowed (ratio 1), so that a scaled step can act there too.
// Until the first chunk, with the step exactly one input frame, every output
// frame is an input frame: pass_through() then hands input straight on, in
// any amount, and only keeps the history a later chunk reads. After a nudge
// the chunks take over where it stopped, one sample stream throughout.
class Resampler {
  public:
    static constexpr std::size_t kChunkFrames = 512;
    // Output rate / input rate must lie within [1 / kMaxRatio, kMaxRatio].
    static constexpr std::uint32_t kMaxRatio = 256;
    // The step scale stays within 1 -/+ this.
    static constexpr double kMaxStepScaleDeviation = 0.01;

    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;
    virtual ~Resampler() = default;

    [[nodiscard]] std::uint32_t input_rate() const { return input_rate_; }
    [[nodiscard]] std::uint32_t output_rate() const { return output_rate_; }
    // Input frames the next chunk consumes.
    [[nodiscard]] std::size_t input_frames_next() const;
    // The most input frames any chunk can ask for.
    [[nodiscard]] std::size_t input_frames_max() const { return input_frames_max_; }

    // Scales the step through the input from the next chunk on (clamped to
    // 1 -/+ kMaxStepScaleDeviation; not-a-number counts as 1). Above 1 a chunk
    // consumes more input, so the output runs slightly short of the plain
    // ratio; below 1, slightly long.
    void set_step_scale(double scale);
    [[nodiscard]] double step_scale() const { return step_scale_; }

    // Where one output frame's kernel sits in the work buffers: its first tap
    // and the fractional input position (0 <= frac < 1) of the output frame
    // relative to the input frame taps_before further on.
    struct TapPosition {
        std::size_t first_tap = 0;
        double frac = 0.0;
    };

    // Whether pass_through() may run: a unit step, and no chunk has read
    // ahead of the output yet.
    [[nodiscard]] bool passes_through() const {
        return step_ == denominator_ && next_fraction_ == 0 && next_index_ == consumed_;
    }
    // Takes equal-sized left and right input that is, unchanged, the output.
    // Only while passes_through().
    void pass_through(std::span<const float> left, std::span<const float> right);

    // Consumes exactly input_frames_next() frames per channel and writes
    // kChunkFrames frames per channel.
    Status process_chunk(std::span<const float> left, std::span<const float> right,
                         std::span<float> out_left, std::span<float> out_right);

  protected:
    // Rates must have passed check_rates.
    Resampler(std::uint32_t input_rate, std::uint32_t output_rate, std::size_t taps_before,
              std::size_t taps_after);

    static Status check_rates(std::uint32_t input_rate, std::uint32_t output_rate);

    // Computes kChunkFrames output frames per channel.
    virtual void render(std::span<const TapPosition> positions, const float* work_left,
                        const float* work_right, float* out_left, float* out_right) = 0;

  private:
    std::uint32_t input_rate_;
    std::uint32_t output_rate_;
    std::size_t taps_before_;     // input frames the kernel reads before the output position
    std::size_t taps_after_;      // and after it
    std::size_t history_frames_;  // taps_before_ + taps_after_ + 1
    std::size_t input_frames_max_;
    // Positions are counted in input frames plus a fraction in units of
    // 1 / denominator_, with denominator_ = output_rate x kStepUnits.
    static constexpr std::uint64_t kStepUnits = std::uint64_t{1} << 20;
    std::uint64_t denominator_;
    double step_scale_ = 1.0;
    std::uint64_t step_;               // input_rate x kStepUnits x step_scale_, rounded
    std::uint64_t step_whole_;         // step_ / denominator_
    std::uint64_t step_remainder_;     // step_ % denominator_
    std::uint64_t next_index_ = 0;     // input frame at or before the next output frame
    std::uint64_t next_fraction_ = 0;  // in units of 1 / denominator_
    std::uint64_t consumed_ = 0;       // input frames consumed so far
    // Per channel: history_frames_ frames of history, then the chunk's input.
    std::vector<float> work_left_;
    std::vector<float> work_right_;
    std::vector<TapPosition> positions_;
};

}  // namespace lk
