/*
 * Maps run-ahead's video and audio switches onto the bridge's inverted suppression flags.
 */
#include "runtime/libretro_run_ahead_core.hpp"

#include "libretro/callback_runtime_state.hpp"

namespace lk {

void LibretroRunAheadCore::set_outputs(bool video, bool audio) {
    callback_bridge::set_output_suppressed(!video, !audio);
}

}  // namespace lk
