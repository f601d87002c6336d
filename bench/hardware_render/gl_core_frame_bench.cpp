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
#include <string>

#include <benchmark/benchmark.h>

#include "gl_core_session.hpp"
#include "libretro/hardware_render_negotiation.hpp"
#include "libretro/video_callback.hpp"

namespace lk {
namespace {

// The GL fixture drawing its quadrant picture at 640x480, loaded once as the
// runtime loads a core.
class FixtureGlCore {
  public:
    FixtureGlCore()
        : core_(std::filesystem::path(LK_TEST_CORE_DIR) / "lk_gl_test_core_libretro.so",
                "width=640\nheight=480\naudio=none\nfbo_at_reset=1\n", "lk-gl-core-frame-bench"),
          error_(core_.error()) {
        if (!error_.empty()) {
            return;
        }
        finish_ =
            reinterpret_cast<void (*)()>(callback_bridge::get_hardware_proc_address("glFinish"));
        if (finish_ == nullptr) {
            error_ = "no hardware context was granted";
        }
    }

    [[nodiscard]] const std::string& error() const { return error_; }

    // One frame of the core, drawn to the end.
    void run_frame() {
        core_.run_frame();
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
    GlCoreSession core_;
    std::string error_;
    void (*finish_)() = nullptr;
};

FixtureGlCore& session() {
    static FixtureGlCore loaded;
    return loaded;
}

void BM_CoreFrame(benchmark::State& state) {
    FixtureGlCore& core = session();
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
    FixtureGlCore& core = session();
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
        if (!FixtureGlCore::capture(why)) {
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
