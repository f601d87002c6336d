// One handler per command type, and the table whose rows say how each command
// is checked and answered (see command_table.hpp). A command whose whole
// behaviour is the runtime's needs no handler of its own: its row sends the
// payload with post (fire-and-forget), ask (waits for the answer) or hand_off
// (a reply thread waits), and the runtime's case for the payload does the work.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "common/diagnostics.hpp"
#include "common/milliseconds.hpp"
#include "common/switches.hpp"
#include "cores/runner_map_input_trace.hpp"
#include "input/standard_input_state_mapper.hpp"
#include "libretro/core_profile.hpp"
#include "protocol/event_output.hpp"
#include "runner/command_loop.hpp"
#include "runner/command_table.hpp"

namespace lk {

namespace {

// The generic row handlers differ only in who waits. post returns once the runtime accepts the
// payload, ask blocks in request() for the runtime's answer, and hand_off returns a
// PendingClipResult that is completed later.
template <class Payload>
Status post(CommandCall& call, Payload payload) {
    return call.runtime->send(std::move(payload));
}

template <class Payload>
RequestResult<Payload> ask(CommandCall& call, Payload payload) {
    return request(*call.runtime, std::move(payload));
}

template <class Payload>
Result<PendingClipResult> hand_off(CommandCall& call, Payload payload) {
    return request_later(*call.runtime, std::move(payload));
}

// The slot comes from the payload; every other field identifies the session, so save and load logs
// can be matched to a game.
void log_state_request(std::string_view command, const EmulatorSessionSnapshot& session,
                       const std::string& slot) {
    runner_debug("{} requested core={} platform={} game={} slot={} session={}", command,
                 session.core_id, session.platform_id, session.game_id, slot, session.session_id);
}

// This runs only with debug logs on and never fails the command: a missing or zero-byte preview is
// only logged.
void check_preview_file(const std::string& path) {
    if (!runner_debug_logs_enabled()) {
        return;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        runner_debug("saveState preview screenshot was not written: {}: {}", path,
                     Error::from_errno(errno).display());
    } else if (info.st_size == 0) {
        runner_debug("saveState preview screenshot is empty: {}", path);
    }
}

// A failed save or load: ends the session when its runtime is gone, then fails
// with the core's error (or the romClosed write error).
Status fail_state_command(CommandLoop& loop, std::string_view command, const std::string& slot,
                          MonotonicClock::time_point start, Error error) {
    // The chain names the failing system call where a file operation failed.
    runner_debug("{} failed slot={} elapsedMs={:.1f} error={}", command, slot,
                 milliseconds_since(start), error.display_chain());
    // A session whose runtime is lost is cleared. If the write made while clearing fails, that
    // error replaces the core's; otherwise the core's error is returned either way.
    if (is_libretro_runtime_lost_error(error)) {
        if (auto written = loop.clear_active_session_after_runtime_loss(); !written) {
            return fail(std::move(written.error()));
        }
    }
    return fail(std::move(error));
}

// Closing before a load or for closeRom: a lost runtime is not a failure here.
Status close_ignoring_runtime_loss(CommandLoop& loop) {
    // A write error takes precedence over a close error. A close error is dropped only when it is
    // a lost runtime, so closing a session whose runtime already died still succeeds.
    CloseOutcome closed = loop.close_active_session();
    if (!closed.write) {
        return closed.write;
    }
    if (!closed.close && !is_libretro_runtime_lost_error(closed.close.error())) {
        return closed.close;
    }
    return {};
}

// This always succeeds: a version mismatch reaches the shell as a protocolMismatch error event
// rather than as a command failure, and emit results are discarded.
Status initialize_runner(CommandCall& call, const InitializeRunnerCommandPayload& payload) {
    CommandLoop& loop = call.loop;
    if (payload.protocol_version == kProtocolVersion) {
        (void)loop.emit_payload(event_name::kRunnerReady,
                                RunnerReadyEventPayload{kProtocolVersion, kRunnerName,
                                                        loop.registry().supported_platform_ids()});
    } else {
        (void)loop.emit_error_event(error_code::kProtocolMismatch,
                                    "The desktop shell and runner protocol versions do not match.");
    }
    return {};
}

// Echoes the shell's issued_at together with the request id, so the pong can be matched to its
// ping.
Status ping_runner(CommandCall& call, const PingRunnerCommandPayload& payload) {
    (void)call.loop.emit_payload(event_name::kPong,
                                 PongEventPayload{payload.issued_at, call.context.request_id});
    return {};
}

// A running session is closed first, so a load replaces it; if that close fails, its error is
// returned and no core is looked up.
Status load_rom(CommandCall& call, const LoadRomCommandPayload& payload) {
    CommandLoop& loop = call.loop;
    if (loop.has_active_session()) {
        if (auto closed = close_ignoring_runtime_loss(loop); !closed) {
            return closed;
        }
    }
    EmulatorCore* core = loop.registry().find(payload.core_id, payload.platform_id);
    if (core == nullptr) {
        return fail(fmt::format("Core {} does not support platform {}.", payload.core_id,
                                payload.platform_id));
    }
    auto loaded = core->load_rom(payload, call.context.request_id);
    if (!loaded) {
        return fail(std::move(loaded.error()));
    }
    // The event is copied out before start_session receives the loaded result by move.
    const RomLoadedEventPayload event{loaded->rom_size_bytes, loaded->session};
    loop.start_session(std::move(*loaded));
    (void)loop.emit_payload(event_name::kRomLoaded, event);
    return {};
}

Status close_rom(CommandCall& call, const CloseRomCommandPayload&) {
    return close_ignoring_runtime_loss(call.loop);
}

// Pause and resume: the runtime's answer, then the session's new run state.
template <class Payload, class EventPayload>
Status change_run_state(CommandCall& call, const char* run_state, std::string_view event) {
    // The run state changes only after the runtime answered without error, so a failed pause or
    // resume leaves the snapshot unchanged and emits no event.
    if (auto done = request(*call.runtime, Payload{}); !done) {
        return done;
    }
    EmulatorSessionSnapshot& session = call.loop.session();
    session.run_state = run_state;
    (void)call.loop.emit_payload(event, EventPayload{session});
    return {};
}

Status pause(CommandCall& call, const PauseCommandPayload&) {
    return change_run_state<PauseCommandPayload, EmulationPausedEventPayload>(
        call, kRunStatePaused, event_name::kEmulationPaused);
}

Status resume(CommandCall& call, const ResumeCommandPayload&) {
    return change_run_state<ResumeCommandPayload, EmulationResumedEventPayload>(
        call, kRunStateRunning, event_name::kEmulationResumed);
}

// The event carries the requested ratio and is emitted only after the runtime accepted it.
Status set_playback_speed(CommandCall& call, const SetPlaybackSpeedCommandPayload& payload) {
    if (auto done = request(*call.runtime, payload); !done) {
        return done;
    }
    (void)call.loop.emit_payload(
        event_name::kPlaybackSpeedChanged,
        PlaybackSpeedChangedEventPayload{payload.playback_speed_ratio, call.loop.session()});
    return {};
}

// `session` refers to the loop's live snapshot, so the event reports whatever it holds at emit
// time. Timing starts before the request, so elapsedMs covers the whole wait for the runtime.
Status load_state(CommandCall& call, const LoadStateCommandPayload& payload) {
    const auto start = MonotonicClock::now();
    const EmulatorSessionSnapshot& session = call.loop.session();
    log_state_request("loadState", session, payload.slot_id);
    if (auto done = request(*call.runtime, payload); !done) {
        return fail_state_command(call.loop, "loadState", payload.slot_id, start,
                                  std::move(done.error()));
    }
    runner_debug("loadState completed slot={} elapsedMs={:.1f}", payload.slot_id,
                 milliseconds_since(start));
    (void)call.loop.emit_payload(
        event_name::kSaveStateLoaded,
        SaveStateLoadedEventPayload{session, payload.slot_id, payload.state_file_path});
    return {};
}

// The flow matches load_state; on success, the written event also carries the wall-clock time in
// whole milliseconds, taken after the runtime finished, as a decimal string.
Status save_state(CommandCall& call, const SaveStateCommandPayload& payload) {
    const auto start = MonotonicClock::now();
    const EmulatorSessionSnapshot& session = call.loop.session();
    log_state_request("saveState", session, payload.slot_id);
    if (auto done = request(*call.runtime, payload); !done) {
        return fail_state_command(call.loop, "saveState", payload.slot_id, start,
                                  std::move(done.error()));
    }
    // This is checked only after the runtime reported success, when the preview should exist.
    check_preview_file(payload.preview_file_path);
    runner_debug("saveState completed slot={} elapsedMs={:.1f}", payload.slot_id,
                 milliseconds_since(start));
    (void)call.loop.emit_payload(
        event_name::kSaveStateWritten,
        SaveStateWrittenEventPayload{payload.preview_file_path, session.session_id, payload.slot_id,
                                     payload.state_file_path,
                                     std::to_string(wall_clock_epoch_whole_ms())});
    return {};
}

// The event names the path the payload asked for and is emitted only after the runtime answered
// without error.
Status capture_screenshot(CommandCall& call, const CaptureScreenshotCommandPayload& payload) {
    if (auto done = request(*call.runtime, payload); !done) {
        return done;
    }
    (void)call.loop.emit_payload(event_name::kScreenshotCaptured,
                                 ScreenshotCapturedEventPayload{payload.screenshot_file_path,
                                                                call.loop.session().session_id});
    return {};
}

Status sync_cheats(CommandCall& call, const SyncCheatsCommandPayload& payload) {
    if (auto done = request(*call.runtime, payload); !done) {
        return done;
    }
    // Counts the sets flagged as enabled: with three sets of which two are enabled, the event
    // reports 2 enabled out of 3.
    const auto enabled = std::count_if(payload.cheat_sets.begin(), payload.cheat_sets.end(),
                                       [](const auto& set) { return set.enabled; });
    (void)call.loop.emit_payload(
        event_name::kCheatsSynced,
        CheatsSyncedEventPayload{static_cast<std::uint64_t>(enabled),
                                 call.loop.session().session_id, payload.cheat_sets.size()});
    return {};
}

// The runtime gets the input already mapped to the core's ports.
Status set_input_state(CommandCall& call, const SetInputStateCommandPayload& payload) {
    // The mapper is built once, on first use, and shared by every later call.
    static const StandardInputStateMapper mapper;
    MappedInputState mapped = mapper.map_input_state(payload.input_state);
    const EmulatorSessionSnapshot& session = call.loop.session();
    // Tracing needs both the trace switch and a core/platform pair that plays_known_build_platform
    // accepts.
    if (core_input_trace_enabled() &&
        plays_known_build_platform(session.core_id, session.platform_id)) {
        trace_runner_map(payload.input_state, mapped);
    }
    // No answer is waited for. The timing record adds the current wall-clock time to the four
    // timestamps and the tick delta taken from the payload.
    return call.runtime->send(runtime_command::SetInputState{
        std::move(mapped),
        {payload.input_sampled_at_epoch_ms, payload.main_forwarded_at_epoch_ms,
         payload.main_received_at_epoch_ms, payload.renderer_dispatched_at_epoch_ms,
         payload.renderer_tick_delta_ms, wall_clock_epoch_ms()}});
}

// Answered without a session too: then recording is simply unavailable.
Result<ClipRecordingStatusPayload> get_clip_recording_status(CommandCall& call,
                                                             const UnreadPayload&) {
    // Without a session, the fixed unavailable status is returned and no runtime is asked; with
    // one, the runtime's answer is returned.
    if (!call.loop.has_active_session()) {
        return unavailable_clip_recording_status();
    }
    return request(call.loop.runtime(), runtime_command::ClipRecordingStatus{});
}

Result<NativeControllerMetadataSnapshotPayload> get_controller_metadata(CommandCall& call,
                                                                        const UnreadPayload&) {
    // Answered from the loop's controllers rather than the runtime, which is why its row needs no
    // session.
    return call.loop.controllers().snapshot_controller_metadata();
}

using S = SessionCheck;
using R = ReplyKind;

// Each row pairs a wire type with its handler, the session check applied before it runs, and its
// reply kind. closeRom is the only when_active row. setInputState and submitNetplayInputFrame are
// the only R::none rows. The two hand_off rows are the only handed_off ones. Of the ask rows, only
// setDiscImage and getDiscControl reply with a result.
constexpr CommandRow kCommandRows[] = {
    command_row<initialize_runner>("initializeRunner", S::none, R::null),
    command_row<ping_runner>("pingRunner", S::none, R::null),
    command_row<load_rom>("loadRom", S::none, R::null),
    command_row<close_rom>("closeRom", S::when_active, R::null),
    command_row<pause>("pause", S::required, R::null),
    command_row<resume>("resume", S::required, R::null),
    command_row<set_playback_speed>("setPlaybackSpeed", S::required, R::null),
    command_row<load_state>("loadState", S::required, R::null),
    command_row<save_state>("saveState", S::required, R::null),
    command_row<capture_screenshot>("captureScreenshot", S::required, R::null),
    command_row<sync_cheats>("syncCheats", S::required, R::null),
    command_row<ask<SetDiscImageCommandPayload>>("setDiscImage", S::required, R::result),
    command_row<ask<GetDiscControlCommandPayload>>("getDiscControl", S::required, R::result),
    command_row<ask<SetAudioMutedCommandPayload>>("setAudioMuted", S::required, R::null),
    command_row<ask<SetAudioSettingsCommandPayload>>("setAudioSettings", S::required, R::null),
    command_row<ask<SetRunAheadCommandPayload>>("setRunAhead", S::required, R::null),
    command_row<set_input_state>("setInputState", S::required, R::none),
    command_row<ask<SetVideoPerformanceModeCommandPayload>>("setVideoPerformanceMode", S::required,
                                                            R::null),
    command_row<ask<SetHardwareRenderFrameRateLimitCommandPayload>>(
        "setHardwareRenderFrameRateLimit", S::required, R::null),
    command_row<ask<StartClipRecordingCommandPayload>>("startClipRecording", S::required, R::null),
    command_row<hand_off<StopClipRecordingCommandPayload>>("stopClipRecording", S::required,
                                                           R::handed_off),
    command_row<hand_off<SaveReplayClipCommandPayload>>("saveReplayClip", S::required,
                                                        R::handed_off),
    command_row<get_clip_recording_status>("getClipRecordingStatus", S::none, R::result),
    command_row<get_controller_metadata>("getControllerMetadata", S::none, R::result),
    command_row<ask<StartNetplayModeCommandPayload>>("startNetplayMode", S::required, R::null),
    command_row<ask<StopNetplayModeCommandPayload>>("stopNetplayMode", S::required, R::null),
    command_row<post<SubmitNetplayInputFrameCommandPayload>>("submitNetplayInputFrame", S::required,
                                                             R::none),
    command_row<post<UpdateNetplayInputDelayCommandPayload>>("updateNetplayInputDelay", S::required,
                                                             R::null),
    command_row<post<UpdateNetplayServerFrameCommandPayload>>("updateNetplayServerFrame",
                                                              S::required, R::null),
    command_row<ask<ScheduleNetplayPauseCommandPayload>>("scheduleNetplayPause", S::required,
                                                         R::null),
    command_row<ask<SaveNetplayStateFrameCommandPayload>>("saveNetplayStateFrame", S::required,
                                                          R::null),
};

}  // namespace

// The span views the static table, so it stays valid for the whole run.
std::span<const CommandRow> command_rows() {
    return kCommandRows;
}

}  // namespace lk
