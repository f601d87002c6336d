// Hardware render negotiation on the callback-bridge side, against a
// scriptable backend: granting and refusing SET_HW_RENDER, the core's
// context_reset/context_destroy (exactly once, never under the lock), marked
// frames read back once and without the lock, framebuffer growth on AV
// updates, and a session's end around the core's unload.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "callback_bridge_test_support.hpp"
#include "hardware_render/unsupported_hardware_render_backend.hpp"
#include "libretro/abi.hpp"
#include "libretro/callback_runtime_state.hpp"
#include "libretro/environment_callback.hpp"
#include "libretro/hardware_render_negotiation.hpp"
#include "libretro/video_callback.hpp"

namespace lk {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace bridge = callback_bridge;

// What the fake core's context functions saw.
struct CoreSide {
    // These count calls to the first request's callbacks; the second_ fields count calls to the
    // replacement's callbacks.
    int resets = 0;
    int destroys = 0;
    int second_resets = 0;
    int second_destroys = 0;
    // It stays true only while every callback could take the lock; one failure sticks because
    // note_lock ANDs each result in.
    bool lock_was_free = true;
    std::uintptr_t framebuffer_seen = 0;
    retro::ProcAddressFn gl_clear = nullptr;
};
// The context callbacks are plain function pointers with no user data, so they can only report
// through this global, which SetUp resets for each test.
CoreSide core;

void note_lock() {
    // If try_acquire succeeds here, the bridge released CallbackStateLock before calling into the
    // core.
    core.lock_was_free = core.lock_was_free && CallbackStateLock::try_acquire().has_value();
}
void core_context_reset() {
    ++core.resets;
    note_lock();
    // A core looks up GL functions and its framebuffer from inside context_reset.
    core.gl_clear = bridge::get_hardware_proc_address("glClear");
    core.framebuffer_seen = bridge::get_current_hardware_framebuffer();
}
void core_context_destroy() {
    ++core.destroys;
    note_lock();
    unsigned version = 0;
    // The environment callback is re-entered from context_destroy, so the bridge has to accept
    // calls while a context is being destroyed.
    bridge::environment_callback(retro::env::kGetCoreOptionsVersion, &version);
}
void second_context_reset() {
    ++core.second_resets;
}
void second_context_destroy() {
    ++core.second_destroys;
}

// Only its address matters: a refused request must leave the core's get_proc_address as it was.
retro::ProcAddressFn sentinel_proc(const char*) {
    return nullptr;
}

// Version 3.3 with depth is what the journal's "version 3.3, depth=true" line in the grant test
// describes.
retro::HwRenderCallback opengl_request() {
    retro::HwRenderCallback request{};
    request.context_type = retro::HwContextType::kOpenGl;
    request.context_reset = core_context_reset;
    request.context_destroy = core_context_destroy;
    request.depth = true;
    request.version_major = 3;
    request.version_minor = 3;
    return request;
}

class HardwareRenderNegotiation : public test::CallbackBridgeTest {
  protected:
    void SetUp() override {
        test::CallbackBridgeTest::SetUp();
        // Cleared after the base SetUp so counts from an earlier test cannot leak in.
        core = CoreSide{};
    }

    // Installs the fake backend and grants one OpenGL context.
    void grant() {
        auto backend = std::make_unique<test::FakeHardwareRenderBackend>(journal_);
        // A non-owning pointer, used to flip failure flags on the fake. The bridge owns the
        // backend after the move.
        backend_ = backend.get();
        bridge::configure_hardware_render_backend(std::move(backend));
        request_ = opengl_request();
        ASSERT_TRUE(bridge::environment_callback(retro::env::kSetHwRender, &request_));
        // Cleared so each test's expectations see only the calls that follow the grant.
        journal_->calls.clear();
    }

