#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/audio_playback_buffer.hpp"
#include "common/error.hpp"

namespace lk {

inline constexpr const char* kPlaybackBufferPoisonedMessage =
    "Desktop audio playback buffer mutex poisoned.";

// What one device read did.
struct PlaybackReadReport {
    enum class Outcome {
        unavailable,  // the buffer is poisoned: silence, counted as underrun
        priming,      // not enough audio yet, or the buffer is being emptied: silence
                      // (or the end of a fade-out)
        played,       // frames were taken from the buffer
    };
    Outcome outcome = Outcome::unavailable;
    std::uint64_t requested_frames = 0;
    std::uint64_t read_frames = 0;      // frames that came from the queue
    std::uint64_t underrun_frames = 0;  // requested - read for played and unavailable reads
    bool started = false;               // playback started with this read
    // Buffer state after the read; zero for unavailable reads.
    std::uint64_t underrun_count = 0;
    std::uint64_t buffered_frames = 0;
    std::uint64_t capacity_frames = 0;
};

// What the device has played, as the rate control sees it: device time in
// frames and the buffer's fill integrated over that time. Counted only while
// playing; `starts` counts the times playback started (first start and every
// restart after an underrun).
struct PlaybackFillClock {
    std::uint64_t device_frames = 0;
    // Sum over played reads of requested x (2 x fill before - frames read):
    // twice the fill integrated over device time, the fill taken to drain
    // linearly during each read's worth of device time.
    std::uint64_t twice_fill_integral = 0;
    std::uint64_t starts = 0;
};

// The producer's view after an append.
struct PlaybackAppendOutcome {
    PlaybackAppendResult append;
    std::uint64_t dropped_total = 0;
    std::uint64_t buffered_frames = 0;
    std::uint64_t capacity_frames = 0;
    PlaybackFillClock clock;
};

struct PlaybackBufferSnapshot {
    std::uint64_t buffered_frames = 0;
    std::uint64_t capacity_frames = 0;
    std::uint64_t dropped_total = 0;
    std::uint64_t underrun_count = 0;
    std::uint64_t prefill_target = 0;
    bool playing = false;
};

// The playback buffer shared between the runtime thread (producer) and the
// audio device thread (consumer).
//
// Neither side ever waits in append or read: the frames pass through the
// buffer's lock-free ring, so a device read that meets the producer in the
// middle of an append still plays every frame published before it.
//
// reset and clear change what the consumer owns (fades, playing state, the
// ring's storage), so they shut a gate first and wait for a read in progress
// to end (a few microseconds); a read that finds the gate shut plays silence
// at once, which is what an emptied buffer plays anyway. A reset that cannot
// allocate the ring poisons the buffer: producer operations then report
// kPlaybackBufferPoisonedMessage and the device plays silence.
class SharedAudioPlaybackBuffer {
  public:
    SharedAudioPlaybackBuffer() = default;
    SharedAudioPlaybackBuffer(const SharedAudioPlaybackBuffer&) = delete;
    SharedAudioPlaybackBuffer& operator=(const SharedAudioPlaybackBuffer&) = delete;

    // Producer side.
    Status reset(const AudioPlaybackPolicy& policy);
    Status clear();
    Result<PlaybackBufferSnapshot> snapshot() const;
    Result<PlaybackAppendOutcome> append(std::span<const std::int16_t> interleaved);
    // The device's latest published fill clock.
    PlaybackFillClock fill_clock() const;

    // Device side, never waits. Calls `write(index, StereoFrame)` once for
    // each of `frames` output frames, in order; silence is StereoFrame{}.
    // `write` must not block or allocate.
    template <class FrameWriter>
    PlaybackReadReport read(std::size_t frames, FrameWriter&& write);

    // Test support: see AudioPlaybackBuffer::set_append_hook. Set while no
    // append runs.
    void set_append_hook(RingPushHook hook, void* context) {
        buffer_.set_append_hook(hook, context);
    }

