#pragma once

#include "libretro/core_api.hpp"

namespace lk {

// Ends a core's session in the one order every path takes (a finished
// session, each failed step of a start, a runtime thread that unwinds): the
// core's context_destroy with its hardware context current, the context
// destroyed, retro_unload_game when a game was loaded, retro_deinit, and last
// a fresh callback record. Call it on the thread that ran the core, before
// the core's library is released, so nothing the next session finds in the
// callback bridge points into an unloaded library or another thread's context.
void end_core_session(const CoreApi& core, bool game_loaded);

}  // namespace lk
