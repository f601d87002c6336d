// Frames delivered per second against the core's rate, for GL cores at
// 640x480 on this machine's driver (llvmpipe without a GPU), side by side in
// one run. Each case plays the core in the runtime's frame loop order (paced
// by FramePacer, retro_run, then the capture step under the readback budget
// and its cooldown, VideoReadbackCooldown), with a sink that takes every
// frame, in three ways:
//  - "old budget": the capture is timed with the wait for the core's drawing
//    in it, as before: one slow core frame starts a cooldown;
//  - "sync": the core's drawing is finished first (glFinish) and left out of
//    the budget; skipped frames are flushed; glReadPixels into memory. This
//    is what the runtime does;
//  - "async": glReadPixels into one of two pixel pack buffers with a fence,
//    mapped one frame later (each picture is delivered a frame late).
// With "slow", every 60th frame leaves about 30 ms of extra GL work behind it
// (quads that write only alpha, queued after retro_run), so the driver has
// not finished when the capture step starts.
// Printed per case: the core alone (retro_run and glFinish, paced, nothing
// read: the rate the core keeps on this machine), then per way the frames run
// and delivered per second, delivered over the core-alone rate (the goal: at
// least 0.98 wherever the core alone keeps up) and over the frames run, the
// runtime thread's time in the capture step per frame (waits included), the
// picture's age when delivered (from the end of the retro_run that drew it:
// what the readback adds to input-to-picture time), and over-budget
// readbacks; each the median of three rounds of every way in turn.
// bench/hardware_render/gl_frame_delivery.sh measures the built runner.
// Cores: our GL fixture core, and the public GL sample core "testgl" when
// LK_TESTGL_CORE names its library (built outside this tree from the
// libretro-samples repository, video/opengl/libretro_test_gl_shaders).
// Usage: lk_gl_frame_delivery [seconds per case and round, default 5]

#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <GLES3/gl3.h>

#include "gl_core_session.hpp"
#include "libretro/hardware_render_negotiation.hpp"
#include "libretro/video_callback.hpp"
#include "runtime/frame_pacer.hpp"
#include "runtime/video_readback_cooldown.hpp"

namespace lk {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 480;
constexpr unsigned kSlowEvery = 60;
constexpr double kSlowMs = 30.0;

template <class F>
F gl_function(const char* name) {
    return reinterpret_cast<F>(callback_bridge::get_hardware_proc_address(name));
}

// The GL calls of the slow-frame injection and of the asynchronous readback,
// looked up in the core's context.
struct GlCalls {
    PFNGLBINDBUFFERPROC bind_buffer = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bind_framebuffer = nullptr;
    PFNGLBUFFERDATAPROC buffer_data = nullptr;
    PFNGLCLEARPROC clear = nullptr;
    PFNGLCLEARCOLORPROC clear_color = nullptr;
    PFNGLCLIENTWAITSYNCPROC client_wait_sync = nullptr;
    PFNGLCOLORMASKPROC color_mask = nullptr;
    PFNGLDELETEBUFFERSPROC delete_buffers = nullptr;
    PFNGLDELETESYNCPROC delete_sync = nullptr;
    PFNGLDISABLEPROC disable = nullptr;
    PFNGLENABLEPROC enable = nullptr;
    PFNGLFENCESYNCPROC fence_sync = nullptr;
    PFNGLFINISHPROC finish = nullptr;
    PFNGLGENBUFFERSPROC gen_buffers = nullptr;
    PFNGLGETINTEGERVPROC get_integerv = nullptr;
    PFNGLMAPBUFFERRANGEPROC map_buffer_range = nullptr;
    PFNGLPIXELSTOREIPROC pixel_storei = nullptr;
    PFNGLREADPIXELSPROC read_pixels = nullptr;
    PFNGLSCISSORPROC scissor = nullptr;
    PFNGLUNMAPBUFFERPROC unmap_buffer = nullptr;
    PFNGLVIEWPORTPROC viewport = nullptr;

