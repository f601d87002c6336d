#include "audio/audio_rate_control.hpp"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio_playback_policy.hpp"

namespace lk {
namespace {

constexpr double kD = AudioRateControl::kMaxDeviation;
constexpr std::uint64_t kTarget = 7680;

// A device that has played `frames` more frames with the buffer holding
// `fill` on average over them.
PlaybackFillClock advanced(PlaybackFillClock clock, std::uint64_t frames, std::uint64_t fill) {
    clock.device_frames += frames;
    clock.twice_fill_integral += 2 * frames * fill;
    return clock;
}

// Plays `periods` device periods of 960 frames at `fill`, one observation each.
double play(AudioRateControl& control, PlaybackFillClock& clock, int periods,
            std::uint64_t fill) {
    for (int i = 0; i < periods; ++i) {
        clock = advanced(clock, 960, fill);
        control.observe(clock, fill);
    }
    return control.step_scale();
}

TEST(AudioRateControl, HoldsTheLevelPlaybackSettlesAtAndLeansAgainstDrift) {
    AudioRateControl control(kTarget);
    PlaybackFillClock clock{0, 0, 1};
    // Settling (four targets of device time): the scale stays at the ratio.
    EXPECT_EQ(play(control, clock, 30, 6000), 1.0);
    EXPECT_FALSE(control.reference_frames());
    play(control, clock, 10, 6000);
    ASSERT_TRUE(control.reference_frames());
    EXPECT_NEAR(*control.reference_frames(), 6000.0, 1e-9);
    EXPECT_NEAR(control.step_scale(), 1.0, 1e-12);

    // A fuller buffer consumes faster, an emptier one slower.
    AudioRateControl fuller = control;
    PlaybackFillClock fuller_clock = clock;
    EXPECT_GT(play(fuller, fuller_clock, 20, 6000 + kTarget / 4), 1.0);
    EXPECT_LT(play(control, clock, 20, 6000 - kTarget / 4), 1.0);

    // A jump in the level (a stalled device) is held, not won back by a pitch
    // change; so is the level after the buffer dropped frames.
    play(fuller, fuller_clock, 200, 30000);
    ASSERT_TRUE(fuller.reference_frames());
    EXPECT_NEAR(*fuller.reference_frames(), 30000.0, 1.0);
    EXPECT_NEAR(fuller.step_scale(), fuller.learned_ratio(), 1e-6);
    EXPECT_NEAR(fuller.learned_ratio(), 1.0, 0.0005);
    clock = advanced(clock, 960, 9000);
    control.observe(clock, 9000, 1);
    EXPECT_FALSE(control.reference_frames());
    EXPECT_NEAR(play(control, clock, 40, 9000), control.learned_ratio(), 1e-12);
    ASSERT_TRUE(control.reference_frames());
    EXPECT_NEAR(*control.reference_frames(), 9000.0, 1e-9);

    AudioRateControl no_target(0);
    EXPECT_EQ(no_target.observe(advanced({}, 960, 123456), 123456), 1.0);
}

TEST(AudioRateControl, LooksOnlyAtTheDeviceTimeAverageNotAtBursts) {
    // Two controls see the same device; one is told the fill right after
    // large bursts, the other right after small ones. Their scales agree,
    // and appends between device reads change nothing.
    AudioRateControl after_large(kTarget);
    AudioRateControl after_small(kTarget);
    PlaybackFillClock clock{0, 0, 1};
    for (int period = 0; period < 400; ++period) {
        clock = advanced(clock, 960, period < 200 ? 7000 : 7400);
        const double large = after_large.observe(clock, 7000 + 3200);
        EXPECT_EQ(after_small.observe(clock, 7000 + 800), large);
        EXPECT_EQ(after_large.observe(clock, 20000), large);  // no device read since
    }
    EXPECT_GT(after_large.step_scale(), 1.0);
    const AudioRateControl::Window window = after_large.take_window();
    EXPECT_EQ(window.bursts, 800u);
    EXPECT_EQ(window.fill_min, 10200u);
    EXPECT_EQ(window.fill_max, 20000u);
    // Over device time: the first look only starts the count.
    EXPECT_NEAR(window.fill_mean, (199 * 7000.0 + 200 * 7400.0) / 399, 1e-9);
    EXPECT_EQ(after_large.take_window().bursts, 0u);
}

TEST(AudioRateControl, LearnsTheClockRatioAndKeepsItAcrossRestartsButNotResets) {
    // The device runs 0.2 % fast: each period of 960 device frames, the
    // producer adds 960 x 0.998 / scale frames. The integral term learns the
    // ratio; the fill returns to its reference.
    AudioRateControl control(kTarget);
    PlaybackFillClock clock{0, 0, 1};
    double fill = 7680.0;
    const double true_ratio = 1.0 / 1.002;
    for (int period = 0; period < 40000; ++period) {
        fill += 960.0 * true_ratio / control.step_scale() - 960.0;
        clock = advanced(clock, 960, static_cast<std::uint64_t>(fill));
        control.observe(clock, static_cast<std::uint64_t>(fill));
    }
    EXPECT_NEAR(control.learned_ratio(), true_ratio, 0.0001);
    EXPECT_NEAR(control.step_scale(), true_ratio, 0.0001);
    ASSERT_TRUE(control.reference_frames());
    EXPECT_NEAR(fill, *control.reference_frames(), 100.0);

    // Playback restarts (an underrun, or the buffer was cleared): a new
    // reference, the same ratio.
    clock.starts += 1;
    EXPECT_NEAR(control.observe(clock, 3000), true_ratio, 0.0001);
    play(control, clock, 41, 3000);
    ASSERT_TRUE(control.reference_frames());
    EXPECT_NEAR(*control.reference_frames(), 3840.0, 1e-9);  // at least half the target
    control.restart();
    EXPECT_NEAR(control.step_scale(), true_ratio, 0.0001);

    control.reset(kTarget);
    EXPECT_EQ(control.step_scale(), 1.0);
    EXPECT_EQ(control.learned_ratio(), 1.0);
}

// The control and the playback buffer together, against a simulated device
// clock, with production as cores deliver it: a light core one frame's audio
// per frame, a heavy one several frames back to back and then a gap. Events
// run in simulated time order; nothing depends on real time. The device reads
// 960-frame periods from a clock that runs fast, slow or true; the scale that
// keeps production and consumption equal is 1 / (1 + skew), the true ratio.
// Over the last half of four simulated minutes the mean step scale must be
// that ratio within 0.05 %; no frame may be trimmed, and no read may run short
// once playback started.
TEST(AudioRateControl, WithThePlaybackBufferSettlesOnTheTrueRatioUnderBurstyProduction) {
    struct Case {
        double output_per_frame;  // output frames per emulated frame at scale 1
        double fps;
        int burst;  // emulated frames delivered back to back
        double skew;
    };
    const Case cases[] = {
        {800.0, 60.0, 1, 0.003},
        {735.0 * 48000.0 / 44100.0, 60.0, 4, 0.003},
        {48000.0 / 59.7275, 59.7275, 1, -0.003},
        {533.0 * 48000.0 / 32040.0, 60.0988, 6, 0.0005},
    };
    constexpr double kSeconds = 240.0;
    constexpr std::size_t kPeriod = 960;
    const std::vector<std::int16_t> samples(2 * 8192, 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.output_per_frame << " frames per frame, bursts of "
                                          << c.burst << ", device clock skew " << c.skew);
        const auto policy = AudioPlaybackPolicy::for_output(AudioPlaybackMode::standard, 48000);
        SharedAudioPlaybackBuffer buffer;
        ASSERT_TRUE(buffer.reset(policy));
        AudioRateControl control(policy.prefill_frames);
        const double true_ratio = 1.0 / (1.0 + c.skew);
        const double burst_seconds = c.burst / c.fps;
        const double period_seconds = kPeriod / (48000.0 * (1.0 + c.skew));
        std::uint64_t bursts = 0;
        std::uint64_t periods = 0;
        double produced = 0.0;
        std::uint64_t pushed = 0;
        double scale_sum = 0.0;
        std::uint64_t scale_samples = 0;
        std::uint64_t short_reads = 0;
        bool started = false;
        for (;;) {
            const double next_burst = static_cast<double>(bursts) * burst_seconds;
            const double next_period = static_cast<double>(periods) * period_seconds;
            if (std::min(next_burst, next_period) > kSeconds) {
                break;
            }
            if (next_burst <= next_period) {
                PlaybackAppendOutcome outcome;
                for (int frame = 0; frame < c.burst; ++frame) {
                    produced += c.output_per_frame / control.step_scale();
                    const auto frames = static_cast<std::size_t>(produced) - pushed;
                    pushed += frames;
                    auto appended = buffer.append(std::span(samples).first(2 * frames));
                    ASSERT_TRUE(appended);
                    outcome = *appended;
                }
                control.observe(outcome.clock, outcome.buffered_frames, outcome.dropped_total);
                if (next_burst >= kSeconds / 2) {
                    scale_sum += control.step_scale();
                    ++scale_samples;
                }
                ++bursts;
            } else {
                const PlaybackReadReport report = buffer.read(kPeriod, [](std::size_t, StereoFrame) {});
                started = started || report.started;
                short_reads += started && report.read_frames < kPeriod ? 1 : 0;
                ++periods;
            }
        }
        const auto snapshot = buffer.snapshot();
        ASSERT_TRUE(snapshot);
        EXPECT_TRUE(started);
        EXPECT_EQ(snapshot->dropped_total, 0u);
        EXPECT_EQ(short_reads, 0u);
        EXPECT_EQ(snapshot->underrun_count, 0u);
        ASSERT_GT(scale_samples, 0u);
        EXPECT_NEAR(scale_sum / static_cast<double>(scale_samples), true_ratio,
                    0.0005 * true_ratio);
        EXPECT_NEAR(control.learned_ratio(), true_ratio, 0.0005 * true_ratio);
    }
}

}  // namespace
}  // namespace lk
