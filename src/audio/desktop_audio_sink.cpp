/*
 * Sends a PCM stream to a desktop output device. configure stops any playback, picks a device (a
 * loosely matched requested name, else the system default), resets the shared playback buffer with
 * the mode's policy, builds a resampling pipeline and starts a stream whose callback runs
 * fill_area on the device thread. On the runtime side, push_samples converts each batch, appends
 * it to the buffer and passes the append outcome to the rate control, whose step scale steers the
 * next batch. The device thread and the sink share one DesktopAudioDeviceState through a
 * shared_ptr: the buffer, mute, volume and counters. Mute, volume and counters move between
 * threads as relaxed atomics.
 */
#include "audio/desktop_audio_sink.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <utility>

#include "audio/audio_output_format.hpp"
#include "audio/audio_playback_policy.hpp"
#include "audio/audio_sample_rate.hpp"
#include "common/diagnostics.hpp"
#include "common/saturating.hpp"
#include "common/utf8.hpp"

namespace lk {
namespace {

// Relaxed is enough because each counter is a standalone diagnostic total that orders no other
// data.
void add_counter(std::atomic<std::uint64_t>& counter, std::uint64_t value) {
    counter.fetch_add(value, std::memory_order_relaxed);
}

// Each char goes through unsigned char because std::tolower does not accept the negative values
// that bytes above 127 take as plain char.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Any mode other than netplay is reported as Standard.
const char* mode_name(AudioPlaybackMode mode) {
    return mode == AudioPlaybackMode::netplay ? "Netplay" : "Standard";
}

void log_device_state(const char* label, std::uint64_t requested, std::uint64_t read,
                      std::uint64_t underrun, const PlaybackReadReport& report) {
    runner_log(
        "{}: requestedFrames={} readFrames={} underrunFrames={} bufferedFrames={} "
        "capacityFrames={} underrunCallbacks={}",
        label, requested, read, underrun, report.buffered_frames, report.capacity_frames,
        report.underrun_count);
}

// The data callback body. Runs on the device thread; never blocks, never
// allocates (except the debug lines at start and every 30th underrun).
void fill_area(DesktopAudioDeviceState& device, AudioSampleFormat format, std::uint16_t channels,
               AudioOutputArea area) noexcept {
    // Zero channels gives zero frames instead of a division by zero. Integer division drops a
    // partial frame: for example, 961 samples over 2 channels gives 480 frames.
    const std::size_t frames = channels == 0 ? 0 : area.samples / channels;
    const bool muted = device.muted.load(std::memory_order_relaxed);
    // Volume is capped at 1000 thousandths, so scaling never amplifies. For example, 800 scales a
    // sample of 10000 to 8000. The product 32767 × 1000 still fits in int32.
    const std::int32_t volume = static_cast<std::int32_t>(
        std::min<std::uint32_t>(device.volume_thousandths.load(std::memory_order_relaxed), 1000));
    PlaybackReadReport report;
    try {
        // Silence goes down first, so every frame the read lambda leaves unwritten (muted, priming
        // or underrun) stays silent.
        write_output_silence(format, area.data, area.samples);
        report = device.buffer.read(frames, [&](std::size_t index, StereoFrame frame) {
            if (muted) {
                return;  // the area already holds silence
            }
            write_output_frame(format, area.data, index, channels, frame.left * volume / 1000,
                               frame.right * volume / 1000);
        });
    } catch (...) {
        // The buffer is now poisoned; this and later callbacks play silence.
        write_output_silence(format, area.data, area.samples);
        // The report is rebuilt so the whole request counts as underrun.
        report = PlaybackReadReport{};
        report.requested_frames = frames;
        report.underrun_frames = frames;
    }
    add_counter(device.callbacks, 1);
    add_counter(device.requested_frames, frames);
    // Unavailable counts the whole request as underrun, and priming counts it as prefill. Only
    // played goes on to the read and underrun totals and the debug lines.
    switch (report.outcome) {
        case PlaybackReadReport::Outcome::unavailable:
            add_counter(device.underrun_frames, frames);
            return;
        case PlaybackReadReport::Outcome::priming:
            add_counter(device.prefill_frames, frames);
            return;
        case PlaybackReadReport::Outcome::played:
            break;
    }
    add_counter(device.read_frames, report.read_frames);
    add_counter(device.underrun_frames, report.underrun_frames);
    if (!device.debug_logs) {
        return;
    }
    // fill_area is noexcept, so an exception escaping from formatting would terminate the program.
    // It is caught here instead.
    try {
        if (report.started) {
            log_device_state("Desktop audio playback started", frames, 0, 0, report);
        }
        // Only underrun callbacks whose count is a multiple of 30 (30, 60, …) log, so a run of
        // short callbacks does not format a line each time.
        if (report.underrun_frames > 0 && report.underrun_count % 30 == 0) {
            log_device_state("Desktop audio underrun", frames, report.read_frames,
                             report.underrun_frames, report);
        }
    } catch (...) {
        // A diagnostic that cannot be formatted is dropped.
    }
}

}  // namespace

// An exact match needs no allocation. Otherwise either name may contain the other, ignoring ASCII
// case, so "usb headset" matches "USB Headset Output". An empty name on either side matches
// anything, but set_settings never stores a blank request.
bool audio_device_name_matches(std::string_view requested, std::string_view device_name) {
    if (requested == device_name) {
        return true;
    }
    const std::string want = lower(requested);
    const std::string have = lower(device_name);
    return have.find(want) != std::string::npos || want.find(have) != std::string::npos;
}

// The device state lives behind a shared_ptr so that the stream callback can hold its own
// reference.
DesktopAudioSink::DesktopAudioSink(std::shared_ptr<AudioOutputHost> host, bool debug_logs)
    : host_(std::move(host)),
      device_(std::make_shared<DesktopAudioDeviceState>()),
      metrics_timestamp_(std::chrono::steady_clock::now()),
      debug_logs_(debug_logs) {
    device_->debug_logs = debug_logs;
}

// The stream is dropped explicitly in the body, before any member is destroyed.
DesktopAudioSink::~DesktopAudioSink() {
    stream_.reset();
}

// The stream goes first, then the pipeline. reset_metrics(0, 0) zeroes the rates, which makes
// maybe_log_metrics stop at its rate check. The result of clearing the buffer is the result of
// this call.
Status DesktopAudioSink::stop_playback() {
    stream_.reset();
    stream_config_.reset();
    pipeline_.reset();
    reset_metrics(0, 0);
    return device_->buffer.clear();
}

// Devices whose name cannot be read are skipped, and the first match in the host's order wins. An
// unmatched request falls back to the default device instead of failing.
Result<std::unique_ptr<AudioOutputDevice>> DesktopAudioSink::choose_device() {
    if (!requested_device_) {
        return host_->default_output_device();
    }
    auto devices = host_->output_devices();
    if (!devices) {
        return fail(devices.error());
    }
    for (auto& device : *devices) {
        const auto name = device->name();
        if (name && audio_device_name_matches(*requested_device_, *name)) {
            return std::move(device);
        }
    }
    if (debug_logs_) {
        runner_log(
            "Requested audio output device was not found; falling back to system default: {}",
            *requested_device_);
    }
    return host_->default_output_device();
}

// A null device is returned as success with an empty config, and configure treats that as running
// with audio muted. device_label_ is set before the config steps so that log_ready can name the
// device. Any failure in the config steps ends the call.
Result<DesktopAudioSink::ChosenOutput> DesktopAudioSink::choose_output() {
    auto chosen = choose_device();
    if (!chosen) {
        return fail(chosen.error());
    }
    ChosenOutput output{std::move(*chosen), {}};
    if (!output.device) {
        return output;
    }
    const auto name = output.device->name();
    device_label_ = name ? *name : "Unknown output";
    const auto default_config = output.device->default_output_config();
    if (!default_config) {
        return fail(default_config.error());
    }
    const auto ranges = output.device->supported_output_configs();
    if (!ranges) {
        return fail(ranges.error());
    }
    const auto config = resolve_output_config(*default_config, *ranges);
    if (!config) {
        return fail(config.error());
    }
    output.config = *config;
    return output;
}

// The input rate is playback_speed × source_sample_rate; for example, speed 1.0 at 32000 Hz gives
// 32000. The pipeline converts from this rate to the device rate. The buffer is reset before the
// pipeline is built, so a failed build leaves the new policy in place and pipeline_ unset.
Status DesktopAudioSink::prepare_playback(const AudioStreamDescriptor& descriptor,
                                          AudioPlaybackMode mode, const AudioOutputConfig& config) {
    const auto source_rate = audio_sample_rate_from_hz(descriptor.sample_rate);
    if (!source_rate) {
        return fail(source_rate.error());
    }
    const auto input_rate =
        audio_sample_rate_from_hz(descriptor.playback_speed * descriptor.source_sample_rate);
    if (!input_rate) {
        return fail(input_rate.error());
    }
    const std::uint32_t output_rate = config.sample_rate;
    const auto policy = AudioPlaybackPolicy::for_output(mode, output_rate);
    if (auto reset = device_->buffer.reset(policy); !reset) {
        return reset;
    }
    // Rate control steers every stream, equal rates included.
    auto pipeline = AudioOutputPipeline::create(*source_rate, *input_rate, output_rate,
                                                StepScaling::adjustable);
    if (!pipeline) {
        return fail(pipeline.error());
    }
    pipeline_.emplace(std::move(*pipeline));
    // The control's target is the policy's prefill. reset also forgets the learned ratio, since
    // this is a new stream.
    rate_control_.reset(policy.prefill_frames);
    reset_metrics(*input_rate, output_rate);
    return {};
}

// The policy is recomputed from the same mode and rate that prepare_playback used. pipeline_ is
// dereferenced here, so this may run only after prepare_playback succeeds.
void DesktopAudioSink::log_ready(const AudioStreamDescriptor& descriptor, AudioPlaybackMode mode,
                                 const AudioOutputConfig& config) const {
    const auto policy = AudioPlaybackPolicy::for_output(mode, config.sample_rate);
    runner_log(
        "Desktop audio ready: mode={} source={}Hz speed={:.2f} effectiveSource={}Hz "
        "output={}Hz channels={} format={} device=\"{}\" volume={} muted={} burstFrames={} "
        "ringFrames={} prefillFrames={} recoveryPrefillFrames={} ceilingFrames={}",
        mode_name(mode), pipeline_->source_rate(), descriptor.playback_speed,
        pipeline_->input_rate(), config.sample_rate, config.channels,
        audio_sample_format_name(config.format), device_label_,
        device_->volume_thousandths.load(std::memory_order_relaxed),
        device_->muted.load(std::memory_order_relaxed), 1024, policy.ring_frames,
        policy.prefill_frames, policy.recovery_prefill_frames, policy.ceiling_frames);
}

// The data callback captures the shared state, format and channel count by value, so it needs
// nothing from the sink. stream_ and stream_config_ are set only once start succeeds; a stream
// that fails to start is dropped with the local.
Status DesktopAudioSink::start_stream(AudioOutputDevice& device, const AudioOutputConfig& config) {
    if (!is_writable_sample_format(config.format)) {
        return fail(fmt::format("Unsupported desktop audio sample format: {}",
                                audio_sample_format_name(config.format)));
    }
    const AudioSampleFormat format = config.format;
    const std::uint16_t channels = config.channels;
    std::shared_ptr<DesktopAudioDeviceState> state = device_;
    const bool debug = debug_logs_;
    auto stream = device.build_output_stream(
        config,
        [state, format, channels](AudioOutputArea area) {
            fill_area(*state, format, channels, area);
        },
        [debug](const Error& error) {
            if (debug) {
                runner_log("Desktop audio stream error: {}", error.message());
            }
        });
    if (!stream) {
        return fail(stream.error());
    }
    if (auto started = (*stream)->start(); !started) {
        return started;
    }
    stream_ = std::move(*stream);
    stream_config_ = config;
    return {};
}

// Playback is stopped before any check, so a failed configure leaves nothing playing. The
// descriptor and mode are stored first, so set_settings can replay them when the device changes.
Status DesktopAudioSink::configure(const AudioStreamDescriptor& descriptor,
                                   AudioPlaybackMode mode) {
    if (auto stopped = stop_playback(); !stopped) {
        return stopped;
    }
    descriptor_ = descriptor;
    mode_ = mode;
    if (descriptor.sample_format != kPcmS16le) {
        return fail(fmt::format("Unsupported audio stream format: {}", descriptor.sample_format));
    }
    auto output = choose_output();
    if (!output) {
        return fail(output.error());
    }
    // Returning success with pipeline_ unset makes push_samples discard every batch.
    if (!output->device) {
        if (debug_logs_) {
            runner_log("No desktop audio output device found; audio is muted.");
        }
        return {};
    }
    if (auto prepared = prepare_playback(descriptor, mode, output->config); !prepared) {
        return prepared;
    }
    if (debug_logs_) {
        log_ready(descriptor, mode, output->config);
    }
    if (auto started = start_stream(*output->device, output->config); !started) {
        // Clearing the pipeline turns later pushes into no-ops while no stream runs.
        pipeline_.reset();
        return started;
    }
    return {};
}

Status DesktopAudioSink::push_samples(AudioSampleBatch batch) {
    // Without a pipeline (no device, or a failed configure) the batch is dropped and the call
    // still succeeds.
    if (!pipeline_) {
        return {};
    }
    // The stand-by state is sampled before process so that the hand-over below can be detected.
    const bool standing_by = pipeline_->resampler_standing_by();
    // Uses the scale from the previous observation; right after prepare_playback it is 1.0.
    pipeline_->set_step_scale(rate_control_.step_scale());
    const auto converted = pipeline_->process(batch);
    if (!converted) {
        return fail(converted.error());
    }
    if (standing_by && !pipeline_->resampler_standing_by()) {
        // The resampler took over from the pass-through and holds back its
        // look-ahead and part of a chunk from now on: a new level to settle
        // on, not a shortfall to win back with the pitch.
        rate_control_.restart();
    }
    const auto outcome = device_->buffer.append(*converted);
    if (!outcome) {
        return fail(outcome.error());
    }
    // Saturating addition makes the totals stick at the maximum instead of wrapping.
    source_frames_ = saturating_add(source_frames_, batch.frames);
    const std::uint64_t stored = outcome->append.stored_frames;
    output_frames_ = saturating_add(output_frames_, stored);
    // The returned scale is not used here; the next push reads it back through step_scale().
    rate_control_.observe(outcome->clock, outcome->buffered_frames, outcome->dropped_total);
    if (debug_logs_) {
        if (outcome->append.dropped_frames > 0) {
            runner_log(
                "Desktop audio overflow: droppedFrames={} totalDroppedFrames={} bufferedFrames={} "
                "capacityFrames={}",
                outcome->append.dropped_frames, outcome->dropped_total, outcome->buffered_frames,
                outcome->capacity_frames);
        }
        maybe_log_metrics(stored);
    }
    return {};
}

// A zero rate for either side turns off the periodic metrics until prepare_playback sets real
// rates.
void DesktopAudioSink::reset_metrics(std::uint32_t source_rate, std::uint32_t output_rate) {
    source_frames_ = 0;
    output_frames_ = 0;
    device_->callbacks.store(0, std::memory_order_relaxed);
    device_->prefill_frames.store(0, std::memory_order_relaxed);
    device_->read_frames.store(0, std::memory_order_relaxed);
    device_->requested_frames.store(0, std::memory_order_relaxed);
    device_->underrun_frames.store(0, std::memory_order_relaxed);
    metric_source_rate_ = source_rate;
    metric_output_rate_ = output_rate;
    metrics_timestamp_ = std::chrono::steady_clock::now();
}

// Logs at most once every 3 seconds. The timestamp advances even when the rates are zero.
// Durations are frames ÷ rate × 1000: for example, 48000 frames at 48000 Hz gives 1000 ms. driftMs
// is output minus source duration. A failed snapshot logs zero for buffered and capacity.
void DesktopAudioSink::maybe_log_metrics(std::uint64_t last_output_frames) {
    const auto now = std::chrono::steady_clock::now();
    if (now - metrics_timestamp_ < std::chrono::seconds(3)) {
        return;
    }
    metrics_timestamp_ = now;
    if (metric_source_rate_ == 0 || metric_output_rate_ == 0) {
        return;
    }
    const auto snapshot = device_->buffer.snapshot();
    const std::uint64_t buffered = snapshot ? snapshot->buffered_frames : 0;
    const std::uint64_t capacity = snapshot ? snapshot->capacity_frames : 0;
    const auto ms = [](std::uint64_t frames, std::uint32_t rate) {
        return static_cast<double>(frames) / static_cast<double>(rate) * 1000.0;
    };
    const std::uint64_t requested = device_->requested_frames.load(std::memory_order_relaxed);
    const std::uint64_t read = device_->read_frames.load(std::memory_order_relaxed);
    const double source_ms = ms(source_frames_, metric_source_rate_);
    const double output_ms = ms(output_frames_, metric_output_rate_);
    runner_log(
        "Desktop audio metrics: sourceFrames={} outputFrames={} deviceRequestedFrames={} "
        "deviceReadFrames={} devicePrefillFrames={} sourceRate={}Hz outputRate={}Hz "
        "lastOutputFrames={} sourceDurationMs={:.2f} outputDurationMs={:.2f} "
        "deviceRequestedMs={:.2f} deviceReadMs={:.2f} driftMs={:.2f} deviceCallbacks={} "
        "deviceUnderrunFrames={} bufferedFrames={} capacityFrames={}",
        source_frames_, output_frames_, requested, read,
        device_->prefill_frames.load(std::memory_order_relaxed), metric_source_rate_,
        metric_output_rate_, last_output_frames, source_ms, output_ms,
        ms(requested, metric_output_rate_), ms(read, metric_output_rate_), output_ms - source_ms,
        device_->callbacks.load(std::memory_order_relaxed),
        device_->underrun_frames.load(std::memory_order_relaxed), buffered, capacity);
    // take_window empties the control's window, so each line covers only the span since the
    // previous one.
    const AudioRateControl::Window window = rate_control_.take_window();
    runner_log(
        "Desktop audio rate control: targetFrames={} bursts={} fillMinFrames={} "
        "fillMeanFrames={:.0f} fillMaxFrames={} stepScaleMin={:.5f} stepScaleMax={:.5f}",
        rate_control_.target_frames(), window.bursts, window.fill_min, window.fill_mean,
        window.fill_max, window.scale_min, window.scale_max);
}

// A blank or whitespace-only device name means the system default. A non-finite volume becomes
// 0.8, and any other value is clamped to 0..1 and stored in thousandths: for example, 0.4567 gives
// 457. The device callback sees mute and volume at once, with no buffer clear. The stream is
// rebuilt only when the device choice changed and a stream is configured.
Status DesktopAudioSink::set_settings(const AudioSinkSettings& settings) {
    std::optional<std::string> device;
    if (settings.output_device && !trim_white_space(*settings.output_device).empty()) {
        device = *settings.output_device;
    }
    const float volume =
        std::isfinite(settings.volume) ? std::clamp(settings.volume, 0.0f, 1.0f) : 0.8f;
    const bool device_changed = device != requested_device_;
    device_->muted.store(settings.muted, std::memory_order_relaxed);
    device_->volume_thousandths.store(static_cast<std::uint32_t>(std::lround(volume * 1000.0f)),
                                      std::memory_order_relaxed);
    requested_device_ = std::move(device);
    muted_ = settings.muted;
    if (device_changed && descriptor_) {
        const AudioStreamDescriptor descriptor = *descriptor_;
        if (auto configured = configure(descriptor, mode_); !configured) {
            return configured;
        }
    }
    if (debug_logs_) {
        runner_log("Desktop audio settings changed: muted={} volume={} outputDevice={}", muted_,
                   device_->volume_thousandths.load(std::memory_order_relaxed),
                   requested_device_ ? *requested_device_ : std::string("system default"));
    }
    return {};
}

Status DesktopAudioSink::set_muted(bool muted) {
    // exchange reads the old value and stores the new one in a single step. An unchanged mute does
    // nothing.
    const bool previous = device_->muted.exchange(muted, std::memory_order_relaxed);
    muted_ = muted;
    if (previous == muted) {
        return {};
    }
    // On a change, the pipeline and buffer are emptied and rate control restarts, keeping its
    // learned ratio, so the fill settles again from empty.
    if (pipeline_) {
        if (auto reset = pipeline_->reset(); !reset) {
            return reset;
        }
    }
    if (auto cleared = device_->buffer.clear(); !cleared) {
        return cleared;
    }
    rate_control_.restart();
    if (debug_logs_) {
        runner_log("Desktop audio muted state changed: muted={}", muted);
    }
    return {};
}

// Empties the pipeline and buffer while the stream keeps running. restart keeps the learned clock
// ratio.
Status DesktopAudioSink::clear() {
    if (pipeline_) {
        if (auto reset = pipeline_->reset(); !reset) {
            return reset;
        }
    }
    rate_control_.restart();
    return device_->buffer.clear();
}

// Forgetting the descriptor keeps a later device change in set_settings from reopening a stream.
Status DesktopAudioSink::stop() {
    descriptor_.reset();
    return stop_playback();
}

// Uses the default host and the global debug-log setting.
DesktopAudioSinkFactory::DesktopAudioSinkFactory()
    : DesktopAudioSinkFactory(default_audio_output_host(), runner_debug_logs_enabled()) {}

DesktopAudioSinkFactory::DesktopAudioSinkFactory(std::shared_ptr<AudioOutputHost> host,
                                                 bool debug_logs)
    : host_(std::move(host)), debug_logs_(debug_logs) {}

// Every sink from this factory shares the factory's host.
std::unique_ptr<AudioSink> DesktopAudioSinkFactory::create_audio_sink() {
    return std::make_unique<DesktopAudioSink>(host_, debug_logs_);
}

}  // namespace lk
