#include "libretro/callback_runtime_state.hpp"

#include <utility>

#include "common/utf8.hpp"
#include "hardware_render/unsupported_hardware_render_backend.hpp"
#include "libretro/hardware_render_negotiation.hpp"

namespace lk {

namespace {

struct GlobalCallbackState {
    std::mutex mutex;
    CallbackRuntimeState state;  // guarded by mutex
};

// Created on first use and never destroyed, so a core that calls back during
// process exit still finds it.
GlobalCallbackState& global_state() {
    static GlobalCallbackState* const global = new GlobalCallbackState();
    return *global;
}

Result<std::string> path_to_cstring(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    if (!is_valid_utf8(bytes)) {
        return fail("Libretro environment path must be valid UTF-8.");
    }
    if (bytes.find('\0') != std::string::npos) {
        return fail("Libretro environment path must not contain a NUL byte.");
    }
    return bytes;
}

}  // namespace

CallbackRuntimeState::CallbackRuntimeState()
    : hardware_backend(std::make_unique<UnsupportedHardwareRenderBackend>(
          std::string(kNoHardwareBackendReason))) {}

CallbackStateLock::CallbackStateLock()
    : lock_(global_state().mutex), state_(&global_state().state) {}

std::optional<CallbackStateLock> CallbackStateLock::try_acquire() {
    GlobalCallbackState& global = global_state();
    std::unique_lock lock(global.mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return std::nullopt;
    }
    return CallbackStateLock(std::move(lock), &global.state);
}

namespace callback_bridge {

Status configure_environment(const std::filesystem::path& system_directory,
                             const std::filesystem::path& save_directory,
                             const std::filesystem::path& core_library_path,
                             const std::filesystem::path& rom_path,
                             std::string_view core_graphics_profile) {
    auto system = path_to_cstring(system_directory);
    if (!system) {
        return fail(std::move(system.error()));
    }
    auto save = path_to_cstring(save_directory);
    if (!save) {
        return fail(std::move(save.error()));
    }
    CallbackStateLock state;
    state->system_directory = std::move(*system);
    state->save_directory = std::move(*save);
    state->core_options.configure_overrides(core_library_path, rom_path, core_graphics_profile);
    return {};
}

void reset() {
    // Everything but the backend starts over from a fresh record, so a field
    // added to the record can never survive from one session into the next.
    CallbackRuntimeState previous;
    {
        CallbackStateLock state;
        previous = std::exchange(*state, CallbackRuntimeState{});
        std::swap(state->hardware_backend, previous.hardware_backend);
    }
    // Frames, audio and the context of the old session go outside the lock.
    // A core never told its context exists has nothing to tear down.
    destroy_hardware_render_context(
        std::move(previous.hardware_context),
        previous.context_reset_done ? previous.context_destroy : nullptr);
}

std::uint64_t serialization_quirks() {
    CallbackStateLock state;
    return state->serialization_quirks;
}

std::optional<retro::SystemAvInfo> take_system_av_info_update() {
    CallbackStateLock state;
    return std::exchange(state->pending_av_info, std::nullopt);
}

void set_av_output_suppressed(bool suppressed) {
    set_output_suppressed(suppressed, suppressed);
}

void set_output_suppressed(bool video, bool audio) {
    CallbackStateLock state;
    state->video_output_suppressed = video;
    state->audio_output_suppressed = audio;
}

}  // namespace callback_bridge

}  // namespace lk