    // The journal is shared with the fake backend and its contexts, so the test can still read it
    // after the bridge drops them.
    std::shared_ptr<test::FakeHardwareJournal> journal_ =
        std::make_shared<test::FakeHardwareJournal>();
    test::FakeHardwareRenderBackend* backend_ = nullptr;
    retro::HwRenderCallback request_{};
};

TEST_F(HardwareRenderNegotiation, TheRefusingBackendRejectsWithTheFullExplanation) {
    bridge::configure_hardware_render_backend(std::make_unique<UnsupportedHardwareRenderBackend>(
        "EGL backend is unavailable: Failed to load EGL library: libEGL.so.1: missing"));
    retro::HwRenderCallback request{};
    request.context_type = retro::HwContextType::kVulkan;
    request.get_proc_address = sentinel_proc;
    ::testing::internal::CaptureStderr();
    // On refusal the environment call returns false. The log gives the request's full description,
    // the backend's reason and the supported contexts.
    EXPECT_FALSE(bridge::environment_callback(retro::env::kSetHwRender, &request));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[lumenkite-runner] Libretro hardware render rejected: Requested libretro hardware "
              "context: Vulkan (6), version 0.0, depth=false, stencil=false, cacheContext=false, "
              "debugContext=false, bottomLeftOrigin=false. Hardware render backend 'unsupported' "
              "is unavailable: EGL backend is unavailable: Failed to load EGL library: "
              "libEGL.so.1: missing. Supported contexts: none. This runner build supports "
              "hardware rendering through Linux EGL/OpenGL. Verify libEGL/OpenGL drivers are "
              "installed and usable by the desktop process.\n");
    EXPECT_EQ(request.get_proc_address, &sentinel_proc) << "the core's structure is unchanged";
    // Nothing is filled in on refusal, so the core has no framebuffer getter.
    EXPECT_EQ(request.get_current_framebuffer, nullptr);
    EXPECT_EQ(bridge::get_current_hardware_framebuffer(), 0u);
    // With no context, preparation succeeds as a no-op.
    EXPECT_TRUE(bridge::prepare_hardware_render_context().has_value()) << "nothing to prepare";

    // The start-up backend refuses too, naming why.
    bridge::configure_hardware_render_backend(nullptr);
    ::testing::internal::CaptureStderr();
    request.context_type = retro::HwContextType::kOpenGl;
    // A null backend answers too, with its own reason, here for an OpenGL request.
    EXPECT_FALSE(bridge::environment_callback(retro::env::kSetHwRender, &request));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("No hardware render backend has been configured."));
}

TEST_F(HardwareRenderNegotiation, AGrantedContextIsResetOnceWithoutTheLock) {
    auto backend = std::make_unique<test::FakeHardwareRenderBackend>(journal_);
    bridge::configure_hardware_render_backend(std::move(backend));
    EXPECT_EQ(bridge::get_current_hardware_framebuffer(), 0u) << "no context yet";
    request_ = opengl_request();
    ASSERT_TRUE(bridge::environment_callback(retro::env::kSetHwRender, &request_));
    // On a grant, the bridge writes its own framebuffer and proc-address functions into the core's
    // structure.
    EXPECT_EQ(request_.get_current_framebuffer, &bridge::get_current_hardware_framebuffer);
    EXPECT_EQ(request_.get_proc_address, &bridge::get_hardware_proc_address);
    // The core's context_reset is deferred until the first prepare_hardware_render_context.
    EXPECT_EQ(core.resets, 0) << "context_reset waits for the first preparation";

    // Three preparations make the context current three times, but the core's context_reset runs
    // only on the first.
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(bridge::prepare_hardware_render_context().has_value());
    }
    EXPECT_EQ(core.resets, 1);
    EXPECT_TRUE(core.lock_was_free);
    // This is read from inside context_reset, so the framebuffer query already answers during the
    // reset.
    EXPECT_EQ(core.framebuffer_seen, 10u);
    EXPECT_EQ(core.gl_clear, &test::FakeHardwareRenderContext::fake_gl_function);
    EXPECT_EQ(bridge::get_hardware_proc_address("glMissing"), nullptr);
    // The journal's proc lookup for glClear falls between the first make-current and the later
    // ones, because the core made it inside context_reset.
    EXPECT_THAT(journal_->calls,
                ElementsAre("backend.create_context OpenGL (1), version 3.3, depth=true, "
                            "stencil=false, cacheContext=false, debugContext=false, "
                            "bottomLeftOrigin=false",
                            "ctx1.reset", "ctx1.proc_address glClear", "ctx1.reset", "ctx1.reset",
                            "ctx1.proc_address glMissing"));
}

