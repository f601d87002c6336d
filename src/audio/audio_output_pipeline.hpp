#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/audio_sample_batch.hpp"
#include "audio/float_sample_queue.hpp"
#include "audio/resampler.hpp"
#include "common/error.hpp"

namespace lk {

enum class ResamplerKind { none, sinc, cubic };

// Whether a caller will nudge the resampling step (dynamic rate control).
// A fixed step passes equal input and output rates through untouched; an
// adjustable one resamples them at ratio 1 so that the nudge acts there too.
enum class StepScaling { fixed, adjustable };

// Converts the core's interleaved 16-bit stereo audio to interleaved 16-bit
// stereo at the device rate. Playback speed enters through the input rate
// (the core's rate times the speed); low-rate sources get a fixed smoothing
// and soft-limiting stage. Owned and used by the runtime thread only.
//
// Resampling runs in fixed chunks of Resampler::kChunkFrames output frames;
// queues, chunk buffers and the result buffers are kept between calls, so a
// steady stream of batches allocates nothing.
class AudioOutputPipeline {
  public:
    // Input rates from this one up use the windowed-sinc resampler, lower
    // ones the cubic polynomial resampler.
    static constexpr std::uint32_t kSincMinimumInputRate = 40000;
    // Source rates below this one get the smoothing and soft-limiting stage.
    static constexpr std::uint32_t kSmoothingSourceRateLimit = 34001;

    // With StepScaling::adjustable and equal input and output rates a
    // resampler (chosen by the input rate as for any other pair) stands by at
    // ratio 1: until the step scale first leaves exactly 1 the samples pass
    // through as with a fixed step, bit for bit and at once; from the first
    // nudge on they are resampled, continuing the same sample stream.
    static Result<AudioOutputPipeline> create(std::uint32_t source_rate, std::uint32_t input_rate,
                                              std::uint32_t output_rate,
                                              StepScaling scaling = StepScaling::fixed);

    AudioOutputPipeline(AudioOutputPipeline&&) noexcept = default;
    AudioOutputPipeline& operator=(AudioOutputPipeline&&) noexcept = default;

    // Rebuilds the pipeline from its three rates, discarding queued input,
    // resampler history and smoothing state. On failure the pipeline is kept.
    Status reset();

    // Converts interleaved left/right samples (a trailing odd sample is
    // ignored). The result, possibly empty, stays valid until the next call
    // to process or reset; with resampling it is a multiple of the chunk.
    Result<std::span<const std::int16_t>> process(std::span<const std::int16_t> interleaved);
    Result<std::span<const std::int16_t>> process(const AudioSampleBatch& batch) {
        return process(std::span<const std::int16_t>(batch.samples));
    }

    // Nudges the resampling step from the next chunk on (dynamic rate
    // control; see Resampler::set_step_scale). Without a resampler (equal
    // input and output rates and a fixed step) samples pass through and this
    // does nothing.
    void set_step_scale(double scale);
    [[nodiscard]] double step_scale() const;
    // An adjustable pipeline at equal rates still passing samples through:
    // its resampler has not taken over yet.
    [[nodiscard]] bool resampler_standing_by() const {
        return resampler_ && resampler_->passes_through();
    }

    [[nodiscard]] std::uint32_t source_rate() const { return source_rate_; }
    [[nodiscard]] std::uint32_t input_rate() const { return input_rate_; }
    [[nodiscard]] std::uint32_t output_rate() const { return output_rate_; }
    [[nodiscard]] ResamplerKind resampler_kind() const { return resampler_kind_; }
    [[nodiscard]] std::uint64_t output_chunk_frames() const { return output_chunk_frames_; }
    [[nodiscard]] bool low_rate_smoothing() const { return low_rate_smoothing_; }
    // Input frames waiting for the next resampling chunk.
    [[nodiscard]] std::size_t queued_input_frames() const { return queue_left_.size(); }

  private:
    AudioOutputPipeline(std::uint32_t source_rate, std::uint32_t input_rate,
                        std::uint32_t output_rate, StepScaling scaling);

    Result<std::size_t> resample_queued();
    void smooth(std::size_t frames);
    void convert_to_output(std::size_t frames);
    void ensure_result_room(std::size_t frames);

    std::uint32_t source_rate_;
    std::uint32_t input_rate_;
    std::uint32_t output_rate_;
    StepScaling step_scaling_;  // kept so that reset rebuilds the same pipeline
    ResamplerKind resampler_kind_ = ResamplerKind::none;
    std::unique_ptr<Resampler> resampler_;  // absent for equal rates with a fixed step
    std::uint64_t output_chunk_frames_ = 0;
    bool low_rate_smoothing_;
    float smoothing_left_ = 0.0f;  // previous filter output per channel
    float smoothing_right_ = 0.0f;
    FloatSampleQueue queue_left_;  // input not yet resampled
    FloatSampleQueue queue_right_;
    std::vector<float> result_left_;  // this call's frames before conversion
    std::vector<float> result_right_;
    std::vector<std::int16_t> output_;  // this call's converted samples
};

}  // namespace lk
