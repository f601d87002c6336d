/*
 * Runs the runner's side of a core's hardware rendering. All shared state lives in the
 * CallbackRuntimeState record behind CallbackStateLock: the backend, the context, the core's
 * context_reset and context_destroy, the context_reset_done flag and the pending frame mark. Each
 * function copies or moves what it needs out under the lock, then calls the core or the GPU after
 * the lock is released. set_hw_render makes the context, prepare_hardware_render_context calls the
 * core's reset once, and the capture, finish and flush functions consume the frame mark. A session
 * ends with retire_hardware_render_context, then release_hardware_render_context.
 */
#include "libretro/hardware_render_negotiation.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/diagnostics.hpp"
#include "hardware_render/unsupported_hardware_render_backend.hpp"
#include "libretro/callback_runtime_state.hpp"

namespace lk {

HardwareRenderRequest hardware_render_request_from(const retro::HwRenderCallback& callback) {
    HardwareRenderRequest request;
    request.context_type = static_cast<std::uint32_t>(callback.context_type);
    request.version_major = callback.version_major;
    request.version_minor = callback.version_minor;
    request.bottom_left_origin = callback.bottom_left_origin;
    request.cache_context = callback.cache_context;
    request.debug_context = callback.debug_context;
    request.depth = callback.depth;
    request.stencil = callback.stencil;
    return request;
}

namespace callback_bridge {

namespace {

// The core's context_destroy undoes what its context_reset set up, so a core
// that was never told its context exists (a game refused after SET_HW_RENDER)
// is not asked to tear anything down: dolphin crashes in it then.
retro::HwContextResetFn take_context_destroy(CallbackRuntimeState& state) {
    // The destroy function always leaves the record here, so no two callers ever get the same one.
    const retro::HwContextResetFn destroy = std::exchange(state.context_destroy, nullptr);
    // Yields null while the core's reset has not run; the function is dropped and never called.
    return state.context_reset_done ? destroy : nullptr;
}

}  // namespace

void configure_hardware_render_backend(std::unique_ptr<HardwareRenderBackend> backend) {
    if (backend == nullptr) {
        backend = std::make_unique<UnsupportedHardwareRenderBackend>(
            std::string(kNoHardwareBackendReason));
    }
    std::unique_ptr<HardwareRenderContext> context;
    retro::HwContextResetFn context_destroy = nullptr;
    // Declared before the context is destroyed below, so the old backend lives until this function
    // returns, after the context it made is gone.
    std::unique_ptr<HardwareRenderBackend> old_backend;
    {
        // The old context is moved out here and destroyed after the block, because destroying it
        // calls the core's context_destroy with the lock released.
        CallbackStateLock state;
        context = std::move(state->hardware_context);
        context_destroy = take_context_destroy(*state);
        state->context_reset = nullptr;
        state->context_reset_done = false;
        state->pending_hardware_frame.reset();
        old_backend = std::exchange(state->hardware_backend, std::move(backend));
    }
    // The context was made by the old backend: destroy it first.
    destroy_hardware_render_context(std::move(context), context_destroy);
}

void retire_hardware_render_context() {
    HardwareRenderContext* context = nullptr;
    retro::HwContextResetFn context_destroy = nullptr;
    {
        CallbackStateLock state;
        context = state->hardware_context.get();
        context_destroy = take_context_destroy(*state);
        state->context_reset = nullptr;
        // Setting this to true while context_reset is null keeps prepare_hardware_render_context
        // from resetting this context again.
        state->context_reset_done = true;
        state->pending_hardware_frame.reset();
    }
    if (context == nullptr) {
        return;
    }
    // The context stays in the record (only this thread replaces or destroys
    // it), so the core can still look up functions and its framebuffer.
    if (auto current = context->reset(); !current) {
        runner_log("Failed to make hardware context current before destroy: {}",
                   current.error().display());
        // The core's context_destroy was already taken out of the record, so on this path it is
        // never called.
        return;
    }
    if (context_destroy != nullptr) {
        context_destroy();
        // Current again for the unload, whatever context_destroy did.
        (void)context->reset();
    }
}

void release_hardware_render_context() {
    std::unique_ptr<HardwareRenderContext> context;
    retro::HwContextResetFn context_destroy = nullptr;
    {
        CallbackStateLock state;
        context = std::move(state->hardware_context);
        context_destroy = take_context_destroy(*state);
        state->context_reset = nullptr;
        state->context_reset_done = false;
        state->pending_hardware_frame.reset();
    }
    destroy_hardware_render_context(std::move(context), context_destroy);
}

Status fit_hardware_framebuffer(const retro::GameGeometry& geometry) {
    CallbackStateLock state;
    if (state->hardware_context == nullptr) {
        return {};
    }
    // For example, base 320x240 and max 640x480 ask for 640x480. A geometry of all zeros asks for
    // 1x1.
    return state->hardware_context->ensure_framebuffer_size(
        std::max({geometry.base_width, geometry.max_width, 1u}),
        std::max({geometry.base_height, geometry.max_height, 1u}));
}

bool set_hw_render(void* data) {
    if (data == nullptr) {
        return false;
    }
    // Not const: on success the core's struct gets the runner's framebuffer and proc-address
    // functions written back.
    auto& callback = *static_cast<retro::HwRenderCallback*>(data);
    const HardwareRenderRequest request = hardware_render_request_from(callback);

    // Starts as a failure and is overwritten by the backend's answer under the lock.
    Result<std::unique_ptr<HardwareRenderContext>> created = fail("");
    {
        CallbackStateLock state;
        created = state->hardware_backend->create_context(request);
    }
    // A success that carries a null context is refused like an error, and the core's struct is
    // left unchanged.
    if (!created || *created == nullptr) {
        runner_log(
            "Libretro hardware render rejected: {}",
            created ? std::string("the backend returned no context") : created.error().display());
        return false;
    }
    callback.get_current_framebuffer = &get_current_hardware_framebuffer;
    callback.get_proc_address = &get_hardware_proc_address;

    std::unique_ptr<HardwareRenderContext> previous;
    retro::HwContextResetFn previous_destroy = nullptr;
    {
        CallbackStateLock state;
        // A context from an earlier SET_HW_RENDER is swapped out. Its destroy is taken with the
        // old reset flag, before the new callbacks overwrite it.
        previous = std::exchange(state->hardware_context, std::move(*created));
        previous_destroy = take_context_destroy(*state);
        state->context_destroy = callback.context_destroy;
        state->context_reset = callback.context_reset;
        // Cleared so the next prepare calls the new context's context_reset.
        state->context_reset_done = false;
        state->pending_hardware_frame.reset();
    }
    // Runs after the lock is released, because this may call the previous core context_destroy.
    destroy_hardware_render_context(std::move(previous), previous_destroy);
    return true;
}

bool has_hardware_render_context() {
    CallbackStateLock state;
    return state->hardware_context != nullptr;
}

Status prepare_hardware_render_context() {
    retro::HwContextResetFn context_reset = nullptr;
    {
        CallbackStateLock state;
        if (state->hardware_context == nullptr) {
            return {};
        }
        // Returns before the flag flips if the context cannot be made current, so context_reset is
        // tried again on the next call.
        if (auto current = state->hardware_context->reset(); !current) {
            return current;
        }
        // The flag is flipped under the lock, so each context's context_reset is handed out at
        // most once.
        if (!state->context_reset_done) {
            state->context_reset_done = true;
            context_reset = state->context_reset;
        }
    }
    if (context_reset != nullptr) {
        context_reset();
    }
    return {};
}

Status capture_pending_hardware_frame() {
    HardwareRenderContext* context = nullptr;
    std::optional<PendingHardwareFrame> pending;
    {
        CallbackStateLock state;
        // Taking the mark clears it, so a frame is read back only once. The mark is consumed even
        // when there is no context.
        pending = std::exchange(state->pending_hardware_frame, std::nullopt);
        context = state->hardware_context.get();
    }
    if (!pending || context == nullptr) {
        return {};
    }
    // Read back without the lock: the context is created, replaced and
    // destroyed only on this thread, and nothing below calls into the core,
    // so it outlives the read.
    auto frame = context->capture_frame(pending->width, pending->height);
    if (!frame) {
        return fail(std::move(frame.error()));
    }
    std::optional<VideoFrame> replaced;
    {
        CallbackStateLock state;
        // The old frame is moved into `replaced`, so it is destroyed at return, after the lock is
        // released.
        replaced = std::exchange(state->current_frame, std::move(*frame));
    }
    return {};
}

namespace {

// The context, when the core has marked a frame for it. The context is
// created, replaced and destroyed only on this thread, and the callers call
// nothing that reaches the core, so it outlives their use without the lock.
HardwareRenderContext* context_with_pending_frame() {
    CallbackStateLock state;
    // Without a mark this gives null even when a context exists, so finish and flush do nothing.
    return state->pending_hardware_frame ? state->hardware_context.get() : nullptr;
}

}  // namespace

Status finish_pending_hardware_frame() {
    HardwareRenderContext* context = context_with_pending_frame();
    return context != nullptr ? context->finish_rendering() : Status{};
}

void flush_pending_hardware_frame() {
    if (HardwareRenderContext* context = context_with_pending_frame()) {
        context->flush_rendering();
    }
}

void call_context_destroy(HardwareRenderContext& context, retro::HwContextResetFn context_destroy) {
    // Without a destroy function the context is not made current at all.
    if (context_destroy == nullptr) {
        return;
    }
    if (auto current = context.reset(); !current) {
        runner_log("Failed to make hardware context current before destroy: {}",
                   current.error().display());
        return;
    }
    context_destroy();
}

void destroy_hardware_render_context(std::unique_ptr<HardwareRenderContext> context,
                                     retro::HwContextResetFn context_destroy) {
    if (context == nullptr) {
        return;
    }
    call_context_destroy(*context, context_destroy);
    // The backend-side teardown runs after the core's destroy; then the object itself is freed.
    context->destroy();
    context.reset();
}

std::uintptr_t get_current_hardware_framebuffer() {
    try {
        CallbackStateLock state;
        // The core calls this, so no context gives 0 and any exception also gives 0. Nothing
        // escapes into the core.
        return state->hardware_context != nullptr
                   ? std::uintptr_t{state->hardware_context->current_framebuffer_id()}
                   : 0;
    } catch (...) {
        return 0;
    }
}

retro::ProcAddressFn get_hardware_proc_address(const char* name) {
    try {
        CallbackStateLock state;
        // The name is passed through to the context, and a missing context gives null, as does an
        // exception.
        return state->hardware_context != nullptr ? state->hardware_context->proc_address(name)
                                                  : nullptr;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace callback_bridge

}  // namespace lk