TEST_F(HardwareRenderNegotiation, AMarkedFrameIsReadBackOnceAtTheLatestSize) {
    grant();
    // With no frame marked, capture succeeds and reads nothing back.
    EXPECT_TRUE(bridge::capture_pending_hardware_frame().has_value()) << "nothing marked";
    // The libretro valid-framebuffer sentinel is passed in place of pixel data and marks a
    // hardware frame for readback.
    const void* valid = reinterpret_cast<const void*>(retro::kHwFrameBufferValidBits);
    bridge::video_refresh_callback(valid, 320, 240, 0);
    // A second mark before capture only updates the size, so the one readback uses 640x480.
    bridge::video_refresh_callback(valid, 640, 480, 0);
    ASSERT_TRUE(bridge::capture_pending_hardware_frame().has_value());
    // The mark was cleared by the first capture, so this one reads nothing; the journal has a
    // single capture.
    ASSERT_TRUE(bridge::capture_pending_hardware_frame().has_value());
    EXPECT_THAT(journal_->calls, ElementsAre("ctx1.capture_frame 640x480"));
    EXPECT_TRUE(backend_->last_context->lock_was_free_at_capture);
    const auto frame = bridge::take_current_frame();
    ASSERT_TRUE(frame.has_value());
    // Readback frames come out as rgba8888 whatever the core renders.
    EXPECT_EQ(frame->pixel_format.label(), "rgba8888");
    EXPECT_EQ(frame->width, 640u);
    EXPECT_EQ(frame->height, 480u);

    // A failed readback is reported, the mark is gone and no frame appears.
    backend_->last_context->fail_capture = true;
    bridge::video_refresh_callback(valid, 64, 64, 0);
    const auto failed = bridge::capture_pending_hardware_frame();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "capture GL framebuffer failed with GL error 0x0502");
    // The failed capture cleared the mark, so there is nothing left to read.
    EXPECT_TRUE(bridge::capture_pending_hardware_frame().has_value());
    EXPECT_FALSE(bridge::take_current_frame().has_value());
}

TEST_F(HardwareRenderNegotiation, AvUpdatesGrowTheFramebufferToTheLargerSize) {
    grant();
    // Base 320x240 with max 0x0: the framebuffer becomes 320x240.
    retro::SystemAvInfo info{{320, 240, 0, 0, 0.0f}, {60.0, 48000.0}};
    EXPECT_TRUE(bridge::environment_callback(retro::env::kSetSystemAvInfo, &info));
    // Each axis takes the larger of base and max: width max(100, 1024) = 1024 and height max(50,
    // 40) = 50, giving 1024x50.
    info.geometry = {100, 50, 1024, 40, 0.0f};
    EXPECT_TRUE(bridge::environment_callback(retro::env::kSetSystemAvInfo, &info));
    // All zeros still asks for a 1x1 framebuffer, never 0x0.
    info.geometry = {0, 0, 0, 0, 0.0f};
    EXPECT_TRUE(bridge::environment_callback(retro::env::kSetSystemAvInfo, &info));
    EXPECT_THAT(journal_->calls, ElementsAre("ctx1.ensure_framebuffer_size 320x240",
                                             "ctx1.ensure_framebuffer_size 1024x50",
                                             "ctx1.ensure_framebuffer_size 1x1"));

    backend_->last_context->fail_resize = true;
    info.geometry = {320, 240, 0, 0, 0.0f};
    ::testing::internal::CaptureStderr();
    // A resize failure makes the environment call return false and logs the backend error.
    EXPECT_FALSE(bridge::environment_callback(retro::env::kSetSystemAvInfo, &info));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[lumenkite-runner] Libretro hardware framebuffer resize failed: GL framebuffer is "
              "incomplete: status=0x8cdd\n");
    const auto stored = bridge::take_system_av_info_update();
    ASSERT_TRUE(stored.has_value()) << "the update stays stored";
    EXPECT_EQ(stored->geometry.base_width, 320u);
    // The stored update keeps the core's geometry as sent, not the framebuffer size chosen from
    // it.
    EXPECT_EQ(stored->geometry.max_width, 0u) << "stored unchanged";
}

