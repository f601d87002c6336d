/*
 * Buffers stereo frames in a fixed-capacity ring between a producer calling append and a consumer
 * popping output frames. append trims the backlog above a ceiling, drops the oldest frames to fit,
 * and reports how much it discarded. When the ring runs dry with fading enabled, the consumer
 * fades the last played frame down to silence over fade_length_ frames. It fades real frames back
 * in when data returns. The playing flag, prefill target and underrun count are atomics, and
 * note_underrun can stop playback and raise the prefill target.
 */
#include "audio/audio_playback_buffer.hpp"

#include <algorithm>

#include "common/saturating.hpp"

namespace lk {
namespace {

// Computes sample * numerator / length with truncation toward zero in 64 bits. For example, 1000
// at 3 of 8 gives 375.
std::int16_t scale_sample(std::int16_t sample, std::uint64_t numerator, std::uint64_t length) {
    const auto product = std::int64_t{sample} * static_cast<std::int64_t>(numerator);
    const std::int64_t value = product / static_cast<std::int64_t>(length);  // toward zero
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, -32768, 32767));
}

}  // namespace

AudioPlaybackBuffer::AudioPlaybackBuffer()
    : AudioPlaybackBuffer(AudioPlaybackPolicy::for_output(AudioPlaybackMode::standard, 48000)) {}

AudioPlaybackBuffer::AudioPlaybackBuffer(const AudioPlaybackPolicy& policy) {
    reset(policy);
}

// Unlike clear, this also zeroes the drop and underrun totals.
void AudioPlaybackBuffer::reset(const AudioPlaybackPolicy& policy) {
    policy_ = policy;
    clear();
    dropped_total_ = 0;
    underrun_count_.store(0, std::memory_order_relaxed);
    // The whole capacity up front: the consumer reads the ring while the
    // producer appends, so the ring cannot grow later.
    frames_.reset_capacity(static_cast<std::size_t>(policy_.ring_frames));
}

void AudioPlaybackBuffer::clear() {
    frames_.clear();
    playing_.store(false, std::memory_order_relaxed);
    prefill_target_.store(policy_.prefill_frames, std::memory_order_relaxed);
    // Kept at least 1, because scale_sample divides by it.
    fade_length_ = std::max<std::uint64_t>(1, policy_.fade_frames);
    fade_out_remaining_ = 0;
    fade_in_remaining_ = 0;
    last_frame_ = StereoFrame{};
    fading_out_ = false;
}

void AudioPlaybackBuffer::set_append_hook(RingPushHook hook, void* context) {
    append_hook_ = hook;
    append_hook_context_ = context;
    frames_.set_push_hook(hook, context);
}

PlaybackAppendResult AudioPlaybackBuffer::append(std::span<const std::int16_t> interleaved) {
    const std::uint64_t new_frames = interleaved.size() / 2;
    if (new_frames == 0) {
        return {};
    }
    const std::uint64_t ring = policy_.ring_frames;
    call_hook();
    // The consumer may pop meanwhile, so each drop says how much it took.
    std::uint64_t trimmed = 0;
    // Only a playing buffer above the ceiling is trimmed, and it is trimmed down to the trim
    // target rather than to the ceiling.
    if (playing() && buffered_frames() > policy_.ceiling_frames) {
        trimmed = frames_.drop_front_to(static_cast<std::size_t>(policy_.trim_target_frames));
    }
    call_hook();
    // A batch larger than the ring keeps only its newest ring-sized tail. For example, with a
    // 1000-frame ring, 1500 new frames empty the ring, skip the first 500 and push the last 1000.
    const std::uint64_t incoming = std::min(new_frames, ring);
    const std::uint64_t overflowed =
        frames_.drop_front_to(static_cast<std::size_t>(ring - incoming));
    const std::uint64_t skipped = new_frames - incoming;
    frames_.push_back(interleaved.data() + 2 * skipped, static_cast<std::size_t>(incoming));

    const std::uint64_t dropped = saturating_add(saturating_add(trimmed, overflowed), skipped);
    dropped_total_ = saturating_add(dropped_total_, dropped);
    return {dropped, incoming};
}

