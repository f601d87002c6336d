#include "audio/shared_audio_playback_buffer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/audio_output_pipeline.hpp"

namespace lk {
namespace {

using Outcome = PlaybackReadReport::Outcome;

std::vector<std::int16_t> constant_frames(std::size_t frames, std::int16_t value) {
    return std::vector<std::int16_t>(2 * frames, value);
}

// Reads `frames` frames into a vector.
struct Capture {
    std::vector<StereoFrame> frames;
    PlaybackReadReport read(SharedAudioPlaybackBuffer& buffer, std::size_t count) {
        frames.assign(count, StereoFrame{-1, -1});
        return buffer.read(count, [&](std::size_t i, StereoFrame f) { frames[i] = f; });
    }
};

void fill(SharedAudioPlaybackBuffer& buffer, std::size_t frames, std::int16_t value) {
    auto appended = buffer.append(constant_frames(frames, value));
    ASSERT_TRUE(appended.has_value());
}

TEST(SharedAudioPlaybackBuffer, PrimesThenPlaysAndRecoversAfterAnUnderrun) {
    struct Case {
        AudioPlaybackMode mode;
        std::uint64_t prefill, recovery;
    };
    for (const Case& c : {Case{AudioPlaybackMode::standard, 7680, 3840},
                          Case{AudioPlaybackMode::netplay, 7680, 5760}}) {
        SCOPED_TRACE(c.recovery);
        SharedAudioPlaybackBuffer buffer;
        ASSERT_TRUE(buffer.reset(AudioPlaybackPolicy::for_output(c.mode, 48000)));
        Capture capture;

        fill(buffer, c.prefill - 1, 2880);
        PlaybackReadReport report = capture.read(buffer, 480);
        EXPECT_EQ(report.outcome, Outcome::priming);
        EXPECT_EQ(report.read_frames, 0u);
        EXPECT_EQ(report.underrun_frames, 0u);
        EXPECT_EQ(capture.frames[0], (StereoFrame{}));
        EXPECT_EQ(capture.frames[479], (StereoFrame{}));

        fill(buffer, 1, 2880);
        report = capture.read(buffer, 480);
        EXPECT_EQ(report.outcome, Outcome::played);
        EXPECT_TRUE(report.started);
        EXPECT_EQ(report.read_frames, 480u);
        EXPECT_EQ(report.buffered_frames, c.prefill - 480);
        EXPECT_EQ(capture.frames[0], (StereoFrame{2880, 2880}));
        EXPECT_FALSE(capture.read(buffer, 480).started);

        // Run dry inside one read: counted as underrun, back to priming.
        report = capture.read(buffer, static_cast<std::size_t>(c.prefill));
        EXPECT_EQ(report.read_frames, c.prefill - 960);
        EXPECT_EQ(report.underrun_frames, 960u);
        EXPECT_EQ(report.underrun_count, 1u);
        auto snapshot = buffer.snapshot();
        ASSERT_TRUE(snapshot);
        EXPECT_FALSE(snapshot->playing);
        EXPECT_EQ(snapshot->prefill_target, c.recovery);

        fill(buffer, c.recovery - 1, 2880);
        EXPECT_EQ(capture.read(buffer, 64).outcome, Outcome::priming);
        fill(buffer, 1, 2880);
        report = capture.read(buffer, 300);
        EXPECT_EQ(report.outcome, Outcome::played);
        EXPECT_TRUE(report.started);
        // The resumed audio fades in over 288 frames, the first at 1/288.
        EXPECT_EQ(capture.frames[0], (StereoFrame{10, 10}));
        EXPECT_EQ(capture.frames[1], (StereoFrame{20, 20}));
        EXPECT_EQ(capture.frames[287], (StereoFrame{2880, 2880}));
        EXPECT_EQ(capture.frames[299], (StereoFrame{2880, 2880}));
    }
}

TEST(SharedAudioPlaybackBuffer, PrimingAfterAnUnderrunFinishesTheFadeOut) {
    SharedAudioPlaybackBuffer buffer;
    AudioPlaybackPolicy policy =
        AudioPlaybackPolicy::for_output(AudioPlaybackMode::standard, 48000);
    ASSERT_TRUE(buffer.reset(policy));
    fill(buffer, 7680, 2880);
    Capture capture;
    // 7690 requested: the last 10 frames are the first steps of the fade-out.
    capture.read(buffer, 7690);
    EXPECT_EQ(capture.frames[7689], (StereoFrame{2790, 2790}));  // 2880 x 279 / 288
    // The next read primes; it plays the rest of the ramp instead of jumping to 0.
    const PlaybackReadReport report = capture.read(buffer, 480);
    EXPECT_EQ(report.outcome, Outcome::priming);
    EXPECT_EQ(capture.frames[0], (StereoFrame{2780, 2780}));
    EXPECT_EQ(capture.frames[277], (StereoFrame{10, 10}));
    EXPECT_EQ(capture.frames[278], (StereoFrame{}));
    EXPECT_EQ(capture.frames[479], (StereoFrame{}));
}

// The test stops the producer at every step of its append (before the trim,
// before the overflow drop, before each frame is written, before the frames
// are published) and runs a device read right there. Every frame the buffer
// reports as buffered must come out: no silence while frames are buffered,
// each frame once, in order, whole; the only frames that never come out are
// the ones the append's trim, overflow and oversize rules drop, as counted.
TEST(SharedAudioPlaybackBuffer, DeviceReadsInsideAnAppendPlayEveryBufferedFrameInOrder) {
    AudioPlaybackPolicy policy;  // small, so that the ring wraps and trims often
    policy.ring_frames = 64;
    policy.fade_frames = 4;
    policy.ceiling_frames = 48;
    policy.trim_target_frames = 8;
    policy.prefill_frames = 8;
    policy.recovery_prefill_frames = 4;
    policy.fade_enabled = true;
    policy.reprime_after_underrun = true;

    struct Device {
        SharedAudioPlaybackBuffer buffer;
        std::uint64_t hook_calls = 0;
        std::uint64_t next_sequence = 0;  // the first frame that may come out next
        std::uint64_t frames_read = 0;
        std::uint64_t frames_skipped = 0;  // gaps in the sequence: dropped frames
        std::vector<std::string> faults;

        // Frame n carries n in its left sample and its bitwise complement in
        // the right one, so a torn or stale frame cannot pass.
        void check(StereoFrame frame) {
            const auto sequence = static_cast<std::uint16_t>(frame.left);
            if (static_cast<std::uint16_t>(frame.right) != static_cast<std::uint16_t>(~sequence)) {
                faults.push_back(fmt::format("torn or silent frame {},{} after {} frames",
                                             frame.left, frame.right, frames_read));
                return;
            }
            // Sequences are 16-bit; a gap never reaches 32768 frames here.
            const auto gap = static_cast<std::uint16_t>(
                sequence - static_cast<std::uint16_t>(next_sequence));
            if (gap >= 32768) {
                faults.push_back(fmt::format("frame {} came out again or out of order", sequence));
                return;
            }
            frames_skipped += gap;
            next_sequence += gap + 1u;
            ++frames_read;
        }

        // Reads up to `wanted` frames, never more than are buffered.
        void read_some(std::size_t wanted) {
            const auto snapshot = buffer.snapshot();
            ASSERT_TRUE(snapshot);
            const bool can_play =
                snapshot->playing || snapshot->buffered_frames >= snapshot->prefill_target;
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(wanted, snapshot->buffered_frames));
            if (!can_play || count == 0) {
                return;
            }
            std::vector<StereoFrame> out(count);
            const PlaybackReadReport report =
                buffer.read(count, [&](std::size_t i, StereoFrame f) { out[i] = f; });
            if (report.outcome != Outcome::played || report.read_frames != count) {
                faults.push_back(fmt::format("a read of {} buffered frames played {}", count,
                                             report.read_frames));
            }
            for (const StereoFrame frame : out) {
                check(frame);
            }
        }
    } device;
    ASSERT_TRUE(device.buffer.reset(policy));
    device.buffer.set_append_hook(
        [](void* context) {
            auto& d = *static_cast<Device*>(context);
            d.read_some(d.hook_calls++ % 4);  // 0, 1, 2 or 3 frames at each step
        },
        &device);