TEST_F(HardwareRenderNegotiation, ASecondRequestReplacesTheContext) {
    grant();
    ASSERT_TRUE(bridge::prepare_hardware_render_context().has_value());
    retro::HwRenderCallback second = opengl_request();
    second.context_reset = second_context_reset;
    second.context_destroy = second_context_destroy;
    // This second grant replaces a context that was already reset, so the core must tear it down.
    ASSERT_TRUE(bridge::environment_callback(retro::env::kSetHwRender, &second));
    EXPECT_EQ(core.destroys, 1) << "the old context gets the old context_destroy";
    // The old context_destroy also ran outside the lock.
    EXPECT_TRUE(core.lock_was_free);
    // The new context's framebuffer is available right after the grant, before any preparation.
    EXPECT_EQ(bridge::get_current_hardware_framebuffer(), 11u);
    ASSERT_TRUE(bridge::prepare_hardware_render_context().has_value());
    EXPECT_EQ(core.second_resets, 1);
    // Only the new request's context_reset runs; the old one is not called again.
    EXPECT_EQ(core.resets, 1);

    // reset destroys the current context through the callbacks of the request that created it.
    bridge::reset();
    EXPECT_EQ(core.second_destroys, 1);
    EXPECT_EQ(core.destroys, 1);
    EXPECT_EQ(bridge::get_current_hardware_framebuffer(), 0u) << "none after reset";
    EXPECT_EQ(bridge::get_hardware_proc_address("glClear"), nullptr);
    // A superset check, because the journal also holds the create and make-current calls.
    EXPECT_THAT(journal_->calls,
                ::testing::IsSupersetOf({"ctx1.destroy", "ctx2.reset", "ctx2.destroy"}));
}

TEST_F(HardwareRenderNegotiation, ResetAndNewBackendsDestroyTheContextOutsideTheLock) {
    grant();
    ASSERT_TRUE(bridge::prepare_hardware_render_context().has_value());
    journal_->calls.clear();
    // reset makes the context current before the core's context_destroy runs, then destroys it in
    // the backend.
    bridge::reset();
    EXPECT_EQ(core.destroys, 1);
    EXPECT_TRUE(core.lock_was_free);
    EXPECT_THAT(journal_->calls, ElementsAre("ctx1.reset", "ctx1.destroy"))
        << "made current before the core's context_destroy";
    {
        CallbackStateLock state;
        // CallbackStateLock gives access to the shared state; holding it is safe here because no
        // core callback runs in this block.
        EXPECT_EQ(state->hardware_backend.get(), backend_) << "reset keeps the backend";
    }

    // Installing another backend destroys a context made by the old one.
    ASSERT_TRUE(bridge::environment_callback(retro::env::kSetHwRender, &request_));
    ASSERT_TRUE(bridge::prepare_hardware_render_context().has_value());
    // Installing a null backend destroys the live context too, calling the core's context_destroy.
    bridge::configure_hardware_render_backend(nullptr);
    EXPECT_EQ(core.destroys, 2);
    EXPECT_EQ(bridge::get_current_hardware_framebuffer(), 0u);
}

// context_destroy undoes what context_reset set up: a core that asked for a
// context but was never told it exists (its game was refused right after
// SET_HW_RENDER, or it asked again) is not asked to tear it down. Dolphin
// crashes in context_destroy then.
TEST_F(HardwareRenderNegotiation, ACoreNeverToldOfItsContextIsNotAskedToDestroyIt) {
    grant();
    // A second SET_HW_RENDER before any preparation replaces a context the core never saw reset.
    ASSERT_TRUE(bridge::environment_callback(retro::env::kSetHwRender, &request_));
    EXPECT_EQ(core.destroys, 0) << "the replaced context was never reset";
    bridge::retire_hardware_render_context();
    // Retire and release of a never-reset context make no core calls but still destroy the backend
    // context.
    bridge::release_hardware_render_context();
    EXPECT_EQ(core.resets, 0);
    EXPECT_EQ(core.destroys, 0);
    // Two destroys: ctx1, replaced by the second request, and ctx2, released here.
    EXPECT_EQ(std::count_if(journal_->calls.begin(), journal_->calls.end(),
                            [](const std::string& call) { return call.ends_with(".destroy"); }),
              2)
        << "both contexts are still destroyed";

    grant();
    bridge::reset();
    // Likewise for a fresh grant with no preparation.
    EXPECT_EQ(core.destroys, 0) << "nor at a session's reset";
}

