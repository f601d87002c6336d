/*
 * Unit tests for DesktopAudioSink, run against FakeAudioOutputHost so that no real device is
 * touched. Each test builds a SinkFixture, sets up fake devices, then calls configure with a
 * stream descriptor and playback mode. It pushes interleaved stereo batches from the runtime side
 * and drives device callbacks by hand through the fake's recorded callback. Results are checked
 * against the samples played, the sink's device_state counters and ring snapshot, the fake's build
 * and live-stream counts, and error messages or debug lines. Settings passed to set_settings come
 * in the order device name, volume, muted.
 */
#include "audio/desktop_audio_sink.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/audio_playback_policy.hpp"
#include "fake_audio_output_host.hpp"

namespace lk {
namespace {

using testing::FakeAudioOutputHost;
using testing::FakeDeviceSetup;

// 7680 frames is 160 ms at 48000 Hz. Several tests push exactly one frame less or more than this
// to land on either side of the point where playback starts.
constexpr std::size_t kPrefill = 7680;  // Standard policy at 48000 Hz

// Source and device-side rates are set alike, so only `speed` changes the effective input rate.
// For example, 32000 Hz at speed 2.0 gives an input rate of 64000.
AudioStreamDescriptor stream_at(double rate, double speed = 1.0) {
    AudioStreamDescriptor descriptor;
    descriptor.sample_rate = rate;
    descriptor.source_sample_rate = rate;
    descriptor.playback_speed = speed;
    return descriptor;
}

AudioSampleBatch constant_batch(std::size_t frames, std::int16_t value) {
    // Samples are interleaved stereo, so a batch of `frames` frames holds twice as many values,
    // all equal to `value`.
    return AudioSampleBatch{std::vector<std::int16_t>(frames * 2, value), frames};
}

FakeDeviceSetup device_named(std::string name) {
    // Only the name is set; channels, ranges and default config keep FakeDeviceSetup's defaults.
    FakeDeviceSetup setup;
    setup.name = std::move(name);
    return setup;
}

// The host is shared with the sink, so tests can keep changing fake devices after make(). Each
// configure then sees the current setup.
struct SinkFixture {
    std::shared_ptr<FakeAudioOutputHost> host = std::make_shared<FakeAudioOutputHost>();
    std::unique_ptr<DesktopAudioSink> sink;

