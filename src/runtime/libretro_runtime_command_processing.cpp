// What the runtime thread does for each command, between frames.

#include <chrono>
#include <cmath>

#include "common/diagnostics.hpp"
#include "common/milliseconds.hpp"
#include "common/utf8.hpp"
#include "libretro/callback_runtime_state.hpp"
#include "libretro/disc_control.hpp"
#include "libretro/hardware_render_negotiation.hpp"
#include "libretro/input_callbacks.hpp"
#include "libretro/video_callback.hpp"
#include "runtime/libretro_runtime.hpp"
#include "runtime/runtime_watch.hpp"
#include "video/placeholder_image.hpp"
#include "video/png_screenshot_encoder.hpp"

namespace lk {

namespace {

namespace rc = runtime_command;
using Clock = std::chrono::steady_clock;

// Overload-set helper that inherits every lambda given to it and exposes all their call operators.
// std::visit then calls the lambda whose parameter matches the active alternative, and aggregate
// class template argument deduction builds it straight from the lambdas.
template <class... Handlers>
struct Visitor : Handlers... {
    using Handlers::operator()...;
};

// True when any port has a nonzero button mask or a stick away from its default value, or when the
// pointer is off zero or pressed. An all-idle state returns false, and the result tells
// input_staleness_ whether the incoming input is live.
bool input_is_active(const MappedInputState& input) {
    for (std::size_t port = 0; port < kInputPortCount; ++port) {
        if (input.joypad_masks[port] != 0 || input.left_sticks[port] != AnalogStick{} ||
            input.right_sticks[port] != AnalogStick{}) {
            return true;
        }
    }
    return input.pointer_x != 0 || input.pointer_y != 0 || input.pointer_pressed;
}

}  // namespace

void LibretroRuntime::process_pending_commands(CommandReceiver& commands, FramePacer& pacer) {
    LibretroRuntimeCommand command;
    // Drains only the commands already queued, without blocking. The loop ends as soon as try_recv
    // reports anything other than received, so control goes back to the frame loop.
    while (commands.try_recv(command) == RecvStatus::received) {
        handle_command(command, pacer);
        // A Shutdown sets stop_requested_, and returning at once leaves any later queued commands
        // unhandled.
        if (stop_requested_) {
            return;
        }
    }
}

// One case per command record; a record without a case does not compile.
// Requests answer on their reply slot here (or hand it to the clip recorder);
// the other records are fire-and-forget.
void LibretroRuntime::handle_command(LibretroRuntimeCommand& command, FramePacer& pacer) {
    std::visit(
        Visitor{
            [&](RuntimeRequest<CaptureScreenshotCommandPayload>& c) {
                send_reply(c.reply, capture_screenshot(c.payload.screenshot_file_path));
            },
            [&](RuntimeRequest<GetDiscControlCommandPayload>& c) {
                send_reply(c.reply, callback_bridge::disc_control_snapshot());
            },
            [&](RuntimeRequest<rc::ClipRecordingStatus>& c) {
                // Without a clip recorder, the status query is answered at once with
                // unavailable_clip_recording_status() as a value, not as an error.
                if (!clip_recorder_) {
                    c.reply.send(unavailable_clip_recording_status());
                    return;
                }
                // The reply slot moves into the control message, so this handler no longer
                // answers; the recorder side now owns the reply.
                clip_recorder_->send_control_or_reply(
                    clip_recording_control::Status{std::move(c.reply)});
            },
            [&](RuntimeRequest<LoadStateCommandPayload>& c) {
                send_reply(c.reply, load_state(c.payload.state_file_path, pacer));
            },
            [&](RuntimeRequest<PauseCommandPayload>& c) {
                send_reply(c.reply, set_paused(true, pacer));
            },
            [&](RuntimeRequest<ResumeCommandPayload>& c) {
                send_reply(c.reply, set_paused(false, pacer));
            },
            [&](RuntimeRequest<SaveStateCommandPayload>& c) {
                send_reply(c.reply, save_state(c.payload.state_file_path,
                                               c.payload.preview_file_path, pacer));
            },
            [&](RuntimeRequest<SaveReplayClipCommandPayload>& c) {
                hand_to_clip_recorder(c.reply, [&] {
                    return clip_recording_control::SaveReplay{
                        std::move(c.payload.output_file_path),
                        std::move(c.payload.thumbnail_file_path), c.payload.replay_length_seconds,
                        std::move(c.reply)};
                });
            },
            [&](RuntimeRequest<StopClipRecordingCommandPayload>& c) {
                hand_to_clip_recorder(c.reply, [&] {
                    return clip_recording_control::StopManualRecording{
                        std::move(c.payload.output_file_path),
                        std::move(c.payload.thumbnail_file_path), std::move(c.reply)};
                });
            },
            [&](RuntimeRequest<StartClipRecordingCommandPayload>& c) {
                hand_to_clip_recorder(c.reply, [&] {
                    return clip_recording_control::StartManualRecording{std::move(c.reply)};
                });
            },
            [&](rc::SetInputState& c) { set_input_state(c); },
            [&](RuntimeRequest<SetAudioMutedCommandPayload>& c) {
                send_reply(c.reply, audio_sink_->set_muted(c.payload.muted));
            },
            [&](RuntimeRequest<SetAudioSettingsCommandPayload>& c) {
                send_reply(c.reply, audio_sink_->set_settings(
                                        audio_sink_settings_from(c.payload.audio_settings)));
            },
            [&](RuntimeRequest<SetRunAheadCommandPayload>& c) {
                send_reply(c.reply, set_run_ahead(c.payload.frames, pacer));
            },
            [&](RuntimeRequest<SetHardwareRenderFrameRateLimitCommandPayload>& c) {
                // The new limit is stored in config_ before the policy is reapplied, so the policy
                // sees it. The config keeps the value even when applying it fails.
                config_.hardware_render_frame_rate_limit =
                    c.payload.hardware_render_frame_rate_limit;
                send_reply(c.reply, apply_configured_video_performance_policy());
            },
            [&](RuntimeRequest<SetVideoPerformanceModeCommandPayload>& c) {
                send_reply(c.reply, set_video_performance_mode(c.payload.performance_mode));
            },
            [&](RuntimeRequest<SetDiscImageCommandPayload>& c) {
                send_reply(c.reply, set_disc_image(c.payload.image_index, pacer));
            },
            [&](RuntimeRequest<SetPlaybackSpeedCommandPayload>& c) {
                send_reply(c.reply, set_playback_speed(c.payload.playback_speed_ratio, pacer));
            },
            [&](RuntimeRequest<SyncCheatsCommandPayload>& c) {
                send_reply(c.reply, sync_cheats(c.payload.cheat_sets));
            },
            [&](RuntimeRequest<StartNetplayModeCommandPayload>& c) {
                send_reply(c.reply, start_netplay_mode(c.payload, pacer));
            },
            [&](RuntimeRequest<StopNetplayModeCommandPayload>& c) {
                // stop_netplay_mode returns nothing, so this request always answers success.
                stop_netplay_mode();
                send_reply(c.reply, Status{});
            },
            [&](RuntimeRequest<ScheduleNetplayPauseCommandPayload>& c) {
                send_reply(c.reply,
                           schedule_netplay_pause(c.payload.pause_at_frame, c.payload.sequence));
            },
            [&](RuntimeRequest<SaveNetplayStateFrameCommandPayload>& c) {
                send_reply(c.reply,
                           save_netplay_state_frame(c.payload.state_file_path, c.payload.frame));
            },
            [&](SubmitNetplayInputFrameCommandPayload&) { handle_netplay_traffic(command); },
            [&](UpdateNetplayServerFrameCommandPayload&) { handle_netplay_traffic(command); },
            [&](UpdateNetplayInputDelayCommandPayload&) { handle_netplay_traffic(command); },
            [&](RuntimeRequest<rc::Shutdown>& c) {
                // The flag makes process_pending_commands return after this command. The reply is
                // still sent from here, before the thread's loop ends.
                stop_requested_ = true;
                send_reply(c.reply, Status{});
            },
        },
        command);
}

// Shared by the three clip requests. The control is built lazily through make_control only when a
// recorder exists, because building it moves the reply out of the request. Without a recorder, the
// reply slot is still intact and gets a kClipRecordingUnavailable error.
template <class Reply, class MakeControl>
void LibretroRuntime::hand_to_clip_recorder(Reply& reply, MakeControl make_control) {
    if (!clip_recorder_) {
        reply.send(std::unexpected(Error(kClipRecordingUnavailable)));
        return;
    }
    clip_recorder_->send_control_or_reply(make_control());
}

Status LibretroRuntime::set_video_performance_mode(const std::string& mode) {
    // Only these three mode names are accepted; any other name fails without touching config_.
    if (mode != "performance" && mode != "quality" && mode != "auto") {
        return fail("Unsupported video performance mode: " + mode);
    }
    config_.video_performance_mode = mode;
    return apply_configured_video_performance_policy();
}

// The order matters: the hardware render context is prepared before a pending hardware frame is
// captured, and only then is the current frame cloned. When no frame can be cloned, latest_frame_
// keeps its previous value and the call still succeeds.
Status LibretroRuntime::refresh_latest_frame() {
    if (auto prepared = callback_bridge::prepare_hardware_render_context(); !prepared) {
        return prepared;
    }
    if (auto captured = callback_bridge::capture_pending_hardware_frame(); !captured) {
        return captured;
    }
    if (auto frame = callback_bridge::clone_current_frame()) {
        latest_frame_ = std::move(*frame);
    }
    return {};
}

Status LibretroRuntime::write_latest_frame_image(const std::string& path) {
    // Before any frame has been captured, the placeholder PNG is written instead, so a screenshot
    // or preview file is still produced.
    if (!latest_frame_) {
        return artifact_store_->write_image(path, kPlaceholderPng);
    }
    auto png = PngScreenshotEncoder(false).encode_png(*latest_frame_);
    if (!png) {
        return fail(std::move(png.error()));
    }
    return artifact_store_->write_image(path, *png);
}

Status LibretroRuntime::capture_screenshot(const std::string& path) {
    // A capture failure returns before anything is written. On success, the image comes from
    // whatever latest_frame_ holds, which may be an older frame if none was cloned this time.
    if (auto refreshed = refresh_latest_frame(); !refreshed) {
        return refreshed;
    }
    return write_latest_frame_image(path);
}

Status LibretroRuntime::load_state(const std::string& path, FramePacer& pacer) {
    // A warm-up frame runs first, and its failure aborts the load before the file is read.
    if (auto warmed = run_state_warmup_frame(pacer); !warmed) {
        return warmed;
    }
    const auto total = Clock::now();
    // The read limit comes from save_state_read_limit applied to the core's current serialize
    // size, or to 0 when there is no core.
    auto bytes = artifact_store_->read_save_state(
        path, save_state_read_limit(core_ ? core_->retro_serialize_size() : 0));
    if (!bytes) {
        runner_debug("loadState failed stage=read totalMs={:.1f} error={}",
                     milliseconds_since(total), bytes.error().display_chain());
        return fail(std::move(bytes.error()));
    }
    // Each stage (read, prepare, unserialize) is timed separately, so every failure log line shows
    // how far the load got.
    const double read_ms = milliseconds_since(total);
    const std::size_t n = bytes->size();
    const auto prepare_start = Clock::now();
    if (auto prepared = callback_bridge::prepare_hardware_render_context(); !prepared) {
        runner_debug(
            "loadState failed stage=prepare readMs={:.1f} totalMs={:.1f} bytes={} error={}",
            read_ms, milliseconds_since(total), n, prepared.error().display());
        return prepared;
    }
    const double prepare_ms = milliseconds_since(prepare_start);
    const auto unserialize_start = Clock::now();
    Status restored = [&]() -> Status {
        // The core check comes first, so a missing session reports kNoCoreSession even for an
        // empty file. An empty payload is refused before the core ever sees it.
        if (!core_) {
            return fail(kNoCoreSession);
        }
        if (bytes->empty()) {
            return fail("save state payload is empty");
        }
        const CoreCallScope call("retro_unserialize");
        if (!core_->retro_unserialize(bytes->data(), bytes->size())) {
            return fail("core rejected save state payload");
        }
        return {};
    }();
    const double unserialize_ms = milliseconds_since(unserialize_start);
    if (!restored) {
        runner_debug(
            "loadState failed stage=unserialize readMs={:.1f} prepareMs={:.1f} "
            "unserializeMs={:.1f} totalMs={:.1f} bytes={} error={}",
            read_ms, prepare_ms, unserialize_ms, milliseconds_since(total), n,
            restored.error().display());
        return restored;
    }
    runner_debug(
        "loadState completed readMs={:.1f} prepareMs={:.1f} unserializeMs={:.1f} totalMs={:.1f} "
        "bytes={}",
        read_ms, prepare_ms, unserialize_ms, milliseconds_since(total), n);
    // Only after a successful restore are audio reset, the pacer restarted and shown frames
    // flushed. A failed audio reset returns before the pacer restart and the flush.
    if (auto reset = reset_audio_after_timing_change(); !reset) {
        return reset;
    }
    pacer.restart();
    flush_shown_frames();
    return {};
}

Status LibretroRuntime::save_state(const std::string& state_path, const std::string& preview_path,
                                   FramePacer& pacer) {
    if (auto warmed = run_state_warmup_frame(pacer); !warmed) {
        return warmed;
    }
    const auto total = Clock::now();
    if (auto prepared = callback_bridge::prepare_hardware_render_context(); !prepared) {
        runner_debug("saveState failed stage=prepare totalMs={:.1f} error={}",
                     milliseconds_since(total), prepared.error().display());
        return prepared;
    }
    // Preparing is the first timed stage, so its duration is measured from the overall start.
    const double prepare_ms = milliseconds_since(total);
    const auto serialize_start = Clock::now();
    Result<std::vector<std::uint8_t>> bytes = [&]() -> Result<std::vector<std::uint8_t>> {
        if (!core_) {
            return fail(kNoCoreSession);
        }
        const CoreCallScope call("retro_serialize");
        return core_->serialize();
    }();
    const double serialize_ms = milliseconds_since(serialize_start);
    if (!bytes) {
        runner_debug(
            "saveState failed stage=serialize prepareMs={:.1f} serializeMs={:.1f} totalMs={:.1f} "
            "error={}",
            prepare_ms, serialize_ms, milliseconds_since(total), bytes.error().display());
        return fail(std::move(bytes.error()));
    }
    const std::size_t n = bytes->size();
    const auto write_start = Clock::now();
    if (auto written = artifact_store_->write_save_state(state_path, *bytes); !written) {
        runner_debug(
            "saveState failed stage=write prepareMs={:.1f} serializeMs={:.1f} writeMs={:.1f} "
            "totalMs={:.1f} bytes={} error={}",
            prepare_ms, serialize_ms, milliseconds_since(write_start), milliseconds_since(total), n,
            written.error().display_chain());
        return written;
    }
    const double write_ms = milliseconds_since(write_start);
    const auto preview_start = Clock::now();
    // The preview is best effort: its outcome is only logged, so the save succeeds once the state
    // file is written, even when no preview image could be produced.
    write_save_state_preview(preview_path);
    runner_debug(
        "saveState completed prepareMs={:.1f} serializeMs={:.1f} writeMs={:.1f} "
        "previewMs={:.1f} totalMs={:.1f} bytes={}",
        prepare_ms, serialize_ms, write_ms, milliseconds_since(preview_start),
        milliseconds_since(total), n);
    return {};
}

// Tries a fresh frame image first. A failure in the refresh or the encode falls back to the
// placeholder PNG, and a failure of that is only logged.
void LibretroRuntime::write_save_state_preview(const std::string& preview_path) {
    Status written = refresh_latest_frame();
    if (written) {
        written = write_latest_frame_image(preview_path);
    }
    if (written) {
        return;
    }
    runner_debug("saveState preview failed, attempting placeholder preview: error={}",
                 written.error().display());
    if (auto placeholder = artifact_store_->write_image(preview_path, kPlaceholderPng);
        !placeholder) {
        runner_debug("saveState placeholder preview failed: error={}",
                     placeholder.error().display());
    }
}

Status LibretroRuntime::sync_cheats(const std::vector<RunnerCheatSetPayload>& cheat_sets) {
    if (!core_) {
        return fail(kNoCoreSession);
    }
    // All cheats in the core are cleared first, so disabled sets and sets with only blank lines
    // end up absent.
    core_->retro_cheat_reset();
    std::vector<std::string> codes;
    std::size_t enabled = 0;
    // Each enabled set becomes one code made of its trimmed lines, with blank lines dropped and
    // the rest joined by newlines. For example, lines {"  A1 ", "", "B2"} give "A1\nB2". A set
    // whose lines are all blank still counts as enabled but adds no code.
    for (const auto& set : cheat_sets) {
        if (!set.enabled) {
            continue;
        }
        ++enabled;
        std::string code;
        for (const auto& line : set.lines) {
            const std::string_view trimmed = trim_white_space(line);
            if (trimmed.empty()) {
                continue;
            }
            if (!code.empty()) {
                code.push_back('\n');
            }
            code.append(trimmed);
        }
        if (!code.empty()) {
            codes.push_back(std::move(code));
        }
    }
    // Indices run densely over the kept codes, not over cheat_sets: sets [enabled, disabled,
    // enabled] go to indices 0 and 1. The first core failure returns at once, leaving the earlier
    // codes applied and skipping the log and the frame flush.
    for (std::size_t index = 0; index < codes.size(); ++index) {
        if (auto set = core_->cheat_set(static_cast<std::uint32_t>(index), true, codes[index]);
            !set) {
            return set;
        }
    }
    runner_debug("Cheats synced: total={} enabled={}", cheat_sets.size(), enabled);
    flush_shown_frames();
    return {};
}

void LibretroRuntime::set_clip_recorder_paused(bool paused) {
    if (!clip_recorder_) {
        return;
    }
    // The last queued time is cleared on every pause or resume, before the control is sent to the
    // recorder.
    clip_recorder_->last_frame_queued_at.reset();
    if (paused) {
        clip_recorder_->send_control_or_reply(clip_recording_control::Pause{});
    } else {
        clip_recorder_->send_control_or_reply(clip_recording_control::Resume{});
    }
}

Status LibretroRuntime::set_paused(bool paused, FramePacer& pacer) {
    // A resting frame is presented only on a real change into pause, and only after a frame has
    // run. Repeated Pause commands, or a pause before the first frame, skip it.
    if (paused && !paused_ && has_run_frame_) {
        present_resting_frame();
    }
    // The recorder and paused_ are updated even when the audio clear then fails; only the pacer
    // restart depends on the clear succeeding.
    set_clip_recorder_paused(paused);
    paused_ = paused;
    Status cleared = audio_sink_->clear();
    if (cleared) {
        pacer.restart();
    }
    return cleared;
}

Status LibretroRuntime::set_playback_speed(double speed, FramePacer& pacer) {
    // The speed is clamped before it is stored. If the audio reset fails, playback_speed_ is
    // already changed but the pacer keeps its old timing.
    playback_speed_ = clamp_playback_speed(speed);
    if (auto reset = reset_audio_after_timing_change(); !reset) {
        return reset;
    }
    runner_debug("Playback speed changed: speed={:.2f}", playback_speed_);
    // The pacer keeps its current frame rate and only takes the new speed.
    pacer.set_timing(pacer.frames_per_second(), playback_speed_);
    pacer.restart();
    return {};
}

void LibretroRuntime::set_input_state(rc::SetInputState& command) {
    // Latency stats are gathered only while runner debug logs are on, but staleness tracking runs
    // for every input.
    if (runner_debug_logs_enabled()) {
        input_latency_stats_.record(command.timings, wall_clock_epoch_ms(), config_.core_id,
                                    config_.platform_id);
    }
    input_staleness_.input_received(input_is_active(command.input), Clock::now());
    // In netplay, only port 0's buttons and sticks are passed on, in the order left x, left y,
    // right x, right y. Other ports and the pointer are ignored, and the callback bridge's input
    // is not set.
    if (netplay_) {
        // The shell's first player is the local player of the netplay session.
        NetplayPlayerInput local;
        local.buttons = command.input.joypad_masks[0];
        local.axes = {command.input.left_sticks[0].x, command.input.left_sticks[0].y,
                      command.input.right_sticks[0].x, command.input.right_sticks[0].y};
        netplay_->set_local_input(local);
        return;
    }
    callback_bridge::set_input_state_by_port(command.input);
}

Result<DiscControlSnapshot> LibretroRuntime::set_disc_image(std::uint32_t image_index,
                                                            FramePacer& pacer) {
    // A failed image switch returns its error before any audio or pacer change. On success, the
    // same snapshot is returned after the audio reset, the pacer restart and the flush.
    auto snapshot = callback_bridge::set_disc_image_index(image_index);
    if (!snapshot) {
        return snapshot;
    }
    if (auto reset = reset_audio_after_timing_change(); !reset) {
        return fail(std::move(reset.error()));
    }
    pacer.restart();
    flush_shown_frames();
    return snapshot;
}

}  // namespace lk