StereoFrame AudioPlaybackBuffer::scaled(StereoFrame frame, std::uint64_t numerator) const {
    return {scale_sample(frame.left, numerator, fade_length_),
            scale_sample(frame.right, numerator, fade_length_)};
}

PoppedFrame AudioPlaybackBuffer::pop_output_frame() {
    StereoFrame frame;
    if (frames_.pop_front(&frame, 1) == 0) {
        if (!policy_.fade_enabled) {
            return {StereoFrame{}, false};
        }
        // The first empty pop starts a fade-out from full level, and later empty pops continue it
        // without restarting.
        if (!fading_out_) {
            fading_out_ = true;
            fade_in_remaining_ = 0;
            fade_out_remaining_ = fade_length_;
        }
        return {next_fade_out_frame(), false};
    }

    if (!policy_.fade_enabled) {
        return {frame, true};
    }
    // Data returning after a fade-out starts a fade-in over fade_length_ frames.
    if (fading_out_) {
        fading_out_ = false;
        fade_in_remaining_ = fade_length_;
    }
    if (fade_in_remaining_ > 0) {
        const std::uint64_t remaining = fade_in_remaining_;
        // With length 4, successive frames are scaled by 1/4, 2/4, 3/4 and then 4/4.
        const std::uint64_t step =
            remaining <= fade_length_ ? fade_length_ - remaining + 1 : std::uint64_t{1};
        frame = scaled(frame, std::min(step, fade_length_));
        --fade_in_remaining_;
    }
    last_frame_ = frame;
    // Each real frame re-arms the fade-out at full length, starting from this frame.
    fade_out_remaining_ = fade_length_;
    return {frame, true};
}

std::size_t AudioPlaybackBuffer::pop_output_frames(std::span<StereoFrame> out) {
    std::size_t at = 0;
    std::size_t from_queue = 0;
    while (at < out.size()) {
        // While no fade is active, frames are bulk-copied from the ring. Otherwise they go one by
        // one through pop_output_frame, which fills gaps with fade or silence, so out is always
        // filled completely.
        const bool plain = !policy_.fade_enabled || (!fading_out_ && fade_in_remaining_ == 0);
        if (plain) {
            const std::size_t run = frames_.pop_front(out.data() + at, out.size() - at);
            if (run > 0) {
                if (policy_.fade_enabled) {
                    last_frame_ = out[at + run - 1];
                    fade_out_remaining_ = fade_length_;
                }
                at += run;
                from_queue += run;
                continue;
            }
        }
        const PoppedFrame popped = pop_output_frame();
        out[at++] = popped.frame;
        from_queue += popped.from_queue ? 1 : 0;
    }
    // Counts only frames taken from the ring, not fade or silent frames.
    return from_queue;
}

StereoFrame AudioPlaybackBuffer::next_fade_out_frame() {
    if (fade_out_remaining_ == 0) {
        last_frame_ = StereoFrame{};
        return StereoFrame{};
    }
    // With length 4, the last frame is output at 4/4, 3/4, 2/4 and then 1/4, followed by silence.
    const StereoFrame frame = scaled(last_frame_, std::min(fade_length_, fade_out_remaining_));
    if (--fade_out_remaining_ == 0) {
        last_frame_ = StereoFrame{};
    }
    return frame;
}

StereoFrame AudioPlaybackBuffer::fade_tail_frame() {
    // Produces fade-out frames only while a fade-out is in progress, and silence otherwise.
    if (!policy_.fade_enabled || !fading_out_) {
        return StereoFrame{};
    }
    return next_fade_out_frame();
}

void AudioPlaybackBuffer::note_underrun() {
    underrun_count_.store(saturating_add(underrun_count(), 1), std::memory_order_relaxed);
    // Re-priming stops playback and requires the recovery prefill before playing again.
    if (policy_.reprime_after_underrun) {
        playing_.store(false, std::memory_order_relaxed);
        prefill_target_.store(policy_.recovery_prefill_frames, std::memory_order_relaxed);
    }
}

}  // namespace lk