    bool load() {
        bind_buffer = gl_function<PFNGLBINDBUFFERPROC>("glBindBuffer");
        bind_framebuffer = gl_function<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
        buffer_data = gl_function<PFNGLBUFFERDATAPROC>("glBufferData");
        clear = gl_function<PFNGLCLEARPROC>("glClear");
        clear_color = gl_function<PFNGLCLEARCOLORPROC>("glClearColor");
        client_wait_sync = gl_function<PFNGLCLIENTWAITSYNCPROC>("glClientWaitSync");
        color_mask = gl_function<PFNGLCOLORMASKPROC>("glColorMask");
        delete_buffers = gl_function<PFNGLDELETEBUFFERSPROC>("glDeleteBuffers");
        delete_sync = gl_function<PFNGLDELETESYNCPROC>("glDeleteSync");
        disable = gl_function<PFNGLDISABLEPROC>("glDisable");
        enable = gl_function<PFNGLENABLEPROC>("glEnable");
        fence_sync = gl_function<PFNGLFENCESYNCPROC>("glFenceSync");
        finish = gl_function<PFNGLFINISHPROC>("glFinish");
        gen_buffers = gl_function<PFNGLGENBUFFERSPROC>("glGenBuffers");
        get_integerv = gl_function<PFNGLGETINTEGERVPROC>("glGetIntegerv");
        map_buffer_range = gl_function<PFNGLMAPBUFFERRANGEPROC>("glMapBufferRange");
        pixel_storei = gl_function<PFNGLPIXELSTOREIPROC>("glPixelStorei");
        read_pixels = gl_function<PFNGLREADPIXELSPROC>("glReadPixels");
        scissor = gl_function<PFNGLSCISSORPROC>("glScissor");
        unmap_buffer = gl_function<PFNGLUNMAPBUFFERPROC>("glUnmapBuffer");
        viewport = gl_function<PFNGLVIEWPORTPROC>("glViewport");
        const void* all[] = {
            reinterpret_cast<const void*>(bind_buffer),
            reinterpret_cast<const void*>(bind_framebuffer),
            reinterpret_cast<const void*>(buffer_data),
            reinterpret_cast<const void*>(clear),
            reinterpret_cast<const void*>(clear_color),
            reinterpret_cast<const void*>(client_wait_sync),
            reinterpret_cast<const void*>(color_mask),
            reinterpret_cast<const void*>(delete_buffers),
            reinterpret_cast<const void*>(delete_sync),
            reinterpret_cast<const void*>(disable),
            reinterpret_cast<const void*>(enable),
            reinterpret_cast<const void*>(fence_sync),
            reinterpret_cast<const void*>(finish),
            reinterpret_cast<const void*>(gen_buffers),
            reinterpret_cast<const void*>(get_integerv),
            reinterpret_cast<const void*>(map_buffer_range),
            reinterpret_cast<const void*>(pixel_storei),
            reinterpret_cast<const void*>(read_pixels),
            reinterpret_cast<const void*>(scissor),
            reinterpret_cast<const void*>(unmap_buffer),
            reinterpret_cast<const void*>(viewport),
        };
        return std::none_of(std::begin(all), std::end(all), [](const void* f) { return !f; });
    }
};

// Extra GL work queued into the core's framebuffer after its frame: quads
// that write only alpha (the readback makes it opaque), which the driver
// cannot drop as overdrawn. Their cost is measured once.
class SlowFrameInjection {
  public:
    explicit SlowFrameInjection(const GlCalls& gl) : gl_(gl) {
        gl_.finish();
        const auto started = Clock::now();
        draw(64);
        gl_.finish();
        quads_ = static_cast<unsigned>(kSlowMs / (Ms(Clock::now() - started).count() / 64)) + 1;
    }
    void inject() const { draw(quads_); }

