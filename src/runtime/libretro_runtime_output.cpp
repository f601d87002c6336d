// After-frame work of the runtime thread: audio and video to the sinks,
// timing changes and the hardware readback policy.

#include <chrono>
#include <cmath>
#include <limits>

#include "common/diagnostics.hpp"
#include "libretro/audio_callbacks.hpp"
#include "libretro/callback_runtime_state.hpp"
#include "libretro/core_profile.hpp"
#include "libretro/hardware_render_negotiation.hpp"
#include "libretro/video_callback.hpp"
#include "runtime/libretro_runtime.hpp"

namespace lk {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kPolicyFrameRateCap = 60.0;

// How long a reply waits for the frames ahead of it to leave the video sink: an
// encode or a socket write takes milliseconds; a shell that stopped reading
// must not hold the game for long.
constexpr auto kVideoFlushLimit = std::chrono::seconds(1);

}  // namespace

bool is_heavy_console_core(std::string_view core_id, std::string_view platform_id) {
    return session_profile_has(core_id, platform_id, &CoreProfile::heavy_console);
}

bool uses_hardware_render_frame_rate_limit_policy(std::string_view core_id,
                                                  std::string_view platform_id) {
    return session_profile_has(core_id, platform_id, &CoreProfile::hardware_rendered);
}

Status LibretroRuntime::drain_audio_to_sink() {
    std::vector<AudioSampleBatch> batches = callback_bridge::drain_audio_batches();
    for (auto& batch : batches) {
        cadence_.count_audio_frames(batch.frames);
        if (clip_recorder_ && clip_recorder_->recording_active()) {
            clip_recorder_->queue_audio_batch(batch);
        }
        if (auto pushed = audio_sink_->push_samples(std::move(batch)); !pushed) {
            return pushed;
        }
    }
    if (runner_debug_logs_enabled()) {
        if (const auto window = cadence_.close_window_if_due(Clock::now())) {
            runner_debug(
                "Runtime cadence: frames={} frameRate={:.2f} audioFrames={} "
                "audioFrameRate={:.2f} audioFramesPerFrame={:.2f}",
                window->frames, window->frame_rate(), window->audio_frames,
                window->audio_frame_rate(), window->audio_frames_per_frame());
        }
    }
    return {};
}

Status LibretroRuntime::drain_video_to_sink() {
    std::optional<VideoFrame> frame = callback_bridge::take_current_frame();
    if (!frame) {
        return {};
    }
    std::optional<VideoFrame> clip_frame;
    if (const auto now = Clock::now(); clip_frame_due(now)) {
        clip_recorder_->last_frame_queued_at = now;
        clip_frame = *frame;
    }
    latest_frame_ = *frame;  // copies share the pixel buffer
    if (auto pushed = video_sink_->push_frame(std::move(*frame)); !pushed) {
        return pushed;
    }
    if (clip_frame) {
        clip_recorder_->queue_video_frame(std::move(*clip_frame));
    }
    return {};
}

void LibretroRuntime::present_resting_frame() {
    // A readback skipped for the cooldown or the rate cap is done now.
    if (auto refreshed = refresh_latest_frame(); !refreshed) {
        runner_debug("Could not read back the paused picture: {}", refreshed.error().display());
    }
    if (latest_frame_) {
        if (auto pushed = video_sink_->push_resting_frame(*latest_frame_); !pushed) {
            runner_debug("Could not hand over the paused picture: {}", pushed.error().display());
        }
    }
    flush_shown_frames();
}

void LibretroRuntime::flush_shown_frames() {
    if (auto flushed = video_sink_->flush(kVideoFlushLimit); !flushed) {
        runner_debug("Video sink flush failed: {}", flushed.error().display());
    }
}

bool LibretroRuntime::clip_frame_due(Clock::time_point now) const {
    if (!clip_recorder_ || !clip_recorder_->recording_active()) {
        return false;
    }
    const auto& last = clip_recorder_->last_frame_queued_at;
    return !last || now - *last >= clip_recorder_->frame_interval();
}