// A session's end: the core's context_destroy with the context current, then
// the context stays (current, still answering the core) through the core's
// unload and deinit, and only then is destroyed.
TEST_F(HardwareRenderNegotiation, ARetiredContextOutlivesTheCoresUnloadUntilReleased) {
    grant();
    ASSERT_TRUE(bridge::prepare_hardware_render_context().has_value());
    const void* valid = reinterpret_cast<const void*>(retro::kHwFrameBufferValidBits);
    // This marks a frame before retirement, to show below that it is dropped.
    bridge::video_refresh_callback(valid, 64, 64, 0);
    journal_->calls.clear();

    // Retiring runs the core's context_destroy with the context current, but keeps the backend
    // context alive.
    bridge::retire_hardware_render_context();
    EXPECT_EQ(core.destroys, 1);
    EXPECT_TRUE(core.lock_was_free);
    EXPECT_THAT(journal_->calls, ElementsAre("ctx1.reset", "ctx1.reset"))
        << "current for context_destroy, and again for the unload";
    // The framebuffer and proc lookups keep answering, as the core may still use them while
    // unloading.
    EXPECT_EQ(bridge::get_current_hardware_framebuffer(), 10u) << "still there for the unload";
    EXPECT_EQ(bridge::get_hardware_proc_address("glClear"),
              &test::FakeHardwareRenderContext::fake_gl_function);
    // Preparing a retired context makes no core call and still succeeds.
    ASSERT_TRUE(bridge::prepare_hardware_render_context().has_value());
    EXPECT_EQ(core.resets, 1) << "a retired context is not reset again";
    ASSERT_TRUE(bridge::capture_pending_hardware_frame().has_value());
    EXPECT_FALSE(bridge::take_current_frame().has_value()) << "the marked frame was dropped";

    journal_->calls.clear();
    // Release only destroys the backend context, because context_destroy already ran at
    // retirement.
    bridge::release_hardware_render_context();
    EXPECT_EQ(core.destroys, 1) << "context_destroy is not called twice";
    EXPECT_THAT(journal_->calls, ElementsAre("ctx1.destroy"));
    EXPECT_EQ(bridge::get_current_hardware_framebuffer(), 0u);

    // Without a context both steps do nothing.
    bridge::retire_hardware_render_context();
    bridge::release_hardware_render_context();
    EXPECT_THAT(journal_->calls, ElementsAre("ctx1.destroy"));
}

TEST_F(HardwareRenderNegotiation, TheDeclaredGeometrySizesTheFramebuffer) {
    // Without a context there is nothing to size, and the call succeeds.
    EXPECT_TRUE(bridge::fit_hardware_framebuffer({320, 240, 640, 480, 0.0f}).has_value())
        << "nothing to size without a context";
    grant();
    // Sizes follow max(base, max) per axis: 640x480, then 800x100 when max is zero, then 1x1 for
    // all zeros.
    ASSERT_TRUE(bridge::fit_hardware_framebuffer({320, 240, 640, 480, 0.0f}).has_value());
    ASSERT_TRUE(bridge::fit_hardware_framebuffer({800, 100, 0, 0, 0.0f}).has_value());
    ASSERT_TRUE(bridge::fit_hardware_framebuffer({0, 0, 0, 0, 0.0f}).has_value());
    EXPECT_THAT(journal_->calls, ElementsAre("ctx1.ensure_framebuffer_size 640x480",
                                             "ctx1.ensure_framebuffer_size 800x100",
                                             "ctx1.ensure_framebuffer_size 1x1"));
    backend_->last_context->fail_resize = true;
    const auto failed = bridge::fit_hardware_framebuffer({320, 240, 640, 480, 0.0f});
    ASSERT_FALSE(failed.has_value());
    // The backend's error comes back as it is, with none of the log prefix that the environment
    // path adds.
    EXPECT_EQ(failed.error().message(), "GL framebuffer is incomplete: status=0x8cdd");
}

TEST_F(HardwareRenderNegotiation, FailuresToMakeTheContextCurrent) {
    grant();
    // A failed make-current stops preparation before the core's context_reset.
    backend_->last_context->fail_reset = true;
    const auto prepared = bridge::prepare_hardware_render_context();
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().message(), "eglMakeCurrent failed with EGL error 0x3002");
    EXPECT_EQ(core.resets, 0);
    backend_->last_context->fail_reset = false;
    // The retry succeeds, and the reset that was skipped happens now.
    ASSERT_TRUE(bridge::prepare_hardware_render_context().has_value());
    EXPECT_EQ(core.resets, 1);
    // Making current fails again, so the teardown path below meets the failure.
    backend_->last_context->fail_reset = true;

    ::testing::internal::CaptureStderr();
    bridge::reset();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[lumenkite-runner] Failed to make hardware context current before destroy: "
              "eglMakeCurrent failed with EGL error 0x3002\n");
    // The core is not asked to destroy a context that could not be made current.
    EXPECT_EQ(core.destroys, 0) << "the core's context_destroy is skipped";
    EXPECT_EQ(journal_->calls.back(), "ctx1.destroy") << "the context is destroyed anyway";
}

}  // namespace
}  // namespace lk