  private:
    void draw(unsigned count) const {
        GLint framebuffer = 0;
        gl_.get_integerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
        gl_.bind_framebuffer(
            GL_FRAMEBUFFER,
            static_cast<GLuint>(callback_bridge::get_current_hardware_framebuffer()));
        gl_.viewport(0, 0, kWidth, kHeight);
        gl_.enable(GL_SCISSOR_TEST);
        gl_.scissor(0, 0, kWidth - 1, kHeight);
        gl_.color_mask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
        for (unsigned i = 0; i < count; ++i) {
            gl_.clear_color(0, 0, 0, static_cast<float>(i & 1));
            gl_.clear(GL_COLOR_BUFFER_BIT);
        }
        gl_.color_mask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl_.disable(GL_SCISSOR_TEST);
        gl_.bind_framebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    }

    const GlCalls& gl_;
    unsigned quads_ = 1;
};

// glReadPixels into one of two pixel pack buffers with a fence; the other
// buffer, filled a frame earlier, is mapped and copied out flipped and opaque.
class PixelPackReadback {
  public:
    explicit PixelPackReadback(const GlCalls& gl) : gl_(gl) {
        gl_.gen_buffers(2, buffers_.data());
        for (const GLuint buffer : buffers_) {
            gl_.bind_buffer(GL_PIXEL_PACK_BUFFER, buffer);
            gl_.buffer_data(GL_PIXEL_PACK_BUFFER, kBytes, nullptr, GL_STREAM_READ);
        }
        gl_.bind_buffer(GL_PIXEL_PACK_BUFFER, 0);
    }
    ~PixelPackReadback() {
        for (GLsync& fence : fences_) {
            if (fence != nullptr) {
                gl_.delete_sync(fence);
            }
        }
        gl_.delete_buffers(2, buffers_.data());
    }
    PixelPackReadback(const PixelPackReadback&) = delete;
    PixelPackReadback& operator=(const PixelPackReadback&) = delete;

    // Starts reading the core's current frame; returns whether the frame
    // started last time came out. `wait` is the time spent waiting for the
    // driver to reach that frame's fence (the core's drawing, as in sync).
    // A driver without an asynchronous copy waits for the core's drawing in
    // glReadPixels itself: that call's time counts as waiting too, so the
    // budget judges the same thing in both ways.
    bool read_and_collect_previous(Clock::duration& wait) {
        const bool collected = collect(1 - next_, wait);
        start(next_);
        wait += read_call_;
        next_ = 1 - next_;
        return collected;
    }

  private:
    static constexpr std::size_t kRow = std::size_t{kWidth} * 4;
    static constexpr std::size_t kBytes = kRow * kHeight;

    void start(int slot) {
        GLint framebuffer = 0;
        gl_.get_integerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
        gl_.bind_framebuffer(
            GL_FRAMEBUFFER,
            static_cast<GLuint>(callback_bridge::get_current_hardware_framebuffer()));
        gl_.pixel_storei(GL_PACK_ALIGNMENT, 1);
        gl_.bind_buffer(GL_PIXEL_PACK_BUFFER, buffers_[static_cast<std::size_t>(slot)]);
        const auto read_started = Clock::now();
        gl_.read_pixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        read_call_ = Clock::now() - read_started;
        gl_.bind_buffer(GL_PIXEL_PACK_BUFFER, 0);
        fences_[static_cast<std::size_t>(slot)] = gl_.fence_sync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        gl_.bind_framebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    }

