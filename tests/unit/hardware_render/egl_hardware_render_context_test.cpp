// The EGL backend on the machine's real EGL and GL (Mesa's software
// rasterizer on a headless machine): a context for every supported type,
// the framebuffer the core draws into, and the readback into frames.

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "hardware_render/egl/egl_hardware_render_backend.hpp"
#include "hardware_render/egl/egl_hardware_render_context.hpp"
#include "hardware_render/gl/gles2_bindings.hpp"

namespace lk {
namespace {

using ClearColorFn = void (*)(GLfloat, GLfloat, GLfloat, GLfloat);
using ClearFn = void (*)(GLbitfield);
using ScissorFn = void (*)(GLint, GLint, GLsizei, GLsizei);
using CapabilityFn = void (*)(GLenum);
using BindFramebufferFn = void (*)(GLenum, GLuint);
using GetStringFn = const GLubyte* (*)(GLenum);

// The few GL calls a core would make, looked up the way a core does.
struct CoreGl {
    // Resolves every entry point once, through the context's own proc_address, so each pointer
    // belongs to this context and not to whatever GL library the process happens to load.
    explicit CoreGl(HardwareRenderContext& context)
        : clear_color(lookup<ClearColorFn>(context, "glClearColor")),
          clear(lookup<ClearFn>(context, "glClear")),
          scissor(lookup<ScissorFn>(context, "glScissor")),
          enable(lookup<CapabilityFn>(context, "glEnable")),
          disable(lookup<CapabilityFn>(context, "glDisable")),
          bind_framebuffer(lookup<BindFramebufferFn>(context, "glBindFramebuffer")),
          get_string(lookup<GetStringFn>(context, "glGetString")) {}

    template <class F>
    static F lookup(HardwareRenderContext& context, const char* name) {
        HardwareProcAddress address = context.proc_address(name);
        // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
        // returning void; a missing name is reported and lookup still returns the null pointer.
        EXPECT_NE(address, nullptr) << name;
        // The caller picks F to match the GL signature; nothing checks that it does.
        return reinterpret_cast<F>(address);
    }

    // Fills a rectangle (GL coordinates, origin bottom-left) of the
    // context's framebuffer with one colour.
    void fill(HardwareRenderContext& context, std::array<GLint, 4> box,
              std::array<float, 4> rgba) const {
        // Binding the context's framebuffer first makes the clear land where a core draws,
        // whatever the previous fill or capture left bound.
        bind_framebuffer(GL_FRAMEBUFFER, context.current_framebuffer_id());
        // The scissor test limits glClear to the box; without it every call would clear the whole
        // framebuffer.
        enable(GL_SCISSOR_TEST);
        scissor(box[0], box[1], box[2], box[3]);
        clear_color(rgba[0], rgba[1], rgba[2], rgba[3]);
        clear(GL_COLOR_BUFFER_BIT);
        // Switched off again so a later fill, or the capture's own reads, are not clipped to this
        // box.
        disable(GL_SCISSOR_TEST);
    }

    std::string version() const {
        // glGetString returns unsigned bytes; the cast lets std::string copy them as text.
        return reinterpret_cast<const char*>(get_string(GL_VERSION));
    }

    ClearColorFn clear_color;
    ClearFn clear;
    ScissorFn scissor;
    CapabilityFn enable;
    CapabilityFn disable;
    BindFramebufferFn bind_framebuffer;
    GetStringFn get_string;
};

// Each test gets its own backend from SetUp; contexts come from make and are released when their
// unique_ptr goes out of scope.
class EglContextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto backend = EglHardwareRenderBackend::create();
        // ASSERT in SetUp stops the test before its body when EGL cannot be initialised here,
        // printing the backend's reason.
        ASSERT_TRUE(backend.has_value()) << backend.error().display();
        backend_ = std::move(*backend);
    }