Result<bool> LibretroRuntime::capture_hardware_frame() {
    readback_cooldown_.exclude_core_render_wait({});
    if (readback_cooldown_.skipping(Clock::now())) {
        // The driver starts on the skipped frame now: the work of frames that
        // are not read back must not pile up behind the next readback.
        callback_bridge::flush_pending_hardware_frame();
        return false;
    }
    // The core's drawing is finished before anything else, and the frame
    // loop's time for this step is judged without that wait: the budget is
    // the read's. The sink is asked only then, when the frame is ready: it
    // times the frames it takes by when they are offered, and a wait between
    // its answer and the frame would make it turn every other frame away
    // from a core whose drawing takes longer than half a frame.
    const auto wait_started = Clock::now();
    Status captured = callback_bridge::finish_pending_hardware_frame();
    readback_cooldown_.exclude_core_render_wait(Clock::now() - wait_started);
    // A frame the sink does not want is still read back for a due clip frame,
    // except on cores whose readback is too heavy to do for clips alone.
    if (captured && !video_sink_->wants_frame() &&
        (uses_heavy_video_readback_policy() || !clip_frame_due(Clock::now()))) {
        return false;
    }
    if (captured) {
        captured = callback_bridge::capture_pending_hardware_frame();
    }
    if (!captured) {
        if (auto ended = capture_failures_.record_failure(captured.error())) {
            return fail(std::move(*ended));
        }
        return false;  // skipped: the previous picture stays
    }
    capture_failures_.record_success();
    return true;
}

void LibretroRuntime::record_video_readback_duration(Clock::duration duration) {
    const auto over =
        readback_cooldown_.record(duration, uses_heavy_video_readback_policy(), Clock::now());
    if (over && over->worth_logging()) {
        runner_debug(
            "Hardware video readback exceeded budget; skipping readbacks briefly so audio stays "
            "fed: durationMs={} budgetMs={} cooldownMs={} overBudgetCount={}",
            std::chrono::duration_cast<std::chrono::milliseconds>(over->readback).count(),
            VideoReadbackCooldown::kBudget.count(), over->cooldown.count(), over->count);
    }
}

bool LibretroRuntime::uses_heavy_video_readback_policy() const {
    return is_heavy_console_core(config_.core_id, config_.platform_id);
}

std::uint64_t LibretroRuntime::drop_pending_audio() {
    return callback_bridge::drain_audio_batches().size();
}

Status LibretroRuntime::process_system_av_info_update(FramePacer& pacer) {
    const auto update = callback_bridge::take_system_av_info_update();
    if (!update) {
        return {};
    }
    pacer.set_timing(update->timing.fps, pacer.speed());
    pacer.restart();
    const AudioStreamDescriptor descriptor =
        audio_stream_descriptor_for_core(update->timing.sample_rate, playback_speed_);
    if (audio_stream_ && describes_same_stream(*audio_stream_, descriptor)) {
        return audio_sink_->clear();
    }
    const std::uint64_t dropped = drop_pending_audio();
    runner_debug(
        "Reconfiguring desktop audio from AV update: sampleRate={:.2f} "
        "droppedPendingBatches={}",
        descriptor.sample_rate, dropped);
    if (auto configured = audio_sink_->configure(descriptor, config_.audio_playback_mode);
        !configured) {
        return configured;
    }
    audio_stream_ = descriptor;
    return {};
}

Status LibretroRuntime::reset_audio_after_timing_change() {
    if (!audio_stream_) {
        return audio_sink_->clear();
    }
    AudioStreamDescriptor descriptor = *audio_stream_;
    descriptor.playback_speed = clamp_playback_speed(playback_speed_);
    if (!(descriptor.source_sample_rate > 0.0 && std::isfinite(descriptor.source_sample_rate))) {
        descriptor.source_sample_rate = descriptor.sample_rate;
    }
    const std::uint64_t dropped = drop_pending_audio();
    runner_debug("Resetting audio timing: sourceRate={:.2f} speed={:.2f} droppedPendingBatches={}",
                 descriptor.sample_rate, descriptor.playback_speed, dropped);
    if (auto configured = audio_sink_->configure(descriptor, config_.audio_playback_mode);
        !configured) {
        return configured;
    }
    audio_stream_ = descriptor;
    return {};
}

Status LibretroRuntime::apply_configured_video_performance_policy() {
    if (!uses_hardware_render_frame_rate_limit_policy(config_.core_id, config_.platform_id)) {
        return {};
    }
    return video_sink_->set_maximum_frames_per_second(kPolicyFrameRateCap);
}

}  // namespace lk