    bool collect(int slot, Clock::duration& wait) {
        GLsync& fence = fences_[static_cast<std::size_t>(slot)];
        if (fence == nullptr) {
            return false;
        }
        const auto wait_started = Clock::now();
        gl_.client_wait_sync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1'000'000'000);
        wait = Clock::now() - wait_started;
        gl_.delete_sync(fence);
        fence = nullptr;
        gl_.bind_buffer(GL_PIXEL_PACK_BUFFER, buffers_[static_cast<std::size_t>(slot)]);
        const auto* mapped = static_cast<const std::uint8_t*>(
            gl_.map_buffer_range(GL_PIXEL_PACK_BUFFER, 0, kBytes, GL_MAP_READ_BIT));
        bool collected = false;
        if (mapped != nullptr) {
            // What the runtime's frame costs: a fresh buffer, rows flipped,
            // alpha made opaque.
            auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kBytes);
            for (std::size_t row = 0; row < kHeight; ++row) {
                std::memcpy(bytes.get() + row * kRow, mapped + (kHeight - 1 - row) * kRow, kRow);
            }
            for (std::size_t alpha = 3; alpha < kBytes; alpha += 4) {
                bytes[alpha] = 255;
            }
            asm volatile("" : : "r"(bytes.get()) : "memory");
            collected = true;
            gl_.unmap_buffer(GL_PIXEL_PACK_BUFFER);
        }
        gl_.bind_buffer(GL_PIXEL_PACK_BUFFER, 0);
        return collected;
    }

    const GlCalls& gl_;
    std::array<GLuint, 2> buffers_{};
    std::array<GLsync, 2> fences_{};
    Clock::duration read_call_{};
    int next_ = 0;
};

enum class Readback { none, old_budget, sync, async };

constexpr int kRounds = 3;

struct Figures {
    double run_per_second = 0;
    double delivered_per_second = 0;
    double capture_ms_per_frame = 0;
    // From the end of the retro_run that drew a delivered picture to its
    // delivery, on average: what the readback adds to input-to-picture time.
    double picture_age_ms = 0;
    double over_budget = 0;
};

