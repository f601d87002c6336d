/*
 * Implements the producer side of the shared playback buffer and the device's fill-clock
 * publication. reset and clear shut the gate around changes the consumer must not see, while
 * append and snapshot run without it, and a failed allocation poisons the buffer for good. The
 * device thread writes the fill clock under a sequence counter that fill_clock retries, so append
 * hands its caller a consistent reading.
 */
#include "audio/shared_audio_playback_buffer.hpp"

#include <new>
#include <thread>

#include "common/saturating.hpp"

namespace lk {

void SharedAudioPlaybackBuffer::keep_consumer_out() {
    // Shutting the gate before polling reading_, both sequentially consistent, means a read that
    // starts afterwards finds the gate shut, and a read already past its check is waited out.
    gate_open_.store(false, std::memory_order_seq_cst);
    while (reading_.load(std::memory_order_seq_cst)) {
        std::this_thread::yield();
    }
}

Status SharedAudioPlaybackBuffer::reset(const AudioPlaybackPolicy& policy) {
    // Once poisoned, the gate is never reopened, so each later reset or clear fails at once.
    if (poisoned_.load(std::memory_order_relaxed)) {
        return fail(kPlaybackBufferPoisonedMessage);
    }
    keep_consumer_out();
    try {
        buffer_.reset(policy);
    } catch (const std::bad_alloc&) {
        // The gate stays shut: the device plays silence from now on.
        poisoned_.store(true, std::memory_order_relaxed);
        return fail(kPlaybackBufferPoisonedMessage);
    }
    let_consumer_in();
    return {};
}

Status SharedAudioPlaybackBuffer::clear() {
    if (poisoned_.load(std::memory_order_relaxed)) {
        return fail(kPlaybackBufferPoisonedMessage);
    }
    keep_consumer_out();
    buffer_.clear();
    let_consumer_in();
    return {};
}

Result<PlaybackBufferSnapshot> SharedAudioPlaybackBuffer::snapshot() const {
    if (poisoned_.load(std::memory_order_relaxed)) {
        return fail(kPlaybackBufferPoisonedMessage);
    }
    return PlaybackBufferSnapshot{buffer_.buffered_frames(),        buffer_.policy().ring_frames,
                                  buffer_.dropped_total(),          buffer_.underrun_count(),
                                  buffer_.current_prefill_target(), buffer_.playing()};
}

Result<PlaybackAppendOutcome> SharedAudioPlaybackBuffer::append(
    std::span<const std::int16_t> interleaved) {
    if (poisoned_.load(std::memory_order_relaxed)) {
        return fail(kPlaybackBufferPoisonedMessage);
    }
    PlaybackAppendOutcome outcome;
    outcome.append = buffer_.append(interleaved);
    outcome.dropped_total = buffer_.dropped_total();
    outcome.buffered_frames = buffer_.buffered_frames();
    outcome.capacity_frames = buffer_.policy().ring_frames;
    outcome.clock = fill_clock();
    return outcome;
}

void SharedAudioPlaybackBuffer::publish_clock(const PlaybackReadReport& report,
                                              std::uint64_t fill_before) {
    const std::uint64_t frames = report.requested_frames;
    // The producer may have appended between the fill reading and the pops.
    const std::uint64_t fill = std::max(fill_before, report.read_frames);
    clock_.device_frames = saturating_add(clock_.device_frames, frames);
    clock_.twice_fill_integral =
        saturating_add(clock_.twice_fill_integral, frames * (2 * fill - report.read_frames));
    if (report.started) {
        clock_.starts = saturating_add(clock_.starts, 1);
    }
    // A reader that sees any of the new values (acquire) also sees the odd
    // sequence stored before them, and so knows its reading is torn.
    const std::uint64_t sequence = clock_sequence_.load(std::memory_order_relaxed);
    clock_sequence_.store(sequence + 1, std::memory_order_relaxed);
    clock_device_frames_.store(clock_.device_frames, std::memory_order_release);
    clock_twice_fill_integral_.store(clock_.twice_fill_integral, std::memory_order_release);
    clock_starts_.store(clock_.starts, std::memory_order_release);
    // The even store, released after the values, tells a reader whose two sequence loads match
    // that it saw one whole update.
    clock_sequence_.store(sequence + 2, std::memory_order_release);
}

PlaybackFillClock SharedAudioPlaybackBuffer::fill_clock() const {
    // The consumer writes for a few nanoseconds per read; should it be caught
    // mid-write again and again, the last consistent value stands.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::uint64_t before = clock_sequence_.load(std::memory_order_acquire);
        // An odd sequence means a write is in progress; this attempt is spent without reading.
        if (before % 2 != 0) {
            continue;
        }
        PlaybackFillClock read{clock_device_frames_.load(std::memory_order_acquire),
                               clock_twice_fill_integral_.load(std::memory_order_acquire),
                               clock_starts_.load(std::memory_order_acquire)};
        // An unchanged sequence after the reads means no write overlapped them, so the reading is
        // kept.
        if (clock_sequence_.load(std::memory_order_relaxed) == before) {
            last_clock_ = read;
            break;
        }
    }
    // Before any consistent reading this is the zero-initialized clock.
    return last_clock_;
}

}  // namespace lk
