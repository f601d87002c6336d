/*
 * Forwards audio from the core's two libretro audio callbacks into the shared audio queue, and
 * lets the runtime drain that queue. Both callbacks take the callback state lock only briefly:
 * they check suppression, count frames, compose optional debug lines into an AudioDebugLines, and
 * push a batch. The lines are written only after the lock is released. The batch callback copies
 * samples between two separate lock scopes, so the copy happens without holding the lock.
 */
#include "libretro/audio_callbacks.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "common/diagnostics.hpp"
#include "common/saturating.hpp"
#include "libretro/callback_runtime_state.hpp"

namespace lk::callback_bridge {

namespace {

// Counted in frames: a progress line is composed whenever the combined frame total is an exact
// multiple of this value.
constexpr std::uint64_t kProgressLineInterval = 44'100;

// Debug lines composed under the lock and written after it is released.
struct AudioDebugLines {
    std::optional<std::string> first_use;
    std::optional<std::string> progress;
    std::optional<std::string> overflow;

    // Writes the lines that were set, in this order: first use, progress, overflow.
    void write() const {
        for (const auto* line : {&first_use, &progress, &overflow}) {
            if (*line) {
                write_diagnostic_line(kRunnerTag, **line);
            }
        }
    }
};

void note_progress(const CallbackRuntimeState& state, AudioDebugLines& lines) {
    const std::uint64_t total =
        saturating_add(state.sample_callback_frames, state.batch_callback_frames);
    // A line is logged for the very first frame and then at every interval boundary; for example,
    // a total of 88200 logs and 88201 does not.
    if (total == 1 || (total != 0 && total % kProgressLineInterval == 0)) {
        lines.progress =
            fmt::format("Libretro audio callbacks: sampleFrames={} batchFrames={} totalFrames={}",
                        state.sample_callback_frames, state.batch_callback_frames, total);
    }
}

void push_batch(CallbackRuntimeState& state, AudioSampleBatch batch, std::uint64_t cut_frames,
                bool debug, AudioDebugLines& lines) {
    state.audio_queue.add_dropped_frames(cut_frames);
    // The cut frames were already added to the queue's drop total above, so this sum reports every
    // frame lost by this call: the copy's cut plus anything push discards.
    const std::uint64_t dropped = cut_frames + state.audio_queue.push(std::move(batch));
    if (dropped != 0 && debug) {
        lines.overflow = fmt::format(
            "Libretro audio callback overflow: droppedFrames={} totalDroppedFrames={} "
            "queuedBatches={}",
            dropped, state.audio_queue.dropped_frames(), state.audio_queue.batch_count());
    }
}

}  // namespace

void audio_sample_callback(std::int16_t left, std::int16_t right) {
    try {
        const bool debug = runner_debug_logs_enabled();
        AudioDebugLines lines;
        {
            CallbackStateLock state;
            if (state->audio_output_suppressed) {
                // Frames that arrive while suppressed are neither counted nor queued.
                return;
            }
            state->sample_callback_frames = saturating_add(state->sample_callback_frames, 1);
            if (!state->sample_callback_logged) {
                state->sample_callback_logged = true;
                if (debug) {
                    lines.first_use = "Libretro audio callback in use: sample";
                }
            }
            if (debug) {
                note_progress(*state, lines);
            }
            // A single stereo frame is wrapped as a one-frame batch of two interleaved samples.
            push_batch(*state, AudioSampleBatch{{left, right}, 1}, 0, debug, lines);
        }
        lines.write();
    } catch (...) {
        // The frame is lost; nothing escapes into the core.
    }
}

std::size_t audio_sample_batch_callback(const std::int16_t* data, std::size_t frames) {
    try {
        {
            CallbackStateLock state;
            if (state->audio_output_suppressed) {
                return frames;
            }
        }
        // Copy outside the lock. Only the newest frames that fit the queue are
        // copied; a count whose sample total cannot exist in memory is treated
        // as an empty delivery.
        AudioSampleBatch batch;
        std::uint64_t cut = 0;
        // The bound ensures that frames * 2 cannot overflow size_t below.
        if (data != nullptr && frames != 0 &&
            frames <= std::numeric_limits<std::size_t>::max() / 2) {
            const std::size_t kept = static_cast<std::size_t>(
                std::min<std::uint64_t>(frames, AudioCallbackQueue::kMaxQueuedFrames));
            cut = frames - kept;
            // Samples are interleaved in pairs, so skipping the oldest frames means skipping two
            // samples per frame. With frames=10 and kept=4, copying starts at sample 12, giving
            // the last 4 frames, and cut=6.
            const std::int16_t* first = data + (frames - kept) * 2;
            batch.samples.assign(first, first + kept * 2);
            batch.frames = kept;
        }

        const bool debug = runner_debug_logs_enabled();
        AudioDebugLines lines;
        {
            CallbackStateLock state;
            // The full reported count is added here, even when the null or oversized path left the
            // batch empty.
            state->batch_callback_frames = saturating_add(state->batch_callback_frames, frames);
            if (!state->batch_callback_logged) {
                state->batch_callback_logged = true;
                if (debug) {
                    lines.first_use =
                        fmt::format("Libretro audio callback in use: batch firstFrames={}", frames);
                }
            }
            if (debug) {
                note_progress(*state, lines);
            }
            push_batch(*state, std::move(batch), cut, debug, lines);
        }
        lines.write();
    } catch (...) {
        // The batch is lost; nothing escapes into the core.
    }
    // Every path reports all frames as consumed, including suppressed, empty and failed
    // deliveries.
    return frames;
}

std::vector<AudioSampleBatch> drain_audio_batches() {
    CallbackStateLock state;
    return state->audio_queue.drain();
}

}  // namespace lk::callback_bridge