Figures play(GlCoreSession& core, const GlCalls& gl, Readback readback, bool slow, double seconds) {
    std::optional<SlowFrameInjection> injection;
    if (slow) {
        injection.emplace(gl);
    }
    std::optional<PixelPackReadback> pack;
    if (readback == Readback::async) {
        pack.emplace(gl);
    }
    VideoReadbackCooldown cooldown;
    FramePacer pacer(core.fps(), 1.0);
    std::uint64_t run = 0;
    std::uint64_t delivered = 0;
    std::uint64_t over_budget = 0;
    Clock::duration capture_time{};
    Clock::duration picture_age{};
    Clock::time_point drawn{};           // the end of this frame's retro_run
    Clock::time_point previous_drawn{};  // and of the frame before it
    const auto started = Clock::now();
    while (Clock::now() - started < std::chrono::duration<double>(seconds)) {
        pacer.wait_for_next_frame();
        core.run_frame();
        previous_drawn = std::exchange(drawn, Clock::now());
        ++run;
        if (injection && run % kSlowEvery == 0) {
            injection->inject();
        }
        const auto capture_started = Clock::now();
        bool read = false;
        if (readback == Readback::none) {
            // The core alone: its drawing finished, nothing read.
            (void)callback_bridge::finish_pending_hardware_frame();
        } else if (cooldown.skipping(capture_started)) {
            if (readback != Readback::old_budget) {
                callback_bridge::flush_pending_hardware_frame();
            }
        } else {
            switch (readback) {
                case Readback::old_budget:
                    (void)callback_bridge::capture_pending_hardware_frame();
                    read = callback_bridge::take_current_frame().has_value();
                    break;
                case Readback::sync: {
                    const auto wait_started = Clock::now();
                    (void)callback_bridge::finish_pending_hardware_frame();
                    cooldown.exclude_core_render_wait(Clock::now() - wait_started);
                    (void)callback_bridge::capture_pending_hardware_frame();
                    read = callback_bridge::take_current_frame().has_value();
                    break;
                }
                case Readback::none:
                    break;
                case Readback::async: {
                    Clock::duration wait{};
                    read = pack->read_and_collect_previous(wait);
                    cooldown.exclude_core_render_wait(wait);
                    break;
                }
            }
            if (cooldown.record(Clock::now() - capture_started, false, Clock::now())) {
                ++over_budget;
            }
        }
        capture_time += Clock::now() - capture_started;
        if (read) {
            ++delivered;
            // The asynchronous way delivers the frame before this one.
            picture_age += Clock::now() - (readback == Readback::async ? previous_drawn : drawn);
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    return Figures{static_cast<double>(run) / elapsed, static_cast<double>(delivered) / elapsed,
                   Ms(capture_time).count() / static_cast<double>(run),
                   delivered != 0 ? Ms(picture_age).count() / static_cast<double>(delivered) : 0,
                   static_cast<double>(over_budget)};
}

void measure(const char* name, const fs::path& library, const std::string& rom_text,
             double seconds) {
    GlCoreSession core(library, rom_text, "lk-gl-frame-delivery");
    GlCalls gl;
    std::string error = core.error();
    if (error.empty() && !gl.load()) {
        error = "no hardware context with pixel pack buffers was granted";
    }
    if (!error.empty()) {
        std::printf("%s: not measured: %s\n", name, error.c_str());
        return;
    }
    // Warm the driver up (shader compiles, first allocations).
    for (int i = 0; i < 30; ++i) {
        core.run_frame();
        (void)callback_bridge::finish_pending_hardware_frame();
        (void)callback_bridge::capture_pending_hardware_frame();
        (void)callback_bridge::take_current_frame();
    }
    const struct {
        const char* label;
        Readback readback;
    } ways[] = {{"core alone", Readback::none},
                {"old budget", Readback::old_budget},
                {"sync", Readback::sync},
                {"async", Readback::async}};
    constexpr std::size_t kWays = std::size(ways);
    for (const bool slow : {false, true}) {
        // Rounds of every way in turn, so that a busy spell of this shared
        // machine falls on all of them; the median round counts.
        std::array<std::vector<Figures>, kWays> rounds;
        for (int round = 0; round < kRounds; ++round) {
            for (std::size_t way = 0; way < kWays; ++way) {
                rounds[way].push_back(play(core, gl, ways[way].readback, slow, seconds));
            }
        }
        const auto median = [&](std::size_t way, double Figures::*field) {
            std::vector<double> values;
            for (const Figures& f : rounds[way]) {
                values.push_back(f.*field);
            }
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        const double alone = median(0, &Figures::run_per_second);
        std::printf("%-8s %-6s core alone %5.1f/s (%.2f ms/frame waiting for its drawing)\n", name,
                    slow ? "slow" : "steady", alone, median(0, &Figures::capture_ms_per_frame));
        for (std::size_t way = 1; way < kWays; ++way) {
            const double delivered = median(way, &Figures::delivered_per_second);
            std::printf(
                "%-8s %-6s %-10s run %5.1f/s  delivered %5.1f/s  delivered/core-alone %.3f  "
                "capture step %5.2f ms/frame  picture age %5.1f ms  over-budget %3.0f\n",
                name, slow ? "slow" : "steady", ways[way].label,
                median(way, &Figures::run_per_second), delivered, delivered / alone,
                median(way, &Figures::capture_ms_per_frame), median(way, &Figures::picture_age_ms),
                median(way, &Figures::over_budget));
            std::fflush(stdout);
        }
    }
}

}  // namespace
}  // namespace lk

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    std::printf(
        "GL frame delivery at 640x480, medians of %d rounds of %.0f s per case; slow: every %u-th "
        "frame leaves %.0f ms of GL work\n",
        lk::kRounds, seconds, lk::kSlowEvery, lk::kSlowMs);
    lk::measure("fixture", std::filesystem::path(LK_TEST_CORE_DIR) / "lk_gl_test_core_libretro.so",
                "width=640\nheight=480\naudio=none\nfbo_at_reset=1\n", seconds);
    if (const char* testgl = std::getenv("LK_TESTGL_CORE"); testgl != nullptr && *testgl != 0) {
        // Its resolution is a core option.
        ::setenv("LUMENKITE_CORE_OPTION_OVERRIDES", "testgl_resolution=640x480", 1);
        lk::measure("testgl", testgl, "", seconds);
    } else {
        std::printf("testgl: not measured: LK_TESTGL_CORE does not name its library\n");
    }
    return 0;
}
