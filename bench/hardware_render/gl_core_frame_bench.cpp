// What the readback of a hardware-rendered frame costs the runtime thread
// against the core's own frame. Our GL fixture core plays at 640x480 through
// the runner's callback bridge and an offscreen EGL context (llvmpipe on a
// machine without a GPU):
//  - CoreFrame: retro_run, then glFinish, so the core's drawing is done;
//  - Capture: after such a frame (untimed), the readback alone: glReadPixels,
//    flip, opaque alpha, the frame stored in the callback state's slot;
//  - CoreFrameAndCapture: both, as the frame loop pays them.
// Report Capture over CoreFrame, side by side in one run.
// Usage: lk_gl_core_frame_bench (finds the fixture cores of the build).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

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
namespace {

namespace fs = std::filesystem;

// The GL fixture drawing its quadrant picture at 640x480, loaded once as the
// runtime loads a core.
class GlCoreSession {
  public:
    GlCoreSession() {
        const fs::path library = fs::path(LK_TEST_CORE_DIR) / "lk_gl_test_core_libretro.so";
        const fs::path scratch = fs::temp_directory_path() / "lk-gl-core-frame-bench";
        fs::create_directories(scratch / "system");
        fs::create_directories(scratch / "save");
        const fs::path rom = scratch / "game.bin";
        std::ofstream(rom) << "width=640\nheight=480\naudio=none\nfbo_at_reset=1\n";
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
        if (auto fitted = callback_bridge::fit_hardware_framebuffer(av.geometry); !fitted) {
            error_ = fitted.error().display();
            return;
        }
        if (auto prepared = callback_bridge::prepare_hardware_render_context(); !prepared) {
            error_ = prepared.error().display();
            return;
        }
        finish_ =
            reinterpret_cast<void (*)()>(callback_bridge::get_hardware_proc_address("glFinish"));
        if (finish_ == nullptr) {
            error_ = "no hardware context was granted";
        }
    }
    ~GlCoreSession() {
        if (core_) {
            end_core_session(*core_, game_loaded_);
        }
    }
    GlCoreSession(const GlCoreSession&) = delete;
    GlCoreSession& operator=(const GlCoreSession&) = delete;

    [[nodiscard]] const std::string& error() const { return error_; }

    // One frame of the core, drawn to the end.
    void run_frame() {
        (void)callback_bridge::prepare_hardware_render_context();
        core_->retro_run();
        finish_();
    }

    // Reads the marked frame back; false (with the reason in `why`) when no
    // 640x480 frame came out.
    static bool capture(std::string& why) {
        if (auto captured = callback_bridge::capture_pending_hardware_frame(); !captured) {
            why = captured.error().display();
            return false;
        }
        auto frame = callback_bridge::take_current_frame();
        if (!frame || frame->width != 640 || frame->height != 480) {
            why = "the readback did not give a 640x480 frame";
            return false;
        }
        benchmark::DoNotOptimize(frame);
        return true;
    }

  private:
    std::optional<CoreApi> core_;
    std::optional<GameLoadRequest> request_;
    void (*finish_)() = nullptr;
    bool game_loaded_ = false;
    std::string error_;
};

GlCoreSession& session() {
    static GlCoreSession loaded;
    return loaded;
}

void BM_CoreFrame(benchmark::State& state) {
    GlCoreSession& core = session();
    if (!core.error().empty()) {
        state.SkipWithError(core.error().c_str());
        return;
    }
    for (auto _ : state) {
        core.run_frame();
    }
    (void)callback_bridge::take_current_frame();
    state.SetLabel("GL fixture 640x480, retro_run + glFinish");
}
BENCHMARK(BM_CoreFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Frames and readbacks in turn; the frame's time counts only when `time_frame`.
void capture_after_frames(benchmark::State& state, bool time_frame, const char* label) {
    GlCoreSession& core = session();
    if (!core.error().empty()) {
        state.SkipWithError(core.error().c_str());
        return;
    }
    std::string why;
    for (auto _ : state) {
        if (!time_frame) {
            state.PauseTiming();
        }
        core.run_frame();
        if (!time_frame) {
            state.ResumeTiming();
        }
        if (!GlCoreSession::capture(why)) {
            state.SkipWithError(why.c_str());
            return;
        }
    }
    state.SetLabel(label);
}

void BM_Capture(benchmark::State& state) {
    capture_after_frames(state, false, "640x480 readback after the frame");
}
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CoreFrameAndCapture(benchmark::State& state) {
    capture_after_frames(state, true, "what the frame loop pays");
}
BENCHMARK(BM_CoreFrameAndCapture)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace lk

BENCHMARK_MAIN();