    // The defaults ask for version 0.0 and no depth buffer. On failure the reason is recorded and
    // null is returned, so callers follow with ASSERT_NE.
    std::unique_ptr<HardwareRenderContext> make(std::uint32_t type, std::uint32_t major = 0,
                                                std::uint32_t minor = 0, bool depth = false) {
        HardwareRenderRequest request;
        request.context_type = type;
        request.version_major = major;
        request.version_minor = minor;
        request.depth = depth;
        auto context = backend_->create_context(request);
        // The ternary calls error() only when the request failed, since a successful result has no
        // error to read.
        EXPECT_TRUE(context.has_value()) << request.description() << ": "
                                         << (context ? "" : context.error().display());
        return context ? std::move(*context) : nullptr;
    }

    static const EglHardwareRenderContext& egl(const HardwareRenderContext& context) {
        // A reference dynamic_cast throws std::bad_cast if the backend handed out some other
        // context type; it reaches the EGL-only version() and framebuffer().
        return dynamic_cast<const EglHardwareRenderContext&>(context);
    }

    static std::array<std::uint8_t, 4> pixel(const VideoFrame& frame, std::uint32_t x,
                                             std::uint32_t y) {
        std::array<std::uint8_t, 4> rgba{};
        // Rows are pitch bytes apart and pixels four bytes wide: in a 64-wide frame with pitch
        // 256, pixel (32, 0) is bytes 128 to 131.
        std::memcpy(rgba.data(), frame.data.data() + y * frame.pitch + x * 4, 4);
        return rgba;
    }

    std::unique_ptr<EglHardwareRenderBackend> backend_;
};

TEST_F(EglContextTest, EverySupportedTypeGetsAContextWithTheVersionItAskedFor) {
    struct Case {
        std::uint32_t type, major, minor;
        std::uint32_t version;       // the major version the context records
        // Part of GL_VERSION: drivers may give a newer compatible version
        // than asked for, but never the wrong API or profile.
        const char* version_text;
    };
    // A requested version of 0.0 leaves the choice to the backend: compatibility records major 2
    // and ES3 records 3, while the ES-version type follows the asked major.
    const Case cases[] = {
        {kHwContextOpenGl, 0, 0, 2, "Compatibility Profile"},
        {kHwContextOpenGlEs2, 2, 0, 2, "OpenGL ES "},
        {kHwContextOpenGlCore, 3, 3, 3, "(Core Profile)"},
        {kHwContextOpenGlCore, 4, 5, 4, "4.5 (Core Profile)"},
        {kHwContextOpenGlEs3, 0, 0, 3, "OpenGL ES 3."},
        {kHwContextOpenGlEsVersion, 3, 0, 3, "OpenGL ES 3."},
        {kHwContextOpenGlEsVersion, 2, 0, 2, "OpenGL ES "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " " << c.major << "." << c.minor);
        // depth is requested so the framebuffer must carry the renderbuffer attachment checked
        // below.
        auto context = make(c.type, c.major, c.minor, /*depth=*/true);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(egl(*context).version(), c.version);
        ASSERT_NE(egl(*context).framebuffer(), nullptr);
        // 480x272 is the size a new framebuffer has before anything asks it to grow.
        EXPECT_EQ(egl(*context).framebuffer()->width(), 480u);
        EXPECT_EQ(egl(*context).framebuffer()->height(), 272u);
        EXPECT_NE(egl(*context).framebuffer()->renderbuffer(), 0u) << "depth attachment";
        EXPECT_NE(context->current_framebuffer_id(), 0u);
        // reset() must succeed before any GL entry point is looked up or called, the order a core
        // sees.
        ASSERT_TRUE(context->reset().has_value());
        const CoreGl gl(*context);
        EXPECT_NE(gl.version().find(c.version_text), std::string::npos) << gl.version();

        // Green 0.5 is stored as round(0.5 x 255) = 128, and the cleared alpha of 0 is read back
        // as 255.
        gl.fill(*context, {0, 0, 480, 272}, {0.0f, 0.5f, 1.0f, 0.0f});
        // A 2x2 capture reads just the bottom-left corner of the 480x272 framebuffer.
        auto frame = context->capture_frame(2, 2);
        ASSERT_TRUE(frame.has_value()) << frame.error().display();
        EXPECT_EQ(pixel(*frame, 1, 1), (std::array<std::uint8_t, 4>{0, 128, 255, 255}));
    }
}