  private:
    static constexpr std::size_t kReadBlockFrames = 256;

    // Shuts the gate and waits for a read in progress to end.
    void keep_consumer_out();
    void let_consumer_in() { gate_open_.store(true, std::memory_order_seq_cst); }
    // Device side: the fill clock after a played read.
    void publish_clock(const PlaybackReadReport& report, std::uint64_t fill_before);

    AudioPlaybackBuffer buffer_;  // see AudioPlaybackBuffer for which side owns what
    // The gate: the consumer sets reading_ and then checks gate_open_; the
    // producer clears gate_open_ and then waits for reading_ to fall. Both
    // sequentially consistent, so one of them always sees the other.
    std::atomic<bool> gate_open_{true};
    std::atomic<bool> reading_{false};
    // Set by the producer (a failed reset) or by a read that ended abnormally.
    std::atomic<bool> poisoned_{false};
    // The fill clock: owned by the consumer, published to the producer under
    // a sequence counter (odd while a write is in progress).
    PlaybackFillClock clock_;  // consumer's own copy
    std::atomic<std::uint64_t> clock_sequence_{0};
    std::atomic<std::uint64_t> clock_device_frames_{0};
    std::atomic<std::uint64_t> clock_twice_fill_integral_{0};
    std::atomic<std::uint64_t> clock_starts_{0};
    mutable PlaybackFillClock last_clock_;  // producer's last consistent reading
};

template <class FrameWriter>
PlaybackReadReport SharedAudioPlaybackBuffer::read(std::size_t frames, FrameWriter&& write) {
    PlaybackReadReport report;
    report.requested_frames = frames;
    // Leaves the read on every path, an escaping exception included.
    struct ReadScope {
        std::atomic<bool>& reading;
        ~ReadScope() { reading.store(false, std::memory_order_release); }
    };
    reading_.store(true, std::memory_order_seq_cst);
    ReadScope scope{reading_};
    if (poisoned_.load(std::memory_order_relaxed) ||
        !gate_open_.load(std::memory_order_seq_cst)) {
        const bool poisoned = poisoned_.load(std::memory_order_relaxed);
        report.outcome = poisoned ? PlaybackReadReport::Outcome::unavailable
                                  : PlaybackReadReport::Outcome::priming;
        for (std::size_t i = 0; i < frames; ++i) {
            write(i, StereoFrame{});
        }
        report.underrun_frames = poisoned ? frames : 0;
        return report;
    }
    try {
        const std::uint64_t fill_before = buffer_.buffered_frames();
        if (!buffer_.playing() && fill_before < buffer_.current_prefill_target()) {
            report.outcome = PlaybackReadReport::Outcome::priming;
            for (std::size_t i = 0; i < frames; ++i) {
                write(i, buffer_.fade_tail_frame());
            }
        } else {
            report.outcome = PlaybackReadReport::Outcome::played;
            report.started = !buffer_.playing();
            buffer_.set_playing(true);
            StereoFrame block[kReadBlockFrames];
            for (std::size_t at = 0; at < frames; at += kReadBlockFrames) {
                const std::size_t count = std::min(kReadBlockFrames, frames - at);
                report.read_frames += buffer_.pop_output_frames(std::span(block, count));
                for (std::size_t i = 0; i < count; ++i) {
                    write(at + i, block[i]);
                }
            }
            report.underrun_frames = report.requested_frames - report.read_frames;
            if (report.underrun_frames > 0) {
                buffer_.note_underrun();
            }
            publish_clock(report, fill_before);
        }
    } catch (...) {
        poisoned_.store(true, std::memory_order_relaxed);
        throw;
    }
    report.underrun_count = buffer_.underrun_count();
    report.buffered_frames = buffer_.buffered_frames();
    report.capacity_frames = buffer_.policy().ring_frames;
    return report;
}

}  // namespace lk
