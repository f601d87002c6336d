// The runtime's side of rollback netplay: the netplay commands and the frame
// loop's steps before a frame (scheduled pause, preparation, stall events).

#include <fmt/format.h>

#include "common/diagnostics.hpp"
#include "libretro/callback_runtime_state.hpp"
#include "libretro/input_callbacks.hpp"
#include "netplay/netplay_frame_driver.hpp"
#include "protocol/event_output.hpp"
#include "runtime/libretro_netplay_core_policy.hpp"
#include "runtime/libretro_netplay_frame_core.hpp"
#include "runtime/libretro_runtime.hpp"

namespace lk {

// Refuses a core whose serialization quirks fail the netplay check before any state is touched.
// Otherwise it resets every per-session flag, replaces netplay_ with a session built from the
// command's delay, player index, player count and start frame, and clears the audio sink. The
// pacer restarts only when that clear succeeded, and the clear's status is what the command
// returns.
Status LibretroRuntime::start_netplay_mode(const StartNetplayModeCommandPayload& command,
                                           FramePacer& pacer) {
    if (auto safe =
            assert_serialization_quirks_support_netplay(callback_bridge::serialization_quirks());
        !safe) {
        return safe;
    }
    // Rollback hides the delay here; between frames the core is on the real
    // timeline, so run-ahead simply stops.
    if (run_ahead_.active()) {
        runner_debug("Run-ahead turned off for netplay");
        run_ahead_.turn_off();
    }
    // emplace destroys any session already running, so a second start begins over from the new
    // start frame.
    netplay_.emplace(command.input_delay_frames, command.local_player_index, command.player_count,
                     command.start_frame);
    paused_ = false;
    skip_next_frame_wait_ = false;
    netplay_stalled_ = false;
    // Reset so no state size from an earlier session carries into the new one.
    netplay_state_size_ = 0;
    scheduled_netplay_pause_.reset();
    set_clip_recorder_paused(false);
    // Audio queued before the switch is dropped; if that fails, the pacer keeps its old timing and
    // the error goes back to the caller.
    Status cleared = audio_sink_->clear();
    if (cleared) {
        pacer.restart();
    }
    return cleared;
}

// Needs no active session, because each step is harmless when netplay_ is already empty; paused_
// and netplay_state_size_ are left as they are.
void LibretroRuntime::stop_netplay_mode() {
    netplay_.reset();
    // Every port was driven by the session, remote players' ports included:
    // release them all until the shell sends its input again.
    callback_bridge::set_input_state_by_port(MappedInputState{});
    input_staleness_.released();
    skip_next_frame_wait_ = false;
    netplay_stalled_ = false;
    scheduled_netplay_pause_.reset();
}

// Only one pause is held, so a newer call replaces the earlier frame and sequence. A frame already
// behind the current one is taken on the next call to take_scheduled_netplay_pause.
Status LibretroRuntime::schedule_netplay_pause(std::uint64_t pause_at_frame,
                                               std::uint64_t sequence) {
    if (!netplay_) {
        return fail("Netplay mode is not active.");
    }
    scheduled_netplay_pause_ = ScheduledNetplayPause{pause_at_frame, sequence};
    return {};
}

Status LibretroRuntime::save_netplay_state_frame(const std::string& state_path,
                                                 std::uint64_t frame) {
    if (!netplay_) {
        return fail(fmt::format("Netplay state for frame {} is no longer retained.", frame));
    }
    // Most frames keep no state of their own: it is rebuilt here, between
    // frames, from the latest state kept before the frame.
    LibretroNetplayFrameCore frame_core(core_ ? &*core_ : nullptr, netplay_state_size_);
    // An out-parameter of netplay_state_before_frame; it starts false, so only that call can raise
    // it.
    bool live_state_lost = false;
    auto state = netplay_state_before_frame(*netplay_, frame_core, frame, live_state_lost);
    if (live_state_lost) {
        // The game no longer stands where the session believes: as after a
        // failed rollback, the runtime stops.
        runner_log("Netplay replay failed: {}", state.error().display());
        // Only the stop is requested here; the same error is then returned to the caller by the
        // check below.
        stop_requested_ = true;
    }
    if (!state) {
        return fail(std::move(state.error()));
    }
    return artifact_store_->write_save_state(state_path, *state);
}

// Traffic that arrives after the session ended is dropped without a log. Only the three payload
// kinds below are handled. A rejected input frame is logged and the session goes on.
void LibretroRuntime::handle_netplay_traffic(const LibretroRuntimeCommand& command) {
    if (!netplay_) {
        return;
    }
    if (const auto* submitted = std::get_if<SubmitNetplayInputFrameCommandPayload>(&command)) {
        const NetplayInputFramePayload& input = submitted->input;
        if (auto received =
                netplay_->receive_input_frame(input.player_index, input.frame, input.payload);
            !received) {
            runner_log("Netplay input frame rejected: {}", received.error().display());
        }
    } else if (const auto* server = std::get_if<UpdateNetplayServerFrameCommandPayload>(&command)) {
        netplay_->update_server_frame(server->frame);
    } else if (const auto* delay = std::get_if<UpdateNetplayInputDelayCommandPayload>(&command)) {
        netplay_->schedule_input_delay(delay->effective_frame, delay->input_delay_frames);
    }
}

// Called before a frame; it returns true only on the call that actually pauses. The pause fires on
// the first call where the current frame has reached the scheduled one: a pause scheduled for 120
// fires at frame 120, or at once if the loop is already past it.
bool LibretroRuntime::take_scheduled_netplay_pause(FramePacer& pacer) {
    if (!scheduled_netplay_pause_) {
        return false;
    }
    if (!netplay_) {
        // A schedule left over after netplay ended is discarded rather than kept for a later
        // session.
        scheduled_netplay_pause_.reset();
        return false;
    }
    if (netplay_->current_frame() < scheduled_netplay_pause_->frame) {
        return false;
    }
    // Copied before the reset because its sequence is still needed for the event below.
    const ScheduledNetplayPause pause = *scheduled_netplay_pause_;
    scheduled_netplay_pause_.reset();
    // Every peer rests on the picture of the pause frame.
    present_resting_frame();
    paused_ = true;
    set_clip_recorder_paused(true);
    // Audio and event failures are only logged: the pause still takes effect and true is returned.
    if (auto cleared = audio_sink_->clear(); !cleared) {
        runner_log("Failed to clear audio for netplay pause: {}", cleared.error().display());
    }
    pacer.restart();
    // Reports the frame where the pause took effect, which can be later than the one scheduled.
    const NetplaySessionPauseReachedEventPayload payload{netplay_->current_frame(), pause.sequence,
                                                         config_.session_id};
    if (auto emitted =
            emit_typed_event(*event_emitter_, event_name::kNetplaySessionPauseReached, payload);
        !emitted) {
        runner_log("Failed to emit netplay pause event: {}", emitted.error().display());
    }
    return true;
}

// There are three outcomes: stop on any preparation or event failure, skip while the driver is
// stalled, and run once the inputs are applied. netplay_stalled_ makes the events edge-triggered,
// so there is one stalled event per stall and one resumed event on the first ready frame after it.
LibretroRuntime::NetplayStep LibretroRuntime::prepare_netplay_step() {
    LibretroNetplayFrameCore frame_core(core_ ? &*core_ : nullptr, netplay_state_size_);
    const auto fail_step = [](const Error& error) {
        runner_log("Netplay frame preparation failed: {}", error.display());
        return NetplayStep::stop;
    };
    auto prepared =
        prepare_netplay_frame(*netplay_, frame_core, *event_emitter_, config_.session_id);
    if (!prepared) {
        return fail_step(prepared.error());
    }
    if (const auto* stalled = std::get_if<NetplayFrameStalled>(&*prepared)) {
        // A stall clears any catch-up left from the previous ready frame, so the pacer's wait
        // applies again.
        skip_next_frame_wait_ = false;
        if (!netplay_stalled_) {
            netplay_stalled_ = true;
            if (auto emitted = emit_typed_event(
                    *event_emitter_, event_name::kNetplayStalled,
                    NetplayStalledEventPayload{stalled->frame, config_.session_id});
                !emitted) {
                return fail_step(emitted.error());
            }
        }
        return NetplayStep::skip;
    }
    const auto& ready = std::get<NetplayFrameReady>(*prepared);
    // When the driver reports catch-up, the next frame runs without the pacer's wait.
    skip_next_frame_wait_ = ready.catch_up;
    if (netplay_stalled_) {
        netplay_stalled_ = false;
        if (auto emitted = emit_typed_event(
                *event_emitter_, event_name::kNetplayResumed,
                NetplayResumedEventPayload{netplay_->current_frame(), config_.session_id});
            !emitted) {
            return fail_step(emitted.error());
        }
    }
    // Inputs are applied only after a needed resume event was emitted; if that emit fails, the
    // step stops without applying them.
    frame_core.apply_inputs(ready.inputs);
    return NetplayStep::run;
}

}  // namespace lk
