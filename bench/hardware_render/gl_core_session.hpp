#pragma once

// A GL core loaded as the runtime loads one: through the callback bridge,
// with the default hardware render backend (an offscreen EGL context), its
// game started and its framebuffer fitted and prepared.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "hardware_render/default_hardware_render_backend.hpp"
#include "libretro/audio_callbacks.hpp"
#include "libretro/callback_runtime_state.hpp"
#include "libretro/core_api.hpp"
#include "libretro/environment_callback.hpp"
#include "libretro/game_load_request.hpp"
#include "libretro/hardware_render_negotiation.hpp"
#include "libretro/input_callbacks.hpp"
#include "libretro/video_callback.hpp"
#include "runtime/core_session_end.hpp"

namespace lk {

class GlCoreSession {
  public:
    // Loads `library` with a game file holding `rom_text`; the system, save
    // and game files live in the temporary directory's `scratch_name`.
    GlCoreSession(const std::filesystem::path& library, const std::string& rom_text,
                  const std::string& scratch_name) {
        const std::filesystem::path scratch = std::filesystem::temp_directory_path() / scratch_name;
        std::filesystem::create_directories(scratch / "system");
        std::filesystem::create_directories(scratch / "save");
        const std::filesystem::path rom = scratch / "game.bin";
        std::ofstream(rom) << rom_text;
        auto loaded = CoreApi::load(library);
        if (!loaded) {
            error_ = loaded.error().display();
            return;
        }
        core_.emplace(std::move(*loaded));
        callback_bridge::reset();
        callback_bridge::configure_hardware_render_backend(
            create_default_hardware_render_backend());
        (void)callback_bridge::configure_environment(scratch / "system", scratch / "save", library,
                                                     rom, "native");
        core_->retro_set_environment(callback_bridge::environment_callback);
        core_->retro_set_video_refresh(callback_bridge::video_refresh_callback);
        core_->retro_set_audio_sample(callback_bridge::audio_sample_callback);
        core_->retro_set_audio_sample_batch(callback_bridge::audio_sample_batch_callback);
        core_->retro_set_input_poll(callback_bridge::input_poll_callback);
        core_->retro_set_input_state(callback_bridge::input_state_callback);
        core_->retro_init();
        auto request = GameLoadRequest::from_path(rom, false);
        if (!request) {
            error_ = request.error().display();
            return;
        }
        request_.emplace(std::move(*request));
        if (auto game = core_->load_game(*request_); !game) {
            error_ = game.error().display();
            return;
        }
        game_loaded_ = true;
        retro::SystemAvInfo av{};
        core_->retro_get_system_av_info(&av);
        fps_ = av.timing.fps;
        if (auto fitted = callback_bridge::fit_hardware_framebuffer(av.geometry); !fitted) {
            error_ = fitted.error().display();
            return;
        }
        if (auto prepared = callback_bridge::prepare_hardware_render_context(); !prepared) {
            error_ = prepared.error().display();
            return;
        }
    }
    ~GlCoreSession() {
        if (core_) {
            end_core_session(*core_, game_loaded_);
        }
    }
    GlCoreSession(const GlCoreSession&) = delete;
    GlCoreSession& operator=(const GlCoreSession&) = delete;

    // Why the core cannot play; empty when it can.
    [[nodiscard]] const std::string& error() const { return error_; }
    [[nodiscard]] double fps() const { return fps_; }

    // One frame of the core, its drawing queued (not waited for).
    void run_frame() {
        (void)callback_bridge::prepare_hardware_render_context();
        core_->retro_run();
    }

  private:
    std::optional<CoreApi> core_;
    std::optional<GameLoadRequest> request_;
    double fps_ = 60.0;
    bool game_loaded_ = false;
    std::string error_;
};

}  // namespace lk