    SinkFixture() { host->default_device = device_named("System Default"); }
    DesktopAudioSink& make() {
        // The second argument turns the debug log lines off; the debug-line test constructs its
        // sink with true instead.
        sink = std::make_unique<DesktopAudioSink>(host, false);
        return *sink;
    }
    // One I16 stereo callback of `frames` frames.
    std::vector<std::int16_t> pull(std::size_t frames) {
        // The buffer starts at -7 so that a callback which left any sample unwritten would show
        // up. Every expectation in these tests is either zero or a scaled input value.
        std::vector<std::int16_t> area(frames * 2, -7);
        EXPECT_TRUE(host->record->run_callback({area.data(), area.size()}));
        return area;
    }
};

TEST(DesktopAudioSink, ChoosesTheRequestedDeviceByDisplayName) {
    struct Case {
        std::optional<std::string> requested;
        const char* opened;
    };
    // Choosing a device involves several steps. No request opens the default. Names match
    // regardless of case. A request can match as a part of a longer name ("Headphones"). A request
    // with a parenthesised suffix still finds the plain name. An exact name wins over "USB Audio
    // Device Second", which also contains it. Anything unmatched falls back to the default. The
    // unnamed device in the list must not break the search.
    const std::vector<Case> cases = {
        {std::nullopt, "System Default"},
        {"USB Audio Device", "USB Audio Device"},
        {"usb audio DEVICE", "USB Audio Device"},
        {"Headphones", "HDA Intel PCH Headphones"},
        {"USB Audio Device (card 2)", "USB Audio Device"},
        {"Nothing Like It", "System Default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested.value_or("<none>"));
        SinkFixture f;
        f.host->devices = {
            device_named("HDMI Output"), FakeDeviceSetup{}, device_named("USB Audio Device"),
            device_named("HDA Intel PCH Headphones"), device_named("USB Audio Device Second")};
        auto& sink = f.make();
        ASSERT_TRUE(sink.set_settings({c.requested, 0.8f, false}));
        ASSERT_TRUE(sink.configure(stream_at(48000), AudioPlaybackMode::standard));
        // The fake writes opened_device under this mutex, so it is read under it too.
        std::lock_guard lock(f.host->record->mutex);
        EXPECT_EQ(f.host->record->opened_device, c.opened);
        EXPECT_EQ(sink.device_label(), c.opened);
    }
}

TEST(DesktopAudioSink, ReportsEnumerationFailureAndUnnamedDevices) {
    SinkFixture f;
    // The enumeration error is only reached here because a device name is requested, and it
    // becomes configure's error message unchanged.
    f.host->enumeration_error = "enumeration broke";
    auto& sink = f.make();
    ASSERT_TRUE(sink.set_settings({"USB", 0.8f, false}));
    const auto configured = sink.configure(stream_at(48000), AudioPlaybackMode::standard);
    ASSERT_FALSE(configured);
    EXPECT_EQ(configured.error().message(), "enumeration broke");

    SinkFixture unnamed;
    // A default device without a name still opens; its label is the fixed text "Unknown output".
    unnamed.host->default_device = FakeDeviceSetup{};
    auto& plain = unnamed.make();
    ASSERT_TRUE(plain.configure(stream_at(48000), AudioPlaybackMode::standard));
    EXPECT_EQ(plain.device_label(), "Unknown output");
}

TEST(DesktopAudioSink, OpensTheRankedFormatAndComputesRates) {
    SinkFixture f;
    // Both ranges cover 48000 Hz, and the opened config is f32, so f32 ranks above i16 when both
    // fit.
    f.host->default_device->ranges = {{2, 8000, 96000, AudioSampleFormat::i16},
                                      {2, 8000, 96000, AudioSampleFormat::f32}};
    auto& sink = f.make();
    ASSERT_TRUE(sink.configure(stream_at(32000, 2.0), AudioPlaybackMode::standard));
    ASSERT_TRUE(sink.stream_config().has_value());
    EXPECT_EQ(*sink.stream_config(), (AudioOutputConfig{2, 48000, AudioSampleFormat::f32}));
    ASSERT_NE(sink.pipeline(), nullptr);
    EXPECT_EQ(sink.pipeline()->source_rate(), 32000u);
    // The source rate stays at the core's 32000, while the pipeline's input rate carries the
    // speed: 32000 × 2.0 = 64000.
    EXPECT_EQ(sink.pipeline()->input_rate(), 64000u);
    EXPECT_TRUE(sink.pipeline()->low_rate_smoothing());

    // No range contains 48000 Hz. The config opened is exactly the device's default config, i16 at
    // 44100, not the f32 format the range would offer.
    f.host->default_device->ranges = {{2, 44100, 44100, AudioSampleFormat::f32}};
    f.host->default_device->default_config = {2, 44100, AudioSampleFormat::i16};
    ASSERT_TRUE(sink.configure(stream_at(48000), AudioPlaybackMode::standard));
    EXPECT_EQ(*sink.stream_config(), (AudioOutputConfig{2, 44100, AudioSampleFormat::i16}));
}

TEST(DesktopAudioSink, ConfigureErrorsLeaveNoStream) {
    struct Case {
        const char* name;
        AudioStreamDescriptor descriptor;
        FakeDeviceSetup device;
        const char* message;
    };
    FakeDeviceSetup good = device_named("Dev");
    FakeDeviceSetup no_ranges = good;
    // A mono default config combined with an empty range list gives no usable format, so the
    // default is not a fallback here.
    no_ranges.default_config.channels = 1;
    no_ranges.ranges.clear();
    FakeDeviceSetup dsd_only = good;
    dsd_only.ranges = {{2, 8000, 96000, AudioSampleFormat::dsd_u8}};
    FakeDeviceSetup build_fails = good;
    build_fails.build_error = "build refused";
    FakeDeviceSetup start_fails = good;
    start_fails.start_error = "start refused";
    AudioStreamDescriptor float_stream = stream_at(48000);
    float_stream.sample_format = "pcm_f32le";
    const std::vector<Case> cases = {
        {"format", float_stream, good, "Unsupported audio stream format: pcm_f32le"},
        {"zero rate", stream_at(0), good, "Audio sample rate must be positive."},
        {"huge rate", stream_at(5e9), good, "Audio sample rate exceeds u32."},
        {"no formats", stream_at(48000), no_ranges,
         "No supported desktop audio output formats are available."},
        {"dsd", stream_at(48000), dsd_only, "Unsupported desktop audio sample format: DsdU8"},
        {"build", stream_at(48000), build_fails, "build refused"},
        {"start", stream_at(48000), start_fails, "start refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SinkFixture f;
        f.host->default_device = c.device;
        auto& sink = f.make();
        const auto configured = sink.configure(c.descriptor, AudioPlaybackMode::standard);
        ASSERT_FALSE(configured);
        EXPECT_EQ(configured.error().message(), c.message);
        EXPECT_FALSE(sink.has_stream());
        EXPECT_EQ(f.host->record->live_streams.load(), 0);
        // After a failed configure, pushes still succeed but are dropped: source_frames stays at
        // zero.
        EXPECT_TRUE(sink.push_samples(constant_batch(1024, 100)));
        EXPECT_EQ(sink.source_frames(), 0u);
    }
}

TEST(DesktopAudioSink, NoDeviceIsSilentSuccess) {
    SinkFixture f;
    // With no default device and no devices at all, configure succeeds without opening anything.
    // Every later call is then a successful no-op.
    f.host->default_device.reset();
    auto& sink = f.make();
    ASSERT_TRUE(sink.configure(stream_at(48000), AudioPlaybackMode::standard));
    EXPECT_FALSE(sink.has_stream());
    EXPECT_EQ(sink.pipeline(), nullptr);
    EXPECT_TRUE(sink.push_samples(constant_batch(4096, 1000)));
    EXPECT_TRUE(sink.set_muted(true));
    EXPECT_TRUE(sink.clear());
    EXPECT_TRUE(sink.stop());
}

TEST(DesktopAudioSink, PrimesPlaysAndAppliesVolumeAndMute) {
    SinkFixture f;
    auto& sink = f.make();
    ASSERT_TRUE(sink.configure(stream_at(48000), AudioPlaybackMode::standard));
    // 16384 / 32768 * 32767 rounds back to 16384 through the pipeline.
    ASSERT_TRUE(sink.push_samples(constant_batch(kPrefill - 1, 16384)));
    EXPECT_EQ(f.pull(256), std::vector<std::int16_t>(512, 0));  // still priming
    ASSERT_TRUE(sink.push_samples(constant_batch(20000, 16384)));
    // The default volume of 0.8 scales 16384 to 13107.2, which comes out as 13107.
    EXPECT_EQ(f.pull(512), std::vector<std::int16_t>(1024, 13107));  // 80 % volume
    EXPECT_EQ(f.pull(256), std::vector<std::int16_t>(512, 13107));

    ASSERT_TRUE(sink.set_settings({std::nullopt, 0.5f, false}));
    EXPECT_EQ(f.pull(256), std::vector<std::int16_t>(512, 8192));
    ASSERT_TRUE(sink.set_settings({std::nullopt, 7.0f, false}));
    // A volume of 7.0 plays as full scale, 16384, so volumes above 1 are capped.
    EXPECT_EQ(f.pull(256), std::vector<std::int16_t>(512, 16384));
    ASSERT_TRUE(sink.set_settings({std::nullopt, std::numeric_limits<float>::quiet_NaN(), false}));
    // After a NaN volume the stored value is 800 thousandths, not the 1000 in force just before.
    EXPECT_EQ(sink.device_state().volume_thousandths.load(), 800u);
    EXPECT_EQ(f.host->record->builds, 1);  // volume changes never reopen the device

    const auto& state = sink.device_state();
    // The five callbacks so far asked for 256 + 512 + 256 + 256 + 256 = 1536 frames. Only the
    // first, 256 frames, came while priming, so 1536 - 256 = 1280 were read from the buffer.
    EXPECT_EQ(state.callbacks.load(), 5u);
    EXPECT_EQ(state.prefill_frames.load(), 256u);
    EXPECT_EQ(state.requested_frames.load(), 1536u);
    EXPECT_EQ(state.read_frames.load(), 1280u);
    EXPECT_EQ(state.underrun_frames.load(), 0u);

    // Muting clears the buffer: silence, and after unmuting playback waits for the prefill.
    ASSERT_TRUE(sink.set_muted(true));
    ASSERT_TRUE(sink.push_samples(constant_batch(kPrefill + 100, 16384)));
    EXPECT_EQ(f.pull(256), std::vector<std::int16_t>(512, 0));
    ASSERT_TRUE(sink.set_muted(false));
    // The kPrefill + 100 frames pushed while muted do not count after unmuting: 10 frames short of
    // the prefill still gives silence.
    ASSERT_TRUE(sink.push_samples(constant_batch(kPrefill - 10, 16384)));
    EXPECT_EQ(f.pull(256), std::vector<std::int16_t>(512, 0));
    ASSERT_TRUE(sink.push_samples(constant_batch(10, 16384)));
    EXPECT_EQ(f.pull(512), std::vector<std::int16_t>(1024, 13107));
}

// The whole producer path (pipeline, buffer, rate control) against a
// simulated device clock that runs fast or slow, with light and heavy cores'
// production: one frame's audio per frame, or several frames' back to back
// and then a gap. Cores at the device's own rate are in the table: without a
// resampler their drift could only end in trims or underruns. Events run in
// simulated time order; nothing depends on real time. Over the last half of
// a few simulated minutes the mean step scale must be the true ratio
// 1 / (1 + skew) within 0.05 %, with no frame trimmed and none replaced by
// silence; with clocks that agree, the scale must stay within 0.01 % of 1
// from 2 s on, the resampler's taking over from the pass-through included.
// (The control's own test runs a wider table of cores and clocks.)
TEST(DesktopAudioSink, RateControlSettlesOnTheTrueRatioWithBurstyProduction) {
    struct Case {
        double source_rate;
        double fps;
        int burst;  // emulated frames delivered back to back
        double skew;
        double minutes;  // simulated
    };
    const Case cases[] = {
        {32768.0, 59.7275, 4, 0.002, 5.0},
        {48000.0, 60.0988, 1, 0.003, 4.0},
        {48000.0, 60.0, 3, -0.003, 4.0},
        {48000.0, 60.0, 1, 0.0, 1.0},
    };
    constexpr std::size_t kPeriod = 960;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.source_rate << " Hz, bursts of " << c.burst
                                          << ", device clock skew " << c.skew);
        SinkFixture f;
        auto& sink = f.make();
        ASSERT_TRUE(sink.configure(stream_at(c.source_rate), AudioPlaybackMode::standard));
        // A device clock fast by `skew` consumes frames 1 + skew times faster, so the source must
        // be stretched by 1 / (1 + skew). For example, a skew of 0.002 gives about 0.998.
        const double true_ratio = 1.0 / (1.0 + c.skew);
        const double burst_seconds = c.burst / c.fps;
        // Each callback takes 960 frames of nominal 48000 Hz on the skewed clock. At a skew of
        // 0.002 that is 960 / 48096 s, about 19.96 ms between callbacks.
        const double period_seconds = kPeriod / (48000.0 * (1.0 + c.skew));
        std::uint64_t bursts = 0;
        std::uint64_t periods = 0;
        double produced = 0.0;
        std::uint64_t pushed = 0;
        double scale_sum = 0.0;
        std::uint64_t scale_samples = 0;
        std::uint64_t underrun_at_half = 0;
        bool half = false;
        double largest_offset = 0.0;  // of the step scale from the true ratio, from 2 s on
        while (true) {
            // Event times are counts times durations rather than running sums, so rounding does
            // not build up over minutes of simulated time.
            const double next_burst = static_cast<double>(bursts) * burst_seconds;
            const double next_period = static_cast<double>(periods) * period_seconds;
            const double now = std::min(next_burst, next_period);
            if (now > c.minutes * 60.0) {
                break;
            }
            if (!half && now >= c.minutes * 30.0) {
                half = true;
                underrun_at_half = sink.device_state().underrun_frames.load();
            }
            // On a tie the production burst runs first, ahead of the device callback.
            if (next_burst <= next_period) {
                for (int frame = 0; frame < c.burst; ++frame) {
                    // `produced` keeps the fractional frame count, and each batch is the
                    // whole-number increase, so pushes never drift from source_rate × time. At
                    // 32768 Hz and 59.7275 fps a frame is about 548.6 frames, so batches alternate
                    // between 548 and 549.
                    produced += c.source_rate / c.fps;
                    const auto batch = static_cast<std::size_t>(produced) - pushed;
                    pushed += batch;
                    ASSERT_TRUE(sink.push_samples(constant_batch(batch, 8000)));
                }
                const double scale = sink.rate_control().step_scale();
                if (half) {
                    scale_sum += scale;
                    ++scale_samples;
                }
                if (now >= 2.0) {
                    largest_offset = std::max(largest_offset, std::fabs(scale - true_ratio));
                }
                ++bursts;
            } else {
                f.pull(kPeriod);
                ++periods;
            }
        }
        const auto snapshot = sink.device_state().buffer.snapshot();
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->dropped_total, 0u);
        EXPECT_EQ(sink.device_state().underrun_frames.load(), 0u);
        // Underruns are zero both at the halfway point and at the end, so none happens during the
        // averaging window either.
        EXPECT_EQ(sink.device_state().underrun_frames.load(), underrun_at_half);
        ASSERT_GT(scale_samples, 0u);
        const double mean_scale = scale_sum / static_cast<double>(scale_samples);
        EXPECT_NEAR(mean_scale, true_ratio, 0.0005 * true_ratio);
        EXPECT_NEAR(sink.rate_control().learned_ratio(), true_ratio, 0.0005 * true_ratio);
        // At the end the buffer still holds more than one device period, so the control did not
        // settle by draining it.
        EXPECT_GT(snapshot->buffered_frames, kPeriod);
        if (c.skew == 0.0) {
            // Clocks that agree: from 2 s on the pitch stays true to well
            // within 0.05 %, the resampler's taking over included.
            EXPECT_LT(largest_offset, 0.0001);
        }
    }
}

// A device callback that comes while the runtime thread is in the middle of
// storing a batch plays the audio already buffered instead of silence.
TEST(DesktopAudioSink, DeviceCallbackDuringAPushPlaysTheBufferedAudio) {
    SinkFixture f;
    auto& sink = f.make();
    ASSERT_TRUE(sink.configure(stream_at(48000), AudioPlaybackMode::standard));
    // One full prefill is pushed first, so the buffer is primed before the hooked push begins.
    ASSERT_TRUE(sink.push_samples(constant_batch(kPrefill, 1000)));
    struct Pulls {
        SinkFixture* fixture;
        std::vector<std::vector<std::int16_t>> areas;
    } pulls{&f, {}};
    // The hook runs inside the buffer's append, on this thread. Each call pulls a 100-frame device
    // callback while the 480-frame batch is only partly stored. The context points to a stack
    // object, so the hook is removed right after the push.
    sink.device_state().buffer.set_append_hook(
        [](void* context) {
            auto& p = *static_cast<Pulls*>(context);
            // The cap stops pulls after eight. The size check further down then proves that the
            // hook fired at least eight times during this one append.
            if (p.areas.size() < 8) {
                p.areas.push_back(p.fixture->pull(100));
            }
        },
        &pulls);
    ASSERT_TRUE(sink.push_samples(constant_batch(480, 1000)));
    sink.device_state().buffer.set_append_hook(nullptr, nullptr);

    ASSERT_EQ(pulls.areas.size(), 8u);
    for (const auto& area : pulls.areas) {
        EXPECT_EQ(area, std::vector<std::int16_t>(200, 800));  // volume 0.8
    }
    EXPECT_EQ(sink.device_state().underrun_frames.load(), 0u);
    // 8 × 100 frames were read with no underrun. The hooked batch was still stored in full, so
    // output_frames reaches kPrefill + 480.
    EXPECT_EQ(sink.device_state().read_frames.load(), 800u);
    EXPECT_EQ(sink.output_frames(), kPrefill + 480);
}

TEST(DesktopAudioSink, StreamErrorsAreOnlyLogged) {
    SinkFixture f;
    auto& sink = f.make();
    ASSERT_TRUE(sink.configure(stream_at(48000), AudioPlaybackMode::standard));
    {
        std::lock_guard lock(f.host->record->mutex);
        // The sink registered an error callback with the stream. It is invoked under the fake's
        // mutex, the way the fake records its other stream state.
        ASSERT_TRUE(f.host->record->error);
        f.host->record->error(Error("device unplugged"));
    }
    EXPECT_TRUE(sink.has_stream());
    EXPECT_EQ(f.host->record->live_streams.load(), 1);
    EXPECT_TRUE(sink.push_samples(constant_batch(128, 5)));
}

TEST(DesktopAudioSink, ReconfiguringReplacesTheStreamAndSettingsOnlyReopenOnDeviceChange) {
    SinkFixture f;
    f.host->devices = {device_named("Speakers"), device_named("Headset")};
    auto& sink = f.make();
    // Without a descriptor a new device name is only stored.
    ASSERT_TRUE(sink.set_settings({"Headset", 0.8f, false}));
    EXPECT_EQ(f.host->record->builds, 0);
    // The requested name is kept even though nothing is open yet.
    EXPECT_EQ(sink.requested_device(), "Headset");

    ASSERT_TRUE(sink.configure(stream_at(48000), AudioPlaybackMode::standard));
    ASSERT_TRUE(sink.push_samples(constant_batch(kPrefill, 1000)));
    EXPECT_EQ(f.pull(64)[0], 800);
    ASSERT_TRUE(sink.configure(stream_at(32768), AudioPlaybackMode::netplay));
    // Reconfiguring builds a second stream and releases the first, so only one stream is live.
    EXPECT_EQ(f.host->record->builds, 2);
    EXPECT_EQ(f.host->record->live_streams.load(), 1);
    EXPECT_EQ(sink.device_state().callbacks.load(), 0u);       // counters restart with the stream
    EXPECT_EQ(f.pull(64), std::vector<std::int16_t>(128, 0));  // the old audio is gone

    // A blank name counts as no request. Since the requested device changes, the stream is rebuilt
    // on the default.
    ASSERT_TRUE(sink.set_settings({"  ", 0.3f, true}));  // blank: back to the default
    EXPECT_EQ(f.host->record->builds, 3);
    EXPECT_FALSE(sink.requested_device().has_value());
    ASSERT_TRUE(sink.set_settings({std::nullopt, 0.6f, false}));
    // The device request is unchanged, so a change of volume alone does not rebuild.
    EXPECT_EQ(f.host->record->builds, 3);
    {
        std::lock_guard lock(f.host->record->mutex);
        EXPECT_EQ(f.host->record->opened_device, "System Default");
    }

    ASSERT_TRUE(sink.stop());
    EXPECT_FALSE(sink.has_stream());
    EXPECT_EQ(f.host->record->live_streams.load(), 0);
    ASSERT_TRUE(sink.set_settings({"Speakers", 0.6f, false}));
    // After stop there is no descriptor to reopen with, so a new device name is only stored.
    EXPECT_EQ(f.host->record->builds, 3);  // stopped: no descriptor to reopen with
}

TEST(DesktopAudioSink, OversizeBatchKeepsTheNewestRing) {
    SinkFixture f;
    auto& sink = f.make();
    ASSERT_TRUE(sink.configure(stream_at(48000), AudioPlaybackMode::standard));
    AudioSampleBatch batch = constant_batch(200000, 0);
    // Only left samples carry the frame index modulo 30000, so the frame a played sample came from
    // can be read back from its value.
    for (std::size_t i = 0; i < 200000; ++i) {
        batch.samples[2 * i] = static_cast<std::int16_t>(i % 30000);
    }
    ASSERT_TRUE(sink.push_samples(std::move(batch)));
    EXPECT_EQ(sink.source_frames(), 200000u);
    // The ring keeps 65536 frames. Of the 200000 frames, 200000 - 65536 = 134464 are dropped from
    // the oldest end.
    EXPECT_EQ(sink.output_frames(), 65536u);
    const auto snapshot = sink.device_state().buffer.snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->buffered_frames, 65536u);
    EXPECT_EQ(snapshot->dropped_total, 200000u - 65536u);
    // Full volume plays the stored values unchanged, so they can be compared with the indices
    // directly.
    ASSERT_TRUE(sink.set_settings({std::nullopt, 1.0f, false}));
    const auto played = f.pull(2);
    // The first kept frame is frame 134464, whose left value was 134464 % 30000.
    EXPECT_EQ(played[0], 14464);
    // Index 2 is the left sample of the second frame played, which is frame 134465.
    EXPECT_EQ(played[2], 14465);
}

