// The runtime's run-ahead: the setting's checks, and the displayed frame run
// ahead of the real one.

#include "common/diagnostics.hpp"
#include "libretro/hardware_render_negotiation.hpp"
#include "protocol/event_output.hpp"
#include "runtime/libretro_run_ahead_core.hpp"
#include "runtime/libretro_runtime.hpp"

namespace lk {

Status LibretroRuntime::set_run_ahead(std::uint8_t frames, FramePacer& pacer) {
    if (frames == 0) {
        run_ahead_.turn_off();
        flush_shown_frames();
        return {};
    }
    if (!core_) {
        return fail(kNoCoreSession);
    }
    if (netplay_) {
        return fail(kRunAheadDuringNetplay);
    }
    if (callback_bridge::has_hardware_render_context()) {
        return fail(kRunAheadHardwareRendered);
    }
    // Some cores save nothing before their first frame.
    if (auto warmed = run_state_warmup_frame(pacer); !warmed) {
        return warmed;
    }
    LibretroRunAheadCore states(*core_, run_ahead_state_size_);
    std::vector<std::uint8_t> probe;
    if (auto saved = states.serialize_state(probe); !saved) {
        runner_debug("Run-ahead refused: {}", saved.error().display());
        return fail(kRunAheadNeedsStates);
    }
    runner_debug("Run-ahead set to {} frames", frames);
    run_ahead_.set_frames(frames);
    flush_shown_frames();
    return {};
}

void LibretroRuntime::run_core_frame() {
    if (!run_ahead_.active()) {
        core_->retro_run();
        return;
    }
    LibretroRunAheadCore core(*core_, run_ahead_state_size_);
    if (auto ran = run_ahead_.run_frame(core); !ran) {
        // The session plays on without run-ahead; the shell hears why.
        runner_debug("{}", ran.error().display_chain());
        (void)emit_error_event(*event_emitter_, error_code::kCommandFailed,
                               ran.error().display_chain());
    }
}

}  // namespace lk
