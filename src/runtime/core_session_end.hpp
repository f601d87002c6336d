#pragma once

#include "libretro/core_api.hpp"

namespace lk {

// Ends a core's session in the one order every path takes (a closed session,
// a new load, shutdown, each failed step of a start, a runtime thread that
// unwinds):
//   1. the core's context_destroy, with its hardware context current;
//   2. retro_unload_game when a game was loaded, then retro_deinit, both with
//      the context still alive and current;
//   3. the context destroyed (framebuffer, EGL context and surface);
//   4. a fresh callback record.
// context_destroy comes first because it is the core's notice that the
// context is going away, and frontends give it while the game is still loaded
// (the core tears down its renderer there, before its game state goes); the
// context outlives unload and deinit because cores free GL objects, save
// shader caches and ask GL for strings while they unload, and a call with no
// current context crashes them. Call it on the thread that ran the core,
// before the core's library is released, so nothing the next session finds
// in the callback bridge points into an unloaded library or another thread's
// context.
void end_core_session(const CoreApi& core, bool game_loaded);

}  // namespace lk