    // Batch sizes that leave the ring nearly empty, wrap it, push it above
    // its ceiling while playing (trims) and past its capacity (overflow), and
    // one larger than the whole ring (its front is skipped).
    std::uint64_t sequence = 0;
    std::uint64_t appended_frames = 0;
    for (const std::size_t frames : {9u, 3u, 30u, 1u, 50u, 40u, 63u, 64u, 5u, 100u, 2u, 20u, 45u}) {
        std::vector<std::int16_t> samples(2 * frames);
        for (std::size_t i = 0; i < frames; ++i, ++sequence) {
            const auto value = static_cast<std::uint16_t>(sequence);
            samples[2 * i] = static_cast<std::int16_t>(value);
            samples[2 * i + 1] = static_cast<std::int16_t>(static_cast<std::uint16_t>(~value));
        }
        ASSERT_TRUE(device.buffer.append(samples));
        appended_frames += frames;
    }
    device.buffer.set_append_hook(nullptr, nullptr);
    const auto remaining = device.buffer.snapshot();
    ASSERT_TRUE(remaining);
    device.read_some(static_cast<std::size_t>(remaining->buffered_frames));

    EXPECT_EQ(device.faults, std::vector<std::string>{});
    const auto after = device.buffer.snapshot();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->buffered_frames, 0u);
    EXPECT_EQ(after->underrun_count, 0u);
    // Every frame either came out or was dropped by a counted rule.
    EXPECT_GT(device.frames_skipped, 0u);
    EXPECT_EQ(device.frames_skipped + (appended_frames - device.next_sequence),
              after->dropped_total);
    EXPECT_EQ(device.frames_read + after->dropped_total, appended_frames);
    EXPECT_GT(device.hook_calls, appended_frames);
}