TEST(DesktopAudioSink, MuteStormsWhileTheDeviceRuns) {
    SinkFixture f;
    auto& sink = f.make();
    ASSERT_TRUE(sink.configure(stream_at(44100), AudioPlaybackMode::netplay));
    std::atomic<bool> running{true};
    // The device thread keeps calling back while the main thread mutes, pushes and clears. The
    // buffer it fills is reused and never checked.
    std::thread device([&] {
        std::vector<std::int16_t> area(2 * 441);
        while (running.load()) {
            f.host->record->run_callback({area.data(), area.size()});
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 400; ++i) {
        ASSERT_TRUE(sink.set_muted(i % 2 == 0));
        // 735 frames is one 60 fps frame at 44100 Hz.
        ASSERT_TRUE(sink.push_samples(constant_batch(735, 2000)));
        if (i % 50 == 0) {
            ASSERT_TRUE(sink.clear());
        }
    }
    running.store(false);
    // The thread is joined before the final checks, so the pulls after it cannot overlap any other
    // callback.
    device.join();
    ASSERT_TRUE(sink.set_muted(false));
    EXPECT_GT(sink.device_state().callbacks.load(), 0u);
    // Still sound after the storm: unmuted audio plays once primed.
    for (int i = 0; i < 20; ++i) {
        // Twenty batches give 14700 frames in the buffer before the final pull.
        ASSERT_TRUE(sink.push_samples(constant_batch(735, 2000)));
    }
    const auto played = f.pull(441);
    // Index 880 is the left sample of the last frame of the 441-frame pull.
    EXPECT_NE(played[880], 0);
}

TEST(DesktopAudioSink, DebugLinesDescribeTheStreamAndTheDeviceState) {
    SinkFixture f;
    // Here the sink is constructed with debug output on, since the fixture's make() would turn it
    // off.
    f.sink = std::make_unique<DesktopAudioSink>(f.host, true);
    auto& sink = *f.sink;
    const auto policy = AudioPlaybackPolicy::for_output(AudioPlaybackMode::standard, 48000);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(sink.set_settings({std::nullopt, 0.8f, false}));
    ASSERT_TRUE(sink.configure(stream_at(48000), AudioPlaybackMode::standard));
    ASSERT_TRUE(sink.push_samples(constant_batch(kPrefill, 100)));
    f.pull(256);
    // Thirty underruns, each after the buffer primed again; only the 30th is reported.
    std::size_t buffered = kPrefill - 256;
    for (int i = 0; i < 30; ++i) {
        // Each pull asks for 10 frames more than are buffered, so every iteration underruns by
        // exactly 10 frames. The recovery prefill pushed afterwards primes the buffer again.
        f.pull(buffered + 10);
        ASSERT_TRUE(sink.push_samples(constant_batch(policy.recovery_prefill_frames, 100)));
        buffered = policy.recovery_prefill_frames;
    }
    ASSERT_TRUE(sink.set_muted(true));
    const std::string text = ::testing::internal::GetCapturedStderr();

    const std::string ready = fmt::format(
        "[lumenkite-runner] Desktop audio ready: mode=Standard source=48000Hz speed=1.00 "
        "effectiveSource=48000Hz output=48000Hz channels=2 format=I16 device=\"System Default\" "
        "volume=800 muted=false burstFrames=1024 ringFrames={} prefillFrames={} "
        "recoveryPrefillFrames={} ceilingFrames={}\n",
        policy.ring_frames, policy.prefill_frames, policy.recovery_prefill_frames,
        policy.ceiling_frames);
    EXPECT_NE(text.find(ready), std::string::npos) << text;
    const std::string started = fmt::format(
        "[lumenkite-runner] Desktop audio playback started: requestedFrames=256 readFrames=0 "
        "underrunFrames=0 bufferedFrames={} capacityFrames={} underrunCallbacks=0\n",
        kPrefill - 256, policy.ring_frames);
    EXPECT_NE(text.find(started), std::string::npos) << text;
    const std::string underrun = fmt::format(
        "[lumenkite-runner] Desktop audio underrun: requestedFrames={0} readFrames={1} "
        "underrunFrames=10 bufferedFrames=0 capacityFrames={2} underrunCallbacks=30\n",
        policy.recovery_prefill_frames + 10, policy.recovery_prefill_frames, policy.ring_frames);
    EXPECT_NE(text.find(underrun), std::string::npos) << text;
    std::size_t underrun_lines = 0;
    for (auto at = text.find("Desktop audio underrun:"); at != std::string::npos;
         at = text.find("Desktop audio underrun:", at + 1)) {
        ++underrun_lines;
    }
    // Thirty underruns produce one log line, and that line carries the count 30.
    EXPECT_EQ(underrun_lines, 1u);
    EXPECT_NE(text.find("[lumenkite-runner] Desktop audio muted state changed: muted=true\n"),
              std::string::npos);
}

TEST(DesktopAudioSinkFactory, CreatesUnopenedSinks) {
    auto host = std::make_shared<FakeAudioOutputHost>();
    host->default_device = device_named("Dev");
    DesktopAudioSinkFactory factory(host, false);
    // Creating a sink opens nothing; the first build happens only on configure.
    auto sink = factory.create_audio_sink();
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(host->record->builds, 0);
    // A push before any configure succeeds while no stream exists.
    EXPECT_TRUE(sink->push_samples(constant_batch(10, 1)));
    EXPECT_TRUE(sink->configure(stream_at(48000), AudioPlaybackMode::standard));
    EXPECT_EQ(host->record->builds, 1);
}

}  // namespace
}  // namespace lk
