#pragma once

// The callback-bridge side of hardware rendering: answering a core's
// SET_HW_RENDER through the session's backend, calling the core's
// context_reset and context_destroy at the right moments (always with the
// callback state unlocked), and reading back frames the core marked.

#include <cstdint>
#include <memory>

#include "common/error.hpp"
#include "hardware_render/hardware_render_backend.hpp"
#include "hardware_render/hardware_render_context.hpp"
#include "hardware_render/hardware_render_request.hpp"
#include "libretro/abi.hpp"

namespace lk {

// The runner's copy of a core's request.
HardwareRenderRequest hardware_render_request_from(const retro::HwRenderCallback& callback);

namespace callback_bridge {

// Installs the session's backend; a context made by the previous one is
// destroyed. A null backend installs the refusing one.
void configure_hardware_render_backend(std::unique_ptr<HardwareRenderBackend> backend);

// The first step of a session's end, before retro_unload_game: the core's
// context_destroy, called with the context current. The context itself
// stays, current, so the core may still use GL while it unloads and deinits
// (cores free GL objects and save shader caches there); the core gets no
// context_reset for it any more.
void retire_hardware_render_context();

// Takes the session's context out and destroys it, calling the core's
// context_destroy first unless it was retired; the backend stays. A session
// ends with this after retro_deinit, on the runtime thread.
void release_hardware_render_context();

// Grows the context's framebuffer to the geometry a core declares (the larger
// of base and maximum size, at least 1), so later frames rarely make it grow.
// Nothing happens without a context.
Status fit_hardware_framebuffer(const retro::GameGeometry& geometry);

// SET_HW_RENDER with the core's retro_hw_render_callback.
bool set_hw_render(void* data);

// Whether the core draws through a hardware render context.
bool has_hardware_render_context();

// Makes the context current; the first preparation after a context was
// created also calls the core's context_reset (unlocked).
Status prepare_hardware_render_context();

// Reads back the frame the core last marked, into the current frame slot.
// The lock is held only to take the mark and to store the frame, never
// while the GPU is read.
Status capture_pending_hardware_frame();

// Waits until the drawing of the frame the core marked is done (nothing
// happens without a mark or a context), without the lock. A readback timed
// after it measures the read alone, not the core's frame.
Status finish_pending_hardware_frame();

// Hands the drawing of a marked frame that is not read back to the driver
// without waiting, so that it does not pile up behind the next readback.
void flush_pending_hardware_frame();

// Calls the core's context_destroy (when it gave one) with the context
// current; when the context cannot be made current, says so and skips it.
void call_context_destroy(HardwareRenderContext& context, retro::HwContextResetFn context_destroy);

// Calls the core's context_destroy with the context current, then destroys
// the context. Call without holding the callback state lock.
void destroy_hardware_render_context(std::unique_ptr<HardwareRenderContext> context,
                                     retro::HwContextResetFn context_destroy);

// Given to the core as get_current_framebuffer and get_proc_address.
std::uintptr_t get_current_hardware_framebuffer();
retro::ProcAddressFn get_hardware_proc_address(const char* name);

}  // namespace callback_bridge

}  // namespace lk