// Producer and device threads hammer the buffer while the producer mutes,
// unmutes and reconfigures (clear, pipeline reset, policy reset). Every read
// accounts for all of its frames and nothing crashes or races.
TEST(SharedAudioPlaybackBuffer, SurvivesMuteStormsAndReconfigurationWhilePlaying) {
    SharedAudioPlaybackBuffer buffer;
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> reads{0};
    std::atomic<bool> consistent{true};
    std::thread device([&] {
        std::vector<StereoFrame> area(512);
        while (!done) {
            const PlaybackReadReport report =
                buffer.read(area.size(), [&](std::size_t i, StereoFrame f) { area[i] = f; });
            const bool accounted =
                report.outcome == Outcome::priming
                    ? report.read_frames == 0 && report.underrun_frames == 0
                    : report.read_frames + report.underrun_frames == report.requested_frames;
            if (!accounted) {
                consistent = false;
            }
            ++reads;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });

    auto pipeline = AudioOutputPipeline::create(32768, 32768, 48000);
    ASSERT_TRUE(pipeline);
    const std::vector<std::int16_t> batch(2 * 549, 3000);
    for (int round = 0; round < 400; ++round) {
        const auto mode = round % 2 == 0 ? AudioPlaybackMode::standard : AudioPlaybackMode::netplay;
        if (round % 50 == 0) {
            ASSERT_TRUE(buffer.reset(
                AudioPlaybackPolicy::for_output(mode, round % 100 == 0 ? 48000 : 44100)));
            auto rebuilt = AudioOutputPipeline::create(32768, round % 100 == 0 ? 65536 : 16384,
                                                       round % 100 == 0 ? 48000 : 44100);
            ASSERT_TRUE(rebuilt);
            *pipeline = std::move(*rebuilt);
        }
        if (round % 3 == 0) {  // mute toggles clear the buffer and reset the pipeline
            ASSERT_TRUE(pipeline->reset());
            ASSERT_TRUE(buffer.clear());
        }
        for (int i = 0; i < 20; ++i) {
            auto converted = pipeline->process(batch);
            ASSERT_TRUE(converted);
            auto appended = buffer.append(*converted);
            ASSERT_TRUE(appended);
            EXPECT_LE(appended->buffered_frames, appended->capacity_frames);
        }
    }
    done = true;
    device.join();
    EXPECT_TRUE(consistent);
    EXPECT_GT(reads.load(), 0u);
}

}  // namespace
}  // namespace lk