TEST_F(EglContextTest, ReadbackIsTopDownFromTheBottomLeftCornerWithOpaqueAlpha) {
    auto context = make(kHwContextOpenGl);
    ASSERT_NE(context, nullptr);
    const CoreGl gl(*context);
    // Clearing everything first leaves nothing from earlier drawing outside the three boxes.
    gl.fill(*context, {0, 0, 480, 272}, {0, 0, 0, 0});
    // GL rows 0..15 (the bottom of a 64x32 picture) blue, rows 16..31 red,
    // and the left half of the top row green.
    gl.fill(*context, {0, 0, 64, 16}, {0, 0, 1, 0.25f});
    // GL rows 16 to 31.
    gl.fill(*context, {0, 16, 64, 16}, {1, 0, 0, 0.25f});
    // One row at GL y = 31, columns 0 to 31, drawn over the red.
    gl.fill(*context, {0, 31, 32, 1}, {0, 1, 0, 0.25f});

    // The readback flips rows: frame row y is GL row 31 - y, so frame row 0 is GL row 31 (green,
    // then red) and frame row 16 is GL row 15 (blue).
    auto frame = context->capture_frame(64, 32);
    ASSERT_TRUE(frame.has_value()) << frame.error().display();
    EXPECT_EQ(frame->pixel_format.label(), "rgba8888");
    EXPECT_EQ(frame->width, 64u);
    EXPECT_EQ(frame->height, 32u);
    // 64 x 4 bytes, with no row padding.
    EXPECT_EQ(frame->pitch, 256u);
    ASSERT_EQ(frame->data.size(), 64u * 32u * 4u);
    using Rgba = std::array<std::uint8_t, 4>;
    // Every box was filled with alpha 0.25, yet each pixel reads 255: the readback forces alpha
    // opaque.
    EXPECT_EQ(pixel(*frame, 0, 0), (Rgba{0, 255, 0, 255})) << "top row, left half";
    EXPECT_EQ(pixel(*frame, 32, 0), (Rgba{255, 0, 0, 255})) << "top row, right half";
    EXPECT_EQ(pixel(*frame, 63, 15), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixel(*frame, 0, 16), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(pixel(*frame, 63, 31), (Rgba{0, 0, 255, 255})) << "bottom row";

    // 1x1 and 0x0 both read the single bottom-left pixel.
    for (const std::uint32_t size : {1u, 0u}) {
        // A size of 0 is raised to 1, so both captures return the single pixel at GL (0, 0), which
        // is blue.
        auto one = context->capture_frame(size, size);
        ASSERT_TRUE(one.has_value());
        EXPECT_EQ(one->width, 1u);
        EXPECT_EQ(one->height, 1u);
        ASSERT_EQ(one->data.size(), 4u);
        EXPECT_EQ(pixel(*one, 0, 0), (Rgba{0, 0, 255, 255}));
    }
}

// A capture must read correctly whatever pack state the core left behind, then restore that state
// exactly.
TEST_F(EglContextTest, PackStateTheCoreLeftNeitherMovesNorRedirectsTheReadAndIsPutBack) {
    using PixelStoreFn = void (*)(GLenum, GLint);
    using GetIntegerFn = void (*)(GLenum, GLint*);
    using GenBuffersFn = void (*)(GLsizei, GLuint*);
    using BindBufferFn = void (*)(GLenum, GLuint);
    using BufferDataFn = void (*)(GLenum, std::ptrdiff_t, const void*, GLenum);
    // These pack names are given by value because the GLES2 header included here does not provide
    // them; GL_PACK_ALIGNMENT is used by name.
    constexpr GLenum kPackRowLength = 0x0D02;
    constexpr GLenum kPackSkipRows = 0x0D03;
    constexpr GLenum kPackSkipPixels = 0x0D04;
    constexpr GLenum kPixelPackBuffer = 0x88EB;
    constexpr GLenum kPixelPackBufferBinding = 0x88ED;
    constexpr GLenum kStreamRead = 0x88E1;

    auto context = make(kHwContextOpenGlCore, 3, 3);
    ASSERT_NE(context, nullptr);
    const CoreGl gl(*context);
    // Blue throughout the 64x32 corner, then red on its top GL row 31.
    gl.fill(*context, {0, 0, 64, 32}, {0, 0, 1, 1});
    gl.fill(*context, {0, 31, 64, 1}, {1, 0, 0, 1});
    const auto pixel_store = CoreGl::lookup<PixelStoreFn>(*context, "glPixelStorei");
    const auto get_integer = CoreGl::lookup<GetIntegerFn>(*context, "glGetIntegerv");
    const auto gen_buffers = CoreGl::lookup<GenBuffersFn>(*context, "glGenBuffers");
    const auto bind_buffer = CoreGl::lookup<BindBufferFn>(*context, "glBindBuffer");
    const auto buffer_data = CoreGl::lookup<BufferDataFn>(*context, "glBufferData");

    // A core that streams its own readbacks: wide rows, skips and a pack
    // buffer of its own, all left bound after its frame.
    GLuint pack_buffer = 0;
    // Left bound, this 16-byte pack buffer would send a plain glReadPixels into it instead of
    // client memory, and the row length, skips and alignment would shift and stride the read.
    gen_buffers(1, &pack_buffer);
    bind_buffer(kPixelPackBuffer, pack_buffer);
    buffer_data(kPixelPackBuffer, 16, nullptr, kStreamRead);
    pixel_store(kPackRowLength, 4096);
    pixel_store(kPackSkipRows, 100);
    pixel_store(kPackSkipPixels, 7);
    pixel_store(GL_PACK_ALIGNMENT, 8);

    // The capture still has to produce a tightly packed 64x32 frame from the bottom-left corner.
    auto frame = context->capture_frame(64, 32);
    ASSERT_TRUE(frame.has_value()) << frame.error().display();
    using Rgba = std::array<std::uint8_t, 4>;
    // Frame row 0 is GL row 31, the red row; frame row 1 is already blue.
    EXPECT_EQ(pixel(*frame, 0, 0), (Rgba{255, 0, 0, 255})) << "top row";
    EXPECT_EQ(pixel(*frame, 63, 1), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(pixel(*frame, 63, 31), (Rgba{0, 0, 255, 255})) << "bottom row";

    const auto value = [&](GLenum name) {
        // Starting at -1 makes a query that writes nothing show up as a mismatch.
        GLint v = -1;
        get_integer(name, &v);
        return v;
    };
    // Every value the core set is back after the capture, including the pack buffer binding.
    EXPECT_EQ(value(kPackRowLength), 4096);
    EXPECT_EQ(value(kPackSkipRows), 100);
    EXPECT_EQ(value(kPackSkipPixels), 7);
    EXPECT_EQ(value(GL_PACK_ALIGNMENT), 8);
    // glGetIntegerv reports the binding as a signed integer, so the buffer name is cast to match.
    EXPECT_EQ(value(kPixelPackBufferBinding), static_cast<GLint>(pack_buffer));
}

TEST_F(EglContextTest, FramebufferOnlyGrowsAndAnOversizedFrameIsClampedOnce) {
    auto context = make(kHwContextOpenGlCore, 3, 3);
    ASSERT_NE(context, nullptr);
    // Reads the framebuffer afresh each time, so it shows the current allocation.
    const auto size = [&] {
        const GlFramebuffer* framebuffer = egl(*context).framebuffer();
        return std::pair{framebuffer->width(), framebuffer->height()};
    };
    const std::uint32_t fbo = context->current_framebuffer_id();
    // 0x0 asks for nothing beyond the current size and leaves 480x272.
    ASSERT_TRUE(context->ensure_framebuffer_size(0, 0).has_value());
    EXPECT_EQ(size(), (std::pair{480u, 272u}));
    // Each side grows on its own to the larger of current and requested: width 480 -> 1024, height
    // stays 272.
    ASSERT_TRUE(context->ensure_framebuffer_size(1024, 100).has_value());
    EXPECT_EQ(size(), (std::pair{1024u, 272u}));
    // 200x200 is smaller on both sides, so nothing changes.
    ASSERT_TRUE(context->ensure_framebuffer_size(200, 200).has_value());
    EXPECT_EQ(size(), (std::pair{1024u, 272u})) << "never shrinks";

    // A 640x480 frame in a 1024x272 framebuffer: this one is read at 640x272,
    // and the framebuffer grows so the next one fits.
    auto first = context->capture_frame(640, 480);
    // Width 640 fits in 1024, but height is cut to the 272 rows that exist; the framebuffer then
    // grows to 1024x480 for the next frame.
    ASSERT_TRUE(first.has_value()) << first.error().display();
    EXPECT_EQ(first->width, 640u);
    EXPECT_EQ(first->height, 272u);
    EXPECT_EQ(size(), (std::pair{1024u, 480u}));
    // Growth keeps the framebuffer name, so a core that saved the id keeps drawing into the larger
    // storage.
    EXPECT_EQ(context->current_framebuffer_id(), fbo) << "grown under the same name";

    // The core draws into the name it was given first.
    const CoreGl gl(*context);
    gl.fill(*context, {0, 0, 640, 480}, {1, 1, 1, 1});
    // GL row 479 is the top row, which becomes frame row 0.
    gl.fill(*context, {0, 479, 640, 1}, {1, 0, 0, 1});
    auto second = context->capture_frame(640, 480);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->width, 640u);
    EXPECT_EQ(second->height, 480u);
    // Pixel (639, 0) is red and (639, 1) white: the grown framebuffer holds the full 640x480
    // picture.
    EXPECT_EQ(pixel(*second, 639, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(*second, 639, 1), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
}

TEST_F(EglContextTest, RefusesVulkanUnknownTypesAndVersionsTheDriverLacks) {
    // Vulkan is a known type that this backend refuses; 0 and 7 are not known at all. All three
    // produce the same message, with the type number and the request's description.
    for (const std::uint32_t type : {kHwContextVulkan, 0u, 7u}) {
        HardwareRenderRequest request;
        request.context_type = type;
        request.version_major = 1;
        request.version_minor = 2;
        auto refused = backend_->create_context(request);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().display(),
                  "Unsupported libretro hardware context type " + std::to_string(type) +
                      "; requested " + request.description() +
                      ". Supported contexts are OpenGL, OpenGL Core, and OpenGL ES.");
    }
    HardwareRenderRequest too_new;
    too_new.context_type = kHwContextOpenGlCore;
    // A core type that passes the type check but with a version the driver cannot create.
    too_new.version_major = 9;
    too_new.version_minor = 9;
    auto refused = backend_->create_context(too_new);
    ASSERT_FALSE(refused.has_value());
    // rfind from position 0 is a starts-with test; the EGL error code after the prefix varies with
    // the driver.
    EXPECT_EQ(refused.error().display().rfind("eglCreateContext failed with EGL error 0x", 0), 0u)
        << refused.error().display();
}

TEST_F(EglContextTest, DestroyReleasesEverythingOnceAndAnotherContextKeepsWorking) {
    auto first = make(kHwContextOpenGl);
    auto second = make(kHwContextOpenGlEs2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both live on the same EGL display: destroying one must not end the other.
    first->destroy();
    // A second destroy must do nothing, not release anything again.
    first->destroy();
    // A destroyed context reports framebuffer id 0.
    EXPECT_EQ(first->current_framebuffer_id(), 0u);
    auto gone = first->capture_frame(4, 4);
    ASSERT_FALSE(gone.has_value());
    // Capture and resize give the same error once the framebuffer is gone.
    EXPECT_EQ(gone.error().display(), "GL framebuffer has not been created.");
    EXPECT_EQ(first->ensure_framebuffer_size(4, 4).error().display(),
              "GL framebuffer has not been created.");

    // The second context on the shared display still resets, draws and reads back.
    ASSERT_TRUE(second->reset().has_value());
    const CoreGl gl(*second);
    gl.fill(*second, {0, 0, 8, 8}, {0, 1, 0, 1});
    auto frame = second->capture_frame(8, 8);
    ASSERT_TRUE(frame.has_value()) << frame.error().display();
    // Frame pixel (7, 7) is GL pixel (7, 0), inside the green 8x8 box.
    EXPECT_EQ(pixel(*frame, 7, 7), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
}

TEST_F(EglContextTest, ProcAddressFallsBackToTheGlLibraryAndNullStaysNull) {
    auto context = make(kHwContextOpenGlEs3);
    ASSERT_NE(context, nullptr);
    // A null name returns null rather than being passed on.
    EXPECT_EQ(context->proc_address(nullptr), nullptr);
    // A core GL function resolves even for an ES3 context.
    EXPECT_NE(context->proc_address("glReadPixels"), nullptr);
    // An unknown name resolves to null.
    EXPECT_EQ(context->proc_address("lkNoSuchFunction"), nullptr);
}

TEST(EglBackend, CapabilityOffersTheGlFamilyAndPrefersOpenGl) {
    auto backend = EglHardwareRenderBackend::create();
    ASSERT_TRUE(backend.has_value());
    const auto capability = (*backend)->capability();
    EXPECT_EQ(capability.backend_name, "linux-egl-opengl");
    // Compared as a vector, so the order 1, 3, 2, 4, 5 matters, not just the set.
    EXPECT_EQ(capability.supported_context_types, (std::vector<std::uint32_t>{1, 3, 2, 4, 5}));
    EXPECT_TRUE(capability.available);
    EXPECT_FALSE(capability.unavailable_reason.has_value());
    // The preferred type is 1 both in the capability record and from the accessor.
    EXPECT_EQ(capability.preferred_context_type, 1u);
    EXPECT_EQ((*backend)->preferred_context_type(), 1u);
}

TEST(Gles2Bindings, ALibraryWithoutTheEntryPointsStopsTheSearch) {
    // libm.so.6 opens fine but has no GL entry points; the search must stop with that symbol error
    // rather than try the next candidate.
    constexpr std::array<const char*, 2> candidates{"libm.so.6", "libGLESv2.so.2"};
    auto loaded = Gles2Bindings::load_with_candidates("GLESv2", candidates);
    ASSERT_FALSE(loaded.has_value()) << "libGLESv2 must not be tried after libm opened";
    EXPECT_NE(loaded.error().display().find("undefined symbol: glBindBuffer"),
              std::string::npos)
        << loaded.error().display();

    // When no candidate opens, each one's dlerror text is joined with "; ", and dlerror's own text
    // repeats the file name, so it appears twice.
    constexpr std::array<const char*, 2> missing{"lk-none-a.so", "lk-none-b.so"};
    auto none = Gles2Bindings::load_with_candidates("OpenGL", missing);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().display(),
              "Failed to load OpenGL library: lk-none-a.so: lk-none-a.so: cannot open shared "
              "object file: No such file or directory; lk-none-b.so: lk-none-b.so: cannot open "
              "shared object file: No such file or directory");
}

TEST(U32ToI32, RejectsValuesAboveTheSignedRange) {
    // 2147483647 is the largest int32_t and passes through unchanged.
    EXPECT_EQ(u32_to_i32(2147483647u, "read width").value(), 2147483647);
    // One above the signed range fails, and the label is named in the message.
    auto too_large = u32_to_i32(2147483648u, "framebuffer height");
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error().display(), "framebuffer height is too large: 2147483648");
}

}  // namespace
}  // namespace lk
