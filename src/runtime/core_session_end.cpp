/*
 * Runs the shared session teardown in the order the header sets, calling retro_unload_game only
 * when a game was loaded.
 */
#include "runtime/core_session_end.hpp"

#include "libretro/callback_runtime_state.hpp"
#include "libretro/hardware_render_negotiation.hpp"

namespace lk {

void end_core_session(const CoreApi& core, bool game_loaded) {
    callback_bridge::retire_hardware_render_context();
    if (game_loaded) {
        core.retro_unload_game();
    }
    core.retro_deinit();
    callback_bridge::release_hardware_render_context();
    callback_bridge::reset();
}

}  // namespace lk
